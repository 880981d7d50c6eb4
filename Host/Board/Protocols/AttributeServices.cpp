// The primary and secondary BIOS attribute services, following the call contracts the
// driver relies on. Every call is traced and logged; writes are recorded.
#include "Board/Protocols/AttributeServices.h"

#include <cstring>
#include <tuple>
#include <utility>

#include "Board/Board.h"
#include "Protocol/AttributeService.h"
#include "Protocol/SecondaryAttributeService.h"
#include "Scenario/Extensions.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// The image looks the secondary service up by a GUID that is all zero in the shipping
// build, so that is where the board puts it.
const EFI_GUID kSecondaryServiceGuid{};
// Longest name the services read out of the caller's memory.
constexpr size_t kMaxNameLength = 1024;

// Lives as long as its board; the services find it through the running board.
class AttributeServiceModel : public Device {
 public:
  explicit AttributeServiceModel(Board &B) : mBoard(B) { Models()[&B] = this; }
  ~AttributeServiceModel() override { Models().erase(&mBoard); }

  static AttributeServiceModel *Of(Board &B) {
    auto It = Models().find(&B);
    return It == Models().end() ? nullptr : It->second;
  }

  std::optional<AttributeStore> Primary;
  std::optional<AttributeStore> Secondary;

 private:
  static std::map<Board *, AttributeServiceModel *> &Models() {
    static std::map<Board *, AttributeServiceModel *> List;
    return List;
  }
  Board &mBoard;
};

// False for no name, or for one with no NUL within kMaxNameLength characters.
bool ReadName(const CHAR16 *Name, std::string *Text) {
  if (Name == nullptr) {
    return false;
  }
  *Text = Ucs2ToAscii(Name, kMaxNameLength);
  return Text->size() < kMaxNameLength;
}

bool IsAttributeNamespace(const EFI_GUID *Namespace) {
  return Namespace != nullptr && GuidEqual(*Namespace, EFI_GUID(ATTRIBUTE_NAMESPACE_GUID));
}

AttributeCall NewCall(const char *Member, uint64_t Flags, uint16_t SizeIn) {
  AttributeCall Call;
  Call.Member = Member;
  Call.Flags = Flags;
  Call.SizeIn = SizeIn;
  return Call;
}

// Traces the call with the attribute's name and finds the running board's store.
AttributeStore *RunningStore(bool SecondaryService, const CHAR16 *Name, AttributeCall &Call) {
  Board &B = Board::Current();
  bool Readable = ReadName(Name, &Call.Name);
  B.NoteCall(TraceKind::Protocol,
             std::string(SecondaryService ? "SecondaryAttributeService." : "AttributeService.") + Call.Member,
             [&] { return Readable ? Call.Name : std::string(Name == nullptr ? "NULL" : "?"); });
  Call.Clock = B.Clock().Events();
  AttributeServiceModel *Model = AttributeServiceModel::Of(B);
  if (Model == nullptr || !Readable) {
    return nullptr;
  }
  auto &Store = SecondaryService ? Model->Secondary : Model->Primary;
  return Store.has_value() ? &*Store : nullptr;
}

