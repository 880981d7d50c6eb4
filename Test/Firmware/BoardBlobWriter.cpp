// Writes the board blob from the board the model builds for a scenario, so that the HOBs,
// attribute contents, PCDs and protocols the fixture gives OVMF are the model's own.
#include "BoardBlobWriter.h"

#include <zlib.h>

#include <cstring>

#include "Board/Board.h"
#include "Board/Protocols/AttributeServices.h"
#include "BoardBlob.h"
#include "Image/ImageInterface.h"
#include "Image/PeImage.h"
#include "Library/SiliconKitLib.h"
#include "Pi/PiHob.h"

namespace reservemem {

namespace {

// The driver's token spaces: the fixture answers every token of these itself, as the
// model's PCD database does (a token never set reads 0).
constexpr const char *kDriverTokenSpaces[] = {
    "A9F8D54E-1107-4F0A-ADD0-4587E7A4A735",  // DMA protection
    "FCDD2EFC-6CA8-4D0B-9D00-6F9CFA578F98",  // BIOS boot mode
    "A1AFF049-FDEB-442A-B320-13AB4CB72BBC",  // board ID
    "3DF141BA-47EB-45B3-98C2-3041AF59DA19",  // board
};
// The CMOS bytes the driver reads: the baud rate and the error-level mask.
constexpr uint8_t kDriverCmosBytes[] = {0x6F, 0x7A, 0x7B, 0x7C, 0x7D};
// Below this are the clock's own registers, which the fixture leaves to the RTC.
constexpr uint8_t kFirstCmosRamByte = 0x10;

// Turns a scenario's board into one block of bytes: a zeroed header, then the sections one after
// another, then the size and checksum filled in last. WriteBoardBlob builds the model's board and
// hands it, or its configuration, to one Write function per group of sections, and these share
// this builder. Only one section is open at a time, so each BeginSection needs its EndSection
// before the next. Header() points into the growing vector, so a reference from it must not be
// held across an append. Sections without content are still begun and ended, because the fixture
// refuses an offset that lies inside the header.
class BlobBuilder {
 public:
  BlobBuilder() : mBytes(sizeof(BOARD_BLOB_HEADER), 0) {}
  BOARD_BLOB_HEADER &Header() { return *reinterpret_cast<BOARD_BLOB_HEADER *>(mBytes.data()); }

  // Starts section Index at the next 8-byte boundary; its size is set by EndSection.
  void BeginSection(BOARD_BLOB_SECTION_INDEX Index) {
    Pad();
    mOpen = Index;
    Header().Sections[Index].Offset = static_cast<uint32_t>(mBytes.size());
  }
  void EndSection() {
    // Pads before taking the reference below, since the resize may move the bytes; the size
    // therefore counts the padding too.
    Pad();
    BOARD_BLOB_SECTION &Section = Header().Sections[mOpen];
    Section.Size = static_cast<uint32_t>(mBytes.size() - Section.Offset);
  }
  // The bytes in the open section so far, which is also the section-relative offset of whatever is
  // appended next. The header takes 56 + 8 * 10 = 136 bytes, so after one 48-byte HOB in the first
  // section this gives 184 - 136 = 48.
  size_t SectionSize() const { return mBytes.size() - HeaderAt().Sections[mOpen].Offset; }
  void Append(const void *Data, size_t Size) {
    const auto *Byte = static_cast<const uint8_t *>(Data);
    mBytes.insert(mBytes.end(), Byte, Byte + Size);
  }
  template <typename T>
  void AppendRecord(const T &Record) {
    Append(&Record, sizeof(Record));
  }
  // Rounds the length up to a multiple of 8 with zero bytes: 141 becomes 144, and 144 stays.
  void Pad() { mBytes.resize((mBytes.size() + 7) & ~size_t(7), 0); }

  std::vector<uint8_t> Finish() {
    // A blob of exactly the limit passes, as it does in the fixture's own check.
    if (mBytes.size() > BOARD_BLOB_MAX_SIZE) {
      throw BoardError("the board takes " + std::to_string(mBytes.size()) +
                       " bytes as a blob, more than the fixture's " + std::to_string(BOARD_BLOB_MAX_SIZE));
    }
    Header().Signature = BOARD_BLOB_SIGNATURE;
    Header().Version = BOARD_BLOB_VERSION;
    Header().Size = static_cast<uint32_t>(mBytes.size());
    // The checksum covers the header as well, so the other fields are set before it and its own
    // field counts as zero; the fixture zeroes the field again before it compares.
    Header().Crc32 = 0;
    Header().Crc32 = static_cast<uint32_t>(crc32(0, mBytes.data(), static_cast<uInt>(mBytes.size())));
    return mBytes;
  }

