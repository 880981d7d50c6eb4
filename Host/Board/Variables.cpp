#include "Board/Variables.h"

#include "Board/BoardConfig.h"

#include <cstring>

#include "Board/Services.h"

namespace reservemem {

// The pointer refers into mVariables, so it is good only until the store next changes.
const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const Variable &V : mVariables) {
    if (V.Name == Name && GuidEqual(V.Guid, Guid)) {
      return &V;
    }
  }
  return nullptr;
}

EFI_STATUS VariableStore::Get(const std::u16string &Name, const EFI_GUID &Guid, uint32_t *Attributes,
                              uint64_t *DataSize, void *Data) const {
  if (Name.empty() || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Variable *V = Find(Name, Guid);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Tested before Data, so a caller can pass size 0 and a null buffer to learn the size needed.
  // Attributes are not written in that case.
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty variable can be read with a null buffer, as there is nothing to copy.
  if (Data == nullptr && !V->Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!V->Data.empty()) {
    std::memcpy(Data, V->Data.data(), V->Data.size());
  }
  *DataSize = V->Data.size();
  if (Attributes != nullptr) {
    *Attributes = V->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes, uint64_t DataSize,
                              const void *Data) {
  if (Name.empty() || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Known = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Attributes & ~Known) != 0 ||
      ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto It = mVariables.begin(); It != mVariables.end(); ++It) {
    if (It->Name != Name || !GuidEqual(It->Guid, Guid)) {
      continue;
    }
    // Size 0 or no access attributes deletes the variable.
    if (DataSize == 0 || (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      mVariables.erase(It);
      mWrites++;
      return EFI_SUCCESS;
    }
    if (It->Attributes != Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    It->Data.assign(static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + DataSize);
    mWrites++;
    return EFI_SUCCESS;
  }
  if (DataSize == 0 || (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_NOT_FOUND;
  }
  Variable V;
  V.Name = Name;
  V.Guid = Guid;
  V.Attributes = Attributes;
  V.Data.assign(static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + DataSize);
  mVariables.push_back(std::move(V));
  mWrites++;
  return EFI_SUCCESS;
}

void VariableStore::Reboot() {
  std::erase_if(mVariables, [](const Variable &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
}

std::vector<Variable> VariableStore::All() const { return mVariables; }

uint64_t VariableStore::SetCalls(const std::u16string &Name) const {
  // Uses find because operator[] would insert a zero entry and is unavailable in a const method.
  auto It = mSetCalls.find(Name);
  return It == mSetCalls.end() ? 0 : It->second;
}

namespace {

std::u16string Utf16(const Setting &Value) {
  std::u16string Result;
  for (unsigned char C : Value.Text()) {
    if (C >= 0x80) Value.Fail("only ASCII names are supported");
    Result += static_cast<char16_t>(C);
  }
  return Result;
}

Variable DecodeVariable(const Setting &V) {
  V.ExpectObject({"name", "guid", "attributes", "data"});
  V.Require({"name", "guid", "data"});
  if (!V["name"].IsString() || V["name"].Text().empty()) V["name"].Fail("expected a non-empty string");
  Variable Var;
  Var.Name = Utf16(V["name"]);
  Var.Guid = V["guid"].Guid();
  Var.Attributes = V.Has("attributes") ? static_cast<uint32_t>(V["attributes"].Number(7))
                                       : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  Var.Data = V["data"].Bytes();
  return Var;
}

void DecodeVariables(const Setting &Value, BoardConfig &Config) {
  if (!Value.IsArray()) Value.Fail("expected a list of {name, guid, attributes, data}");
  Config.Variables.clear();
  for (const Setting &Item : Value.Items()) Config.Variables.push_back(DecodeVariable(Item));
}

constexpr ScenarioKey kVariablesKeys[] = {
    {"variables", KeyType::List, "", "none", "variables present before the first boot"},
    {"variables[].name", KeyType::Text, "ASCII, not empty", "", "the variable's name"},
    {"variables[].guid", KeyType::Guid, "", "", "its vendor GUID"},
    {"variables[].attributes", KeyType::Number, "at most 7", "3",
     "its attributes: non-volatile (1), boot-service access (2), runtime access (4)"},
    {"variables[].data", KeyType::Bytes, "", "", "its contents"},
};

}  // namespace

const BoardModule kVariablesModule = {.Key = "variables", .Keys = kVariablesKeys, .Decode = DecodeVariables};

}  // namespace reservemem