EFI_STATUS EFIAPI GetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace, CONST CHAR16 *Name,
                               UINTN Flags, UINT16 *Size, VOID *Buffer) {
  (void)This;
  AttributeCall Call = NewCall("GetAttribute", Flags, Size != nullptr ? *Size : uint16_t(0));
  AttributeStore *Store = RunningStore(false, Name, Call);
  auto Finish = [&](EFI_STATUS Status) {
    Call.SizeOut = Size != nullptr ? *Size : 0;
    Call.Status = Status;
    if (Store != nullptr) Store->Calls.push_back(std::move(Call));
    return Status;
  };
  if (Store == nullptr || Size == nullptr) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (!IsAttributeNamespace(Namespace)) {
    return Finish(EFI_NOT_FOUND);
  }
  auto It = Store->Values.find(Call.Name);
  if (It == Store->Values.end()) {
    return Finish(EFI_NOT_FOUND);
  }
  const AttributeValue &Value = It->second;
  if (Value.Status.has_value()) {
    return Finish(*Value.Status);
  }
  uint16_t Length = static_cast<uint16_t>(Value.Bytes.size());
  if (*Size < Length) {
    *Size = Length;
    return Finish(EFI_BUFFER_TOO_SMALL);
  }
  if (Buffer == nullptr && Length != 0) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (Length != 0) {
    std::memcpy(Buffer, Value.Bytes.data(), Length);
  }
  Call.Data = Value.Bytes;
  *Size = Value.ReportedLength.value_or(Length);
  return Finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace, CONST CHAR16 *Name,
                               UINTN Flags, UINT16 Size, CONST VOID *Data) {
  (void)This;
  AttributeCall Call = NewCall("SetAttribute", Flags, Size);
  Call.SizeOut = Size;
  AttributeStore *Store = RunningStore(false, Name, Call);
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    if (Store != nullptr) Store->Calls.push_back(std::move(Call));
    return Status;
  };
  if (Store == nullptr || (Data == nullptr && Size != 0)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (!IsAttributeNamespace(Namespace)) {
    return Finish(EFI_NOT_FOUND);
  }
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  std::vector<uint8_t> Stored(Bytes, Bytes + Size);
  Call.Data = Stored;
  Store->Values[Call.Name] = AttributeValue{Stored, std::nullopt, std::nullopt};
  Store->Writes.push_back({Call.Name, Stored, Flags});
  return Finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GetAttributeBuffer(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace,
                                     CONST CHAR16 *Name, UINT16 *Size, VOID **Buffer) {
  (void)This;
  AttributeCall Call = NewCall("GetAttributeBuffer", 0, 0);
  AttributeStore *Store = RunningStore(true, Name, Call);
  auto Finish = [&](EFI_STATUS Status) {
    Call.SizeOut = Size != nullptr ? *Size : 0;
    Call.Status = Status;
    if (Store != nullptr) Store->Calls.push_back(std::move(Call));
    return Status;
  };
  if (Store == nullptr || Size == nullptr || Buffer == nullptr) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (!IsAttributeNamespace(Namespace)) {
    return Finish(EFI_NOT_FOUND);
  }
  auto It = Store->Values.find(Call.Name);
  if (It == Store->Values.end()) {
    return Finish(EFI_NOT_FOUND);
  }
  const AttributeValue &Value = It->second;
  // The buffer is the caller's to free, even when the service reports a failure with it.
  void *Copy = Board::Current().Pool().Allocate(Value.Bytes.size(), "image");
  if (Copy == nullptr) {
    return Finish(EFI_OUT_OF_RESOURCES);
  }
  if (!Value.Bytes.empty()) {
    std::memcpy(Copy, Value.Bytes.data(), Value.Bytes.size());
  }
  *Buffer = Copy;
  Call.Data = Value.Bytes;
  *Size = Value.ReportedLength.value_or(static_cast<uint16_t>(Value.Bytes.size()));
  return Finish(Value.Status.value_or(EFI_SUCCESS));
}

EFI_STATUS ParseStatus(const json &Value, const std::string &Path) {
  if (Value.is_string()) {
    const std::string Name = Value.get<std::string>();
    if (Name == "EFI_SUCCESS") return EFI_SUCCESS;
    for (uint64_t Code = 1; Code < 64; Code++) {
      if (StatusName(ENCODE_ERROR(Code)) == Name) return ENCODE_ERROR(Code);
    }
    if (Name.rfind("0x", 0) != 0 && Name.rfind("0X", 0) != 0) {
      throw ScenarioError(Path + ": \"" + Name + "\" is not a status name such as \"EFI_DEVICE_ERROR\"");
    }
  }
  return ScenarioNumber(Value, Path);
}

std::optional<AttributeStore> DecodeStore(const json &Scenario, const char *Key, bool PresentWhenAbsent) {
  if (!Scenario.contains(Key)) {
    return PresentWhenAbsent ? std::optional<AttributeStore>(AttributeStore{}) : std::nullopt;
  }
  const json &Values = Scenario[Key];
  if (Values.is_null()) {
    return std::nullopt;
  }
  AttributeStore Store;
  for (const auto &[Name, Value] : Values.items()) {
    if (!Value.is_null()) {
      Store.Values[Name] = DecodeAttributeValue(Value, std::string(Key) + "." + Name);
    }
  }
  return Store;
}

void ValidateAttributeMap(const json &Value, const std::string &Path) {
  if (Value.is_null()) {
    return;
  }
  ValidateAttributeChanges(Value, Path);
}

void InstallPrimary(Board &B) {
  auto *Protocol = B.FirmwareNew<ATTRIBUTE_SERVICE_PROTOCOL>();
  Protocol->GetAttribute = PublishService<GetAttribute>(B.Registry(), "AttributeService.GetAttribute");
  Protocol->SetAttribute = PublishService<SetAttribute>(B.Registry(), "AttributeService.SetAttribute");
  EFI_HANDLE Handle = nullptr;
  B.Handles().Install(&Handle, EFI_GUID(ATTRIBUTE_SERVICE_PROTOCOL_GUID), Protocol);
}

void BuildAttributeServices(Board &B) {
  auto *Model = B.AddDevice<AttributeServiceModel>(B);
  using Stores = std::pair<std::optional<AttributeStore>, std::optional<AttributeStore>>;
  std::tie(Model->Primary, Model->Secondary) = DecodedSection<Stores>(B.Config(), "AttributeServices", [&] {
    const json &Scenario = B.Config().Scenario;
    return Stores(DecodeStore(Scenario, "attributes", true), DecodeStore(Scenario, "secondaryAttributes", false));
  });

  if (Model->Primary.has_value()) {
    InstallPrimary(B);
  }
  if (Model->Secondary.has_value()) {
    auto *Protocol = B.FirmwareNew<SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL>();
    Protocol->GetAttributeBuffer =
        PublishService<GetAttributeBuffer>(B.Registry(), "SecondaryAttributeService.GetAttributeBuffer");
    EFI_HANDLE Handle = nullptr;
    B.Handles().Install(&Handle, kSecondaryServiceGuid, Protocol);
  }
}

void ReportAttributes(Board &B, json &Boot) {
  AttributeStore *Store = PrimaryAttributes(B);
  json Values = json::object();
  json Writes = json::array();
  if (Store != nullptr) {
    for (const auto &[Name, Value] : Store->Values) {
      Values[Name] = AttributeValueJson(Value.Bytes);
    }
    for (const AttributeWrite &Write : Store->Writes) {
      Writes.push_back({{"name", Write.Name}, {"value", AttributeValueJson(Write.Data)}});
    }
  }
  Boot["attributes"] = Values;
  Boot["attributeWrites"] = Writes;
}

void ReportPcds(Board &B, json &Boot) {
  json Pcds = json::object();
  for (const auto &[Key, Value] : B.Pcds().Values()) {
    Pcds[GuidToLowerString(Key.TokenSpace) + ":" + std::to_string(Key.Token)] = Value;
  }
  Boot["pcds"] = Pcds;
}

const bool kRegistered = [] {
  Board::RegisterExtension("AttributeServices", BuildAttributeServices);
  RegisterScenarioSection({"attributes", true, ValidateAttributeMap});
  RegisterScenarioSection({"secondaryAttributes", true, ValidateAttributeMap});
  RegisterReportField("attributes", ReportAttributes);
  RegisterReportField("pcds", ReportPcds);
  return true;
}();

}  // namespace

