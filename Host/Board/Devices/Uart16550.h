// A 16550-compatible UART: divisor latch, line and FIFO control, interrupt
// identification, and a transmitter whose FIFO and shift register drain at the
// programmed rate. Fronts (fixed ports, the Super I/O's decode, a PCI BAR) map their
// accesses to its register numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Board/Clock.h"
#include "Board/Devices.h"
#include "Board/Module.h"

namespace reservemem {

class Uart16550 : public Device {
 public:
  enum class Chip {
    Uart16450,   // no FIFOs: interrupt identification bits 7..6 read 00
    Uart16550,   // FIFOs that report themselves unusable: 10
    Uart16550A,  // working FIFOs: 11
  };
  struct Setup {
    Chip Model = Chip::Uart16550A;
    // Power-on state: nothing set up, FIFOs off, no interrupts, modem lines low.
    uint8_t LineControl = 0x00;
    uint16_t Divisor = 0;
    uint8_t FifoControl = 0x00;
    uint8_t InterruptEnable = 0x00;
    uint8_t ModemControl = 0x00;
    uint8_t ModemStatus = 0x30;  // clear to send and data set ready
    // Until this board time clear to send (modem status bit 4) reads low, whatever
    // ModemStatus says: a receiver that holds the sender off for a while.
    uint64_t ClearToSendFromNanoseconds = 0;
    // The transmitter never empties (its clock has stopped): a UART that would hang a
    // write without a bound.
    bool TransmitterStuck = false;
  };

  // The transmitter drains by the board's clock (a microsecond per access, about what a
  // port access costs on real hardware).
  Uart16550(const BoardClock &Clock, const Setup &Initial);

  uint8_t Read(uint32_t Register);
  // True when reading Register again before clock event *UntilEvents answers the same and
  // changes nothing (the line status while no character finishes shifting).
  bool SteadyRead(uint32_t Register, uint64_t *UntilEvents) const;
  void Write(uint32_t Register, uint8_t Value);

  // Bytes that have left the transmitter.
  const std::string &Line();
  // What the line carries or will carry: the bytes sent and those still queued; from byte
  // Offset of that on, without copying what comes before it.
  std::string Console(size_t Offset = 0);
  size_t ConsoleSize();
  // Every byte the transmitter took in, in order, whatever became of it later.
  const std::string &Received() const { return mReceived; }
  // Bits 7..6 of the interrupt identification (the FIFO state) as last read, if ever.
  std::optional<uint8_t> FifoStateRead() const { return mFifoStateRead; }
  // Bytes written while the FIFO was full, and bytes a FIFO reset threw away.
  uint64_t Overruns() const { return mOverruns; }
  uint64_t Discarded() const { return mDiscarded; }
  // Characters whose rate or frame format changed while they were being shifted out: the
  // other end receives them garbled.
  uint64_t Garbled() const { return mGarbled; }
  uint16_t Divisor() const { return mDivisor; }
  uint8_t LineControl() const { return mLineControl; }
  // 0 while the divisor is 0.
  uint32_t Baud() const { return mDivisor == 0 ? 0 : 115200u / mDivisor; }
  // The register an access reaches now ("lsr", "thr", "dll" while the divisor latch is open).
  std::string RegisterName(uint32_t Register, bool Write) const;
  bool FifoEnabled() const { return mFifoEnabled; }
  // The FIFO control bits that stay set (enable, DMA mode, receive trigger level); the
  // reset bits clear themselves. 0 on a 16450.
  uint8_t FifoControl() const { return mFifoEnabled ? mFifoControl : 0; }
  uint8_t InterruptEnable() const { return mInterruptEnable; }
  uint8_t ModemControl() const { return mModemControl; }

  // Told when each character starts to shift out and when it will have left (board
  // nanoseconds), as the transmitter works that out: the line's busy time, for a timeline.
  using ShiftObserver = std::function<void(uint64_t FromNanoseconds, uint64_t ToNanoseconds)>;
  void ObserveShifts(ShiftObserver Observer) { mShiftObserver = std::move(Observer); }
  // When the character shifting now and those queued behind it will have left; nothing
  // while nothing shifts.
  std::optional<uint64_t> BusyUntil();

  // What a replay that must leave no trace saves and puts back: everything but the bytes
  // sent and received so far, which only grow, and are cut back to their lengths.
  struct Saved;
  Saved Save();
  void Restore(const Saved &S);

 private:
  void Advance();
  void StartNext(uint64_t At);
  uint64_t CharacterNanoseconds() const;
  size_t FifoCapacity() const { return mFifoEnabled ? 16 : 1; }
  void ResetTransmitFifo();
  // A rate or frame change reaches the character in the shift register.
  void ChangeTiming(uint16_t Divisor, uint8_t LineControl);

  const BoardClock *mClock;
  Chip mModel;
  bool mStuck;
  uint8_t mLineControl;
  uint16_t mDivisor;
  uint8_t mInterruptEnable;
  uint8_t mModemControl;
  uint8_t mModemStatus;
  uint64_t mClearToSendFrom;
  uint8_t mFifoControl;
  uint8_t mScratch = 0;
  bool mFifoEnabled = false;
  std::deque<uint8_t> mFifo;
  bool mShifting = false;
  uint8_t mShift = 0;
  uint64_t mShiftEnd = 0;
  std::string mLine;
  std::string mReceived;
  std::optional<uint8_t> mFifoStateRead;
  uint64_t mOverruns = 0;
  uint64_t mDiscarded = 0;
  uint64_t mGarbled = 0;
  ShiftObserver mShiftObserver;
};

struct Uart16550::Saved {
  Uart16550 State;  // without its line and received bytes
  size_t Line = 0;
  size_t Received = 0;
};

// The board.uarts module: whether each UART is there, and its power-on state.
struct UartSettings {
  bool Present = true;
  Uart16550::Setup PowerOn;
};
struct UartsSettings {
  UartSettings Com1;
  UartSettings Com2;
};
extern const BoardModule kUartsModule;

// The name a UART at Base goes by in the trace: "com1" at 0x3F8, "com2" at 0x2F8.
std::string UartName(uint16_t Base);

// A UART decoded at a fixed I/O base, one port per register.
class UartPorts : public IoDevice {
 public:
  UartPorts(Uart16550 *Uart, uint16_t Base) : mUart(Uart), mBase(Base) {}
  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  bool SteadyRead(uint16_t Port, uint32_t Width, uint64_t *UntilEvents) const override;
  std::string AccessName(uint64_t Address, bool Write) const override;

 private:
  Uart16550 *mUart;
  uint16_t mBase;
};

}  // namespace reservemem
