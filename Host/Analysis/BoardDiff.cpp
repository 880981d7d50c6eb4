/*
 * Finds what differs between two boards, each given as a scenario to boot or as a saved report,
 * and renders the result as JSON or text. DiffFiles sorts its two inputs: a pair of scenarios goes
 * through DiffScenarios, which boots each one and also replays option reads, while a pair with a
 * report in it is compared on reports alone by DiffReports. Both paths run the same three
 * comparisons, of boots, of reads and of the remaining fields, and collect the findings in a
 * BoardDiff. Saved reports pass CheckReport first, because the comparisons index "boots" without
 * testing for it. Json and Text then only read the finished BoardDiff.
 */
#include "Analysis/BoardDiff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <map>
#include <sstream>

#include "Analysis/Explain.h"
#include "Board/Namespaces.h"
#include "Files/FileReading.h"
#include "Files/PrintableText.h"
#include "Text/FirmwareText.h"
#include "Text/MessageText.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Every namespace read whole after one boot, in SetupNamespaces() order; Missing says why
// there is none.
struct BootProvenance {
  // Empty whenever Missing is set, so a boot has either the full list or none of it.
  std::vector<Explanation> Namespaces;
  std::string Missing;
};

// Boots is indexed with the same number as the "boots" list of Report, so the two runs that fill
// them must boot equally often.
struct BootedScenario {
  json Report;
  std::vector<BootProvenance> Boots;
  std::vector<AttributeMapEntry> Map;
};

// The report comes from a run of its own, so that nothing the replays do (a replayed step
// that halts, say) can reach it; a second run replays the reads after each boot.
BootedScenario BootWithProvenance(const Scenario &S, const RunOptions &Options) {
  BootedScenario Out;
  Out.Report = RunScenario(S, Options).Report;
  RunOptions Run = Options;
  // The callback writes to Out by reference, so it may only run while the RunScenario call below
  // is active. It replaces an AfterBoot the caller set, but only in this copy of the options; the
  // first run still uses the caller's.
  Run.AfterBoot = [&](Board &B, Image &I, uint64_t) {
    BootProvenance Boot;
    // Taken from the first boot whose image yields entries and kept for the later ones.
    if (Out.Map.empty()) Out.Map = AttributeMapEntries(I);
    if (B.Halted()) Boot.Missing = "the boot halted";
    for (const NamespaceInfo &Info : SetupNamespaces()) {
      // Covers the boot that halted: no read is replayed on it, and Namespaces stays empty.
      if (!Boot.Missing.empty()) break;
      Explanation E = ReplayRead(B, I, WholeNamespace(Info.Name));
      // A last step without a status is one that never returned. The namespaces already replayed
      // are dropped as well, so that CompareBoots never sees a partial list.
      if (!E.Steps.empty() && !E.Steps.back().Status.has_value()) {
        Boot.Missing = std::string("a replayed read of ") + Info.Name + " halted in " + E.Steps.back().Name;
        Boot.Namespaces.clear();
        break;
      }
      Boot.Namespaces.push_back(std::move(E));
    }
    Out.Boots.push_back(std::move(Boot));
  };
  // The report of this run is dropped; only what the callback stored is kept.
  RunScenario(S, Run);
  return Out;
}