std::vector<std::string> AttributeStore::ReadNames() const {
  std::vector<std::string> Names;
  for (const AttributeCall &Call : Calls) {
    if (Call.Member != "SetAttribute") {
      Names.push_back(Call.Name);
    }
  }
  return Names;
}

AttributeStore *PrimaryAttributes(Board &B) {
  AttributeServiceModel *Model = AttributeServiceModel::Of(B);
  return Model != nullptr && Model->Primary.has_value() ? &*Model->Primary : nullptr;
}

AttributeStore &InstallPrimaryAttributeService(Board &B) {
  AttributeServiceModel *Model = AttributeServiceModel::Of(B);
  if (!Model->Primary.has_value()) {
    Model->Primary.emplace();
    InstallPrimary(B);
  }
  return *Model->Primary;
}

AttributeStore *SecondaryAttributes(Board &B) {
  AttributeServiceModel *Model = AttributeServiceModel::Of(B);
  return Model != nullptr && Model->Secondary.has_value() ? &*Model->Secondary : nullptr;
}

std::vector<uint8_t> AttributeString(const std::string &Text, bool WithNul) {
  // UTF-8 in, UCS-2 out: characters beyond the basic plane have no UCS-2 form.
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index < Text.size();) {
    unsigned char Lead = static_cast<unsigned char>(Text[Index]);
    uint32_t Code = Lead;
    size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    if (Length == 0 || Index + Length > Text.size()) {
      throw ScenarioError("\"" + Text + "\" is not UTF-8 text with UCS-2 characters only");
    }
    if (Length > 1) {
      Code = Lead & (Length == 2 ? 0x1F : 0x0F);
      for (size_t Next = 1; Next < Length; Next++) {
        Code = (Code << 6) | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
      }
    }
    Bytes.push_back(static_cast<uint8_t>(Code));
    Bytes.push_back(static_cast<uint8_t>(Code >> 8));
    Index += Length;
  }
  if (WithNul) {
    Bytes.push_back(0);
    Bytes.push_back(0);
  }
  return Bytes;
}

