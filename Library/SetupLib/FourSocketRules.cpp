// Four-socket overrides: with the third and fourth sockets populated, the MMIOH size
// follows CpuPaLimit, and x2APIC and virtualization are forced on, in the namespaces and in
// the BIOS attributes. Both handlers query the expander on every read, whatever is read.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/CpuPresenceLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupNamespaces.h"
#include "RuleHandlers.h"

#define MP_LINK_MMIOH_SIZE_OFFSET 51
#define MP_LINK_MMIOH_SIZE_FOUR_SOCKET 4
#define PROCESSOR_CORE_X2APIC_OFFSET 14
#define PROCESSOR_CORE_VT_OFFSET 2
// 0 while x2APIC is on.
#define IIO_X2APIC_OPT_OUT_OFFSET 25

namespace {

// SocketIioConfig bytes that follow ProcVirtualization, in the order they are written.
constexpr UINT16 mIioVirtualizationBytes[] = {0, 3, 7, 4};

static_assert(MP_LINK_MMIOH_SIZE_OFFSET + sizeof(UINT16) <= SetupNamespaceSize(&gEfiSocketMpLinkVariableGuid),
              "MMIOH size inside SocketMpLinkConfig");
static_assert(PROCESSOR_CORE_X2APIC_OFFSET < SetupNamespaceSize(&gEfiSocketProcessorCoreVarGuid),
              "x2APIC byte inside SocketProcessorCoreConfig");

}  // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyMmiohSizeSettings(EFI_GUID *Guid, UINT8 *Data) {
  // Asked on every read, whatever the namespace.
  BOOLEAN FourSockets = Is3rd4thCPU();
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketMpLinkVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a - Override gEfiSocketMpLinkVariableGuid.\n", __func__));

  ScopedPool<CHAR16> PaLimit;
  EFI_STATUS Status = GetAttributeString(u"CpuPaLimit", PaLimit.Out());
  if (!EFI_ERROR(Status)) {
    // The blank before the line feed is the console's own, kept as it is.
    DEBUG((DEBUG_INFO, "%a - CurrentPaLimit = %s \n", __func__, PaLimit.Get()));
    if (FourSockets && StrCmp(PaLimit.Get(), u"Enabled") == 0) {
      UINT16 MmiohSize = MP_LINK_MMIOH_SIZE_FOUR_SOCKET;
      CopyMem(Data + MP_LINK_MMIOH_SIZE_OFFSET, &MmiohSize, sizeof(MmiohSize));
    }
  } else {
    DEBUG((DEBUG_ERROR, "Could not read attribute %s. Status: %r\n", u"CpuPaLimit", Status));
  }
  return Status;
}

EFI_STATUS EFIAPI ApplyX2ApicAndVtSettings(EFI_GUID *Guid, UINT8 *Data) {
  // Asked on every read, whatever the namespace.
  BOOLEAN FourSockets = Is3rd4thCPU();
  if (Guid == nullptr || Data == nullptr) {
    return EFI_SUCCESS;
  }

  if (CompareGuid(Guid, &gEfiSocketProcessorCoreVarGuid)) {
    DEBUG((DEBUG_INFO, "%a - Override gEfiSocketProcessorCoreVarGuid\n", __func__));
    if (FourSockets) {
      DEBUG((DEBUG_INFO, "%a - Is3rd4thCPU = TRUE\n", __func__));
      // The attributes are made to agree, so later reads map "Enabled" themselves.
      SetAttributeString(u"ProcX2Apic", u"Enabled");
      SetAttributeString(u"ProcVirtualization", u"Enabled");
      Data[PROCESSOR_CORE_X2APIC_OFFSET] = 1;
      Data[PROCESSOR_CORE_VT_OFFSET] = 1;
      DEBUG((DEBUG_INFO, "%a - X2APIC and VT Set to Enable in NvramAttribute\n", __func__));
    }
  }

  if (CompareGuid(Guid, &gEfiSocketIioVariableGuid)) {
    DEBUG((DEBUG_INFO, "%a - Override gEfiSocketIioVariableGuid\n", __func__));
    if (FourSockets) {
      DEBUG((DEBUG_INFO, "%a - Is3rd4thCPU = TRUE\n", __func__));
      Data[IIO_X2APIC_OPT_OUT_OFFSET] = 0;
      for (UINT16 Offset : mIioVirtualizationBytes) {
        Data[Offset] = 1;
      }
      DEBUG((DEBUG_INFO, "%a - X2APIC and VT Set to Enable in NvramAttribute\n", __func__));
    }
  }
  return EFI_SUCCESS;
}

}  // extern "C"
