// WHEA error injection, allowed only while SGX is off and NVDIMM error injection is
// requested; and the CXL decision spread over three namespaces, one byte per IIO stack.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupNamespaces.h"
#include "Library/SiliconKitLib.h"
#include "RuleHandlers.h"

#define SETUP_WHEA_ERR_INJ_SUPPORT_OFFSET 168
#define NVDIMM_ERR_INJ_REQUEST_MASK 0x3

#define IIO_CXL_SUPPORT_OFFSET 17748
#define IIO_STACK_CXL_OFFSET 656
#define IIO_SOCKETS 4
#define IIO_STACKS_PER_SOCKET 7
#define IIO_STACK_CXL_BYTES (IIO_SOCKETS * IIO_STACKS_PER_SOCKET)
#define IIO_STACK_CXL_ON 2
#define IIO_STACK_CXL_OFF 1
#define MEMORY_CXL_OFFSET 670
#define MP_LINK_CXL_OFFSET 230
#define MP_LINK_CXL_ON 0
#define MP_LINK_CXL_OFF 3

static_assert(IIO_CXL_SUPPORT_OFFSET < SetupNamespaceSize(&gEfiSocketIioVariableGuid) &&
                  IIO_STACK_CXL_OFFSET + IIO_STACK_CXL_BYTES <= SetupNamespaceSize(&gEfiSocketIioVariableGuid),
              "CXL bytes inside SocketIioConfig");

extern "C" {

EFI_STATUS EFIAPI ApplyWheaErrInjSupportEn(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  // Rewritten on every read, so an earlier 1 does not survive a read that fails the test.
  Data[SETUP_WHEA_ERR_INJ_SUPPORT_OFFSET] = 0;

  ScopedPool<CHAR16> Sgx;
  if (EFI_ERROR(GetAttributeString(u"IntelSgx", Sgx.Out())) || !Sgx) {
    // These texts name the attributes by their macros: the console's own words, kept as they are.
    DEBUG((DEBUG_ERROR, "\n %a: SGX_ATTR_NAME attribute not found.\n", __func__));
    return EFI_SUCCESS;
  }
  if (StrCmp(Sgx.Get(), u"Off") != 0) {
    return EFI_SUCCESS;
  }

  UINT8 Request = 0;
  UINT16 Size = sizeof(Request);
  if (EFI_ERROR(GetAttributeData(u"NvdimmErrInj", &Request, &Size))) {
    DEBUG((DEBUG_ERROR, "\n %a: NVDIMM_ERR_INJ attribute not found.\n", __func__));
    return EFI_SUCCESS;
  }
  Data[SETUP_WHEA_ERR_INJ_SUPPORT_OFFSET] = (Request & NVDIMM_ERR_INJ_REQUEST_MASK) != 0 ? 1 : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyCxlSupportEn(EFI_GUID *Guid, UINT8 *Data) {
  // Both are asked on every read, before the namespace is looked at.
  UINT8 Bound = (UINT8)(GetIioStackCount() * IIO_SOCKETS);
  BOOLEAN Enabled = AttributeIsSecondary(u"VornCxlSupport", u"Enabled", nullptr);
  if (!Enabled) {
    // The attribute named by its macro: the console's own words, kept as they are.
    DEBUG((DEBUG_ERROR, "\n %a: INTERNAL_CXL_SUPPORT_ATTR_NAME Attribute default not enabled.\n", __func__));
  }
  if (Guid == nullptr || Data == nullptr) {
    return EFI_SUCCESS;
  }

  if (CompareGuid(Guid, &gEfiSocketIioVariableGuid)) {
    Data[IIO_CXL_SUPPORT_OFFSET] = Enabled ? 1 : 0;
    // Only 4 sockets x 7 stacks have a byte; a larger stack count is cut off there.
    for (UINTN Index = 0; Index < Bound && Index < IIO_STACK_CXL_BYTES; Index++) {
      Data[IIO_STACK_CXL_OFFSET + Index] = Enabled ? IIO_STACK_CXL_ON : IIO_STACK_CXL_OFF;
    }
  } else if (CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    Data[MEMORY_CXL_OFFSET] = Enabled ? 1 : 0;
  } else if (CompareGuid(Guid, &gEfiSocketMpLinkVariableGuid)) {
    Data[MP_LINK_CXL_OFFSET] = Enabled ? MP_LINK_CXL_ON : MP_LINK_CXL_OFF;
  }
  return EFI_SUCCESS;
}

}  // extern "C"
