// The primary and secondary BIOS attribute services, following the call contracts the
// driver relies on. Every call is traced and logged; writes are recorded.
#include "Board/Protocols/AttributeServices.h"

#include <cstring>
#include <tuple>
#include <utility>

#include "Board/Board.h"
#include "Protocol/AttributeService.h"
#include "Protocol/SecondaryAttributeService.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

// The image looks the secondary service up by a GUID that is all zero in the shipping
// build, so that is where the board puts it.
const EFI_GUID kSecondaryServiceGuid{};
// Longest name the services read out of the caller's memory.
constexpr size_t kMaxNameLength = 1024;

// False for no name, or for one with no NUL within kMaxNameLength characters.
bool ReadName(const CHAR16 *Name, std::string *Text) {
  // Text is left as it was for a null name.
  if (Name == nullptr) {
    return false;
  }
  *Text = Ucs2ToAscii(Name, kMaxNameLength);
  // A result that fills the whole limit means no NUL was met in time: a name of 1023 characters
  // passes, one of 1024 does not.
  return Text->size() < kMaxNameLength;
}

// A null namespace counts as a foreign one, so callers of this check answer EFI_NOT_FOUND, not
// EFI_INVALID_PARAMETER.
bool IsAttributeNamespace(const EFI_GUID *Namespace) {
  return Namespace != nullptr && GuidEqual(*Namespace, EFI_GUID(ATTRIBUTE_NAMESPACE_GUID));
}

// Records the caller's side of the call before the service does anything. SizeIn has to be taken
// this early because GetAttribute later overwrites *Size.
AttributeCall NewCall(const char *Member, uint64_t Flags, uint16_t SizeIn) {
  AttributeCall Call;
  Call.Member = Member;
  Call.Flags = Flags;
  Call.SizeIn = SizeIn;
  return Call;
}

// Traces the call with the attribute's name and finds the running board's store.
AttributeStore *RunningStore(bool SecondaryService, const CHAR16 *Name, AttributeCall &Call) {
  // Returns null in three cases: the board has no attribute model, the name is unreadable, or this
  // service isn't installed. Such a call is traced, but it has no store whose log could take it.
  Board &B = Board::Current();
  bool Readable = ReadName(Name, &Call.Name);
  B.NoteCall(TraceKind::Protocol,
             std::string(SecondaryService ? "SecondaryAttributeService." : "AttributeService.") + Call.Member,
             [&] { return Readable ? Call.Name : std::string(Name == nullptr ? "NULL" : "?"); });
  Call.Clock = B.Clock().Events();
  AttributeServices *Model = B.Machine().Attributes;
  if (Model == nullptr || !Readable) {
    return nullptr;
  }
  auto &Store = SecondaryService ? Model->Secondary : Model->Primary;
  return Store.has_value() ? &*Store : nullptr;
}

// The checks run in a fixed order: parameters, namespace, name, configured status, size, buffer.
// For a 6-byte value, a call with *Size 4 gets EFI_BUFFER_TOO_SMALL and *Size set to 6; repeating
// it with 6 copies the bytes.
EFI_STATUS EFIAPI GetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace, CONST CHAR16 *Name,
                               UINTN Flags, UINT16 *Size, VOID *Buffer) {
  (void)This;
  AttributeCall Call = NewCall("GetAttribute", Flags, Size != nullptr ? *Size : uint16_t(0));
  AttributeStore *Store = RunningStore(false, Name, Call);
  // Every return goes through here, so the log holds the final status and the size the caller ends
  // up with. It moves Call away, so it must run once, after the last change to Call.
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
  // A configured status comes before the size check, so such a read fails without touching *Size
  // or Buffer.
  if (Value.Status.has_value()) {
    return Finish(*Value.Status);
  }
  // The cast loses nothing: DecodeAttributeValue refuses more than 65535 bytes, and SetAttribute
  // takes a 16-bit size.
  uint16_t Length = static_cast<uint16_t>(Value.Bytes.size());
  if (*Size < Length) {
    *Size = Length;
    return Finish(EFI_BUFFER_TOO_SMALL);
  }
  // A size query with a null buffer and *Size 0 has already been answered above. What arrives here
  // claims enough room but gives no buffer; only an empty value may go on without one.
  if (Buffer == nullptr && Length != 0) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  // memcpy must not be given a null pointer even for zero bytes, and Buffer may be null for an
  // empty value.
  if (Length != 0) {
    std::memcpy(Buffer, Value.Bytes.data(), Length);
  }
  // The log keeps the bytes really copied, while *Size below may claim another length when
  // ReportedLength is set.
  Call.Data = Value.Bytes;
  *Size = Value.ReportedLength.value_or(Length);
  return Finish(EFI_SUCCESS);
}

