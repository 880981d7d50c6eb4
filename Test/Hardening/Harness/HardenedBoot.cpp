/*
 * Boots the driver on a model board, once or several times, and gathers a line of text for each
 * rule that did not hold. A case's JSON becomes a scenario; one variable store then lives through
 * its boots, while each boot gets a new board and a newly loaded image. The last boot also makes
 * the option reads and the debug mask calls. If epoch bytes seem to show in a sink, the boots run
 * again with other epoch values, and matches whose text stayed the same are dropped. Order matters
 * within a boot: state is recorded before the image starts, and the image is released while its
 * board still exists.
 */
#include "Hardening/Harness/HardenedBoot.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Board/Namespaces.h"
#include "Board/Protocols/AttributeServices.h"
#include "Hardening/Harness/EpochSearch.h"
#include "Hardening/Harness/GuardBands.h"
#include "Hardening/Harness/PoolGuards.h"
#include "Image/ImageInterface.h"
#include "Protocol/DebugMask.h"
#include "Scenario/Scenario.h"
#include "Text/FirmwareText.h"

namespace reservemem::hardening {

namespace {

using json = nlohmann::json;

const std::u16string kFlagName = u"ReserveMemFlag";
constexpr EFI_GUID kFlagGuid = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};
// Length of the image's setup cache, which is copied before a probing read and compared after it.
// It must cover the sizes of the setup namespaces together, since CacheStart lays them end to end.
constexpr uint64_t kSetupCacheSize = 30511;
// The most a probing read's buffer holds; a larger Size must be refused before any copy.
constexpr uint64_t kLargestProbeBuffer = 0x10000;
constexpr uint64_t kProbeBand = 64;
// Differs from kGuardPattern, so the fill of the buffer cannot pass for an intact guard band.
constexpr uint8_t kUnwritten = 0x5A;

// Boots count from 0 in the code and from 1 in the findings: At(0) gives "boot 1: ".
std::string At(uint64_t Boot) { return "boot " + std::to_string(Boot + 1) + ": "; }

std::string HaltReason(const Board &B) { return B.HaltReason().empty() ? "halted" : B.HaltReason(); }

// What the entry point may return: success, the unreadable TAGEC option, or the error of
// the last TAGEC allocation.
bool BootStatusAllowed(EFI_STATUS Status) {
  return Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED || Status == EFI_NOT_FOUND ||
         Status == EFI_OUT_OF_RESOURCES || Status == EFI_INVALID_PARAMETER;
}

uint64_t FlagWrites(Board &B) { return B.Variables().SetCalls(kFlagName); }

// The flag the boot must record: whether the image now holds the setup page.
uint8_t PageReserved(Board &B) {
  // Exactly one page of the reserved type counts; a larger reserved range or a single page of
  // another type leaves the flag at 0.
  for (const MemoryRange &R : B.Map().ImageAllocations()) {
    if (R.Pages == 1 && R.Type == EfiReservedMemoryType) return 1;
  }
  return 0;
}

// Before is the variable as it stood ahead of the image's start, empty when there was none. The
// expected byte comes from the board's memory map after the start, so the driver's own idea of it
// is not relied on.
void CheckFlag(Board &B, const std::optional<Variable> &Before, uint64_t Boot, Findings &Into) {
  uint64_t Writes = FlagWrites(B);
  uint8_t Flag = PageReserved(B);
  const Variable *After = B.Variables().Find(kFlagName, kFlagGuid);
  if (Writes > 1) {
    Into.push_back(At(Boot) + "ReserveMemFlag was written " + std::to_string(Writes) + " times");
  }
  // Only the data decides this. A variable that holds the right byte under other attributes still
  // counts as held, and must then be left alone.
  bool HeldFlag = Before && Before->Data.size() == 1 && Before->Data[0] == Flag;
  if (HeldFlag && Writes != 0) {
    Into.push_back(At(Boot) + "ReserveMemFlag already held " + std::to_string(Flag) + " and was written again");
  }
  // The first half is true when the variable appeared or vanished. Past it, both exist or neither
  // does, so the test of After also guards the use of Before. With neither there, true != true
  // gives false: no change.
  bool Changed = (After == nullptr) != !Before.has_value() ||
                 (After != nullptr && (After->Data != Before->Data || After->Attributes != Before->Attributes));
  if (Changed && (After == nullptr || After->Data != std::vector<uint8_t>{Flag} ||
                  After->Attributes != (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS))) {
    Into.push_back(At(Boot) + "ReserveMemFlag was changed to something other than the byte " + std::to_string(Flag) +
                   " with attributes 3");
  }
  // A write that was tried but left the variable as it was gives no finding here, since the store
  // may refuse it; only a boot without an attempt does.
  if (!HeldFlag && Writes == 0) {
    Into.push_back(At(Boot) + "ReserveMemFlag does not hold " + std::to_string(Flag) + " and no write was tried");
  }
}

const char *const kEpochNames[] = {"SgxEpoch0", "SgxEpoch1"};

// A name the board lacks is skipped, so the list can hold fewer values than there are names, or
// none.
std::vector<std::vector<uint8_t>> EpochValues(Board &B) {
  std::vector<std::vector<uint8_t>> Values;
  if (AttributeStore *Store = PrimaryAttributes(B)) {
    for (const char *Name : kEpochNames) {
      auto It = Store->Values.find(Name);
      if (It != Store->Values.end()) Values.push_back(It->second.Bytes);
    }
  }
  return Values;
}

// For the boot that confirms epoch matches: the same board holding other epoch values.
void ReplaceEpochValues(Board &B) {
  if (AttributeStore *Store = PrimaryAttributes(B)) {
    for (const char *Name : kEpochNames) {
      auto It = Store->Values.find(Name);
      if (It != Store->Values.end()) It->second.Bytes = OtherEpochValue(It->second.Bytes);
    }
  }
}

// Epoch matches found on one boot, and what the confirming boot showed in their place.
struct EpochCandidates {
  // Both lists share their indexes: Again[Boot][Index] is the text found where
  // PerBoot[Boot][Index] was. Again can be shorter when the confirming run ends early.
  std::vector<std::vector<EpochMatch>> PerBoot;  // found, by boot
  std::vector<std::vector<std::string>> Again;   // the confirming boot's texts, by boot
};

// The debug mask protocol the image installed, as another image would use it: a NULL
// result pointer is refused, and a mask set is the mask read back. Returns false when a
// call halted.
bool CheckDebugMaskProtocol(Board &B, Image &I, Findings &Into) {
  void *Interface = nullptr;
  if (B.Handles().HandleProtocol(B.ImageHandle(), EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID), &Interface) != EFI_SUCCESS ||
      Interface == nullptr || Interface != image::Find(I, image::kDebugMaskProtocol)) {
    return true;  // none, or one the board put there before the image (not the image's)
  }
  auto *Protocol = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(Interface);
  const uint64_t This = reinterpret_cast<uint64_t>(Protocol);
  auto Get = reinterpret_cast<uint64_t>(Protocol->GetDebugMask);
  auto Set = reinterpret_cast<uint64_t>(Protocol->SetDebugMask);
  auto *Mask = B.FirmwareNew<UINTN>();
  // The 0 is the NULL result pointer.
  std::optional<uint64_t> Refused = B.CallImage(I, Get, {This, 0});
  if (!Refused) return false;
  if (*Refused != EFI_INVALID_PARAMETER) {
    Into.push_back("GetDebugMask(NULL) returned " + StatusName(*Refused) + " instead of EFI_INVALID_PARAMETER");
  }
  std::optional<uint64_t> Before = B.CallImage(I, Get, {This, reinterpret_cast<uint64_t>(Mask)});
  if (!Before) return false;
  // Copied out because each later GetDebugMask overwrites *Mask. It is also the last value the
  // loop sets, which puts the image's own mask back for whatever runs next.
  const UINTN Original = *Mask;
  for (uint64_t Value : {uint64_t{0x80000042}, uint64_t{0xFFFFFFFF}, uint64_t{Original}}) {
    std::optional<uint64_t> SetStatus = B.CallImage(I, Set, {This, Value});
    std::optional<uint64_t> GetStatus = B.CallImage(I, Get, {This, reinterpret_cast<uint64_t>(Mask)});
    if (!SetStatus || !GetStatus) return false;
    if (*SetStatus != EFI_SUCCESS || *GetStatus != EFI_SUCCESS || *Mask != Value) {
      char Text[160];
      std::snprintf(Text, sizeof(Text), "SetDebugMask(0x%llx) then GetDebugMask: %s, %s, 0x%llx",
                    static_cast<unsigned long long>(Value), StatusName(*SetStatus).c_str(),
                    StatusName(*GetStatus).c_str(), static_cast<unsigned long long>(*Mask));
      Into.push_back(Text);
    }
  }
  return true;
}