// Objects are compared key by key Depth levels down, lists by the entries only one side
// has, anything else whole.
void CompareValues(const std::string &Field, const json &A, const json &B, int Depth,
                   std::vector<FieldDifference> &Out) {
  if (A == B) return;
  // With Depth used up, an object is recorded whole like a plain value. With Depth 1 and field
  // "x", a difference inside x.b.c is reported as "x.b" with both complete values of b.
  if (A.is_object() && B.is_object() && Depth > 0) {
    std::vector<std::string> Keys;
    for (const auto &[Key, Value] : A.items()) Keys.push_back(Key);
    for (const auto &[Key, Value] : B.items()) {
      // Adds only the keys A lacks, so a key on both sides is compared once.
      if (!A.contains(Key)) Keys.push_back(Key);
    }
    std::sort(Keys.begin(), Keys.end());
    for (const std::string &Key : Keys) {
      // A key missing on one side is compared as null, so a missing key and a key holding null
      // count as equal.
      CompareValues(Field + "." + Key, A.value(Key, json()), B.value(Key, json()), Depth - 1, Out);
    }
    return;
  }
  if (A.is_array() && B.is_array()) {
    json OnlyA = json::array(), OnlyB = json::array();
    // Marks entries of B already paired, so that duplicates are counted. For A [1, 1, 2] and B [1,
    // 2, 2] the second 1 finds no free partner and the last 2 stays unmarked, which gives [1] only
    // in A and [2] only in B.
    std::vector<bool> Matched(B.size(), false);
    for (const json &Entry : A) {
      bool Found = false;
      for (size_t Index = 0; Index < B.size() && !Found; Index++) {
        if (!Matched[Index] && B[Index] == Entry) Found = Matched[Index] = true;
      }
      if (!Found) OnlyA.push_back(Entry);
    }
    for (size_t Index = 0; Index < B.size(); Index++) {
      if (!Matched[Index]) OnlyB.push_back(B[Index]);
    }
    // The same entries in another order.
    if (OnlyA.empty() && OnlyB.empty()) {
      // Neither side has an entry of its own, so both lists are recorded whole to show the two
      // orders.
      Out.push_back({Field, false, A, B});
    } else {
      Out.push_back({Field, true, OnlyA, OnlyB});
    }
    return;
  }
  Out.push_back({Field, false, A, B});
}

// Drops every carriage return, wherever it stands, and adds no empty line for a final newline:
// "a\r\nb", "a\nb" and "a\nb\n" all give the lines a and b.
std::vector<std::string> ConsoleLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::string Line;
  for (char C : Text) {
    if (C == '\n') {
      Lines.push_back(Line);
      Line.clear();
    } else if (C != '\r') {
      Line += C;
    }
  }
  if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

// Works on the lines from ConsoleLines, so a difference in carriage returns or in the final
// newline does not show here; CompareConsole handles texts that differ in nothing else.
std::string UnifiedDiff(const std::string &A, const std::string &B) {
  using Lines = std::vector<std::string>;
  dtl::Diff<std::string, Lines> Diff(ConsoleLines(A), ConsoleLines(B));
  // The hunks are built from the edit script that compose() makes, so it has to run first.
  Diff.compose();
  Diff.composeUnifiedHunks();
  std::ostringstream Out;
  Out << "--- A\n+++ B\n";
  for (const auto &Hunk : Diff.getUniHunks()) {
    // An empty side starts before its first line, as diff -u says it.
    Out << "@@ -" << (Hunk.b == 0 ? Hunk.a - 1 : Hunk.a) << "," << Hunk.b << " +" << (Hunk.d == 0 ? Hunk.c - 1 : Hunk.c)
        << "," << Hunk.d << " @@\n";
    // common[0] is the unchanged context before the changes and common[1] the context after them,
    // so the three loops must keep this order for the line counts in the header to fit.
    for (const auto &Line : Hunk.common[0]) Out << " " << Line.first << "\n";
    for (const auto &Line : Hunk.change) {
      Out << (Line.second.type == dtl::SES_ADD      ? "+"
              : Line.second.type == dtl::SES_DELETE ? "-"
                                                    : " ")
          << Line.first << "\n";
    }
    for (const auto &Line : Hunk.common[1]) Out << " " << Line.first << "\n";
  }
  return Out.str();
}

// Line by line; text that differs only in its carriage returns says so.
void CompareConsole(const std::string &Sink, const json &A, const json &B, BootDifference &Out) {
  // A sink that one side lacks arrives as null and is taken as empty text, so all lines of the
  // other side show as added or removed.
  std::string TextA = A.is_string() ? A.get<std::string>() : std::string();
  std::string TextB = B.is_string() ? B.get<std::string>() : std::string();
  if (TextA == TextB) return;
  // The raw texts differ but their lines do not. A line diff would have no hunks, so a fixed note
  // stands in for it. A missing final newline ends up here too.
  if (ConsoleLines(TextA) == ConsoleLines(TextB)) {
    Out.Console.push_back({Sink, "--- A\n+++ B\n(the same lines, with other line ends)\n"});
    return;
  }
  Out.Console.push_back({Sink, UnifiedDiff(TextA, TextB)});
}