// Writing a name the store doesn't hold creates it, so there is no lookup that could fail. Flags
// have no effect on the write and are only recorded.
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
  // Null data is accepted with size 0; that stores an empty value and doesn't delete the
  // attribute.
  if (Store == nullptr || (Data == nullptr && Size != 0)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (!IsAttributeNamespace(Namespace)) {
    return Finish(EFI_NOT_FOUND);
  }
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  std::vector<uint8_t> Stored(Bytes, Bytes + Size);
  Call.Data = Stored;
  // Replaces the whole entry, clearing any configured Status and ReportedLength: an attribute set
  // up to fail its reads succeeds with the new bytes after a write.
  Store->Values[Call.Name] = AttributeValue{Stored, std::nullopt, std::nullopt};
  // Only writes that took effect are listed here; refused ones appear in Calls alone.
  Store->Writes.push_back({Call.Name, Stored, Flags});
  return Finish(EFI_SUCCESS);
}

// Unlike GetAttribute, the caller supplies no buffer and *Size is output only, so there is no size
// negotiation and the log shows 0 for the flags and the incoming size.
EFI_STATUS EFIAPI GetAttributeBuffer(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace,
                                     CONST CHAR16 *Name, UINT16 *Size, VOID **Buffer) {
  (void)This;
  AttributeCall Call = NewCall("GetAttributeBuffer", 0, 0);
  AttributeStore *Store = RunningStore(true, Name, Call);
  auto Finish = [&](EFI_STATUS Status) {
    // On a refusal before *Size is written, this logs whatever value the caller had left in it.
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
  // The caller's Buffer and Size are still untouched here, so a failed allocation leaves nothing
  // to free.
  if (Copy == nullptr) {
    return Finish(EFI_OUT_OF_RESOURCES);
  }
  if (!Value.Bytes.empty()) {
    std::memcpy(Copy, Value.Bytes.data(), Value.Bytes.size());
  }
  *Buffer = Copy;
  Call.Data = Value.Bytes;
  *Size = Value.ReportedLength.value_or(static_cast<uint16_t>(Value.Bytes.size()));
  // The configured status is applied only now, after the outputs are set, whereas GetAttribute
  // returns it in place of the data.
  return Finish(Value.Status.value_or(EFI_SUCCESS));
}

// Accepts a status name, a hex string or a plain number. "EFI_DEVICE_ERROR" is resolved by name
// and "0x8000000000000007" goes on to Number, but the string "7" is refused because it has no 0x
// prefix.
EFI_STATUS DecodeStatus(const Setting &Value) {
  EFI_STATUS Status;
  if (Value.IsString()) {
    if (Value.NamedStatus(&Status)) return Status;
    const std::string Name = Value.Text();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (Name.rfind("0x", 0) != 0 && Name.rfind("0X", 0) != 0) {
      Value.Fail("\"" + Name + "\" is not a status name such as \"EFI_DEVICE_ERROR\"");
    }
  }
  return Value.Number();
}

// A service's contents; null for the whole key: no service.
std::optional<AttributeValues> DecodeStore(const Setting &Values) {
  // Nothing at all means no service, while an empty object gives an installed service that holds
  // no attributes.
  if (Values.IsNull()) return std::nullopt;
  if (!Values.IsObject()) Values.Fail("expected an object of attribute name -> value");
  AttributeValues Store;
  for (const Setting &Entry : Values.Entries()) {
    // A null entry is left out of the store, so reading that name gives EFI_NOT_FOUND, not an
    // empty value.
    if (!Entry.IsNull()) Store[Entry.Key()] = DecodeAttributeValue(Entry);
  }
  return Store;
}

void DecodePrimary(const Setting &Value, BoardConfig &Config) { Config.PrimaryAttributes = DecodeStore(Value); }
void DecodeSecondary(const Setting &Value, BoardConfig &Config) { Config.SecondaryAttributes = DecodeStore(Value); }

// Publishes the functions only. They look up the store through the running board at each call, so
// its contents may change after this.
void InstallPrimary(Board &B) {
  auto *Protocol = B.FirmwareNew<ATTRIBUTE_SERVICE_PROTOCOL>();
  Protocol->GetAttribute = PublishService<GetAttribute>(B.Registry(), "AttributeService.GetAttribute");
  Protocol->SetAttribute = PublishService<SetAttribute>(B.Registry(), "AttributeService.SetAttribute");
  EFI_HANDLE Handle = nullptr;
  B.Handles().Install(&Handle, EFI_GUID(ATTRIBUTE_SERVICE_PROTOCOL_GUID), Protocol);
}

void AttachPrimary(Board &B) {
  // The model is created even when the primary service is absent, because AttachSecondary and
  // InstallPrimaryAttributeService use it without a null check. This module therefore has to
  // attach before the secondary one.
  auto *Model = B.AddDevice<AttributeServices>();
  B.Machine().Attributes = Model;
  if (const std::optional<AttributeValues> &Values = B.Config().PrimaryAttributes) {
    Model->Primary.emplace();
    // A copy: writes by the image change the board's store and leave its configuration as it was.
    Model->Primary->Values = *Values;
    InstallPrimary(B);
  }
}

void AttachSecondary(Board &B) {
  const std::optional<AttributeValues> &Values = B.Config().SecondaryAttributes;
  if (!Values.has_value()) return;
  AttributeServices *Model = B.Machine().Attributes;
  // The store is filled before the protocol is installed, so the service has its contents by the
  // time the image can find it.
  Model->Secondary.emplace();
  Model->Secondary->Values = *Values;
  auto *Protocol = B.FirmwareNew<SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL>();
  Protocol->GetAttributeBuffer =
      PublishService<GetAttributeBuffer>(B.Registry(), "SecondaryAttributeService.GetAttributeBuffer");
  EFI_HANDLE Handle = nullptr;
  B.Handles().Install(&Handle, kSecondaryServiceGuid, Protocol);
}

constexpr ScenarioKey kPrimaryKeys[] = {
    {"attributes", KeyType::Map, "", "installed, empty",
     "the primary attribute service: name -> string (stored with its NUL), `{\"hex\": \"...\"}` raw bytes, "
     "`{\"string\": \"...\", \"nul\": false}`, any of them with `\"status\"` (reads of it fail with that "
     "status); null for the whole key: the service is not installed"},
    {"attributes.*.hex", KeyType::Bytes, "at most 65535 bytes", "", "the attribute's raw bytes"},
    {"attributes.*.string", KeyType::Text, "UCS-2 characters", "", "the attribute as UCS-2 text"},
    {"attributes.*.nul", KeyType::Bool, "", "true", "with `string`: whether a NUL ends it"},
    {"attributes.*.status", KeyType::Status, "", "none", "reads of the attribute fail with this status"},
};
constexpr ScenarioKey kSecondaryKeys[] = {
    {"secondaryAttributes", KeyType::Map, "", "none",
     "absent or null: no secondary service (the driver's all-zero GUID finds nothing); an object: a secondary "
     "service with those contents, as `attributes`"},
    {"secondaryAttributes.*.hex", KeyType::Bytes, "at most 65535 bytes", "", "as `attributes`"},
    {"secondaryAttributes.*.string", KeyType::Text, "UCS-2 characters", "", "as `attributes`"},
    {"secondaryAttributes.*.nul", KeyType::Bool, "", "true", "as `attributes`"},
    {"secondaryAttributes.*.status", KeyType::Status, "", "none",
     "as `attributes`; the service still hands over a buffer with the bytes"},
};
constexpr std::string_view kPrimaryReportFields[] = {"attributes", "attributeWrites"};

}  // namespace