 private:
  const BOARD_BLOB_HEADER &HeaderAt() const { return *reinterpret_cast<const BOARD_BLOB_HEADER *>(mBytes.data()); }
  std::vector<uint8_t> mBytes;
  BOARD_BLOB_SECTION_INDEX mOpen = BoardBlobGuidHobs;
};

// A record of a header, then its variable parts, padded: RecordSize says how long.
template <typename T>
void AppendVariableRecord(BlobBuilder &Blob, T Record, const std::vector<std::pair<const void *, size_t>> &Parts) {
  // The fixture steps from record to record by RecordSize, so it must count the padding. A
  // variable with a four-letter name and 3 data bytes takes 32 + 10 + 3 = 45 bytes, stored as 48.
  size_t Size = sizeof(T);
  for (const auto &[Data, Length] : Parts) Size += Length;
  Record.RecordSize = static_cast<uint32_t>((Size + 7) & ~size_t(7));
  Blob.AppendRecord(Record);
  for (const auto &[Data, Length] : Parts) Blob.Append(Data, Length);
  Blob.Pad();
}

// What OVMF on q35 cannot be: a scenario that asks for it has no board the fixture can make.
void RequireExpressible(const BoardConfig &Config) {
  // The defaults stand for what OVMF offers, so a changed value is refused by its scenario key;
  // the first one found ends the run.
  const BoardConfig Defaults;
  auto Refuse = [](const std::string &Key) {
    throw ScenarioError(Key + ": the firmware test fixture cannot give OVMF's image this; leave it at its default");
  };
  if (Config.Firmware.SystemTableRevision != Defaults.Firmware.SystemTableRevision)
    Refuse("firmware.systemTableRevision");
  if (!Config.Firmware.ConsoleOut) Refuse("firmware.consoleOut");
  if (!Config.Firmware.ConfigurationTable) Refuse("firmware.configurationTable");
  if (!Config.Firmware.DxeServices) Refuse("firmware.dxeServices");
  if (!Config.Firmware.Hii) Refuse("firmware.hii");
  if (!Config.Firmware.PcdProtocol) Refuse("firmware.pcdProtocol");
  if (Config.Firmware.Tpl != Defaults.Firmware.Tpl) Refuse("firmware.tpl");
}

void WriteGuidHobs(BlobBuilder &Blob, Board &B) {
  Blob.BeginSection(BoardBlobGuidHobs);
  // Set explicitly because the header starts out zeroed, and 0 would read as a real offset into
  // the section.
  Blob.Header().CpuAndRevisionPointerOffset = BOARD_BLOB_NO_OFFSET;
  const EFI_GUID PointerTable = SYSHOST_POINTER_TABLE_HOB_GUID;
  // Walks the list by each HOB's own length and copies only the GUID HOBs, as the fixture keeps
  // the firmware's HOBs of the other types. The end HOB is left out because the fixture writes its
  // own after the copied ones.
  for (auto *Hob = static_cast<const uint8_t *>(B.HobList()); Hob != nullptr;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      const auto *Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
      // Taken before the append, so it is where this HOB starts within the section.
      size_t At = Blob.SectionSize();
      Blob.Append(Hob, Header->HobLength);
      if (GuidEqual(Guid->Name, PointerTable)) {
        // The record's address is the fixture's to fill in.
        uint32_t Offset = static_cast<uint32_t>(At + sizeof(EFI_HOB_GUID_TYPE) +
                                                offsetof(SYSHOST_POINTER_TABLE, CpuAndRevisionRecord));
        Blob.Header().CpuAndRevisionPointerOffset = Offset;
        Blob.Header().CpuAndRevisionRecordSize = sizeof(CPU_AND_REVISION_RECORD);
      }
    }
    Hob += Header->HobLength;
  }
  Blob.EndSection();
  if (Blob.Header().CpuAndRevisionPointerOffset != BOARD_BLOB_NO_OFFSET) {
    // Zero the model's own address in the copy.
    auto *Bytes = reinterpret_cast<uint8_t *>(&Blob.Header()) + Blob.Header().Sections[BoardBlobGuidHobs].Offset;
    // That address belongs to the host process and means nothing in the guest; the fixture writes
    // the address of its own zeroed record over these eight bytes.
    std::memset(Bytes + Blob.Header().CpuAndRevisionPointerOffset, 0, sizeof(uint64_t));
  }
}

void WriteCmos(BlobBuilder &Blob, Board &B) {
  // The driver's bytes go in whether or not the scenario gives them, then the scenario's others
  // once each. Given 0x0A, 0x32 and 0x7A, only 0x32 is added: 0x0A is below 0x10 and 0x7A is
  // already there.
  std::vector<uint8_t> Indices(std::begin(kDriverCmosBytes), std::end(kDriverCmosBytes));
  for (const uint8_t Index : B.Config().Cmos.Given) {
    if (Index >= kFirstCmosRamByte && std::find(Indices.begin(), Indices.end(), Index) == Indices.end()) {
      Indices.push_back(Index);
    }
  }
  Blob.BeginSection(BoardBlobCmos);
  for (uint8_t Index : Indices) {
    // Read as the driver reads it, so the board's defaults come along.
    B.Io().Write(0x70, 1, Index);
    Blob.AppendRecord(BOARD_BLOB_CMOS_BYTE{Index, static_cast<uint8_t>(B.Io().Read(0x71, 1))});
  }
  Blob.EndSection();
}

void WriteVariables(BlobBuilder &Blob, const std::vector<Variable> &Variables) {
  Blob.BeginSection(BoardBlobVariables);
  for (const Variable &V : Variables) {
    std::u16string Name = V.Name;
    // The NUL is added to a copy and counts in NameSize, so a two-letter name gives 6 bytes. An
    // empty name would give 2, and the fixture refuses less than 4.
    Name.push_back(u'\0');
    BOARD_BLOB_VARIABLE Record{};
    Record.Attributes = V.Attributes;
    Record.NameSize = static_cast<uint32_t>(Name.size() * sizeof(char16_t));
    Record.DataSize = static_cast<uint32_t>(V.Data.size());
    Record.Guid = V.Guid;
    AppendVariableRecord(Blob, Record, {{Name.data(), Record.NameSize}, {V.Data.data(), V.Data.size()}});
  }
  Blob.EndSection();
}

void WriteAttributes(BlobBuilder &Blob, BOARD_BLOB_SECTION_INDEX Index, const AttributeStore *Store) {
  Blob.BeginSection(Index);
  // A board without this service passes a null store, which leaves the section empty.
  // WriteBoardBlob's Services bit is what tells that apart from a service that has no attributes.
  for (const auto &[Name, Value] : Store != nullptr ? Store->Values : std::map<std::string, AttributeValue>{}) {
    // Both lengths go into 16-bit fields, where 65536 would be cut to 0.
    if (Name.size() > 0xFFFF || Value.Bytes.size() > 0xFFFF) {
      throw ScenarioError("attributes." + Name + ": too long for the attribute service");
    }
    BOARD_BLOB_ATTRIBUTE Record{};
    Record.NameLength = static_cast<uint16_t>(Name.size());
    Record.ValueSize = static_cast<uint16_t>(Value.Bytes.size());
    // The flag, not the value, says that a status was given, so a given status of 0 stays distinct
    // from none; the reported length below works the same way.
    if (Value.Status.has_value()) {
      Record.Flags |= BOARD_BLOB_ATTRIBUTE_HAS_STATUS;
      Record.Status = *Value.Status;
    }
    if (Value.ReportedLength.has_value()) {
      Record.Flags |= BOARD_BLOB_ATTRIBUTE_HAS_REPORTED_LENGTH;
      Record.ReportedLength = *Value.ReportedLength;
    }
    AppendVariableRecord(Blob, Record, {{Name.data(), Name.size()}, {Value.Bytes.data(), Value.Bytes.size()}});
  }
  Blob.EndSection();
}

void WritePcds(BlobBuilder &Blob, Board &B) {
  // Starts with the driver's own token spaces, so that the fixture answers for them even when the
  // board sets no token there. A space met among the board's values is added only if it is new.
  std::vector<EFI_GUID> Spaces;
  for (const char *Text : kDriverTokenSpaces) {
    EFI_GUID Guid{};
    ParseGuid(Text, &Guid);
    Spaces.push_back(Guid);
  }
  Blob.BeginSection(BoardBlobPcds);
  for (const auto &[Key, Value] : B.Pcds().Values()) {
    Blob.AppendRecord(BOARD_BLOB_PCD{Key.TokenSpace, Key.Token, Value});
    const EFI_GUID &Space = Key.TokenSpace;
    if (std::none_of(Spaces.begin(), Spaces.end(), [&](const EFI_GUID &G) { return GuidEqual(G, Space); })) {
      Spaces.push_back(Space);
    }
  }
  Blob.EndSection();
  // Written after the values because the loop above is what completes the list of spaces.
  Blob.BeginSection(BoardBlobPcdTokenSpaces);
  for (const EFI_GUID &Guid : Spaces) Blob.AppendRecord(Guid);
  Blob.EndSection();
}

void WriteStaticOverrides(BlobBuilder &Blob, const BoardConfig &Config) {
  Blob.BeginSection(BoardBlobStaticOverrides);
  if (Config.Overrides.has_value()) {
    // Set even when the map is empty: the protocol then exists and has its status, which differs
    // from a board without it.
    Blob.Header().Services |= BOARD_BLOB_STATIC_OVERRIDES;
    Blob.Header().StaticOverrideStatus = Config.Overrides->Status;
    for (const StaticOverrideEntry &Entry : Config.Overrides->Map) {
      // The count lets the fixture find the next namespace, since each has its own number of
      // records.
      Blob.AppendRecord(BOARD_BLOB_OVERRIDE_NAMESPACE{Entry.Namespace, static_cast<uint32_t>(Entry.Records.size()), 0});
      for (const STATIC_DEFAULT &Record : Entry.Records) Blob.AppendRecord(Record);
    }
  }
  Blob.EndSection();
}

void WriteHostDataProtocol(BlobBuilder &Blob, Board &B) {
  Blob.BeginSection(BoardBlobHostDataProtocolBlock);
  void *Block = nullptr;
  // Needs both the scenario's setting and a block the model really published; otherwise the bit
  // stays clear and the section empty.
  if (B.Config().Silicon.HostDataProtocol &&
      !EFI_ERROR(B.Handles().Locate(EFI_GUID(KTI_HOST_DATA_PROTOCOL_GUID), &Block))) {
    Blob.Header().Services |= BOARD_BLOB_HOST_DATA_PROTOCOL;
    Blob.Append(Block, KTI_HOST_DATA_PAGES * EFI_PAGE_SIZE);
  }
  Blob.EndSection();
}

void WriteTakenRanges(BlobBuilder &Blob, const BoardConfig &Config) {
  Blob.BeginSection(BoardBlobTakenRanges);
  for (const MemoryRangeConfig &Range : Config.Memory) {
    // Free memory is skipped, because the fixture allocates each range listed here.
    if (Range.Type != EfiConventionalMemory) {
      Blob.AppendRecord(BOARD_BLOB_RANGE{Range.Base, Range.Pages, Range.Type, 0});
    }
  }
  Blob.EndSection();
}

}  // namespace

