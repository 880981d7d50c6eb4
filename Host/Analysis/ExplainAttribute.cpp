/*
 * Answers, for one attribute name, which option bytes depend on it and why they hold their present
 * values. ExplainScenarioAttribute first checks that the image spells the name, then replays the
 * scenario to its last read and hands the live board to ExplainAttribute. That function gathers
 * the map entries, the stored value and the steps of a replayed read of each namespace, and merges
 * the offsets they yield into one list of bytes. Json and Text only render the finished result and
 * need neither board nor image.
 */
#include "Analysis/ExplainAttribute.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "Board/Namespaces.h"
#include "Board/Protocols/AttributeServices.h"
#include "Files/FileReading.h"
#include "Text/FirmwareText.h"
#include "Views/ModuleReports.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

std::string EntryValue(const AttributeMapEntry &Entry) {
  std::vector<uint8_t> Bytes;
  // Takes the value apart low byte first, so 0x0102 with a Size of 2 gives 02 and then 01. The cap
  // of 8 keeps the shift at 56 bits or less.
  for (uint64_t Byte = 0; Byte < Entry.Size && Byte < 8; Byte++)
    Bytes.push_back(static_cast<uint8_t>(Entry.Value >> (8 * Byte)));
  return HexBytes(Bytes.data(), Bytes.size());
}

// "[51] = 04 00, [55] = 01": the written bytes in runs of neighbours.
std::string RunsText(const std::vector<std::pair<uint64_t, uint8_t>> &Bytes) {
  std::string Text;
  // Index has no step of its own: each pass consumes one run and jumps to its end. Neighbours join
  // only when the offsets come in ascending order.
  for (size_t Index = 0; Index < Bytes.size();) {
    size_t End = Index + 1;
    while (End < Bytes.size() && Bytes[End].first == Bytes[End - 1].first + 1) End++;
    std::string Values;
    for (size_t Byte = Index; Byte < End; Byte++)
      Values += (Byte == Index ? "" : " ") + HexBytes(&Bytes[Byte].second, 1);
    Text += (Text.empty() ? "" : ", ") + ("[" + std::to_string(Bytes[Index].first) + "] = " + Values);
    Index = End;
  }
  return Text;
}

std::string Joined(const std::vector<ExplainCondition> &Conditions) {
  std::string Text;
  for (const ExplainCondition &C : Conditions) Text += (Text.empty() ? "" : ", ") + C.Text();
  return Text;
}

bool IsAttributeRead(const ExplainCondition &C) {
  return C.From == ExplainCondition::Source::Attribute || C.From == ExplainCondition::Source::SecondaryAttribute;
}

// Compares the full 16-bit unit, so 0x0141 is refused although its low byte is 'A'. This also
// makes the narrowing to char in ImageSpelledNames lossless.
bool IsNameUnit(uint16_t Unit) {
  return (Unit >= 'A' && Unit <= 'Z') || (Unit >= 'a' && Unit <= 'z') || (Unit >= '0' && Unit <= '9') || Unit == '_';
}

// Every name the image spells as a NUL-terminated UTF-16 string of letters, digits and
// underscores: the attribute names of its map and its rules (and their values), which the
// driver writes as such literals. Both builds keep them byte for byte in their files.
std::set<std::string> ImageSpelledNames(const std::string &Bytes) {
  std::set<std::string> Names;
  const auto Unit = [&](size_t At) {
    return static_cast<uint16_t>(static_cast<uint8_t>(Bytes[At]) | static_cast<uint8_t>(Bytes[At + 1]) << 8);
  };
  // A string may begin at an odd or an even file offset, so the bytes are paired up once from each
  // start.
  for (size_t Parity = 0; Parity < 2; Parity++) {
    std::string Name;
    // Testing At + 1 keeps both bytes of the unit inside the buffer, also for an empty file or one
    // of odd length.
    for (size_t At = Parity; At + 1 < Bytes.size(); At += 2) {
      uint16_t Value = Unit(At);
      if (IsNameUnit(Value)) {
        Name += static_cast<char>(Value);
        continue;
      }
      // Only a NUL completes a name; a run cut by another unit, or still open at the end of the
      // file, is dropped. Gathering restarts after the cut, so "a-Foo" before a NUL yields Foo.
      // Names of one unit are left out.
      if (Value == 0 && Name.size() >= 2) Names.insert(Name);
      Name.clear();
    }
  }
  return Names;
}

}  // namespace

