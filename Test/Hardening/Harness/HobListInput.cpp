// Raw bytes as the HOB list: the handoff HOB the earlier phase always puts first (naming
// where the list ends), then the input, then an end-of-list HOB, and behind it a poisoned
// guard band. The whole start-up list walks it; no walk may read past its end.
#include <cstring>

#include "Guid/HobList.h"
#include "Hardening/Harness/FuzzTargets.h"
#include "Hardening/Harness/GuardBands.h"
#include "Library/SiliconKitLib.h"
#include "Pi/PiHob.h"

namespace reservemem::hardening {

namespace {

constexpr size_t kGuardBand = 0x10000;  // as far as one HOB length can reach
constexpr EFI_GUID kPointerTableHob = SYSHOST_POINTER_TABLE_HOB_GUID;

// The guard band behind the list: checked while the board is there, unpoisoned in any case.
class HobListBand {
 public:
  ~HobListBand() {
    if (mStart != nullptr) UnpoisonBand(mStart, kGuardBand);
  }
  void Arm(uint8_t *Start) {
    mStart = Start;
    ArmBand(mStart, kGuardBand);
  }
  // False when something wrote behind the list.
  bool Check() {
    bool Intact = DisarmBand(mStart, kGuardBand) == kGuardBand;
    PoisonBand(mStart, kGuardBand);
    return Intact;
  }

 private:
  uint8_t *mStart = nullptr;
};

// Two 8-byte loads, not memcmp: the intercepted compare, with libFuzzer's hook on it, at
// every offset of a long list was a fifth of an input's time, and the driver's own GUID
// compare is the one that should steer the engine.
bool HoldsGuidAt(const uint8_t *Bytes, const EFI_GUID &Guid) {
  static_assert(sizeof(EFI_GUID) == 16);
  uint64_t Have[2];
  uint64_t Want[2];
  std::memcpy(Have, Bytes, sizeof(Have));
  std::memcpy(Want, &Guid, sizeof(Want));
  return Have[0] == Want[0] && Have[1] == Want[1];
}

// The static pointer table holds an address by contract (the earlier phase's own record);
// wherever the table's GUID appears, the address after it is made one the board holds.
void KeepPointerTableSound(Board &B, uint8_t *List, size_t Size) {
  CPU_AND_REVISION_RECORD *Record = nullptr;
  for (size_t Offset = 0; Offset + sizeof(EFI_GUID) + sizeof(SYSHOST_POINTER_TABLE) <= Size; Offset++) {
    if (!HoldsGuidAt(List + Offset, kPointerTableHob)) continue;
    if (Record == nullptr) Record = B.FirmwareNew<CPU_AND_REVISION_RECORD>();
    uint64_t Address = reinterpret_cast<uint64_t>(Record);
    std::memcpy(List + Offset + sizeof(EFI_GUID) + OFFSET_OF(SYSHOST_POINTER_TABLE, CpuAndRevisionRecord), &Address,
                sizeof(Address));
  }
}

}  // namespace

Findings RunHobListInput(DriverSource &Driver, const uint8_t *Data, size_t Size) {
  HobListBand Band;
  BootHooks Hooks;
  Hooks.BeforeStart = [&](Board &B) {
    // HOBs are 8-byte aligned; zeros pad the input to that (and end any walk that reaches them).
    size_t Padded = (Size + 7) & ~static_cast<size_t>(7);
    size_t Total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + Padded + sizeof(EFI_HOB_GENERIC_HEADER);
    auto *List = static_cast<uint8_t *>(B.FirmwareAllocate(Total + kGuardBand, 8));
    auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
    Phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
    Phit->Version = 9;
    Phit->EfiEndOfHobList = reinterpret_cast<uint64_t>(List) + Total - sizeof(EFI_HOB_GENERIC_HEADER);
    if (Size != 0) std::memcpy(List + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), Data, Size);
    *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(List + Total -
                                                sizeof(EFI_HOB_GENERIC_HEADER)) = {EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                                                   sizeof(EFI_HOB_GENERIC_HEADER), 0};
    KeepPointerTableSound(B, List, Total);
    Band.Arm(List + Total);
    B.SetConfigurationTable(EFI_GUID(EFI_HOB_LIST_GUID), List);
  };
  Hooks.AfterReads = [&](Board &, Image &, Findings &Found) {
    if (!Band.Check()) Found.push_back("the start-up wrote past the end of the HOB list");
  };
  // Errors only, to UARTs that are not there (so nothing waits for a transmitter): what is
  // fuzzed here is the walk, not the serial output. The same board for every input,
  // decoded once.
  static const Scenario Quiet =
      CaseScenario({{"extends", "bare"},
                    {"board",
                     {{"cmos", {{"0x7A", 0}, {"0x7B", 0}, {"0x7C", 0}, {"0x7D", 0x80}}},
                      {"uarts", {{"com1", {{"present", false}}}, {"com2", {{"present", false}}}}}}}});
  return RunHardenedBoot(Driver, Quiet, {}, Hooks);
}

}  // namespace reservemem::hardening
