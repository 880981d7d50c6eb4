// The HSIO expander read transaction and the bit-field reader over it. The polls are
// bounded by a count of back-to-back reads, not by time.
#include "HsioExpanderRegisters.h"
#include "Library/CpuPresenceLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"

// A poll's bound: back-to-back reads of the control and status register.
#define HSIOX_POLL_LIMIT 100
// A poll that needed more reads than this is logged with its count.
#define HSIOX_LOOP_REPORT_THRESHOLD 3

namespace {

// Reads the control and status register until (register AND Mask) equals Expected;
// returns the number of reads that did not (HSIOX_POLL_LIMIT when none did).
UINTN PollControlStatus(UINT8 Mask, UINT8 Expected) {
  UINTN Misses = 0;
  while (Misses < HSIOX_POLL_LIMIT && (IoRead8(HSIOX_CONTROL_STATUS_PORT) & Mask) != Expected) {
    Misses++;
  }
  return Misses;
}

// One read of the expander dword at Aligned, SMIs already held off: EFI_TIMEOUT when the
// write-pending flag never clears (nothing is addressed then) or the data move never
// reports done.
EFI_STATUS ReadExpanderDword(UINT16 Aligned, UINT32 *Data) {
  UINT8 Config1 = IoRead8(HSIOX_IOXCFG1_PORT);
  UINT8 Config2 = IoRead8(HSIOX_IOXCFG2_PORT);
  if (Config1 == HSIOX_IOXCFG1_VALUE && Config2 == HSIOX_IOXCFG2_VALUE) {
    DEBUG((DEBUG_VERBOSE, "(!) IOXCFG1 and IOXCFG2 are correct.\n"));
    UINTN Pending = PollControlStatus(HSIOX_STATUS_WRITE_PENDING, 0);
    if (Pending == HSIOX_POLL_LIMIT) {
      DEBUG((DEBUG_ERROR, "(?) HSIOX Write Port Pending timeout.\n"));
      return EFI_TIMEOUT;
    }
    if (Pending > HSIOX_LOOP_REPORT_THRESHOLD) {
      DEBUG((DEBUG_ERROR, "(!) LoopCount 1 = %d\n", (INT32)Pending));
    }
    IoWrite8(HSIOX_CONTROL_STATUS_PORT, HSIOX_CONTROL_START);
  } else {
    DEBUG((DEBUG_ERROR, "(?) IOXCFG1: 0x%x or IOXCFG2: 0x%x is incorrect.\n", (UINT32)Config1, (UINT32)Config2));
    IoWrite8(HSIOX_CONTROL_STATUS_PORT, HSIOX_CONTROL_START);
    IoWrite8(HSIOX_IOXCFG1_PORT, HSIOX_IOXCFG1_VALUE);
    IoWrite8(HSIOX_IOXCFG2_PORT, HSIOX_IOXCFG2_VALUE);
  }

  IoWrite8(HSIOX_COMMAND_PORT, HSIOX_COMMAND_READ);
  IoWrite8(HSIOX_ADDRESS_LOW_PORT, (UINT8)(Aligned & 0xFF));
  IoWrite8(HSIOX_CONTROL_STATUS_PORT, HSIOX_CONTROL_SCAN);
  IoWrite8(HSIOX_ADDRESS_HIGH_PORT, (UINT8)((Aligned >> 8) | HSIOX_ADDRESS_HIGH_VALID));

  // A scan that is slow to report ready is logged only: the data move below still waits
  // for its own ready bit.
  UINTN Misses = PollControlStatus(HSIOX_STATUS_SCAN_READY | HSIOX_STATUS_WRITE_PENDING | HSIOX_STATUS_BUSY,
                                   HSIOX_STATUS_SCAN_READY);
  if (Misses == HSIOX_POLL_LIMIT) {
    DEBUG((DEBUG_ERROR, "(?) HSIOX SCAN_RDY timeout.\n"));
  }

  IoWrite8(HSIOX_CONTROL_STATUS_PORT, HSIOX_CONTROL_SCAN_READ);

  // Without data ready the data register holds no fresh byte: the read fails instead of
  // passing on a stale one.
  Misses = PollControlStatus(HSIOX_STATUS_SCAN_DONE | HSIOX_STATUS_BUSY, HSIOX_STATUS_SCAN_DONE);
  BOOLEAN DataTimedOut = Misses == HSIOX_POLL_LIMIT;
  if (DataTimedOut) {
    // The scan wait's SCAN_RDY text on the data wait too: the console's own, kept as it is.
    DEBUG((DEBUG_ERROR, "(?) HSIOX SCAN_RDY timeout.\n"));
  }
  if (Misses > HSIOX_LOOP_REPORT_THRESHOLD) {
    DEBUG((DEBUG_ERROR, "(!) LoopCount 2 = %d\n", (INT32)Misses));
  }

  *Data = IoRead32(HSIOX_DATA_PORT);
  return DataTimedOut ? EFI_TIMEOUT : EFI_SUCCESS;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI HsioxReadPortByte(UINT16 Port, UINT8 *Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  UINT8 SavedSmiEnable = 0;
  BOOLEAN SmiEnableSaved = FALSE;
  if (!EFI_ERROR(ReadSmiEnable(&SavedSmiEnable))) {
    SmiEnableSaved = TRUE;
    ClearGlobalSmiEnable();
  } else {
    DEBUG((DEBUG_ERROR, "(?) Failure to read SMI Enable value.\n"));
  }

  UINT32 Data = 0;
  EFI_STATUS Status = ReadExpanderDword((UINT16)(Port & HSIOX_PORT_DWORD_MASK), &Data);

  // Every path after the save passes here, so SMIs are enabled again exactly when they were.
  if (SmiEnableSaved) {
    WriteSmiEnable(SavedSmiEnable);
  }

  if (!EFI_ERROR(Status)) {
    *Value = (UINT8)(Data >> ((Port & HSIOX_PORT_LANE_MASK) * 8));
    DEBUG((DEBUG_VERBOSE, "(!) HsioxReadPortByte(0x%.4X) = 0x%02X\n", (UINT32)Port, (UINT32)*Value));
  }
  return Status;
}

EFI_STATUS EFIAPI HsioxReadPortField(UINT16 Port, UINT8 StartBit, UINT8 Width, UINT8 *Value) {
  if (Value == nullptr || StartBit > 7 || Width > 8 || StartBit + Width > 8) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Byte = 0;
  EFI_STATUS Status = HsioxReadPortByte(Port, &Byte);
  if (!EFI_ERROR(Status)) {
    *Value = (UINT8)((UINT8)(Byte >> StartBit) & (UINT8)((1u << Width) - 1));
  }
  return Status;
}

EFI_STATUS EFIAPI HsioxReadPort(UINT16 Port, UINT8 *Value) { return HsioxReadPortField(Port, 0, 8, Value); }

}  // extern "C"
