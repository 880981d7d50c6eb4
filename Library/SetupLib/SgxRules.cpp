// SGX numeric settings: the launch-enclave key hash and the SGX epoch, copied from their
// BIOS attributes into SocketSecurityConfig, or zeroed on an SGX factory reset.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupNamespaces.h"
#include "RuleHandlers.h"

#define SGX_NUMERIC_OPTION_SIZE 8
// The attribute map's SgxLeWr byte, between the epoch and the key hash.
#define SOCKET_SECURITY_SGX_LE_WR_OFFSET 66

namespace {

// Entry i pairs an attribute with the offset of its 8-byte option field.
constexpr CONST CHAR16 *AttributeNames[] = {
    u"SgxLePubKeyHash0", u"SgxLePubKeyHash1", u"SgxLePubKeyHash2", u"SgxLePubKeyHash3", u"SgxEpoch0", u"SgxEpoch1",
};
constexpr UINTN IntelOptionNumbers[] = {67, 75, 83, 91, 50, 58};
// The owner epoch is key material: its value never reaches a log sink. The key hash is
// public.
constexpr BOOLEAN IsKeyMaterial[] = {FALSE, FALSE, FALSE, FALSE, TRUE, TRUE};

static_assert(ARRAY_SIZE(AttributeNames) == ARRAY_SIZE(IntelOptionNumbers) &&
                  ARRAY_SIZE(AttributeNames) == ARRAY_SIZE(IsKeyMaterial),
              "one option field and one secrecy flag per attribute");

constexpr bool OptionFieldsAreSound() {
  for (UINTN Index = 0; Index < ARRAY_SIZE(IntelOptionNumbers); Index++) {
    UINTN Start = IntelOptionNumbers[Index];
    if (Start + SGX_NUMERIC_OPTION_SIZE > SetupNamespaceSize(&gEfiSocketSecurityVariableGuid)) {
      return false;
    }
    // The SgxLeWr byte belongs to neither field.
    if (Start <= SOCKET_SECURITY_SGX_LE_WR_OFFSET &&
        SOCKET_SECURITY_SGX_LE_WR_OFFSET < Start + SGX_NUMERIC_OPTION_SIZE) {
      return false;
    }
    for (UINTN Other = Index + 1; Other < ARRAY_SIZE(IntelOptionNumbers); Other++) {
      UINTN OtherStart = IntelOptionNumbers[Other];
      if (Start < OtherStart + SGX_NUMERIC_OPTION_SIZE && OtherStart < Start + SGX_NUMERIC_OPTION_SIZE) {
        return false;
      }
    }
  }
  return true;
}
static_assert(OptionFieldsAreSound(),
              "the SGX option fields lie inside the namespace, apart, and off the SgxLeWr byte");

}  // namespace

extern "C" {

EFI_STATUS EFIAPI ApplySgxNumericSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketSecurityVariableGuid)) {
    return EFI_SUCCESS;
  }

  BOOLEAN FactoryReset = FALSE;
  ScopedPool<CHAR16> FactoryResetValue;
  EFI_STATUS Status = GetAttributeString(u"SgxFactoryReset", FactoryResetValue.Out());
  if (!EFI_ERROR(Status)) {
    // Three characters, the NUL among them: only "On" itself counts.
    if (FactoryResetValue && StrnCmp(FactoryResetValue.Get(), u"On", 3) == 0) {
      FactoryReset = TRUE;
      DEBUG((DEBUG_ERROR, "%s is on.\n", u"SgxFactoryReset"));
    }
  } else {
    // The two full stops are the console's own, kept as they are.
    DEBUG((DEBUG_ERROR, "%a: (%r) at getting [%s] attribute..\n", __func__, Status, u"SgxFactoryReset"));
  }

  for (UINTN Index = 0; Index < ARRAY_SIZE(AttributeNames); Index++) {
    UINT16 Size = SGX_NUMERIC_OPTION_SIZE;
    ScopedPool<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(SGX_NUMERIC_OPTION_SIZE)));
    if (!Buffer) {
      return EFI_SUCCESS;
    }

    if (FactoryReset) {
      ZeroMem(Buffer.Get(), SGX_NUMERIC_OPTION_SIZE);
      DEBUG((DEBUG_INFO, "%a: Factory Reset.. Overlay default(0) to numeric option: [%s]\n", __func__,
             AttributeNames[Index]));
      Status = EFI_SUCCESS;
    } else {
      Status = GetAttributeData(AttributeNames[Index], Buffer.Get(), &Size);
    }

    if (!EFI_ERROR(Status)) {
      if (Size > SGX_NUMERIC_OPTION_SIZE) {
        Size = SGX_NUMERIC_OPTION_SIZE;
      }
      CopyMem(Data + IntelOptionNumbers[Index], Buffer.Get(), Size);
      DEBUG((DEBUG_INFO, "%a: Succeeded! Overlay:[%s]\n", __func__, AttributeNames[Index]));
      if (IsKeyMaterial[Index]) {
        DEBUG((DEBUG_INFO, "%a: OverlayValue:[<withheld>]\n", __func__));
      } else {
        UINT64 Value = 0;
        CopyMem(&Value, Buffer.Get(), Size);
        // %x of the 64-bit value on purpose: the console shows its low 32 bits.
        DEBUG((DEBUG_INFO, "%a: OverlayValue:[0x%08x]\n", __func__, Value));
      }
    } else {
      // Four blanks after the exclamation mark: the console's own, kept as they are.
      DEBUG((DEBUG_ERROR, "%a: Failed!    Overlay:[%s]\n", __func__, AttributeNames[Index]));
    }
  }
  return EFI_SUCCESS;
}

}  // extern "C"
