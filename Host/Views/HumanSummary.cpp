/*
 * Renders a finished JSON report as plain text for a terminal, reading nothing but that JSON.
 * HumanSummary walks the boots in order, printing each one's sink texts first and then a
 * fixed-width summary of status, allocations, variables, counts and assertions; the reads follow
 * after the last boot. The helpers either append to the one output string or return a fragment for
 * it, and no state is kept between calls. Optional keys are tested with contains or value before
 * use, because [] on a const json must not be given a missing key.
 */
#include "Views/HumanSummary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "Text/FirmwareText.h"
#include "Views/SinkWording.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Formats twice: the first vsnprintf writes nothing and returns the length, the second writes into
// the string once it has grown by that much. There is no fixed buffer, so long sink names and
// paths are not cut. An empty result or a formatting error (a length of 0 or less) leaves Out as
// it was.
[[gnu::format(printf, 2, 3)]] void Appendf(std::string &Out, const char *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  va_list Again;
  // The first vsnprintf uses up Arguments, so the second pass needs a copy taken before it.
  va_copy(Again, Arguments);
  int Length = std::vsnprintf(nullptr, 0, Format, Arguments);
  va_end(Arguments);
  if (Length > 0) {
    size_t At = Out.size();
    // One byte more than the text, as vsnprintf also writes a terminating NUL; the resize after it
    // drops that byte again.
    Out.resize(At + static_cast<size_t>(Length) + 1);
    std::vsnprintf(&Out[At], static_cast<size_t>(Length) + 1, Format, Again);
    Out.resize(At + static_cast<size_t>(Length));
  }
  va_end(Again);
}

// The sinks carry CR LF line ends, and the adapter a NUL after each message; show plain lines.
std::string Plain(const std::string &Text) {
  std::string Lines;
  for (char C : Text) {
    if (C != '\r' && C != '\0') Lines += C;
  }
  return Lines;
}

void AppendText(std::string &Out, const std::string &Text) {
  Out += Text;
  if (!Text.empty() && Text.back() != '\n') Out += '\n';
}

// The last Count characters of UTF-8 Text (each byte of a sink is one character there).
std::string LastCharacters(const std::string &Text, uint64_t Count) {
  // Walks back over bytes but counts only those that start a character, so the cut never lands
  // inside one. For the bytes 61 C3 A9 and a Count of 1, A9 is a continuation byte and is not
  // counted, C3 is, and the result is C3 A9. A Count past the start returns the whole text.
  size_t At = Text.size();
  for (uint64_t Seen = 0; Seen < Count && At > 0;) {
    At--;
    if ((static_cast<unsigned char>(Text[At]) & 0xC0) != 0x80) Seen++;
  }
  return Text.substr(At);
}

// The text a sink received this boot.
std::string SinkText(const json &Boot, const std::string &Key, uint64_t Bytes) {
  if (Key == "logWindow") {
    // The window may hold text from before this boot.
    const json &Window = Boot["logWindow"];
    // The cut comes before Plain: Bytes includes the CR and NUL characters that Plain removes, so
    // cutting afterwards would reach back into text from an earlier boot.
    return Window.is_object() ? Plain(LastCharacters(Window["text"].get<std::string>(), Bytes)) : std::string();
  }
  return Plain(Boot["console"][Key].get<std::string>());
}

// Each sink's text under its name, a text already shown named instead of repeated, and
// a line for each silent sink saying why.
void AppendSinks(std::string &Out, const json &Boot) {
  std::vector<std::pair<const char *, std::string>> Shown;
  for (const ReportSink &S : kReportSinks) {
    const json &Entry = Boot["sinks"][S.Key];
    const uint64_t Bytes = Entry["bytes"].get<uint64_t>();
    if (Bytes == 0) {
      const std::string Why = Entry["silentBecause"].is_string() ? Entry["silentBecause"].get<std::string>() : "";
      Appendf(Out, "---- %s: silent, %s ----\n", S.Name, SinkSilenceText(S.Key, Why).c_str());
      continue;
    }
    const std::string Text = SinkText(Boot, S.Key, Bytes);
    // Compares the texts after Plain, so two sinks whose output differs only in CR or NUL
    // characters count as the same.
    auto Same = std::find_if(Shown.begin(), Shown.end(), [&](const auto &Earlier) { return Earlier.second == Text; });
    if (Same != Shown.end()) {
      Appendf(Out, "---- %s (%llu bytes): the same text as %s ----\n", S.Name, static_cast<unsigned long long>(Bytes),
              Same->first);
      continue;
    }
    Appendf(Out, "---- %s (%llu bytes) ----\n", S.Name, static_cast<unsigned long long>(Bytes));
    AppendText(Out, Text);
    Shown.emplace_back(S.Name, Text);
  }
}

