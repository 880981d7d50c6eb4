/*
 * Builds in firmware memory the platform protocols the board's configuration asks for, and hands
 * back the silicon HOBs as pairs of GUID and bytes for the caller. BuildPlatformProtocols fills
 * each state record before it installs the protocol that reads it. The two service functions get
 * no Board argument, so they find their data through the file's globals, which point at the
 * records of the board built last and are reset at each build.
 */
#include "Board/PlatformProtocols.h"

#include <cstring>

#include "Board/Board.h"
#include "Library/SiliconKitLib.h"
#include "Protocol/Hii.h"
#include "Protocol/PlatformId.h"
#include "Protocol/StaticOverride.h"

namespace reservemem {

namespace {

struct PlatformIdState {
  void *Record = nullptr;  // NULL: the protocol leaves the caller's pointer alone
};
PlatformIdState *gPlatformId = nullptr;

// Success does not mean the pointer was written: with no record the caller's value stays, so the
// caller must set it beforehand.
EFI_STATUS EFIAPI GetPlatformInfo(VOID **PlatformInfo) {
  Board::Current().NoteCall(TraceKind::Protocol, "PlatformIdProtocol.GetPlatformInfo");
  if (PlatformInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gPlatformId != nullptr && gPlatformId->Record != nullptr) {
    *PlatformInfo = gPlatformId->Record;
  }
  return EFI_SUCCESS;
}

struct StaticOverrideState {
  PLATFORM_NAMESPACE_MAP *Map = nullptr;
  UINT32 Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};
StaticOverrideState *gStaticOverride = nullptr;

// The same map goes out whatever This and PlatformId say. On an error status neither output is
// written.
EFI_STATUS EFIAPI GetNamespaceMap(STATIC_OVERRIDE_PROTOCOL *This, UINT16 PlatformId, PLATFORM_NAMESPACE_MAP **Map,
                                  UINT32 *Count) {
  (void)This;
  (void)PlatformId;
  Board::Current().NoteCall(TraceKind::Protocol, "StaticOverrideProtocol.GetNamespaceMap");
  if (Map == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gStaticOverride == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(gStaticOverride->Status)) {
    *Map = gStaticOverride->Map;
    *Count = gStaticOverride->Count;
  }
  return gStaticOverride->Status;
}

void Install(Board &B, const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE Handle = nullptr;
  B.Handles().Install(&Handle, Guid, Interface);
}

// Block 1 carries the HBM flag and is otherwise zero, like the other two. The protocol and the
// HOBs both take their bytes from here, so they agree. Index must be 0 to 2.
std::vector<uint8_t> HostDataBlock(Board &B, int Index) {
  static const uint64_t Sizes[3] = {KTI_HOST_DATA_BLOCK0_SIZE, KTI_HOST_DATA_BLOCK1_SIZE, KTI_HOST_DATA_BLOCK2_SIZE};
  std::vector<uint8_t> Data(Sizes[Index], 0);
  if (Index == 1) {
    Data[KTI_HOST_DATA_HBM_PRESENT_OFFSET] = B.Config().Silicon.Hbm ? 1 : 0;
  }
  return Data;
}

}  // namespace

void BuildPlatformProtocols(Board &B) {
  const BoardConfig &Config = B.Config();
  // Without this, a board that lacks a protocol would leave the globals pointing at an earlier
  // board's records.
  gPlatformId = nullptr;
  gStaticOverride = nullptr;

  if (Config.Firmware.Hii) {
    for (const EFI_GUID &Guid :
         {EFI_GUID(EFI_HII_STRING_PROTOCOL_GUID), EFI_GUID(EFI_HII_DATABASE_PROTOCOL_GUID),
          EFI_GUID(EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID), EFI_GUID(EFI_HII_FONT_PROTOCOL_GUID),
          EFI_GUID(EFI_HII_IMAGE_PROTOCOL_GUID)}) {
      // The driver only keeps these pointers; an opaque block stands for each interface.
      Install(B, Guid, B.FirmwareAllocate(64));
    }
  }

  if (Config.PlatformId != BoardConfig::PlatformIdMode::Absent) {
    gPlatformId = B.FirmwareNew<PlatformIdState>();
    // Any other mode that is not Absent leaves Record null, so GetPlatformInfo succeeds without
    // writing.
    if (Config.PlatformId == BoardConfig::PlatformIdMode::Value) {
      auto *Record = static_cast<uint8_t *>(B.FirmwareAllocate(64));
      std::memcpy(Record + PLATFORM_INFO_PLATFORM_ID_OFFSET, &Config.PlatformIdValue, sizeof(uint16_t));
      gPlatformId->Record = Record;
    }
    auto *Protocol = B.FirmwareNew<PLATFORM_ID_PROTOCOL>();
    Protocol->GetPlatformInfo = PublishService<GetPlatformInfo>(B.Registry(), "PlatformIdProtocol.GetPlatformInfo");
    Install(B, EFI_GUID(PLATFORM_ID_PROTOCOL_GUID), Protocol);
  }

  if (Config.Overrides.has_value()) {
    gStaticOverride = B.FirmwareNew<StaticOverrideState>();
    // An error status does not stop the map from being built; GetNamespaceMap just withholds it.
    gStaticOverride->Status = Config.Overrides->Status;
    const auto &Entries = Config.Overrides->Map;
    // An empty list still gets room for one entry, so the size asked for is not zero; Count stays
    // 0.
    auto *Map = static_cast<PLATFORM_NAMESPACE_MAP *>(
        B.FirmwareAllocate(sizeof(PLATFORM_NAMESPACE_MAP) * (Entries.empty() ? 1 : Entries.size())));
    for (size_t Index = 0; Index < Entries.size(); Index++) {
      // The map holds pointers, so the GUID and the records are copied into firmware memory rather
      // than left pointing into the configuration.
      auto *Guid = B.FirmwareNew<EFI_GUID>();
      *Guid = Entries[Index].Namespace;
      auto *Records = static_cast<STATIC_DEFAULT *>(
          B.FirmwareAllocate(sizeof(STATIC_DEFAULT) * (Entries[Index].Records.empty() ? 1 : Entries[Index].Records.size())));
      std::copy(Entries[Index].Records.begin(), Entries[Index].Records.end(), Records);
      Map[Index] = {Guid, Records, Entries[Index].Records.size()};
    }
    gStaticOverride->Map = Map;
    gStaticOverride->Count = static_cast<UINT32>(Entries.size());
    auto *Protocol = B.FirmwareNew<STATIC_OVERRIDE_PROTOCOL>();
    Protocol->GetNamespaceMap = PublishService<GetNamespaceMap>(B.Registry(), "StaticOverrideProtocol.GetNamespaceMap");
    Install(B, EFI_GUID(STATIC_OVERRIDE_PROTOCOL_GUID), Protocol);
  }

  if (Config.Silicon.SystemInfoProtocol) {
    Install(B, EFI_GUID(SYSTEM_INFO_PROTOCOL_GUID), B.FirmwareAllocate(256));
  }
  if (Config.Silicon.HostDataProtocol) {
    // Another driver has already published the host data.
    auto *Block = static_cast<uint8_t *>(B.FirmwareAllocate(KTI_HOST_DATA_PAGES * EFI_PAGE_SIZE));
    static const uint64_t Offsets[3] = {0, KTI_HOST_DATA_BLOCK1_OFFSET, KTI_HOST_DATA_BLOCK2_OFFSET};
    // The three blocks share one allocation, each at its fixed offset, and the interface pointer
    // is the start of block 0.
    for (int Index = 0; Index < 3; Index++) {
      std::vector<uint8_t> Data = HostDataBlock(B, Index);
      std::memcpy(Block + Offsets[Index], Data.data(), Data.size());
    }
    Install(B, EFI_GUID(KTI_HOST_DATA_PROTOCOL_GUID), Block);
  }
}

std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> SiliconKitHobs(Board &B) {
  const BoardConfig &Config = B.Config();
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> Hobs;
  static const EFI_GUID HostDataGuids[3] = {KTI_HOST_DATA_HOB0_GUID, KTI_HOST_DATA_HOB1_GUID, KTI_HOST_DATA_HOB2_GUID};
  for (int Index = 0; Index < 3; Index++) {
    if (Config.Silicon.HostDataHobs[Index]) {
      Hobs.push_back({HostDataGuids[Index], HostDataBlock(B, Index)});
    }
  }
  if (Config.Silicon.PointerTableHob) {
    auto *Record = B.FirmwareNew<CPU_AND_REVISION_RECORD>();
    // The HOB holds an address, not the record itself. That works because board memory is
    // identity-mapped, so the host pointer is also the board's address.
    SYSHOST_POINTER_TABLE Table{SYSHOST_POINTER_TABLE_SIGNATURE, 0, reinterpret_cast<uint64_t>(Record)};
    std::vector<uint8_t> Data(sizeof(Table));
    std::memcpy(Data.data(), &Table, sizeof(Table));
    Hobs.push_back({EFI_GUID(SYSHOST_POINTER_TABLE_HOB_GUID), Data});
  }
  if (Config.Silicon.AcpiTimerHob) {
    std::vector<uint8_t> Data(sizeof(uint64_t));
    std::memcpy(Data.data(), &Config.Silicon.AcpiTimerFrequency, sizeof(uint64_t));
    // GuidNames.cpp writes out the same GUID to name it in traces; change both together.
    Hobs.push_back({EFI_GUID{0x3fca54f6, 0xe1a2, 0x4b20, {0xbe, 0x76, 0x92, 0x6b, 0x4b, 0x48, 0xbf, 0xaa}}, Data});
  }
  return Hobs;
}

}  // namespace reservemem