AttributeExplanation ExplainAttribute(Board &B, Image &I, const std::string &Attribute) {
  AttributeExplanation Result;
  Result.Attribute = Attribute;
  // The candidates for DidYouMean: the names in the map and those the service holds.
  std::vector<std::string> Known;
  for (const AttributeMapEntry &Entry : AttributeMapEntries(I)) {
    if (Entry.Attribute == Attribute) Result.Entries.push_back(Entry);
    Known.push_back(Entry.Attribute);
  }
  if (AttributeStore *Store = PrimaryAttributes(B)) {
    Result.Service = true;
    auto It = Store->Values.find(Attribute);
    if (It != Store->Values.end()) {
      // A value with a status is reported as that status and not as bytes. Text tells the forms
      // apart by looking for the "status" key.
      Result.Value = It->second.Status.has_value() ? json{{"status", StatusName(*It->second.Status)}}
                                                   : AttributeValueJson(It->second.Bytes);
    }
    for (const auto &[Name, Value] : Store->Values) Known.push_back(Name);
  }

  // By namespace: the offsets to explain, and whether the map names them.
  std::map<std::string, std::map<uint64_t, bool>> Explained;
  // An entry of Size 2 at offset 51 marks 51 and 52 as mapped, whether or not a step writes them
  // in the replay.
  for (const AttributeMapEntry &Entry : Result.Entries) {
    for (uint64_t Byte = 0; Byte < Entry.Size; Byte++) Explained[Entry.Namespace][Entry.Offset + Byte] = true;
  }
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    const Explanation E = ReplayRead(B, I, WholeNamespace(Info.Name));
    std::map<uint64_t, bool> &Offsets = Explained[Info.Name];
    for (const ExplainStep &Step : E.Steps) {
      if (!Step.AskedFor(Attribute)) continue;
      AttributeStepUse Use;
      Use.Namespace = Info.Name;
      Use.Step = Step.Rule.empty() ? Step.Name : Step.Name + " (" + Step.Rule + " rule)";
      Use.Kind = Step.Kind;
      for (const ExplainCondition &C : Step.Conditions) {
        if (IsAttributeRead(C) && C.Name == Attribute) Use.Reads.push_back(C);
      }
      for (const std::string &Write : Step.AttributeWrites) {
        // The prefix test includes " = ", so for Foo the write "Foo = 1" matches and "FooBar = 1"
        // does not. The 3 skips that separator and leaves "1".
        if (Write.rfind(Attribute + " = ", 0) == 0) Use.Writes.push_back(Write.substr(Attribute.size() + 3));
      }
      // A set, because several notes may cover the same byte, and because RunsText needs the
      // offsets sorted.
      std::set<uint64_t> Because;
      // A handler that used the attribute is credited with all the bytes it wrote. For other
      // steps, only the bytes under notes that name the attribute count.
      if (Step.Kind == "handler") {
        for (size_t Byte = 0; Byte < Step.Wrote.size(); Byte++) {
          if (Step.Wrote[Byte]) Because.insert(Byte);
        }
      } else {
        for (const ExplainNote &Note : Step.Notes) {
          if (std::find(Note.Attributes.begin(), Note.Attributes.end(), Attribute) == Note.Attributes.end()) continue;
          Use.Notes.push_back(Note.Text);
          // A note that did not apply keeps its text in Use.Notes but adds no bytes. The last
          // bound stops a note that reaches past the end of the namespace from indexing outside
          // Wrote.
          for (uint64_t Byte = Note.Offset; Note.Applied && Byte < Note.Offset + Note.Size && Byte < Step.Wrote.size();
               Byte++) {
            if (Step.Wrote[Byte]) Because.insert(Byte);
          }
        }
      }
      for (uint64_t Byte : Because) {
        Use.Wrote.push_back({Byte, Step.After[Byte]});
        // try_emplace leaves an existing entry alone, so a byte already marked true by the map
        // stays mapped.
        Offsets.try_emplace(Byte, false);
      }
      Use.Conditions = Step.Conditions;
      Use.Messages = Step.Messages;
      Use.PcdWrites = Step.PcdWrites;
      Result.Steps.push_back(std::move(Use));
    }
    const std::vector<std::string> By = E.DecidedBy();
    // Runs even when no step asked for the attribute, so mapped bytes are still explained. The
    // map's order lists them by ascending offset.
    for (const auto &[Offset, Mapped] : Offsets) {
      Result.Bytes.push_back(
          {Info.Name, Offset, E.Result[Offset], E.Hob[Offset], By[Offset], E.ReasonFor(Offset), Mapped});
    }
  }
  // A suggestion is made only when the map, the steps and the service all came up empty; a name
  // found in one of them is taken as spelled correctly.
  if (Result.Entries.empty() && Result.Steps.empty() && Result.Value.is_null()) {
    Result.Suggestion = DidYouMean(Attribute, Known);
  }
  return Result;
}