// The fields people look at first, then the rest by name.
int FieldRank(const std::string &Key) {
  // The position in this list is the rank: "status" gets 0 and "pcds" 8. A key not listed gets 9,
  // and CompareBootReports sorts those among themselves by name.
  static const char *const Order[] = {"status",         "halted",     "haltReason",      "allocations", "variables",
                                      "variableWrites", "attributes", "attributeWrites", "pcds"};
  for (size_t Index = 0; Index < sizeof(Order) / sizeof(Order[0]); Index++) {
    if (Key == Order[Index]) return static_cast<int>(Index);
  }
  return static_cast<int>(sizeof(Order) / sizeof(Order[0]));
}

// Goes through the keys of both sides in rank order. Console text and the text of the log window
// are compared by line into Out.Console, everything else by value into Out.Fields.
void CompareBootReports(const json &A, const json &B, BootDifference &Out) {
  std::vector<std::string> Keys;
  for (const auto &[Key, Value] : A.items()) Keys.push_back(Key);
  for (const auto &[Key, Value] : B.items()) {
    if (!A.contains(Key)) Keys.push_back(Key);
  }
  std::stable_sort(Keys.begin(), Keys.end(), [](const std::string &Left, const std::string &Right) {
    return FieldRank(Left) != FieldRank(Right) ? FieldRank(Left) < FieldRank(Right) : Left < Right;
  });
  // Stands for a key that one side lacks. It has to outlive the references bound to it in the
  // loop, and the contains() tests there are needed because operator[] on a const object must not
  // be given a missing key.
  const json None;
  for (const std::string &Key : Keys) {
    const json &ValueA = A.contains(Key) ? A[Key] : None;
    const json &ValueB = B.contains(Key) ? B[Key] : None;
    if (Key == "console" && ValueA.is_object() && ValueB.is_object()) {
      // The merged object serves only for its keys, the sinks of either side; the texts are
      // fetched from each side again.
      json Sinks = ValueA;
      Sinks.update(ValueB);
      for (const auto &[Sink, Text] : Sinks.items()) {
        CompareConsole(Sink, ValueA.value(Sink, json()), ValueB.value(Sink, json()), Out);
      }
      continue;
    }
    if (Key == "logWindow" && ValueA.is_object() && ValueB.is_object()) {
      CompareConsole("logWindow", ValueA.value("text", json()), ValueB.value("text", json()), Out);
      // The text has just been compared by line, so it is taken out of copies before the other
      // members of the window are compared by value.
      json RestA = ValueA, RestB = ValueB;
      RestA.erase("text");
      RestB.erase("text");
      CompareValues(Key, RestA, RestB, 1, Out.Fields);
      continue;
    }
    // Status is compared at depth 0, so it is shown whole on both sides; the other fields are
    // split one level down.
    CompareValues(Key, ValueA, ValueB, Key == "status" ? 0 : 1, Out.Fields);
  }
}

// The report's own fields other than its boots and reads, which say which file and image
// made it, are no difference.
void CompareOtherFields(const json &A, const json &B, std::vector<FieldDifference> &Out) {
  json RestA = A, RestB = B;
  for (json *Rest : {&RestA, &RestB}) {
    for (const char *Key : {"schemaVersion", "scenario", "image", "boots", "reads"}) Rest->erase(Key);
  }
  // The state the reads leave is named only where the reads changed it on a side: otherwise
  // it is the last boot's, already compared.
  auto Unchanged = [](const json &Report, const char *Key) {
    // A report without the key has nothing to show for it, so it counts as unchanged and does not
    // keep the other side's copy from being left out.
    if (!Report.contains(Key)) return true;
    if (!Report.contains("boots")) return false;
    // With no boots in the list there is no last boot to compare with, so the key counts as
    // changed and stays in.
    const json &Boots = Report.at("boots");
    return (Boots.is_array() && !Boots.empty() && Boots.back().is_object() && Boots.back().contains(Key) &&
            Boots.back()[Key] == Report[Key]);
  };
  for (const char *Key : {"attributes", "pcds", "variables"}) {
    // Dropped from both sides or from neither. If the reads changed the state on one side only,
    // the other side's value is still needed, or the field would be compared with nothing.
    if (Unchanged(A, Key) && Unchanged(B, Key)) {
      RestA.erase(Key);
      RestB.erase(Key);
    }
  }
  // Two levels: the state after the reads attribute by attribute, PCD by PCD.
  CompareValues("report", RestA, RestB, 2, Out);
}

