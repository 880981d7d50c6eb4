// The eleven setup namespaces in cache order, as one list that both the store's table and
// compile-time checks of the overlay's tables are built from.
#pragma once

#include "Guid/SetupVariable.h"
#include "Library/SetupLib.h"

// SETUP_NAMESPACE_LIST(Namespace) expands Namespace(GuidVariable, Name, Size) per entry.
// clang-format off
#define SETUP_NAMESPACE_LIST(Namespace)                                  \
  Namespace(gEfiSocketIioVariableGuid, u"SocketIioConfig", 22247)        \
  Namespace(gEfiSocketCommonRcVariableGuid, u"SocketCommonRcConfig", 184) \
  Namespace(gEfiSocketMpLinkVariableGuid, u"SocketMpLinkConfig", 371)    \
  Namespace(gEfiSocketMemoryVariableGuid, u"SocketMemoryConfig", 1408)   \
  Namespace(gEfiSocketPowermanagementVarGuid, u"SocketPowerManagementConfig", 524) \
  Namespace(gEfiSocketProcessorCoreVarGuid, u"SocketProcessorCoreConfig", 358) \
  Namespace(gEfiSocketSecurityVariableGuid, u"SocketSecurityConfig", 224) \
  Namespace(gSetupVariableGuid, u"Setup", 1826)                          \
  Namespace(gPchSetupVariableGuid, u"PchSetup", 3082)                    \
  Namespace(gMemBootHealthGuid, u"MemBootHealthConfig", 20)              \
  Namespace(gEfiMeRcVariableGuid, u"MeRcConfiguration", 267)
// clang-format on

#define SETUP_NAMESPACE_ENTRY(GuidVariable, Name, Size) {&GuidVariable, Name, Size},

// The same records as SetupVariableTable, without its end record, for constant evaluation.
constexpr SETUP_VARIABLE_ENTRY SetupNamespaceLayout[SETUP_NAMESPACE_COUNT] = {
    SETUP_NAMESPACE_LIST(SETUP_NAMESPACE_ENTRY)};

// The namespace's size, or 0 for a GUID that is not a namespace. Compares GUID variables
// by address, so it serves compile-time checks of tables that name them.
constexpr UINTN SetupNamespaceSize(CONST EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < SETUP_NAMESPACE_COUNT; Index++) {
    if (SetupNamespaceLayout[Index].Guid == Guid) {
      return SetupNamespaceLayout[Index].Size;
    }
  }
  return 0;
}
