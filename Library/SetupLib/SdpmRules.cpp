// SDPM: while the platform's SDPM memory feature is on, sub-NUMA clustering, node
// interleave, mirroring, rank sparing and partial mirroring are turned off.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "RuleHandlers.h"

// The line numbers by which the platform's tools know these messages.
#define SDPM_LINE_ENTER 3500
#define SDPM_LINE_INVALID_PARAMETER 3504
#define SDPM_LINE_NOT_ENABLED 3512
#define SDPM_LINE_SUB_NUMA 3532
#define SDPM_LINE_NODE_INTERLEAVE 3539
#define SDPM_LINE_MIRROR_MODE 3545
#define SDPM_LINE_RANK_SPARING 3555
#define SDPM_LINE_PARTIAL_MIRROR 3556
#define SDPM_LINE_EXIT 3559

#define MP_LINK_SUB_NUMA_CLUSTER_OFFSET 24
#define COMMON_RC_NODE_INTERLEAVE_OFFSET 1
// Here 1 is the off value, unlike the other settings in this rule, which are turned off with 0.
#define COMMON_RC_NODE_INTERLEAVE_DISABLED 1
#define COMMON_RC_MIRROR_MODE_OFFSET 3
#define MEMORY_RANK_SPARING_OFFSET 384
#define MEMORY_PARTIAL_MIRROR_OFFSET 19

extern "C" {

// Either mode attribute alone is enough to enable the feature. With CheckSize set, a current size
// of SdpmMem0 overrules both and gives FALSE; with it clear, the size is not looked at and the
// modes alone decide.
BOOLEAN EFIAPI VornIsSdpmEnable(BOOLEAN CheckSize) {
  if (CheckSize && AttributeIs(u"SdpmCurrentSize", u"SdpmMem0", nullptr)) {
    DEBUG((DEBUG_INFO, "%a(): SDPM memory size is 0.\n", __func__));
    return FALSE;
  }
  BOOLEAN ByDefault = AttributeIsSecondary(u"SdpmMode", u"SdpmOn", nullptr);
  if (ByDefault) {
    DEBUG((DEBUG_INFO, "%a(): SdpmMode is on. SDPM feature is set by default.\n", __func__));
  }
  // Read even when SdpmMode already decided the answer, so the log names each source that is on.
  BOOLEAN ByManufacturing = AttributeIs(u"SdpmMfgMode", u"SdpmMfgOn", nullptr);
  if (ByManufacturing) {
    DEBUG((DEBUG_INFO, "%a(): SdpmMfgMode is on. SDPM feature is set by manufacturing.\n", __func__));
  }
  if (ByDefault || ByManufacturing) {
    // Two blanks after the colon and one before the line feed: the console's own, kept as they are.
    DEBUG((DEBUG_INFO, "%a():  Sdpm Mode ON SDPM is enabled. \n", __func__));
    return TRUE;
  }
  DEBUG((DEBUG_INFO, "%a() SDPM is NOT enabled.\n", __func__));
  return FALSE;
}

// Handles one namespace per call, so the whole set of features is off only after it has run for
// the MP link, common RC and memory namespaces. NULL arguments give EFI_INVALID_PARAMETER, where
// the power handlers return success.
EFI_STATUS EFIAPI ApplySdpmSetting(EFI_GUID *Guid, UINT8 *Data) {
  DEBUG((DEBUG_INFO, "%a(%d): Enter.\n", __func__, SDPM_LINE_ENTER));
  if (Guid == nullptr || Data == nullptr) {
    DEBUG((DEBUG_ERROR, "%a(%d): Exit, Invalid Parameter ((Namespace == NULL) || (Data == NULL)).\n", __func__,
           SDPM_LINE_INVALID_PARAMETER));
    return EFI_INVALID_PARAMETER;
  }
  // Asked on every read, whatever the namespace.
  if (!VornIsSdpmEnable(TRUE)) {
    DEBUG((DEBUG_INFO, "%a(%d): There is no SDPM on the system.\n", __func__, SDPM_LINE_NOT_ENABLED));
    return EFI_SUCCESS;
  }

  if (CompareGuid(Guid, &gEfiSocketMpLinkVariableGuid)) {
    Data[MP_LINK_SUB_NUMA_CLUSTER_OFFSET] = 0;
    DEBUG((DEBUG_INFO, "%a(%d): 1.Disable the SubNumaCluster (SNC2 or SNC4).\n", __func__, SDPM_LINE_SUB_NUMA));
  } else if (CompareGuid(Guid, &gEfiSocketCommonRcVariableGuid)) {
    Data[COMMON_RC_NODE_INTERLEAVE_OFFSET] = COMMON_RC_NODE_INTERLEAVE_DISABLED;
    DEBUG((DEBUG_INFO, "%a(%d): 2.Disabled Node Interleave.\n", __func__, SDPM_LINE_NODE_INTERLEAVE));
    Data[COMMON_RC_MIRROR_MODE_OFFSET] = 0;
    DEBUG((DEBUG_INFO, "%a(%d):   3.3 MirrorMode == RAS_MODE_DISABLE\n", __func__, SDPM_LINE_MIRROR_MODE));
  } else if (CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    // The caller's buffer must reach offset 384, since no length is passed in to check against.
    Data[MEMORY_RANK_SPARING_OFFSET] = 0;
    Data[MEMORY_PARTIAL_MIRROR_OFFSET] = 0;
    DEBUG((DEBUG_INFO, "%a(%d):   3.1 RankSparing   == SPARING_DISABLED.\n", __func__, SDPM_LINE_RANK_SPARING));
    DEBUG((DEBUG_INFO, "%a(%d):   3.2 Partialmirror == PMIRROR_DISABLED.\n", __func__, SDPM_LINE_PARTIAL_MIRROR));
  }

  // Reached for unrelated namespaces as well, whose bytes are left untouched.
  DEBUG((DEBUG_INFO, "%a(%d): Exit.\n", __func__, SDPM_LINE_EXIT));
  return EFI_SUCCESS;
}

}  // extern "C"