void CompareReads(const json &A, const json &B, std::vector<FieldDifference> &Out) {
  const json Empty = json::array();
  // Reads are paired by their position in the list. Empty must outlive these references, as they
  // may be bound to it.
  const json &ReadsA = A.contains("reads") && A["reads"].is_array() ? A["reads"] : Empty;
  const json &ReadsB = B.contains("reads") && B["reads"].is_array() ? B["reads"] : Empty;
  for (size_t Index = 0; Index < std::max(ReadsA.size(), ReadsB.size()); Index++) {
    // A read that only one side has is compared with null and so recorded whole; a read on both
    // sides is split into its fields, such as "reads[0].size" if the two sizes differ.
    CompareValues("reads[" + std::to_string(Index) + "]", Index < ReadsA.size() ? ReadsA[Index] : json(),
                  Index < ReadsB.size() ? ReadsB[Index] : json(), 1, Out);
  }
}

// Boot by boot; Provenance (when both sides have it) adds the option bytes.
std::vector<BootDifference> CompareBoots(const json &A, const json &B, const BootedScenario *ProvenanceA,
                                         const BootedScenario *ProvenanceB) {
  // Both reports must hold "boots" as a list of objects, since operator[] on a const object does
  // not add a missing key.
  const json &BootsA = A["boots"];
  const json &BootsB = B["boots"];
  // The attributes the map has for each byte, by namespace and offset.
  std::map<std::pair<std::string, uint64_t>, std::vector<std::string>> Mapped;
  // Only the map of side A is used, also to name the bytes of side B; DiffScenarios boots both
  // sides with the same options.
  if (ProvenanceA != nullptr) {
    for (const AttributeMapEntry &Entry : ProvenanceA->Map) {
      for (uint64_t Byte = 0; Byte < Entry.Size; Byte++) {
        std::vector<std::string> &Names = Mapped[{Entry.Namespace, Entry.Offset + Byte}];
        // Entries can overlap, so a byte keeps a list of names, each listed once. An entry at
        // offset 16 with size 2 adds its name to bytes 16 and 17.
        if (std::find(Names.begin(), Names.end(), Entry.Attribute) == Names.end()) Names.push_back(Entry.Attribute);
      }
    }
  }
  std::vector<BootDifference> Boots;
  for (size_t Index = 0; Index < std::max(BootsA.size(), BootsB.size()); Index++) {
    BootDifference Boot;
    // Boots are numbered from 1 in the output, while the lists are indexed from 0.
    Boot.Boot = Index + 1;
    // One side has fewer boots. The surplus boot is only named, since there is nothing to compare
    // it with.
    if (Index >= BootsA.size() || Index >= BootsB.size()) {
      Boot.OnlyIn = Index < BootsA.size() ? "A" : "B";
      Boots.push_back(std::move(Boot));
      continue;
    }
    if (ProvenanceA != nullptr && ProvenanceB != nullptr) {
      const BootProvenance &SideA = ProvenanceA->Boots[Index];
      const BootProvenance &SideB = ProvenanceB->Boots[Index];
      if (!SideA.Missing.empty() || !SideB.Missing.empty()) {
        // If both sides lack their provenance, only the reason of A is given.
        Boot.NoProvenance = !SideA.Missing.empty() ? "A: " + SideA.Missing : "B: " + SideB.Missing;
      } else {
        // Both lists were filled in SetupNamespaces() order and are complete here, so one index
        // means the same namespace on both sides.
        for (size_t Namespace = 0; Namespace < SideA.Namespaces.size(); Namespace++) {
          const Explanation &EA = SideA.Namespaces[Namespace];
          const Explanation &EB = SideB.Namespaces[Namespace];
          const std::vector<std::string> ByA = EA.DecidedBy(), ByB = EB.DecidedBy();
          for (size_t Byte = 0; Byte < EA.Result.size() && Byte < EB.Result.size(); Byte++) {
            // A byte is also reported when its value agrees but another step decided it; the
            // output then marks it as having the same value.
            if (EA.Result[Byte] == EB.Result[Byte] && ByA[Byte] == ByB[Byte]) continue;
            ByteDifference D;
            D.Namespace = EA.Range.Namespace;
            // The namespace was read whole, so the index into the result serves as the offset, and
            // as the key into Mapped.
            D.Offset = Byte;
            auto It = Mapped.find({D.Namespace, Byte});
            if (It != Mapped.end()) D.Attributes = It->second;
            D.A = {EA.Result[Byte], ByA[Byte], EA.ReasonFor(Byte)};
            D.B = {EB.Result[Byte], ByB[Byte], EB.ReasonFor(Byte)};
            Boot.Bytes.push_back(std::move(D));
          }
        }
      }
    }
    // Runs for boots without provenance as well: their reports can still be compared.
    CompareBootReports(BootsA[Index], BootsB[Index], Boot);
    // A boot's provenance that one side lacks is no difference by itself.
    if (!Boot.Empty()) Boots.push_back(std::move(Boot));
  }
  return Boots;
}