// WholeEntries matters for the decoder: merging {"hex": ...} over a base entry with "string" would
// give an object with both keys, which DecodeAttributeValue refuses.
const BoardModule kPrimaryAttributesModule = {.Key = "attributes",
                                              .Keys = kPrimaryKeys,
                                              .NullRemoves = true,
                                              .WholeEntries = true,
                                              .Decode = DecodePrimary,
                                              .Attach = AttachPrimary,
                                              .ReportFields = kPrimaryReportFields};
const BoardModule kSecondaryAttributesModule = {.Key = "secondaryAttributes",
                                                .Keys = kSecondaryKeys,
                                                .NullRemoves = true,
                                                .WholeEntries = true,
                                                .Decode = DecodeSecondary,
                                                .Attach = AttachSecondary};

// Values are put back from a full copy, but the logs only grow at the end, so the saved state
// needs just their lengths. With 2 writes saved and 5 now, the last 3 are dropped; a log no longer
// than its saved length is left alone.
void AttributeStore::Restore(const Saved &S) {
  Values = S.Values;
  if (S.Writes < Writes.size()) Writes.erase(Writes.begin() + static_cast<std::ptrdiff_t>(S.Writes), Writes.end());
  if (S.Calls < Calls.size()) Calls.erase(Calls.begin() + static_cast<std::ptrdiff_t>(S.Calls), Calls.end());
}

