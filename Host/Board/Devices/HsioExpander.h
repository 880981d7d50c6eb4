// The board's HSIO expander behind I/O ports 0x200 to 0x22B: a register file reached
// through address latches and a 32-bit data register, with a control and status register
// whose pending, busy and ready bits follow the expander's own state.
//
// Reading a dword: write the read command (0xFF) to 0x200, the address low byte to 0x201,
// arm the scan with 0x80 at 0x228 and write the address high byte with bit 7 (valid) to
// 0x202. The scan runs for a few status reads (busy, bit 0), then reports ready (bit 7).
// 0x81 at 0x228 moves the addressed dword into the data register (busy, then bit 4). 0x10
// at 0x228 starts a new transaction. Bit 6 is set while writes posted before the
// transaction are still draining. A late scan stays busy for 100 status reads and keeps a
// 0x81 written meanwhile for when it is ready; a stuck data move never reports bit 4 and
// leaves the data register as it was. An expander whose ready bits rise before busy falls
// shows each of them, still busy, on the last few busy reads of its phase: a 0x81 written
// then is dropped, and the data register still holds the previous dword.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "Board/Devices.h"
#include "Board/Module.h"

namespace reservemem {

// The board.hsiox module's settings: the expander's bytes and how its handshake behaves.
struct HsioExpanderSettings {
  // A machine without the expander (QEMU's q35): its ports read all ones.
  bool Present = true;
  // Sockets 1 and 2 populated, 3 and 4 empty.
  uint8_t Presence = 0xCF;
  uint8_t Ioxcfg1 = 0x07;
  uint8_t Ioxcfg2 = 0x34;
  bool WritePendingStuck = false;
  bool ScanReadyStuck = false;
  bool ScanReadyLate = false;
  bool DataReadyStuck = false;
  // Status reads that find writes still pending when the board comes up.
  uint64_t WritePendingReads = 0;
  // Status reads for which each of the scan and the data move stays busy.
  uint64_t BusyReads = 1;
  // Further busy reads of each phase on which its ready bit already shows.
  uint64_t ReadyWhileBusyReads = 0;
  // Other expander bytes, by expander port (0 to 0x7FFF).
  std::map<uint16_t, uint8_t> Registers;
};
extern const BoardModule kHsioExpanderModule;

class HsioExpander : public IoDevice {
 public:
  explicit HsioExpander(const HsioExpanderSettings &Settings);

  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  std::string AccessName(uint64_t Address, bool Write) const override;

  uint64_t Transactions() const { return mTransactions; }
  uint8_t Ioxcfg1() const { return mIoxcfg1; }
  uint8_t Ioxcfg2() const { return mIoxcfg2; }

 private:
  enum class Phase { Idle, Armed, Scanning, ScanReady, Moving, DataReady };

  void StartPhase(Phase Next);
  // Whether this busy read already shows the phase's ready bit.
  bool ReadyShowsEarly() const { return mBusyLeft > 0 && mBusyLeft <= mReadyWhileBusyReads; }
  void WriteControl(uint8_t Byte);
  uint8_t ReadStatus();

  std::array<uint8_t, 0x8000> mRegisters{};
  uint8_t mIoxcfg1;
  uint8_t mIoxcfg2;
  bool mWritePendingStuck;
  bool mScanReadyStuck;
  bool mScanReadyLate;
  bool mDataReadyStuck;
  uint64_t mWritePendingReads;
  uint64_t mBusyReads;
  uint64_t mReadyWhileBusyReads;

  uint8_t mCommand = 0;
  uint8_t mAddressLow = 0;
  uint8_t mAddressHigh = 0;
  uint32_t mData = 0;
  Phase mPhase = Phase::Idle;
  uint64_t mBusyLeft = 0;
  // A 0x81 written while a late scan was still busy.
  bool mMoveLatched = false;
  uint64_t mTransactions = 0;
};

}  // namespace reservemem