// Checks only the shape the comparisons index without asking. Origin is put in front of the
// message to say which input is at fault.
void CheckReport(const json &Report, const std::string &Origin) {
  if (!Report.is_object() || !Report.contains("boots") || !Report["boots"].is_array()) {
    throw ScenarioError(Origin + "a saved report needs a \"boots\" list");
  }
  for (size_t Index = 0; Index < Report["boots"].size(); Index++) {
    if (!Report["boots"][Index].is_object()) {
      throw ScenarioError(Origin + "boots[" + std::to_string(Index) + "]: expected an object");
    }
  }
  if (Report.contains("reads") && !Report["reads"].is_array()) throw ScenarioError(Origin + "reads: expected a list");
}

// Report tells which of the other two members is filled: Json if it is true, S if it is false.
struct DiffInput {
  bool Report = false;
  json Json;  // the report
  Scenario S;
};

DiffInput LoadDiffInput(const std::string &Path) {
  json Text = LoadScenarioFile(Path);
  DiffInput Input;
  // A "schemaVersion" key is what tells a saved report from a scenario; a file without it is
  // decoded as a scenario.
  if (Text.is_object() && Text.contains("schemaVersion")) {
    CheckReport(Text, DisplayPath(Path) + ": ");
    Input.Report = true;
    Input.Json = std::move(Text);
    return Input;
  }
  // Caught only to be thrown again with the path in front, so the user can tell which of the two
  // files was refused.
  try {
    Input.S = ScenarioFromJson(std::move(Text));
    Input.S.Source = Path;
  } catch (const ScenarioError &Error) {
    throw ScenarioError(DisplayPath(Path) + ": " + Error.what());
  }
  return Input;
}

// A field that is missing and one that holds null both read "nothing".
std::string Shown(const json &Value) { return Value.is_null() ? "nothing" : Value.dump(); }

// An empty Step means that no replayed step decided the byte, so its value was already there
// before the read. SideJson writes null in that case.
std::string SideText(const ByteDifference::Side &Side) {
  return HexBytes(&Side.Value, 1) + " from " +
         (Side.Step.empty() ? "the cached bytes (HOB or an earlier read)" : Side.Step);
}

json SideJson(const ByteDifference::Side &Side) {
  return {{"value", HexBytes(&Side.Value, 1)},
          {"step", Side.Step.empty() ? json(nullptr) : json(Side.Step)},
          {"reason", Side.Reason}};
}

// The key names tell the two kinds apart: "onlyA" and "onlyB" hold unmatched list entries, "a" and
// "b" the complete values.
json FieldJson(const FieldDifference &Field) {
  if (Field.List) return {{"field", Field.Field}, {"onlyA", Field.A}, {"onlyB", Field.B}};
  return {{"field", Field.Field}, {"a", Field.A}, {"b", Field.B}};
}

