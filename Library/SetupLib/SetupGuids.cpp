/*
 * Defines the GUID objects that name the configuration namespaces. The overlay passes and rule
 * handlers compare a caller's GUID with these by content, through CompareGuid, so a handler
 * changes bytes just when its own namespace is being read.
 */
#include "Guid/SetupVariable.h"

extern "C" {

EFI_GUID gEfiSocketIioVariableGuid = SOCKET_IIO_CONFIG_GUID;
EFI_GUID gEfiSocketCommonRcVariableGuid = SOCKET_COMMONRC_CONFIG_GUID;
EFI_GUID gEfiSocketMpLinkVariableGuid = SOCKET_MP_LINK_CONFIG_GUID;
EFI_GUID gEfiSocketMemoryVariableGuid = SOCKET_MEMORY_CONFIG_GUID;
EFI_GUID gEfiSocketPowermanagementVarGuid = SOCKET_POWERMANAGEMENT_CONFIG_GUID;
EFI_GUID gEfiSocketProcessorCoreVarGuid = SOCKET_PROCESSORCORE_CONFIG_GUID;
EFI_GUID gEfiSocketSecurityVariableGuid = SOCKET_SECURITY_CONFIG_GUID;
EFI_GUID gSetupVariableGuid = SETUP_VARIABLE_GUID;
EFI_GUID gPchSetupVariableGuid = PCH_SETUP_GUID;
EFI_GUID gMemBootHealthGuid = MEM_BOOT_HEALTH_CONFIG_GUID;
EFI_GUID gEfiMeRcVariableGuid = ME_RC_CONFIGURATION_GUID;

}  // extern "C"