// The namespaces lie in the cache in list order, so a start is the sum of the sizes before it:
// after sizes of 100 and 50, the third starts at 150. Entries are told apart by address, so Info
// must be an element of SetupNamespaces() and not a copy; a copy would give the total size.
uint64_t CacheStart(const NamespaceInfo &Info) {
  uint64_t Start = 0;
  for (const NamespaceInfo &Other : SetupNamespaces()) {
    if (&Other == &Info) break;
    Start += Other.Size;
  }
  return Start;
}

// The first byte unwritten and each equal to the next: all of them unwritten.
bool AllUnwritten(const uint8_t *Buffer, uint64_t Size) {
  // Comparing the buffer with itself one byte on checks neighbours: for 4 bytes, 0 to 2 against 1
  // to 3. With the first byte known, equality carries through to the last. Size 0 must be caught
  // first, as Size - 1 would wrap.
  return Size == 0 || (Buffer[0] == kUnwritten && std::memcmp(Buffer, Buffer + 1, Size - 1) == 0);
}

uint64_t Number(const json &Value, const std::string &Path) { return ScenarioNumber(Value, Path); }

}  // namespace

json BootCaseJson(const BootCase &Case) {
  json Reads = json::array();
  for (const ProbeRead &R : Case.Reads) {
    json Read = {{"guid", GuidToString(R.Namespace)}, {"offset", HexString(R.Offset)}, {"size", HexString(R.Size)}};
    // Left out when null, so that reading the case back finds no key and leaves the field null.
    if (!R.Attributes.is_null()) Read["attributes"] = R.Attributes;
    Reads.push_back(Read);
  }
  return {{"scenario", Case.Scenario}, {"reads", Reads}};
}

