// The eleven setup namespaces as the earlier boot phase hands them over. A test checks
// that this agrees with the image's own table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board/Module.h"
#include "Uefi.h"

namespace reservemem {

struct NamespaceInfo {
  const char *Name;
  EFI_GUID Guid;
  uint64_t Size;
};

const std::vector<NamespaceInfo> &SetupNamespaces();
// By variable name ("Setup") or GUID in registry form; NULL when unknown.
const NamespaceInfo *FindNamespace(const std::string &NameOrGuid);
const NamespaceInfo *FindNamespace(const EFI_GUID &Guid);
// A namespace named by its variable name or GUID; refuses any other, naming the closest.
const NamespaceInfo &DecodeNamespace(const Setting &Value);

// The namespaces module: each namespace's GUID HOB, for the firmware's HOB list.
extern const BoardModule kNamespacesModule;

}  // namespace reservemem