// The map supplies only the address; the size is the build's SETUP_CACHE_SIZE, so the map must
// come from a driver built with the same value.
SetupCacheLocation FindSetupCache(const std::string &MapPath) {
  std::map<std::string, uint32_t> Symbols = ReadLinkerMap(MapPath);
  auto It = Symbols.find(image::kSetupCache.Name);
  if (It == Symbols.end()) {
    throw BoardError(MapPath + ": no SetupCache in the linker map");
  }
  return {It->second, SETUP_CACHE_SIZE};
}

std::vector<uint8_t> WriteBoardBlob(const Scenario &S, uint32_t Boot, const SetupCacheLocation &SetupCache) {
  // Comes first, so a scenario the fixture cannot reproduce is refused before a board is built.
  RequireExpressible(S.Board);
  // Starts empty and is declared before the board that is given it, so it outlives that board. The
  // stored variables in the blob come from the scenario, not from here.
  VariableStore Variables;
  Board B(S.Board, Variables);
  BlobBuilder Blob;
  Blob.Header().Boot = Boot;
  Blob.Header().SetupCacheRva = SetupCache.Rva;
  Blob.Header().SetupCacheSize = SetupCache.Size;
  WriteGuidHobs(Blob, B);
  WriteCmos(Blob, B);
  WriteVariables(Blob, S.Board.Variables);
  const AttributeStore *Primary = PrimaryAttributes(B);
  const AttributeStore *Secondary = SecondaryAttributes(B);
  if (Primary != nullptr) Blob.Header().Services |= BOARD_BLOB_PRIMARY_ATTRIBUTES;
  if (Secondary != nullptr) Blob.Header().Services |= BOARD_BLOB_SECONDARY_ATTRIBUTES;
  WriteAttributes(Blob, BoardBlobPrimaryAttributes, Primary);
  WriteAttributes(Blob, BoardBlobSecondaryAttributes, Secondary);
  WritePcds(Blob, B);
  const BoardConfig &Config = B.Config();
  // Three cases: absent sets no bit, a value sets both bits and the ID, and any other mode sets
  // only the first, so the protocol exists but leaves the caller's record pointer alone.
  if (Config.PlatformId != BoardConfig::PlatformIdMode::Absent) {
    Blob.Header().Services |= BOARD_BLOB_PLATFORM_ID;
    if (Config.PlatformId == BoardConfig::PlatformIdMode::Value) {
      Blob.Header().Services |= BOARD_BLOB_PLATFORM_ID_RECORD;
      Blob.Header().PlatformId = Config.PlatformIdValue;
    }
  }
  WriteStaticOverrides(Blob, Config);
  if (Config.Silicon.SystemInfoProtocol) Blob.Header().Services |= BOARD_BLOB_SYSTEM_INFO;
  WriteHostDataProtocol(Blob, B);
  WriteTakenRanges(Blob, Config);
  return Blob.Finish();
}

}  // namespace reservemem