// What an allocation of this memory type is for, as a summary line's label.
std::string MemoryTypeLabel(const std::string &Type) {
  static const std::pair<const char *, const char *> kLabels[] = {
      {"EfiReservedMemoryType", "reserved"},
      {"EfiLoaderCode", "loader code"},
      {"EfiLoaderData", "loader data"},
      {"EfiBootServicesCode", "boot code"},
      {"EfiBootServicesData", "boot data"},
      {"EfiRuntimeServicesCode", "runtime code"},
      {"EfiRuntimeServicesData", "runtime data"},
      {"EfiUnusableMemory", "unusable"},
      {"EfiACPIReclaimMemory", "ACPI reclaim"},
      {"EfiACPIMemoryNVS", "ACPI NVS"},
      {"EfiMemoryMappedIO", "MMIO"},
      {"EfiMemoryMappedIOPortSpace", "MMIO port space"},
      {"EfiPalCode", "PAL code"},
  };
  for (const auto &[Name, Label] : kLabels) {
    if (Type == Name) return Label;
  }
  // A type missing from the table still gets a line; the caller prints the exact type name at its
  // end.
  return "allocated";
}

// "CpuDeadLoop+0x38 at 0x67ea via CpuSpinForever" (the address in the image, as the report
// and the page give it), or the board's address for code outside the image.
std::string SiteText(const json &Site) {
  std::string Text;
  // Takes the most precise form the site offers: function and offset, then an address in the
  // image, then a board address. The via part is added to whichever was chosen.
  if (Site["function"].is_string()) {
    Text = Site["function"].get<std::string>() + "+" + HexString(Site["offset"].get<uint64_t>());
    if (Site.contains("address") && Site["address"].is_string()) Text += " at " + Site["address"].get<std::string>();
  } else if (Site.contains("address") && Site["address"].is_string()) {
    Text = Site["address"].get<std::string>() + " in the image";
  } else if (Site.contains("boardAddress") && Site["boardAddress"].is_string()) {
    Text = Site["boardAddress"].get<std::string>() + " outside the image";
  } else {
    Text = "an unknown address";
  }
  if (Site.contains("via")) Text += " via " + Site["via"].get<std::string>();
  return Text;
}

// "stats (host image): 410 service calls, 65331 port accesses, ...": every count the
// report's stats hold, in its order.
std::string StatsText(const json &Stats) {
  struct Count {
    const char *Key;
    const char *One;
    const char *Many;
  };
  static const Count kCounts[] = {{"instructions", "guest instruction", "guest instructions"},
                                  {"serviceCalls", "service call", "service calls"},
                                  {"portAccesses", "port access", "port accesses"},
                                  {"configurationAccesses", "configuration access", "configuration accesses"},
                                  {"mmioAccesses", "MMIO access", "MMIO accesses"},
                                  {"msrReads", "MSR read", "MSR reads"},
                                  {"cpuidCalls", "CPUID call", "CPUID calls"}};
  std::string Text = "stats (" + Stats["image"].get<std::string>() + " image): ";
  bool First = true;
  for (const Count &C : kCounts) {
    // Instructions are counted under emulation only.
    if (!Stats.contains(C.Key) || !Stats[C.Key].is_number()) continue;
    const uint64_t N = Stats[C.Key].get<uint64_t>();
    Text += (First ? "" : ", ") + std::to_string(N) + " " + (N == 1 ? C.One : C.Many);
    First = false;
  }
  return Text + "\n";
}

// One line per distinct report, in the order each first came, with how often it came.
void AppendAssertions(std::string &Out, const json &Assertions) {
  std::vector<std::pair<std::string, size_t>> Distinct;
  for (const json &A : Assertions) {
    std::string Text = A["file"].is_null()
                           ? std::string("signalled, but neither UART received the report")
                           : A["file"].get<std::string>() + "(" + std::to_string(A["line"].get<uint64_t>()) +
                                 "): " + A["expression"].get<std::string>();
    // A linear search instead of a map, since a map would sort the reports and lose the order in
    // which they came.
    auto It = std::find_if(Distinct.begin(), Distinct.end(), [&](const auto &D) { return D.first == Text; });
    if (It == Distinct.end()) {
      Distinct.emplace_back(Text, 1);
    } else {
      It->second++;
    }
  }
  for (const auto &[Text, Count] : Distinct) {
    if (Count == 1) {
      Appendf(Out, "assertion:      %s\n", Text.c_str());
    } else {
      Appendf(Out, "assertion:      %s (%zu times)\n", Text.c_str(), Count);
    }
  }
}

}  // namespace