BootCase BootCaseFromJson(const json &Json) {
  // A description is accepted but not kept, so it does not survive a trip through BootCaseJson.
  ScenarioExpectObject(Json, "", {"description", "scenario", "reads"});
  BootCase Case;
  if (Json.contains("scenario")) Case.Scenario = Json["scenario"];
  if (Json.contains("reads")) {
    if (!Json["reads"].is_array()) throw ScenarioError("reads: expected a list");
    for (size_t Index = 0; Index < Json["reads"].size(); Index++) {
      const json &Read = Json["reads"][Index];
      std::string Path = "reads[" + std::to_string(Index) + "]";
      ScenarioExpectObject(Read, Path, {"guid", "offset", "size", "attributes"});
      ProbeRead R;
      if (!Read.contains("guid") || !Read["guid"].is_string() ||
          !ParseGuid(Read["guid"].get<std::string>(), &R.Namespace)) {
        throw ScenarioError(Path + ".guid: expected a GUID");
      }
      // A missing offset or size reads as 0, which is itself a case worth probing.
      R.Offset = Number(Read.value("offset", json(0)), Path + ".offset");
      R.Size = Number(Read.value("size", json(0)), Path + ".size");
      if (Read.contains("attributes")) {
        // The decoded result is dropped: the call is there so that malformed changes are refused
        // now, with their path, and not in the middle of a boot.
        DecodeAttributeChanges(Setting(&Read["attributes"], Path + ".attributes"));
        R.Attributes = Read["attributes"];
      }
      Case.Reads.push_back(std::move(R));
    }
  }
  return Case;
}