// Lists logged reads through this store in call order, failed ones included, and repeats a name
// for each read of it.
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
  AttributeServices *Model = B.Machine().Attributes;
  return Model != nullptr && Model->Primary.has_value() ? &*Model->Primary : nullptr;
}

// May be called repeatedly: an existing store is returned with its contents, and the protocol is
// installed only along with a new, empty one. The primary module must have attached already, since
// Model isn't checked.
AttributeStore &InstallPrimaryAttributeService(Board &B) {
  AttributeServices *Model = B.Machine().Attributes;
  if (!Model->Primary.has_value()) {
    Model->Primary.emplace();
    InstallPrimary(B);
  }
  return *Model->Primary;
}

AttributeStore *SecondaryAttributes(Board &B) {
  AttributeServices *Model = B.Machine().Attributes;
  return Model != nullptr && Model->Secondary.has_value() ? &*Model->Secondary : nullptr;
}

std::vector<uint8_t> AttributeString(const std::string &Text, bool WithNul) {
  // UTF-8 in, UCS-2 out: characters beyond the basic plane have no UCS-2 form.
  std::vector<uint8_t> Bytes;
  // The index moves on at the end of the body by the length of the sequence just read.
  for (size_t Index = 0; Index < Text.size();) {
    unsigned char Lead = static_cast<unsigned char>(Text[Index]);
    uint32_t Code = Lead;
    // The lead byte's top bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3.
    // Anything else gives 0 and is refused, including the leads of four-byte sequences, whose
    // characters don't fit in 16 bits.
    size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    // The second test stops a sequence cut off by the end of the text, which would otherwise be
    // read past its last byte.
    if (Length == 0 || Index + Length > Text.size()) {
      throw SettingsError("\"" + Text + "\" is not UTF-8 text with UCS-2 characters only");
    }
    if (Length > 1) {
      // Keeps the lead's payload bits, then adds six from each following byte. For E2 82 AC: 0x2,
      // then 0x82, then 0x20AC.
      Code = Lead & (Length == 2 ? 0x1F : 0x0F);
      for (size_t Next = 1; Next < Length; Next++) {
        Code = (Code << 6) | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
      }
    }
    // Low byte first, so 0x20AC is stored as AC 20. Three bytes carry at most 4 + 6 + 6 = 16 bits,
    // so two bytes always hold the code.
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

// A plain string is shorthand for an object with "string" and its NUL. An object needs "hex",
// "string" or "status"; with "status" alone the bytes stay empty.
AttributeValue DecodeAttributeValue(const Setting &Value) {
  AttributeValue Decoded;
  if (Value.IsString()) {
    try {
      Decoded.Bytes = AttributeString(Value.Text());
    } catch (const SettingsError &Error) {
      // AttributeString knows only the text, so its error is raised again through the setting to
      // carry the key's path.
      Value.Fail(Error.what());
    }
  } else if (Value.IsObject()) {
    Value.ExpectObject({"hex", "string", "nul", "status"});
    if (Value.Has("hex") && Value.Has("string")) {
      Value.Fail("give \"hex\" or \"string\", not both");
    }
    // Without "string" the flag would have no effect, so it is refused instead of being silently
    // ignored.
    if (Value.Has("nul") && !Value.Has("string")) {
      Value["nul"].Fail("applies to \"string\" only");
    }
    if (Value.Has("hex")) {
      Decoded.Bytes = Value["hex"].Bytes();
    }
    if (Value.Has("string")) {
      const Setting Text = Value["string"];
      if (!Text.IsString()) Text.Fail("expected a string");
      bool WithNul = Value.Has("nul") ? Value["nul"].Bool() : true;
      try {
        Decoded.Bytes = AttributeString(Text.Text(), WithNul);
      } catch (const SettingsError &Error) {
        Text.Fail(Error.what());
      }
    }
    if (Value.Has("status")) {
      Decoded.Status = DecodeStatus(Value["status"]);
    } else if (!Value.Has("hex") && !Value.Has("string")) {
      Value.Fail("expected \"hex\", \"string\" or \"status\"");
    }
  } else {
    Value.Fail("expected a string or an object with \"hex\", \"string\" or \"status\"");
  }
  // The services report sizes in 16 bits. Text of 32766 two-byte characters and its NUL takes
  // 65534 bytes and fits; one more character makes 65536 and is refused.
  if (Decoded.Bytes.size() > UINT16_MAX) {
    Value.Fail("longer than 65535 bytes");
  }
  return Decoded;
}

AttributeChanges DecodeAttributeChanges(const Setting &Changes) {
  if (!Changes.IsObject()) Changes.Fail("expected an object of attribute name -> value");
  AttributeChanges List;
  for (const Setting &Entry : Changes.Entries()) {
    // Null is kept as an empty optional, which ApplyAttributeChanges takes as a removal;
    // DecodeStore, by contrast, just skips null entries.
    List.emplace_back(Entry.Key(), Entry.IsNull() ? std::nullopt : std::optional(DecodeAttributeValue(Entry)));
  }
  return List;
}

// Edits the primary store directly, not through SetAttribute, so the changes appear in neither
// Calls nor Writes. A value replaces the whole entry, status included, and removing a name that
// isn't there does nothing.
void ApplyAttributeChanges(Board &B, const AttributeChanges &Changes) {
  AttributeStore *Store = PrimaryAttributes(B);
  if (Store == nullptr) {
    throw SettingsError("attributes: the board has no attribute service to change");
  }
  for (const auto &[Name, Value] : Changes) {
    if (Value.has_value()) {
      Store->Values[Name] = *Value;
    } else {
      Store->Values.erase(Name);
    }
  }
}

}  // namespace reservemem