AttributeExplanation ExplainScenarioAttribute(const Scenario &S, const std::string &Attribute,
                                              const RunOptions &Options) {
  // The scan has to read the file of the image kind that Options selects for the run.
  const std::string &ImagePath = Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath;
  const std::set<std::string> Spelled = ImageSpelledNames(ReadWholeFile(ImagePath, kBinaryFileLimit));
  if (Spelled.count(Attribute) == 0) {
    AttributeExplanation Unused;
    Unused.Attribute = Attribute;
    Unused.DriverUses = false;
    Unused.Suggestion = DidYouMean(Attribute, std::vector<std::string>(Spelled.begin(), Spelled.end()));
    return Unused;
  }
  // Filled inside the callback, while the board and image are at hand. The dereference at the end
  // relies on ReplayAtLastRead returning true only after it has called back.
  std::optional<AttributeExplanation> Result;
  bool Replayed = ReplayAtLastRead(S, Options, [&](Board &B, Image &I, const std::string &Point) {
    Result = ExplainAttribute(B, I, Attribute);
    Result->Point = Point;
  });
  if (!Replayed) {
    AttributeExplanation Halted;
    Halted.Attribute = Attribute;
    Halted.Point = "the boot halted: there is no read to replay";
    return Halted;
  }
  return *Result;
}

json AttributeExplanation::Json() const {
  json Out = {{"attribute", Attribute}, {"point", Point}, {"service", Service}, {"value", Value}};
  json List = json::array();
  for (const AttributeMapEntry &Entry : Entries) {
    List.push_back({{"namespace", Entry.Namespace},
                    {"offset", Entry.Offset},
                    {"size", Entry.Size},
                    {"when", Entry.ValueName},
                    {"value", EntryValue(Entry)}});
  }
  Out["mapEntries"] = List;
  // The assignment above stored a copy, so List can be reset and used again for the next section.
  List = json::array();
  for (const AttributeStepUse &Use : Steps) {
    json Reads = json::array(), Conditions = json::array(), Wrote = json::array();
    for (const ExplainCondition &C : Use.Reads) Reads.push_back(C.Json());
    for (const ExplainCondition &C : Use.Conditions) Conditions.push_back(C.Json());
    for (const auto &[Offset, Byte] : Use.Wrote) Wrote.push_back({{"offset", Offset}, {"value", HexBytes(&Byte, 1)}});
    List.push_back({{"namespace", Use.Namespace},
                    {"step", Use.Step},
                    {"kind", Use.Kind},
                    {"reads", Reads},
                    {"writes", Use.Writes},
                    {"wrote", Wrote},
                    {"notes", Use.Notes},
                    {"conditions", Conditions},
                    {"messages", Use.Messages},
                    {"pcdWrites", Use.PcdWrites}});
  }
  Out["steps"] = List;
  List = json::array();
  // An empty DecidedBy becomes JSON null, which keeps "no step wrote it" distinct from any step
  // name.
  for (const AttributeByte &Byte : Bytes) {
    List.push_back({{"namespace", Byte.Namespace},
                    {"offset", Byte.Offset},
                    {"value", HexBytes(&Byte.Value, 1)},
                    {"hob", HexBytes(&Byte.Hob, 1)},
                    {"step", Byte.DecidedBy.empty() ? json(nullptr) : json(Byte.DecidedBy)},
                    {"reason", Byte.Reason},
                    {"mapped", Byte.Mapped}});
  }
  Out["bytes"] = List;
  return Out;
}