// Field names and values come from the reports compared: each line is escaped, so that
// no key or value of theirs can move the terminal or reorder the line.
void FieldText(std::ostringstream &Out, const FieldDifference &Field, const char *Indent) {
  if (!Field.List) {
    Out << Indent << EscapedText(Field.Field + ": " + Shown(Field.A) + " against " + Shown(Field.B)) << "\n";
    return;
  }
  Out << Indent << EscapedText(Field.Field) << ":\n";
  for (const json &Entry : Field.A) Out << Indent << "  only in A: " << EscapedText(Entry.dump()) << "\n";
  for (const json &Entry : Field.B) Out << Indent << "  only in B: " << EscapedText(Entry.dump()) << "\n";
}

}  // namespace

BoardDiff DiffReports(const json &A, const json &B) {
  CheckReport(A, "A: ");
  CheckReport(B, "B: ");
  BoardDiff Result;
  Result.InputA = Result.InputB = "report";
  // Without provenance no option bytes are compared, so Bytes and NoProvenance stay empty in each
  // boot.
  Result.Boots = CompareBoots(A, B, nullptr, nullptr);
  CompareReads(A, B, Result.Reads);
  // Appends to the same list as the reads. The field names keep them apart: "reads[...]" for a
  // read, "report..." for the rest.
  CompareOtherFields(A, B, Result.Reads);
  return Result;
}

// Costs four runs, two for each scenario. SideA and SideB are passed on by address and must live
// until CompareBoots returns, which copies what it keeps.
BoardDiff DiffScenarios(const Scenario &A, const Scenario &B, const RunOptions &Options) {
  const BootedScenario SideA = BootWithProvenance(A, Options);
  const BootedScenario SideB = BootWithProvenance(B, Options);
  BoardDiff Result;
  Result.InputA = Result.InputB = "scenario";
  // Says that provenance was gathered, not that each boot has it: a boot that halted carries its
  // reason in NoProvenance instead.
  Result.Provenance = true;
  Result.Boots = CompareBoots(SideA.Report, SideB.Report, &SideA, &SideB);
  CompareReads(SideA.Report, SideB.Report, Result.Reads);
  CompareOtherFields(SideA.Report, SideB.Report, Result.Reads);
  return Result;
}

BoardDiff DiffFiles(const std::string &PathA, const std::string &PathB, const RunOptions &Options) {
  // Standard input can be read to its end only once, so the second load would find nothing left.
  if (PathA == "-" && PathB == "-") throw ScenarioError("diff: only one of the two inputs can be standard input");
  DiffInput A = LoadDiffInput(PathA);
  DiffInput B = LoadDiffInput(PathB);
  BoardDiff Result;
  if (!A.Report && !B.Report) {
    Result = DiffScenarios(A.S, B.S, Options);
  } else {
    // A scenario compared with a report is booted for its report.
    json ReportA = A.Report ? A.Json : RunScenario(A.S, Options).Report;
    // Booted once, without replays, since provenance on one side alone could not be compared.
    json ReportB = B.Report ? B.Json : RunScenario(B.S, Options).Report;
    Result = DiffReports(ReportA, ReportB);
    // DiffReports has named both inputs "report"; this puts back what the user really gave.
    Result.InputA = A.Report ? "report" : "scenario";
    Result.InputB = B.Report ? "report" : "scenario";
  }
  // Shown in text and JSON alike: a name that is not UTF-8 has its bytes escaped.
  Result.PathA = PrintableText(PathA);
  Result.PathB = PrintableText(PathB);
  return Result;
}