void CheckNoPoolLeft(Board &B, const std::string &When, Findings &Into) {
  if (uint64_t Left = B.Pool().Outstanding("image"); Left != 0) {
    Into.push_back(When + std::to_string(Left) + " pool buffers of the image are still allocated");
  }
}

// Lays out one block as guard band, buffer, guard band, makes the call, then compares status,
// bands, cache and buffer with what the arguments call for. A false return means only that the
// call halted; broken rules go into Into and still return true.
bool ProbeOneRead(Board &B, Image &I, const ProbeRead &Read, Findings &Into) {
  const NamespaceInfo *Info = FindNamespace(Read.Namespace);
  char Text[160];
  std::snprintf(Text, sizeof(Text),
                "ReadSetupOption(%s, 0x%llx, 0x%llx): ", Info != nullptr ? Info->Name : "no namespace",
                static_cast<unsigned long long>(Read.Offset), static_cast<unsigned long long>(Read.Size));
  const std::string Call = Text;

  auto *Guid = B.FirmwareNew<EFI_GUID>();
  *Guid = Read.Namespace;
  // Only the buffer is capped, while the call gets the full Size. A Size of 0x20000 gets 0x10000
  // bytes of room; the whole cache is 30511 bytes, so no namespace could satisfy that read.
  uint64_t Room = std::min(Read.Size, kLargestProbeBuffer);
  auto *Area = static_cast<uint8_t *>(B.FirmwareAllocate(Room + 2 * kProbeBand, 16));
  uint8_t *Buffer = Area + kProbeBand;
  std::memset(Buffer, kUnwritten, Room);
  ArmBand(Area, kProbeBand);
  ArmBand(Buffer + Room, kProbeBand);

  UINT8 *Cache = image::Find(I, image::kSetupCache);
  // Being static, it is shared by all calls, so two probes must not run at once.
  static std::vector<uint8_t> Before;  // kept: a read is made thousands of times a second
  Before.assign(Cache, Cache + kSetupCacheSize);

  StartBudget();
  std::optional<uint64_t> Status =
      B.CallImage(I, "ReadSetupOption",
                  {reinterpret_cast<uint64_t>(Guid), Read.Offset, reinterpret_cast<uint64_t>(Buffer), Read.Size});
  // Both bands are disarmed before the halt check, so neither stays poisoned on the early return.
  size_t Under = DisarmBand(Area, kProbeBand);
  size_t Over = DisarmBand(Buffer + Room, kProbeBand);
  if (!Status.has_value()) {
    Into.push_back(Call + "the call halted: " + HaltReason(B));
    return false;
  }

  // Written as a subtraction because Offset + Size can wrap: 0xFFFFFFFFFFFFFFFF + 2 is 1, which
  // would seem to fit. The offset test comes first so that the subtraction cannot go below zero.
  bool Fits = Info != nullptr && Read.Offset <= Info->Size && Read.Size <= Info->Size - Read.Offset;
  // The order of the cases is part of the rule: a zero size with an unknown GUID expects
  // EFI_INVALID_PARAMETER, not EFI_NOT_FOUND.
  EFI_STATUS Expected = Read.Size == 0    ? EFI_INVALID_PARAMETER
                        : Info == nullptr ? EFI_NOT_FOUND
                        : !Fits           ? EFI_INVALID_PARAMETER
                                          : EFI_SUCCESS;
  if (*Status != Expected) {
    Into.push_back(Call + "returned " + StatusName(*Status) + " instead of " + StatusName(Expected));
  }
  if (Under != kProbeBand) {
    Into.push_back(Call + "wrote before the caller's buffer");
  }
  if (Over != kProbeBand) {
    Into.push_back(Call + "wrote " + std::to_string(Over) + " bytes past the end of the caller's buffer");
  }

  // A successful read may change its whole namespace, not just the bytes asked for. Otherwise both
  // stay 0, which makes the range below First empty and the one from Last the entire cache, so no
  // byte may change.
  uint64_t First = 0, Last = 0;  // the cache bytes the read may change
  if (Info != nullptr && *Status == EFI_SUCCESS) {
    First = CacheStart(*Info);
    Last = First + Info->Size;
  }
  // The first byte that changed in [From, To), looked for only when one did.
  auto FirstChange = [&](uint64_t From, uint64_t To) -> std::optional<uint64_t> {
    if (From >= To || std::memcmp(Cache + From, Before.data() + From, To - From) == 0) return std::nullopt;
    return std::mismatch(Cache + From, Cache + To, Before.data() + From).first - Cache;
  };
  std::optional<uint64_t> Changed = FirstChange(0, First);
  if (!Changed) Changed = FirstChange(Last, kSetupCacheSize);
  if (Changed) {
    Into.push_back(Call + "changed setup cache byte " + std::to_string(*Changed) + ", outside the namespace read");
  }
  if (*Status == EFI_SUCCESS && Fits && Read.Size <= Room) {
    // Compared with the cache as it is after the call, since the read may have refreshed it.
    if (std::memcmp(Buffer, Cache + First + Read.Offset, Read.Size) != 0) {
      Into.push_back(Call + "the bytes returned are not the namespace's cached bytes");
    }
  } else if (!AllUnwritten(Buffer, Room)) {
    Into.push_back(Call + "a refused read wrote into the caller's buffer");
  }
  return true;
}