std::string AttributeExplanation::Text() const {
  std::ostringstream Out;
  Out << Attribute << ", replayed " << Point << ": ";
  // The order of the tests matters: without a service Value is null too, so the missing service
  // has to be reported first. The "hex" lookup comes last, once null, string and status are ruled
  // out.
  if (!Service) {
    Out << "the board has no attribute service";
  } else if (Value.is_null()) {
    Out << "the attribute service holds no such attribute";
  } else if (Value.is_string()) {
    Out << "the attribute service holds " << Quoted(Value.get<std::string>());
  } else if (Value.contains("status")) {
    Out << "the attribute service answers its reads with " << Value["status"].get<std::string>();
  } else {
    Out << "the attribute service holds " << Value["hex"].get<std::string>();
  }
  Out << Suggestion << "\n";
  if (Entries.empty()) {
    Out << "  the attribute map has no entry for it\n";
  } else {
    Out << "  the attribute map writes:\n";
    for (const AttributeMapEntry &Entry : Entries) {
      Out << "    " << Entry.Namespace << " [" << Entry.Offset << "] = " << EntryValue(Entry)
          << (Entry.Size == 1 ? "" : " (" + std::to_string(Entry.Size) + " bytes)") << " when it holds "
          << Quoted(Entry.ValueName) << "\n";
    }
  }
  if (Steps.empty()) {
    Out << "  no step asked for it or wrote it in a whole read of any namespace\n";
  } else {
    Out << "  steps that asked for it or wrote it, in one whole read of each namespace:\n";
    for (const AttributeStepUse &Use : Steps) {
      Out << "    " << Use.Namespace << ": " << Use.Step;
      if (!Use.Reads.empty()) Out << " read " << Joined(Use.Reads);
      // The comma joins a write to the reads before it, as in "read ..., wrote Foo = 1"; with no
      // reads the line goes straight to "wrote".
      for (const std::string &Write : Use.Writes)
        Out << (Use.Reads.empty() ? "" : ",") << " wrote " << Attribute << " = " << Write;
      Out << (Use.Wrote.empty() ? "; wrote no byte for it" : "; wrote " + RunsText(Use.Wrote)) << "\n";
      for (const std::string &Note : Use.Notes) Out << "        " << Note << "\n";
      // A handler is explained by the conditions it read, since its bytes are not tied to notes.
      // For other steps the notes above already give the reason.
      if (Use.Kind == "handler") {
        Out << "        because " << (Use.Conditions.empty() ? "of nothing the board sees" : Joined(Use.Conditions))
            << "\n";
        for (const std::string &Message : Use.Messages) Out << "        printed: " << Message << "\n";
      }
      for (const std::string &Write : Use.PcdWrites) Out << "        PCD written: " << Write << "\n";
    }
  }
  if (!Bytes.empty()) {
    Out << "  the bytes on this board:\n";
    for (const AttributeByte &Byte : Bytes) {
      Out << "    " << Byte.Namespace << " " << Byte.Offset << " = " << HexBytes(&Byte.Value, 1) << " (HOB "
          << HexBytes(&Byte.Hob, 1) << "): "
          << (Byte.DecidedBy.empty() ? "no step wrote it; the cached bytes (HOB or an earlier read) stand"
                                     : "decided by " + Byte.DecidedBy + ", because " + Byte.Reason)
          << "\n";
    }
  }
  return Out.str();
}

}  // namespace reservemem