json BoardDiff::Json() const {
  json Out = {{"equal", Equal()},
              {"a", {{"path", PathA}, {"input", InputA}}},
              {"b", {{"path", PathB}, {"input", InputB}}},
              {"provenance", Provenance}};
  // Present even when the two are equal, unlike in Text, which prints nothing then.
  if (!Provenance) Out["note"] = "saved reports hold no provenance: which step decided each byte needs two scenarios";
  json BootList = json::array();
  for (const BootDifference &Boot : Boots) {
    json Entry = {{"boot", Boot.Boot}};
    // Such an entry holds just "boot" and "onlyIn"; a reader must not expect the lists that the
    // other entries have, even if empty.
    if (!Boot.OnlyIn.empty()) {
      Entry["onlyIn"] = Boot.OnlyIn;
      BootList.push_back(Entry);
      continue;
    }
    if (!Boot.NoProvenance.empty()) Entry["noProvenance"] = Boot.NoProvenance;
    json Bytes = json::array(), Console = json::array(), Fields = json::array();
    for (const ByteDifference &Byte : Boot.Bytes) {
      Bytes.push_back({{"namespace", Byte.Namespace},
                       {"offset", Byte.Offset},
                       {"attributes", Byte.Attributes},
                       {"sameValue", Byte.SameValue()},
                       {"a", SideJson(Byte.A)},
                       {"b", SideJson(Byte.B)}});
    }
    for (const ConsoleDifference &Sink : Boot.Console) Console.push_back({{"sink", Sink.Sink}, {"diff", Sink.Unified}});
    for (const FieldDifference &Field : Boot.Fields) Fields.push_back(FieldJson(Field));
    Entry["bytes"] = Bytes;
    Entry["console"] = Console;
    Entry["fields"] = Fields;
    BootList.push_back(Entry);
  }
  Out["boots"] = BootList;
  json Reads = json::array();
  // The local list has the same name as the member, so the member needs this-> to be reached.
  for (const FieldDifference &Field : this->Reads) Reads.push_back(FieldJson(Field));
  Out["reads"] = Reads;
  return Out;
}

std::string BoardDiff::Text() const {
  // Equal boards print nothing, as diff prints nothing for equal files.
  if (Equal()) return {};
  std::ostringstream Out;
  if (!Provenance) {
    Out << "A (" << InputA << ") and B (" << InputB << ") compared on what their reports hold: which step decided each "
        << "option byte needs two scenarios\n";
  }
  Out << "--- A " << PathA << " (" << InputA << ")\n+++ B " << PathB << " (" << InputB << ")\n";
  for (const BootDifference &Boot : Boots) {
    // No other member is filled for a boot that one side lacks, so this one line is all there is
    // to print.
    if (!Boot.OnlyIn.empty()) {
      Out << "boot " << Boot.Boot << ": only " << Boot.OnlyIn << " boots this often\n";
      continue;
    }
    Out << "boot " << Boot.Boot << ":\n";
    if (!Boot.NoProvenance.empty()) Out << "  no option bytes compared: " << Boot.NoProvenance << "\n";
    if (!Boot.Bytes.empty()) {
      Out << "  option bytes after the boot (every namespace read whole), A against B:\n";
      for (const ByteDifference &Byte : Boot.Bytes) {
        Out << "    " << Byte.Namespace << " " << Byte.Offset;
        if (!Byte.Attributes.empty()) {
          std::string Names;
          for (const std::string &Name : Byte.Attributes) Names += (Names.empty() ? "" : ", ") + Name;
          Out << " (" << Names << ")";
        }
        Out << ": " << (Byte.SameValue() ? "same value, decided by another step: " : "") << SideText(Byte.A)
            << " against " << SideText(Byte.B) << "\n";
        if (!Byte.A.Reason.empty()) Out << "        A: " << Byte.A.Reason << "\n";
        if (!Byte.B.Reason.empty()) Out << "        B: " << Byte.B.Reason << "\n";
      }
    }
    for (const ConsoleDifference &Sink : Boot.Console) {
      Out << "  console " << Sink.Sink << ":\n";
      std::istringstream Lines(Sink.Unified);
      // The diff is one string with many lines, split here so that each line gets the indent.
      for (std::string Line; std::getline(Lines, Line);) Out << "    " << Line << "\n";
    }
    if (!Boot.Fields.empty()) {
      Out << "  after the boot, A against B:\n";
      for (const FieldDifference &Field : Boot.Fields) FieldText(Out, Field, "    ");
    }
  }
  if (!Reads.empty()) {
    Out << "reads after the last boot and the rest of the report, A against B:\n";
    for (const FieldDifference &Field : Reads) FieldText(Out, Field, "  ");
  }
  return Out.str();
}

}  // namespace reservemem
