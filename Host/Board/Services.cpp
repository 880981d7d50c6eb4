/*
 * Parses and compares GUIDs, records published host functions, and keeps the handles, installed
 * protocols and PCD values that the firmware services work on. Handles and installations sit in
 * vectors that are searched from the front, so their order is part of the result: it decides
 * handle numbers and which interface Locate returns. Install ties the two together, making a
 * handle through NewHandle when given none. The allocator has to be set before that happens.
 */
#include "Board/Services.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace reservemem {

// The order is that of the stored bytes, not of the fields' numeric values: on a little-endian
// machine Data1 0x100 sorts before 0x1. It agrees with GuidEqual, so a map's keys match exactly
// when the GUIDs are equal.
bool GuidLess(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) < 0; }

bool GuidEqual(const EFI_GUID &Left, const EFI_GUID &Right) {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

// Guid is written only after the whole text has passed, so a refused text leaves it untouched.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  if (Text.size() != 36) {
    return false;
  }
  std::string Hex;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    bool Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    if (Dash != (Text[Index] == '-')) {
      return false;
    }
    if (!Dash) {
      if (!std::isxdigit(static_cast<unsigned char>(Text[Index]))) {
        return false;
      }
      Hex += Text[Index];
    }
  }
  // Hex holds exactly 32 hex digits here, so stoull cannot throw. Offsets skip the dashes: in
  // B87AA73F-DCB3-4533-8398-6C1284272840, Data4[0] comes from offset 16 and is 0x83.
  auto Field = [&](size_t Offset, size_t Digits) { return std::stoull(Hex.substr(Offset, Digits), nullptr, 16); };
  Guid->Data1 = static_cast<uint32_t>(Field(0, 8));
  Guid->Data2 = static_cast<uint16_t>(Field(8, 4));
  Guid->Data3 = static_cast<uint16_t>(Field(12, 4));
  for (size_t Index = 0; Index < 8; Index++) {
    Guid->Data4[Index] = static_cast<uint8_t>(Field(16 + 2 * Index, 2));
  }
  return true;
}

// The entry starts with Host as its published address, which stands when no publisher is set. Name
// is kept as a pointer and must outlive the registry.
void *ServiceRegistry::PublishAddress(const char *Name, void *Host) {
  mEntries.push_back({Name, Host, Host});
  if (mPublisher) {
    mEntries.back().Published = mPublisher(mEntries.size() - 1, mEntries.back());
  }
  return mEntries.back().Published;
}

// The pointer leads into mEntries, so a later publication that regrows the vector invalidates it.
const ServiceRegistry::Entry *ServiceRegistry::Find(std::string_view Name) const {
  for (const Entry &E : mEntries) {
    if (E.Name == Name) {
      return &E;
    }
  }
  return nullptr;
}

EFI_HANDLE HandleDatabase::NewHandle() {
  // A handle is the address of a small firmware object, so handles look like real ones.
  EFI_HANDLE Handle = mAllocate(16);
  mHandles.push_back(Handle);
  return Handle;
}

size_t HandleDatabase::Number(EFI_HANDLE Handle) const {
  auto It = std::find(mHandles.begin(), mHandles.end(), Handle);
  return It == mHandles.end() || Handle == nullptr ? 0 : static_cast<size_t>(It - mHandles.begin()) + 1;
}

bool HandleDatabase::IsHandle(EFI_HANDLE Handle) const {
  for (EFI_HANDLE H : mHandles) {
    if (H == Handle) {
      return true;
    }
  }
  return false;
}

bool HandleDatabase::Has(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  for (const Installed &I : mInstalled) {
    if (I.Handle == Handle && GuidEqual(I.Protocol, Protocol)) {
      return true;
    }
  }
  return false;
}

// All checks come before any change, so a refused call leaves both *Handle and the database as
// they were.
EFI_STATUS HandleDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr && !IsHandle(*Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr && Has(*Handle, Protocol)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle == nullptr) {
    *Handle = NewHandle();
  }
  mInstalled.push_back({*Handle, Protocol, Interface, mOrder++});
  return EFI_SUCCESS;
}

// The handle stays in mHandles even after its last protocol goes, so the numbers of other handles
// do not shift.
EFI_STATUS HandleDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface) {
  for (auto It = mInstalled.begin(); It != mInstalled.end(); ++It) {
    if (It->Handle == Handle && GuidEqual(It->Protocol, Protocol) && It->Interface == Interface) {
      mInstalled.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// *Interface is left alone on EFI_INVALID_PARAMETER but cleared on EFI_UNSUPPORTED.
EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void **Interface) const {
  if (Interface == nullptr || !IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  for (const Installed &I : mInstalled) {
    if (I.Handle == Handle && GuidEqual(I.Protocol, Protocol)) {
      *Interface = I.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS HandleDatabase::Locate(const EFI_GUID &Protocol, void **Interface) const {
  if (Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const Installed &I : mInstalled) {
    if (GuidEqual(I.Protocol, Protocol)) {
      *Interface = I.Interface;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Result;
  for (const Installed &I : mInstalled) {
    if (GuidEqual(I.Protocol, Protocol)) {
      Result.push_back(I.Handle);
    }
  }
  return Result;
}

// Uses find, not operator[], so that reading an unset token does not add it to Values.
uint64_t PcdDatabase::Get(const PcdKey &Key) const {
  auto It = mValues.find(Key);
  return It == mValues.end() ? 0 : It->second;
}

// Each write by the image is logged, even one that repeats the value; other writes change only the
// value.
void PcdDatabase::Set(const PcdKey &Key, uint64_t Value, bool ByImage) {
  mValues[Key] = Value;
  if (ByImage) {
    mWrites.push_back({Key, Value});
  }
}

}  // namespace reservemem
