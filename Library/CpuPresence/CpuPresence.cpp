// Which CPU sockets are populated, as the HSIO expander's presence byte tells. Nothing is
// cached: every query is a full expander transaction.
#include "HsioExpanderRegisters.h"
#include "Library/CpuPresenceLib.h"
#include "Library/DebugLib.h"

extern "C" {

UINT8 EFIAPI GetCpuPresence(VOID) {
  UINT8 Presence = CPU_PRESENCE_MASK;
  EFI_STATUS Status = HsioxReadPort(HSIOX_CPU_PRESENCE_PORT, &Presence);
  if (EFI_ERROR(Status)) {
    // An unreadable expander reports every socket empty.
    Presence = CPU_PRESENCE_MASK;
    DEBUG((DEBUG_ERROR, "%a(): Error, return NO CPU.\n", "GetCpuPresence"));
  } else {
    Presence &= CPU_PRESENCE_MASK;
  }
  return Presence;
}

BOOLEAN EFIAPI Is3rd4thCPU(VOID) { return (GetCpuPresence() & CPU_PRESENCE_3RD_4TH) == 0 ? TRUE : FALSE; }

}  // extern "C"