Scenario CaseScenario(const json &Scenario) {
  // As ResolveScenario merges a scenario over the default board, without resolving that
  // board again for every input.
  if (Scenario.is_object() && (!Scenario.contains("extends") || Scenario["extends"] == "default")) {
    static const json Default = ResolveScenario(DefaultBoardJson());
    json Overlay = Scenario;
    // Default already holds the base board, so the key that names it is dropped before the merge.
    Overlay.erase("extends");
    return DecodeScenario(MergeScenario(Default, Overlay));
  }
  return ScenarioFromJson(Scenario);
}

Findings RunHardenedBoot(DriverSource &Driver, const BootCase &Case, const BootHooks &Hooks) {
  Scenario S;
  try {
    S = CaseScenario(Case.Scenario);
  } catch (const ScenarioError &Error) {
    // A refused scenario is a finding, unlike a board that cannot be built, which ends the run
    // without one.
    return {std::string("the scenario was refused: ") + Error.what()};
  }
  return RunHardenedBoot(Driver, S, Case.Reads, Hooks);
}

namespace {

// The boots of a case. Confirming is null on the first run, which leaves every epoch
// match in Candidates; on the confirming run (epoch values replaced) it records only the
// texts found where those matches were.
void RunBoots(DriverSource &Driver, const Scenario &S, const std::vector<ProbeRead> &Reads, const BootHooks &Hooks,
              EpochCandidates &Candidates, bool Confirming, Findings &Found) {
  // Declared outside the loop so that a flag written by one boot is there for the next to find.
  VariableStore Variables;
  for (const Variable &V : S.Board.Variables) Variables.Preload(V);

  for (uint64_t Boot = 0; Boot < S.Boots; Boot++) {
    if (Boot != 0) Variables.Reboot();
    // Needed on every boot, the first included, because CheckFlag judges the writes of a single
    // boot.
    Variables.ResetWriteCount();
    std::unique_ptr<Board> B;
    try {
      B = std::make_unique<Board>(S.Board, Variables, Driver.Publisher());
    } catch (const BoardError &) {
      return;  // a board this model cannot build says nothing about the driver
    }
    {
      // Lives in the inner block, so it is destroyed before the board it guards.
      PoolGuards Guards(*B);
      // Must come before the image is loaded and started, or the confirming boot could print the
      // old values.
      if (Confirming) ReplaceEpochValues(*B);
      if (Hooks.BeforeStart) Hooks.BeforeStart(*B);
      Image &I = Driver.Load(*B);
      std::optional<Variable> Before;
      // A copy, since the image may change or delete the stored variable.
      if (const Variable *V = Variables.Find(kFlagName, kFlagGuid)) Before = *V;
      std::vector<std::vector<uint8_t>> Epochs = EpochValues(*B);

      StartBudget();
      std::optional<EFI_STATUS> Status = B->StartImage(I);
      if (!Status.has_value()) {
        Found.push_back(At(Boot) + "the boot halted: " + HaltReason(*B));
        Driver.Release();
        return;
      }
      if (!BootStatusAllowed(*Status)) {
        Found.push_back(At(Boot) + "the entry point returned " + StatusName(*Status));
      }
      CheckFlag(*B, Before, Boot, Found);
      CheckNoPoolLeft(*B, At(Boot) + "after the entry point, ", Found);

      bool Last = Boot + 1 == S.Boots;
      if (Last) {
        bool Halted = false;
        for (const ProbeRead &Read : Reads) {
          // On a board without primary attributes the changes are skipped and the read is still
          // made.
          if (!Read.Attributes.is_null() && PrimaryAttributes(*B) != nullptr) {
            ApplyAttributeChanges(*B, DecodeAttributeChanges(Setting(&Read.Attributes, "attributes")));
          }
          if (!ProbeOneRead(*B, I, Read, Found)) {
            Halted = true;
            break;
          }
        }
        CheckNoPoolLeft(*B, "after the reads, ", Found);
        // After a halted read the image is not called again.
        if (!Halted && !CheckDebugMaskProtocol(*B, I, Found)) {
          Found.push_back("a debug mask call halted: " + HaltReason(*B));
        }
      }
      // Asked for after the reads, so that overruns made by them are reported too.
      for (const std::string &Overrun : Guards.Overruns()) {
        Found.push_back(At(Boot) + Overrun);
      }
      if (!Confirming) {
        Candidates.PerBoot.push_back(FindEpochMatches(Epochs, *B));
        // Runs on the first run only, while BeforeStart runs on both, so the confirming board is
        // set up the same way.
        if (Last && Hooks.AfterReads) Hooks.AfterReads(*B, I, Found);
      } else if (Boot < Candidates.PerBoot.size()) {
        // One text for each match, in the same order, even when empty; the later comparison pairs
        // them by index.
        std::vector<std::string> Texts;
        for (const EpochMatch &Match : Candidates.PerBoot[Boot]) Texts.push_back(TextAtMatch(*B, Match));
        Candidates.Again.push_back(std::move(Texts));
      }
      Driver.Release();
    }
  }
}

}  // namespace

