/*
 * Decodes the platformId, staticOverrides and silicon settings and builds the matching protocols
 * and HOB contents on a board. Decoding writes only to BoardConfig; attaching copies what the
 * image will read into firmware memory and leaves the state in B.Machine(). The two service
 * functions take no board argument, so they reach that state through Board::Current() when the
 * image calls them. The silicon host data has a single builder, which serves both the protocol and
 * the HOBs.
 */
#include "Board/PlatformProtocols.h"

#include <cstring>

#include "Board/Board.h"
#include "Board/Namespaces.h"
#include "Library/SiliconKitLib.h"
#include "Protocol/Hii.h"
#include "Protocol/PlatformId.h"
#include "Protocol/StaticOverride.h"

namespace reservemem {

namespace {

// With no record the call still returns EFI_SUCCESS and writes nothing, so a caller can notice the
// case only by setting its pointer to NULL beforehand.
EFI_STATUS EFIAPI GetPlatformInfo(VOID **PlatformInfo) {
  Board &B = Board::Current();
  B.NoteCall(TraceKind::Protocol, "PlatformIdProtocol.GetPlatformInfo");
  if (PlatformInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const PlatformIdState *State = B.Machine().PlatformId;
  if (State != nullptr && State->Record != nullptr) {
    *PlatformInfo = State->Record;
  }
  return EFI_SUCCESS;
}

// The answer doesn't depend on PlatformId: whatever ID the caller passes, it gets the one map the
// scenario configured.
EFI_STATUS EFIAPI GetNamespaceMap(STATIC_OVERRIDE_PROTOCOL *This, UINT16 PlatformId, PLATFORM_NAMESPACE_MAP **Map,
                                  UINT32 *Count) {
  (void)This;
  (void)PlatformId;
  Board &B = Board::Current();
  B.NoteCall(TraceKind::Protocol, "StaticOverrideProtocol.GetNamespaceMap");
  if (Map == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const StaticOverrideState *State = B.Machine().StaticOverride;
  if (State == nullptr) {
    return EFI_NOT_FOUND;
  }
  // EFI_ERROR is true only for statuses with the top bit set, so a configured warning still hands
  // out the map. On an error the caller's Map and Count keep their old values.
  if (!EFI_ERROR(State->Status)) {
    *Map = State->Map;
    *Count = State->Count;
  }
  return State->Status;
}

// Handle goes in as null, UEFI's way of asking for a new handle, so protocols don't share one. The
// handle isn't kept, because the image finds the interface by its GUID.
void Install(Board &B, const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE Handle = nullptr;
  B.Handles().Install(&Handle, Guid, Interface);
}

// Index must be 0 to 2; it isn't checked. Each block is zero throughout except for the HBM flag in
// block 1, which follows silicon.hbm.
std::vector<uint8_t> HostDataBlock(Board &B, int Index) {
  static const uint64_t Sizes[3] = {KTI_HOST_DATA_BLOCK0_SIZE, KTI_HOST_DATA_BLOCK1_SIZE, KTI_HOST_DATA_BLOCK2_SIZE};
  std::vector<uint8_t> Data(Sizes[Index], 0);
  if (Index == 1) {
    Data[KTI_HOST_DATA_HBM_PRESENT_OFFSET] = B.Config().Silicon.Hbm ? 1 : 0;
  }
  return Data;
}

}  // namespace

void InstallHiiProtocols(Board &B) {
  // The EFI_GUID(...) around each macro gives the braced list a single element type, which the
  // loop needs.
  for (const EFI_GUID &Guid : {EFI_GUID(EFI_HII_STRING_PROTOCOL_GUID), EFI_GUID(EFI_HII_DATABASE_PROTOCOL_GUID),
                               EFI_GUID(EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID), EFI_GUID(EFI_HII_FONT_PROTOCOL_GUID),
                               EFI_GUID(EFI_HII_IMAGE_PROTOCOL_GUID)}) {
    // The driver only keeps these pointers; an opaque block stands for each interface.
    Install(B, Guid, B.FirmwareAllocate(64));
  }
}

namespace {

// Three cases stay distinct up to AttachPlatformId: null means no protocol at all, "noRecord" a
// protocol that supplies no record, and a number a protocol with a record holding that ID.
void DecodePlatformId(const Setting &Value, BoardConfig &Config) {
  if (Value.IsNull()) {
    Config.PlatformId = BoardConfig::PlatformIdMode::Absent;
  } else if (Value.Is("noRecord")) {
    Config.PlatformId = BoardConfig::PlatformIdMode::NoRecord;
  } else {
    Config.PlatformId = BoardConfig::PlatformIdMode::Value;
    // The limit passed to Number makes the narrowing to 16 bits lossless.
    Config.PlatformIdValue = static_cast<uint16_t>(Value.Number(0xFFFF));
  }
}

void AttachPlatformId(Board &B) {
  const BoardConfig &Config = B.Config();
  if (Config.PlatformId == BoardConfig::PlatformIdMode::Absent) return;
  PlatformIdState *State = B.FirmwareNew<PlatformIdState>();
  // Set before the protocol is installed, since GetPlatformInfo takes its answer from here. In
  // NoRecord mode Record simply stays null.
  B.Machine().PlatformId = State;
  if (Config.PlatformId == BoardConfig::PlatformIdMode::Value) {
    auto *Record = static_cast<uint8_t *>(B.FirmwareAllocate(64));
    // memcpy rather than a uint16_t store, so the field's offset need not be aligned.
    std::memcpy(Record + PLATFORM_INFO_PLATFORM_ID_OFFSET, &Config.PlatformIdValue, sizeof(uint16_t));
    State->Record = Record;
  }
  auto *Protocol = B.FirmwareNew<PLATFORM_ID_PROTOCOL>();
  // The name is the same text GetPlatformInfo passes to NoteCall; keep the two alike when
  // renaming.
  Protocol->GetPlatformInfo = PublishService<GetPlatformInfo>(B.Registry(), "PlatformIdProtocol.GetPlatformInfo");
  Install(B, EFI_GUID(PLATFORM_ID_PROTOCOL_GUID), Protocol);
}

// All three fields are required, so a record has no implied value. They are filled by position:
// this order has to match the member order of STATIC_DEFAULT.
STATIC_DEFAULT DecodeOverrideRecord(const Setting &Record) {
  Record.ExpectObject({"offset", "size", "value"});
  Record.Require({"offset", "size", "value"});
  return {Record["offset"].Number(), Record["size"].Number(), Record["value"].Number()};
}

void DecodeStaticOverrides(const Setting &Value, BoardConfig &Config) {
  // Null clears the setting, so no protocol is installed. An empty object differs: it leaves
  // Overrides set, with the default status and an empty map, and the protocol is there.
  if (Value.IsNull()) {
    Config.Overrides.reset();
    return;
  }
  Value.ExpectObject({"status", "map"});
  // Collected in a local and moved into Config at the end, so a bad entry that throws halfway
  // leaves Config.Overrides as it was.
  BoardConfig::StaticOverrides Overrides;
  if (Value.Has("status")) Overrides.Status = Value["status"].Status();
  if (Value.Has("map")) {
    const Setting Map = Value["map"];
    if (!Map.IsArray()) Map.Fail("expected a list");
    for (const Setting &Entry : Map.Items()) {
      Entry.ExpectObject({"namespace", "records"});
      Entry.Require({"namespace"});
      // ReadGuid goes first, so a GUID outside the table is taken as written. Text that isn't a
      // GUID, such as "Setup", goes to DecodeNamespace, which looks up its GUID or refuses it.
      StaticOverrideEntry E;
      // A map may name any GUID, not only the eleven namespaces: the driver must cope.
      if (!Entry["namespace"].ReadGuid(&E.Namespace)) E.Namespace = DecodeNamespace(Entry["namespace"]).Guid;
      if (Entry.Has("records")) {
        const Setting Records = Entry["records"];
        if (!Records.IsArray()) Records.Fail("expected a list");
        for (const Setting &Record : Records.Items()) E.Records.push_back(DecodeOverrideRecord(Record));
      }
      Overrides.Map.push_back(std::move(E));
    }
  }
  Config.Overrides = std::move(Overrides);
}

void AttachStaticOverrides(Board &B) {
  const BoardConfig &Config = B.Config();
  if (!Config.Overrides.has_value()) return;
  StaticOverrideState *State = B.FirmwareNew<StaticOverrideState>();
  B.Machine().StaticOverride = State;
  State->Status = Config.Overrides->Status;
  const auto &Entries = Config.Overrides->Map;
  // Room for at least one entry, so an empty map still gives the caller a real pointer, paired
  // with a Count of 0, and no zero-byte block is requested.
  auto *Map = static_cast<PLATFORM_NAMESPACE_MAP *>(
      B.FirmwareAllocate(sizeof(PLATFORM_NAMESPACE_MAP) * (Entries.empty() ? 1 : Entries.size())));
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    // The GUID and records are copied into firmware memory because the map entry holds pointers to
    // them, and the image follows those pointers directly.
    auto *Guid = B.FirmwareNew<EFI_GUID>();
    *Guid = Entries[Index].Namespace;
    auto *Records = static_cast<STATIC_DEFAULT *>(B.FirmwareAllocate(
        sizeof(STATIC_DEFAULT) * (Entries[Index].Records.empty() ? 1 : Entries[Index].Records.size())));
    std::copy(Entries[Index].Records.begin(), Entries[Index].Records.end(), Records);
    Map[Index] = {Guid, Records, Entries[Index].Records.size()};
  }
  State->Map = Map;
  // Counts the configured entries, not the allocated ones: 0 for an empty map even though one slot
  // exists.
  State->Count = static_cast<UINT32>(Entries.size());
  // The protocol comes last, once State is complete, so the service can't be found before it has
  // its answer.
  auto *Protocol = B.FirmwareNew<STATIC_OVERRIDE_PROTOCOL>();
  Protocol->GetNamespaceMap = PublishService<GetNamespaceMap>(B.Registry(), "StaticOverrideProtocol.GetNamespaceMap");
  Install(B, EFI_GUID(STATIC_OVERRIDE_PROTOCOL_GUID), Protocol);
}

// Keys that are absent leave the value already in Config.Silicon untouched.
void DecodeSilicon(const Setting &Value, BoardConfig &Config) {
  Value.ExpectObject({"hbm", "hostDataProtocol", "hostDataHob0", "hostDataHob1", "hostDataHob2", "systemInfoProtocol",
                      "pointerTableHob", "acpiTimerFrequency"});
  auto &S = Config.Silicon;
  if (Value.Has("hbm")) S.Hbm = Value["hbm"].Bool();
  if (Value.Has("hostDataProtocol")) S.HostDataProtocol = Value["hostDataProtocol"].Bool();
  for (int Index = 0; Index < 3; Index++) {
    // Index 0 to 2 gives "hostDataHob0" to "hostDataHob2", matching the slots of HostDataHobs.
    std::string Key = "hostDataHob" + std::to_string(Index);
    if (Value.Has(Key)) S.HostDataHobs[Index] = Value[Key].Bool();
  }
  if (Value.Has("systemInfoProtocol")) S.SystemInfoProtocol = Value["systemInfoProtocol"].Bool();
  if (Value.Has("pointerTableHob")) S.PointerTableHob = Value["pointerTableHob"].Bool();
  if (Value.Has("acpiTimerFrequency")) {
    // The key's presence switches the HOB on, not its value: a frequency of 0 still produces a
    // HOB, holding 0.
    S.AcpiTimerHob = true;
    S.AcpiTimerFrequency = Value["acpiTimerFrequency"].Number();
  }
}

void AttachSilicon(Board &B) {
  const BoardConfig &Config = B.Config();
  if (Config.Silicon.SystemInfoProtocol) {
    Install(B, EFI_GUID(SYSTEM_INFO_PROTOCOL_GUID), B.FirmwareAllocate(256));
  }
  if (Config.Silicon.HostDataProtocol) {
    // Another driver has already published the host data.
    auto *Block = static_cast<uint8_t *>(B.FirmwareAllocate(KTI_HOST_DATA_PAGES * EFI_PAGE_SIZE));
    // The three blocks go into one allocation at fixed offsets, block 0 at its start. The
    // interface installed below is that memory itself, a data area rather than a table of
    // functions.
    static const uint64_t Offsets[3] = {0, KTI_HOST_DATA_BLOCK1_OFFSET, KTI_HOST_DATA_BLOCK2_OFFSET};
    for (int Index = 0; Index < 3; Index++) {
      // The same builder as in SiliconKitHobs, so a reader of the protocol and a reader of the
      // HOBs see the same HBM flag.
      std::vector<uint8_t> Data = HostDataBlock(B, Index);
      std::memcpy(Block + Offsets[Index], Data.data(), Data.size());
    }
    Install(B, EFI_GUID(KTI_HOST_DATA_PROTOCOL_GUID), Block);
  }
}

// The range here is text; DecodePlatformId passes its own limit to Number, so a change to one
// needs the same change to the other.
constexpr ScenarioKey kPlatformIdKeys[] = {
    {"platformId", KeyType::Choice, "16 bits, `\"noRecord\"` or null", "none",
     "the platform-ID protocol's value; `\"noRecord\"`: the protocol leaves the record pointer NULL; null: no "
     "protocol"},
};
constexpr ScenarioKey kStaticOverridesKeys[] = {
    {"staticOverrides", KeyType::Object, "", "none", "the static-override protocol; null: none"},
    {"staticOverrides.status", KeyType::Status, "", "`EFI_SUCCESS`", "what its `GetNamespaceMap` returns"},
    {"staticOverrides.map", KeyType::List, "", "empty", "the namespace map it hands out"},
    {"staticOverrides.map[].namespace", KeyType::Guid, "a namespace name or any GUID", "",
     "the namespace the records apply to"},
    {"staticOverrides.map[].records", KeyType::List, "", "empty", "the static default records"},
    {"staticOverrides.map[].records[].offset", KeyType::Number, "64 bits", "", "the record's offset"},
    {"staticOverrides.map[].records[].size", KeyType::Number, "64 bits", "", "the record's size"},
    {"staticOverrides.map[].records[].value", KeyType::Number, "64 bits", "", "the record's value"},
};
// The hostDataHob{0,1,2} row describes three separate keys, the ones DecodeSilicon forms in its
// loop.
constexpr ScenarioKey kSiliconKeys[] = {
    {"silicon", KeyType::Object, "", "", "the silicon kit's HOBs and protocols"},
    {"silicon.hbm", KeyType::Bool, "", "false", "whether the host data reports HBM"},
    {"silicon.hostDataProtocol", KeyType::Bool, "", "false", "another driver already installed the host data"},
    {"silicon.hostDataHob{0,1,2}", KeyType::Bool, "", "true", "whether each host data HOB is there"},
    {"silicon.systemInfoProtocol", KeyType::Bool, "", "true", "whether the system information protocol is there"},
    {"silicon.pointerTableHob", KeyType::Bool, "", "true", "whether the static pointer table HOB is there"},
    {"silicon.acpiTimerFrequency", KeyType::Number, "64 bits", "none",
     "the ACPI timer frequency HOB's value (the HOB is there only with this key)"},
};

}  // namespace

// NullRemoves goes with the decoder's null case: without it, null would mean the base board's
// value and Absent could not be asked for.
const BoardModule kPlatformIdModule = {.Key = "platformId",
                                       .Keys = kPlatformIdKeys,
                                       .NullRemoves = true,
                                       .Decode = DecodePlatformId,
                                       .Attach = AttachPlatformId};
const BoardModule kStaticOverridesModule = {.Key = "staticOverrides",
                                            .Keys = kStaticOverridesKeys,
                                            .NullRemoves = true,
                                            .Decode = DecodeStaticOverrides,
                                            .Attach = AttachStaticOverrides};
// No NullRemoves, as DecodeSilicon has no null case; single parts are switched off by their own
// keys.
const BoardModule kSiliconModule = {.Key = "silicon",
                                    .Keys = kSiliconKeys,
                                    .Decode = DecodeSilicon,
                                    .Attach = AttachSilicon};

// Returns pairs of GUID and payload: host data 0 to 2, then the pointer table, then the timer,
// leaving out those switched off. With the pointer table on, each call allocates a new record on
// the board.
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
    // The table carries this record's address as a 64-bit number, so the record must be in
    // firmware memory: a local one would be gone by the time the image follows the address.
    auto *Record = B.FirmwareNew<CPU_AND_REVISION_RECORD>();
    SYSHOST_POINTER_TABLE Table{SYSHOST_POINTER_TABLE_SIGNATURE, 0, reinterpret_cast<uint64_t>(Record)};
    std::vector<uint8_t> Data(sizeof(Table));
    std::memcpy(Data.data(), &Table, sizeof(Table));
    Hobs.push_back({EFI_GUID(SYSHOST_POINTER_TABLE_HOB_GUID), Data});
  }
  if (Config.Silicon.AcpiTimerHob) {
    // The payload is the bare 64-bit frequency in host byte order. On a little-endian host
    // 24000000 (0x16E3600) becomes 00 36 6E 01 followed by four zero bytes.
    std::vector<uint8_t> Data(sizeof(uint64_t));
    std::memcpy(Data.data(), &Config.Silicon.AcpiTimerFrequency, sizeof(uint64_t));
    Hobs.push_back({EFI_GUID{0x3fca54f6, 0xe1a2, 0x4b20, {0xbe, 0x76, 0x92, 0x6b, 0x4b, 0x48, 0xbf, 0xaa}}, Data});
  }
  return Hobs;
}

}  // namespace reservemem
