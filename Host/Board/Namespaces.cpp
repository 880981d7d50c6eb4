/*
 * Holds the fixed table of setup namespaces, built on the first call, and searches it from front
 * to back by GUID or by name. The pointers returned lead into that static table, so they stay
 * valid until the program ends and are not the caller's to free.
 */
#include "Board/Namespaces.h"

#include "Board/Services.h"
#include "Guid/SetupVariable.h"

namespace reservemem {

const std::vector<NamespaceInfo> &SetupNamespaces() {
  static const std::vector<NamespaceInfo> Namespaces = {
      {"SocketIioConfig", SOCKET_IIO_CONFIG_GUID, 22247},
      {"SocketCommonRcConfig", SOCKET_COMMONRC_CONFIG_GUID, 184},
      {"SocketMpLinkConfig", SOCKET_MP_LINK_CONFIG_GUID, 371},
      {"SocketMemoryConfig", SOCKET_MEMORY_CONFIG_GUID, 1408},
      {"SocketPowerManagementConfig", SOCKET_POWERMANAGEMENT_CONFIG_GUID, 524},
      {"SocketProcessorCoreConfig", SOCKET_PROCESSORCORE_CONFIG_GUID, 358},
      {"SocketSecurityConfig", SOCKET_SECURITY_CONFIG_GUID, 224},
      {"Setup", SETUP_VARIABLE_GUID, 1826},
      {"PchSetup", PCH_SETUP_GUID, 3082},
      {"MemBootHealthConfig", MEM_BOOT_HEALTH_CONFIG_GUID, 20},
      {"MeRcConfiguration", ME_RC_CONFIGURATION_GUID, 267},
  };
  return Namespaces;
}

const NamespaceInfo *FindNamespace(const EFI_GUID &Guid) {
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    if (GuidEqual(Info.Guid, Guid)) {
      return &Info;
    }
  }
  return nullptr;
}

const NamespaceInfo *FindNamespace(const std::string &NameOrGuid) {
  EFI_GUID Guid;
  // Text that parses as a GUID is settled by GUID alone. Names must match exactly, so "setup" does
  // not find "Setup".
  if (ParseGuid(NameOrGuid, &Guid)) {
    return FindNamespace(Guid);
  }
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    if (NameOrGuid == Info.Name) {
      return &Info;
    }
  }
  return nullptr;
}

}  // namespace reservemem
