// Firmware-side databases behind the services: the registry of published host functions,
// the protocol and handle database, and the PCD database.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Text/FirmwareText.h"
#include "Uefi.h"

namespace reservemem {

bool GuidLess(const EFI_GUID &Left, const EFI_GUID &Right);
bool GuidEqual(const EFI_GUID &Left, const EFI_GUID &Right);
struct GuidCompare {
  bool operator()(const EFI_GUID &Left, const EFI_GUID &Right) const { return GuidLess(Left, Right); }
};
// Accepts the registry form in either case; false for anything else.
bool ParseGuid(const std::string &Text, EFI_GUID *Guid);

// Every EFIAPI host function the board hands to an image passes through here: a table
// entry is the pointer Publish returns. An emulated image gets a thunk address instead.
class ServiceRegistry {
 public:
  struct Entry {
    const char *Name;  // a string literal: services are published once per board, by the hundred
    void *Host;
    void *Published;  // what the image was given: Host itself, or a thunk address
  };
  // Given the entry's index in publication order; returns the address the image gets.
  using Publisher = std::function<void *(size_t Index, const Entry &Published)>;

  // A board publishes a few hundred services; room for them up front saves regrowing.
  ServiceRegistry() { mEntries.reserve(512); }

  template <typename Fn>
  Fn Publish(const char *Name, Fn Host) {
    return reinterpret_cast<Fn>(PublishAddress(Name, reinterpret_cast<void *>(Host)));
  }
  void *PublishAddress(const char *Name, void *Host);
  // An image backend that cannot call host functions directly installs its own publisher,
  // before anything is published.
  void SetPublisher(Publisher P) { mPublisher = std::move(P); }
  const std::vector<Entry> &Entries() const { return mEntries; }
  const Entry *Find(std::string_view Name) const;

 private:
  std::vector<Entry> mEntries;
  Publisher mPublisher;
};

class HandleDatabase {
 public:
  using Allocator = std::function<void *(size_t)>;
  void SetAllocator(Allocator A) { mAllocate = std::move(A); }

  EFI_HANDLE NewHandle();
  bool IsHandle(EFI_HANDLE Handle) const;
  // A handle's number, from 1 in the order handles were made (a trace names handles by
  // it); 0 for what is not a handle.
  size_t Number(EFI_HANDLE Handle) const;
  // Creates a handle when *Handle is NULL. EFI_INVALID_PARAMETER when the protocol is
  // already on the handle or the handle is unknown.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, void *Interface);
  // EFI_NOT_FOUND unless that interface of that protocol is on the handle.
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);
  // EFI_UNSUPPORTED when the handle lacks the protocol.
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void **Interface) const;
  // The first interface installed for the protocol, or EFI_NOT_FOUND.
  EFI_STATUS Locate(const EFI_GUID &Protocol, void **Interface) const;
  // Handles carrying the protocol, in the order the protocol was installed on them.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  bool Has(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;

 private:
  struct Installed {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    void *Interface;
    uint64_t Order;
  };
  Allocator mAllocate;
  std::vector<EFI_HANDLE> mHandles;
  std::vector<Installed> mInstalled;
  uint64_t mOrder = 0;
};

struct PcdKey {
  EFI_GUID TokenSpace;
  uint64_t Token;
  bool operator<(const PcdKey &Other) const {
    if (GuidLess(TokenSpace, Other.TokenSpace)) return true;
    if (GuidLess(Other.TokenSpace, TokenSpace)) return false;
    return Token < Other.Token;
  }
};

class PcdDatabase {
 public:
  struct Write {
    PcdKey Key;
    uint64_t Value;
  };
  // Tokens never set read 0.
  uint64_t Get(const PcdKey &Key) const;
  void Set(const PcdKey &Key, uint64_t Value, bool ByImage);
  const std::map<PcdKey, uint64_t> &Values() const { return mValues; }
  const std::vector<Write> &Writes() const { return mWrites; }
  // What a replay that must leave no trace puts back: the values, and the writes cut back
  // to the first Count (a replay only adds to them).
  void PutBack(const std::map<PcdKey, uint64_t> &Values, size_t Count) {
    mValues = Values;
    if (Count < mWrites.size()) mWrites.erase(mWrites.begin() + static_cast<std::ptrdiff_t>(Count), mWrites.end());
  }

 private:
  std::map<PcdKey, uint64_t> mValues;
  std::vector<Write> mWrites;
};

}  // namespace reservemem