AttributeValue DecodeAttributeValue(const json &Value, const std::string &Path) {
  AttributeValue Decoded;
  if (Value.is_string()) {
    try {
      Decoded.Bytes = AttributeString(Value.get<std::string>());
    } catch (const ScenarioError &Error) {
      throw ScenarioError(Path + ": " + Error.what());
    }
  } else if (Value.is_object()) {
    ScenarioExpectObject(Value, Path, {"hex", "string", "nul", "status"});
    if (Value.contains("hex") && Value.contains("string")) {
      throw ScenarioError(Path + ": give \"hex\" or \"string\", not both");
    }
    if (Value.contains("nul") && !Value.contains("string")) {
      throw ScenarioError(Path + ".nul: applies to \"string\" only");
    }
    if (Value.contains("hex")) {
      Decoded.Bytes = ScenarioBytes(Value["hex"], Path + ".hex");
    }
    if (Value.contains("string")) {
      if (!Value["string"].is_string()) throw ScenarioError(Path + ".string: expected a string");
      bool WithNul = Value.contains("nul") ? ScenarioBool(Value["nul"], Path + ".nul") : true;
      try {
        Decoded.Bytes = AttributeString(Value["string"].get<std::string>(), WithNul);
      } catch (const ScenarioError &Error) {
        throw ScenarioError(Path + ".string: " + Error.what());
      }
    }
    if (Value.contains("status")) {
      Decoded.Status = ParseStatus(Value["status"], Path + ".status");
    } else if (!Value.contains("hex") && !Value.contains("string")) {
      throw ScenarioError(Path + ": expected \"hex\", \"string\" or \"status\"");
    }
  } else {
    throw ScenarioError(Path + ": expected a string or an object with \"hex\", \"string\" or \"status\"");
  }
  if (Decoded.Bytes.size() > UINT16_MAX) {
    throw ScenarioError(Path + ": longer than 65535 bytes");
  }
  return Decoded;
}

json AttributeValueJson(const std::vector<uint8_t> &Bytes) {
  bool IsString = Bytes.size() >= 2 && Bytes.size() % 2 == 0 && Bytes[Bytes.size() - 2] == 0 && Bytes.back() == 0;
  std::string Text;
  for (size_t Index = 0; IsString && Index + 2 < Bytes.size(); Index += 2) {
    uint32_t Code = Bytes[Index] | (Bytes[Index + 1] << 8);
    if (Code == 0) {
      IsString = false;
    } else if (Code < 0x80) {
      Text += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Text += static_cast<char>(0xC0 | (Code >> 6));
      Text += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Text += static_cast<char>(0xE0 | (Code >> 12));
      Text += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Text += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  if (IsString) {
    return Text;
  }
  return {{"hex", HexBytes(Bytes.data(), Bytes.size())}};
}

void ValidateAttributeChanges(const json &Changes, const std::string &Path) {
  if (!Changes.is_object()) {
    throw ScenarioError(Path + ": expected an object of attribute name -> value");
  }
  for (const auto &[Name, Value] : Changes.items()) {
    if (!Value.is_null()) {
      DecodeAttributeValue(Value, ScenarioKeyPath(Path, Name));
    }
  }
}

void ApplyAttributeChanges(Board &B, const json &Changes) {
  ValidateAttributeChanges(Changes, "attributes");
  AttributeStore *Store = PrimaryAttributes(B);
  if (Store == nullptr) {
    throw ScenarioError("attributes: the board has no attribute service to change");
  }
  for (const auto &[Name, Value] : Changes.items()) {
    if (Value.is_null()) {
      Store->Values.erase(Name);
    } else {
      Store->Values[Name] = DecodeAttributeValue(Value, "attributes." + Name);
    }
  }
}

}  // namespace reservemem