Findings RunHardenedBoot(DriverSource &Driver, const Scenario &S, const std::vector<ProbeRead> &Reads,
                         const BootHooks &Hooks) {
  Findings Found;
  EpochCandidates Candidates;
  RunBoots(Driver, S, Reads, Hooks, Candidates, false, Found);
  bool AnyMatch = false;
  for (const std::vector<EpochMatch> &Matches : Candidates.PerBoot) AnyMatch = AnyMatch || !Matches.empty();
  // The usual case ends here, without the cost of a second run.
  if (!AnyMatch) return Found;

  // A match counts only if its text changes with the epoch value: the same text on a
  // board that holds another value is a coincidence.
  Findings Ignored;
  // Its findings are thrown away: the first run has already reported the broken rules.
  RunBoots(Driver, S, Reads, Hooks, Candidates, true, Ignored);
  for (size_t Boot = 0; Boot < Candidates.PerBoot.size(); Boot++) {
    const std::vector<EpochMatch> &Matches = Candidates.PerBoot[Boot];
    for (size_t Index = 0; Index < Matches.size(); Index++) {
      // If the confirming run never reached this boot, there is no text to compare and the match
      // is reported, not dropped.
      bool Unchanged = Boot < Candidates.Again.size() && Candidates.Again[Boot][Index] == Matches[Index].Text;
      if (Unchanged) continue;
      const EpochMatch &Match = Matches[Index];
      const std::string Shown =
          Match.Raw
              ? "as the raw bytes " + HexBytes(reinterpret_cast<const uint8_t *>(Match.Text.data()), Match.Text.size())
              : "as \"" + Match.Text + "\"";
      Found.push_back(At(Boot) + "the " + Match.Sink + " sink shows SGX epoch bytes " + Shown);
      // One finding a boot is enough; the same bytes often match in several forms and sinks.
      break;
    }
  }
  return Found;
}

}  // namespace reservemem::hardening
