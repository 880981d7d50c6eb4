/*
 * Gives the two protocol GUIDs their single storage, with unmangled C names.
 */
#include "Protocol/PlatformId.h"
#include "Protocol/StaticOverride.h"

extern "C" {

EFI_GUID gPlatformIdProtocolGuid = PLATFORM_ID_PROTOCOL_GUID;
EFI_GUID gStaticOverrideProtocolGuid = STATIC_OVERRIDE_PROTOCOL_GUID;

}  // extern "C"