std::string HumanSummary(const json &Report) {
  std::string Out;
  const json &Boots = Report["boots"];
  for (size_t Index = 0; Index < Boots.size(); Index++) {
    const json &Boot = Boots[Index];
    if (Boots.size() > 1) {
      Appendf(Out, "==== boot %zu ====\n", Index + 1);
    }
    if (Boot.contains("sinks")) {
      AppendSinks(Out, Boot);
    } else if (Boot.contains("console") && Boot["console"].contains("com1")) {
      AppendText(Out, Plain(Boot["console"]["com1"].get<std::string>()));
    }
    Appendf(Out, "---- summary ----\n");
    // A null status means the image never returned, so the halt reason and, where known, the halt
    // site take its place.
    if (Boot["status"].is_null()) {
      std::string Where = Boot.contains("haltSite") ? " in " + SiteText(Boot["haltSite"]) : std::string();
      Appendf(Out, "image status:   halted (%s)%s\n", Boot.value("haltReason", std::string("dead loop")).c_str(),
              Where.c_str());
    } else {
      Appendf(Out, "image status:   %s (%s)\n", Boot["status"]["name"].get<std::string>().c_str(),
              Boot["status"]["value"].get<std::string>().c_str());
    }
    if (Boot["allocations"].empty()) {
      Appendf(Out, "allocations:    none\n");
    }
    for (const json &A : Boot["allocations"]) {
      const std::string Type = A["type"].get<std::string>();
      const uint64_t Pages = A["pages"].get<uint64_t>();
      // The label is padded to 15 columns and followed by a space, which puts the value in column
      // 17, in line with the fixed labels such as "image status:   " that are 16 characters long.
      Appendf(Out, "%-15s %s, %llu page%s (%s)\n", (MemoryTypeLabel(Type) + ":").c_str(),
              A["base"].get<std::string>().c_str(), static_cast<unsigned long long>(Pages), Pages == 1 ? "" : "s",
              Type.c_str());
    }
    // Stays false when no variable of that name is in the store, so the line appears either way
    // and an unset flag is stated outright.
    bool Flag = false;
    for (const json &V : Boot["variables"]) {
      if (V["name"] == "ReserveMemFlag") {
        Appendf(Out, "ReserveMemFlag: %s (attributes %u)\n", V["data"].get<std::string>().c_str(),
                V["attributes"].get<unsigned>());
        Flag = true;
      }
    }
    if (!Flag) Appendf(Out, "ReserveMemFlag: not set\n");
    Appendf(Out, "variable writes: %llu, breakpoints: %llu, pool outstanding: %llu\n",
            static_cast<unsigned long long>(Boot["variableWrites"].get<uint64_t>()),
            static_cast<unsigned long long>(Boot["breakpoints"].get<uint64_t>()),
            static_cast<unsigned long long>(Boot["poolOutstanding"].get<uint64_t>()));
    for (const json &Site : Boot.value("breakpointSites", json::array())) {
      const uint64_t Count = Site["count"].get<uint64_t>();
      // The temporary strings behind both c_str calls live until the whole call has returned, so
      // the pointers stay valid while Appendf makes its two passes.
      Appendf(Out, "breakpoint:     %s%s\n", SiteText(Site).c_str(),
              Count == 1 ? "" : (" (" + std::to_string(Count) + " times)").c_str());
    }
    if (Boot.contains("stats")) Out += StatsText(Boot["stats"]);
    if (Boot.contains("assertions")) {
      AppendAssertions(Out, Boot["assertions"]);
    }
  }
  for (const json &Read : Report["reads"]) {
    // A read that halted has a null status and shows "halted" with its site in place of data; one
    // that returned shows its status name and whatever data it has, or nothing.
    Appendf(Out, "read %s:%llu:%llu -> %s %s\n", Read["namespace"].get<std::string>().c_str(),
            static_cast<unsigned long long>(Read["offset"].get<uint64_t>()),
            static_cast<unsigned long long>(Read["size"].get<uint64_t>()),
            Read["status"].is_null() ? "halted" : Read["status"]["name"].get<std::string>().c_str(),
            Read.contains("haltSite") ? ("in " + SiteText(Read["haltSite"])).c_str()
                                      : Read.value("data", std::string()).c_str());
  }
  return Out;
}

}  // namespace reservemem
