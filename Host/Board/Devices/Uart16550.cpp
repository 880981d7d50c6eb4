/*
 * Models the transmit side of a 16450, 16550 or 16550A against the board clock. Nothing runs
 * between accesses: Advance catches up to the present, moving characters from mFifo through the
 * shift register into mLine, and Read, Write, Line, Console, ConsoleSize and BusyUntil call it
 * before they look at that state. Write queues characters and sets their timing, while SteadyRead
 * and BusyUntil work out how long the present state lasts. UartPorts puts a UART at a fixed range
 * of ports when no Super I/O decodes it.
 */
#include "Board/Devices/Uart16550.h"

#include <cstdio>
#include <map>

#include "Board/Board.h"

namespace reservemem {

namespace {

constexpr uint32_t kThr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;
constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kFcrEnable = 0x01, kFcrTransmitReset = 0x04;
// Enable, DMA mode and the receive trigger level stay as written.
constexpr uint8_t kFcrKept = 0xC9;
constexpr uint64_t kUartClockBitsPerSecond = 115200;  // 1.8432 MHz / 16

}  // namespace

Uart16550::Uart16550(const BoardClock &Clock, const Setup &Initial)
    : mClock(&Clock),
      mModel(Initial.Model),
      mStuck(Initial.TransmitterStuck),
      mLineControl(Initial.LineControl),
      mDivisor(Initial.Divisor),
      mInterruptEnable(Initial.InterruptEnable & 0x0F),
      mModemControl(Initial.ModemControl & 0x1F),
      mModemStatus(Initial.ModemStatus),
      mClearToSendFrom(Initial.ClearToSendFromNanoseconds),
      mFifoControl(Initial.FifoControl & kFcrKept) {
  // A 16450 has no FIFOs, so the enable bit has no effect on it.
  mFifoEnabled = mModel != Chip::Uart16450 && (Initial.FifoControl & kFcrEnable) != 0;
}

uint64_t Uart16550::CharacterNanoseconds() const {
  // Start bit, 5..8 data bits, optional parity, 1 or 2 stop bits (1.5 with 5 data bits),
  // counted in half bits.
  uint64_t DataBits = 5 + (mLineControl & 0x03);
  uint64_t HalfBits = 2 * (1 + DataBits + ((mLineControl & 0x08) != 0 ? 1 : 0));
  HalfBits += (mLineControl & 0x04) == 0 ? 2 : (DataBits == 5 ? 3 : 4);
  // A zero divisor counts as 65536, the slowest rate. With line control also 0, a character has 14
  // half bits and takes almost four seconds.
  uint64_t Divisor = mDivisor == 0 ? 0x10000 : mDivisor;
  // Line control 0x03 and divisor 1 give 20 half bits, or 86805 ns. The largest product, 24 half
  // bits at divisor 65536, still fits easily in 64 bits.
  return HalfBits * Divisor * 1000000000ull / (2 * kUartClockBitsPerSecond);
}

// The FIFO must not be empty. At may lie in the past when Advance is catching up. The end is fixed
// here from the timing in force, so a later change of divisor does not move it.
void Uart16550::StartNext(uint64_t At) {
  mShift = mFifo.front();
  mFifo.pop_front();
  mShifting = true;
  mShiftEnd = At + CharacterNanoseconds();
  if (mShiftObserver) mShiftObserver(At, mShiftEnd);
}

void Uart16550::Advance() {
  // With a stuck transmitter characters stay in the FIFO, so it fills up and further ones are
  // counted as overruns.
  if (mStuck) {
    return;
  }
  uint64_t Now = mClock->Nanoseconds();
  // Each pass ends a character, starts one, or both. With three characters of 86805 ns begun at 0,
  // a call at 200000 ns puts two into mLine and leaves the third shifting until 260415 ns.
  for (;;) {
    if (mShifting) {
      if (mShiftEnd > Now) {
        return;
      }
      mLine += static_cast<char>(mShift);
      mShifting = false;
      if (mFifo.empty()) {
        return;
      }
      // Starts at the previous character's end and not at Now, so characters stay back to back
      // however late this is called.
      StartNext(mShiftEnd);
    } else {
      if (mFifo.empty()) {
        return;
      }
      // The line was idle, so there is no earlier end to continue from.
      StartNext(Now);
    }
  }
}

// Only a real change while a character is shifting counts, so writing the same value again does
// not. Setting both divisor bytes to new values can count twice. The character still reaches
// mLine, unaltered and at its old end.
void Uart16550::ChangeTiming(uint16_t Divisor, uint8_t LineControl) {
  // The latch bit only switches what registers 0 and 1 reach; anything else changes the
  // character being sent.
  if (mShifting && (Divisor != mDivisor || (LineControl & 0x7F) != (mLineControl & 0x7F))) mGarbled++;
  mDivisor = Divisor;
  mLineControl = LineControl;
}

// A character already in the shift register has left mFifo and is still sent. The dropped ones
// remain in mReceived, which records what was accepted.
void Uart16550::ResetTransmitFifo() {
  mDiscarded += mFifo.size();
  mFifo.clear();
}

uint8_t Uart16550::Read(uint32_t Register) {
  Advance();
  bool Latch = (mLineControl & kDlab) != 0;
  switch (Register) {
    case kThr: return Latch ? static_cast<uint8_t>(mDivisor) : 0x00;  // nothing is ever received
    case kIer: return Latch ? static_cast<uint8_t>(mDivisor >> 8) : mInterruptEnable;
    case kIir: {
      uint8_t FifoBits = 0x00;
      if (mFifoEnabled) {
        // Software tells the chips apart by these two bits: both set means working FIFOs, the
        // upper one alone means FIFOs that are there but unusable.
        FifoBits = mModel == Chip::Uart16550A ? 0xC0 : 0x80;
      }
      mFifoStateRead = FifoBits;
      return static_cast<uint8_t>(FifoBits | 0x01);  // no interrupt pending
    }
    case kLcr: return mLineControl;
    case kMcr: return mModemControl;
    case kLsr: {
      // Neither empty bit is shown, even when nothing has been written yet.
      if (mStuck) {
        return 0x00;
      }
      uint8_t Status = 0x00;
      // The holding register counts as empty once the FIFO is, but the transmitter only when the
      // shift register is idle too. One byte sent to an idle UART reads 0x20 while it shifts and
      // 0x60 afterwards.
      if (mFifo.empty()) {
        Status |= kLsrThre;
        if (!mShifting) {
          Status |= kLsrTemt;
        }
      }
      return Status;
    }
    case kMsr:
      // Before that time the clear to send bit is masked out, so a modem status of 0x30 reads as
      // 0x20.
      return mClock->Nanoseconds() < mClearToSendFrom ? static_cast<uint8_t>(mModemStatus & ~kMsrCts) : mModemStatus;
    case kScr: return mScratch;
    default: return 0xFF;
  }
}

// *UntilEvents is an absolute event count, rounded up: at 1000 ns per event, a character ending at
// 86805 ns gives 87.
bool Uart16550::SteadyRead(uint32_t Register, uint64_t *UntilEvents) const {
  // Only the line status is polled; its reads have no side effect, and it changes only
  // when Advance would move a character.
  if (Register != kLsr) return false;
  // Idle or stuck, the status can change only through a write, so no time limit applies.
  if (mStuck || (!mShifting && mFifo.empty())) {
    *UntilEvents = UINT64_MAX;
    return true;
  }
  // A queued character would start at the next Advance, so its end is not known yet.
  if (!mShifting) return false;
  // Advance moves the character at the first event whose time reaches its end.
  *UntilEvents = (mShiftEnd + BoardClock::kNanosecondsPerEvent - 1) / BoardClock::kNanosecondsPerEvent;
  return true;
}

void Uart16550::Write(uint32_t Register, uint8_t Value) {
  // Characters already due must leave first, under the old timing, so that the capacity check sees
  // the room they free.
  Advance();
  bool Latch = (mLineControl & kDlab) != 0;
  switch (Register) {
    case kThr:
      if (Latch) {
        // Replaces only the low byte: a divisor of 0x0102 written with 0x0C becomes 0x010C.
        ChangeTiming(static_cast<uint16_t>((mDivisor & 0xFF00) | Value), mLineControl);
      } else if (mFifo.size() >= FifoCapacity()) {
        mOverruns++;
      } else {
        mFifo.push_back(Value);
        mReceived += static_cast<char>(Value);
        // If the line was idle, this moves the character straight on to the shift register, so the
        // FIFO is empty again.
        Advance();
      }
      break;
    case kIer:
      if (Latch) {
        ChangeTiming(static_cast<uint16_t>((mDivisor & 0x00FF) | (Value << 8)), mLineControl);
      } else {
        mInterruptEnable = Value & 0x0F;
      }
      break;
    case kIir:  // FIFO control
      if (mModel == Chip::Uart16450) {
        break;
      }
      if (((Value & kFcrEnable) != 0) != mFifoEnabled) {
        // Switching the FIFOs on or off empties them.
        ResetTransmitFifo();
        mFifoEnabled = (Value & kFcrEnable) != 0;
      } else if ((Value & kFcrTransmitReset) != 0 && mFifoEnabled) {
        ResetTransmitFifo();
      }
      // The reset bits are not kept, so a write of 0x07 is stored as 0x01.
      mFifoControl = Value & kFcrKept;
      break;
    case kLcr: ChangeTiming(mDivisor, Value); break;
    case kMcr: mModemControl = Value & 0x1F; break;
    case kScr: mScratch = Value; break;
    default: break;  // line and modem status are read-only
  }
}

const std::string &Uart16550::Line() {
  Advance();
  return mLine;
}

// Offset counts over the sent text and then the characters still on their way, so a reader can go
// on from an earlier ConsoleSize. With 10 sent, one shifting and four queued, Offset 12 skips two
// of the five pending and returns three.
std::string Uart16550::Console(size_t Offset) {
  Advance();
  std::string Text = Offset < mLine.size() ? mLine.substr(Offset) : std::string();
  // Pending characters of a stuck transmitter never reach the line, so they are left out, as in
  // ConsoleSize.
  if (mStuck) {
    return Text;
  }
  std::string Queued;
  if (mShifting) {
    Queued += static_cast<char>(mShift);
  }
  Queued.append(mFifo.begin(), mFifo.end());
  const size_t Skip = Offset > mLine.size() ? Offset - mLine.size() : 0;
  if (Skip < Queued.size()) Text.append(Queued, Skip);
  return Text;
}

size_t Uart16550::ConsoleSize() {
  Advance();
  return mLine.size() + (mStuck ? 0 : (mShifting ? 1 : 0) + mFifo.size());
}

Uart16550::Saved Uart16550::Save() {
  // Both texts are moved out while *this is copied, so a snapshot holds their lengths and not
  // their contents. That is enough because they only grow at the end.
  std::string Line = std::move(mLine), Received = std::move(mReceived);
  mLine.clear();
  mReceived.clear();
  Saved S{*this, Line.size(), Received.size()};
  mLine = std::move(Line);
  mReceived = std::move(Received);
  return S;
}

void Uart16550::Restore(const Saved &S) {
  std::string Line = std::move(mLine), Received = std::move(mReceived);
  *this = S.State;
  // If 100 characters had been sent at the save and 140 now, the last 40 are cut off. The minimum
  // keeps resize from padding a shorter text with zero bytes.
  Line.resize(std::min(Line.size(), S.Line));
  Received.resize(std::min(Received.size(), S.Received));
  mLine = std::move(Line);
  mReceived = std::move(Received);
}

std::optional<uint64_t> Uart16550::BusyUntil() {
  Advance();
  if (!mShifting) return std::nullopt;
  // The queued characters are reckoned at the present timing: one ending at 86805 ns with two more
  // of that length behind it gives 260415 ns.
  return mShiftEnd + mFifo.size() * CharacterNanoseconds();
}

std::string Uart16550::RegisterName(uint32_t Register, bool Write) const {
  static const char *const Reads[8] = {"rbr", "ier", "iir", "lcr", "mcr", "lsr", "msr", "scr"};
  static const char *const Writes[8] = {"thr", "ier", "fcr", "lcr", "mcr", "lsr", "msr", "scr"};
  if ((mLineControl & kDlab) != 0 && Register < 2) return Register == 0 ? "dll" : "dlm";
  return Register < 8 ? (Write ? Writes : Reads)[Register] : "?";
}

std::string UartName(uint16_t Base) {
  if (Base == 0x3F8) return "com1";
  if (Base == 0x2F8) return "com2";
  // The longest name, "uart@" with four hex digits, needs 10 bytes with its terminator.
  char Text[16];
  std::snprintf(Text, sizeof(Text), "uart@%x", Base);
  return Text;
}

std::string UartPorts::AccessName(uint64_t Address, bool Write) const {
  return UartName(mBase) + "." + mUart->RegisterName(static_cast<uint32_t>(Address - mBase), Write);
}

uint32_t UartPorts::IoRead(uint16_t Port, uint32_t Width) {
  // A wider access is split into byte cycles, as the LPC bus does.
  uint32_t Value = 0;
  for (uint32_t Byte = 0; Byte < Width; Byte++) {
    uint32_t Register = static_cast<uint32_t>(Port - mBase) + Byte;
    // Bytes past the eighth register read as 0xFF and do not reach the UART: two bytes read at
    // base + 7 give the scratch register and 0xFF above it.
    Value |= static_cast<uint32_t>(Register < 8 ? mUart->Read(Register) : 0xFF) << (8 * Byte);
  }
  return Value;
}

bool UartPorts::SteadyRead(uint16_t Port, uint32_t Width, uint64_t *UntilEvents) const {
  return Width == 1 && mUart->SteadyRead(static_cast<uint32_t>(Port - mBase), UntilEvents);
}

void UartPorts::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  // Bytes go in ascending order, so with the latch open one two-byte write at the base sets the
  // whole divisor.
  for (uint32_t Byte = 0; Byte < Width; Byte++) {
    uint32_t Register = static_cast<uint32_t>(Port - mBase) + Byte;
    if (Register < 8) {
      mUart->Write(Register, static_cast<uint8_t>(Value >> (8 * Byte)));
    }
  }
}

namespace {

void DecodeUart(const Setting &Value, UartSettings &U) {
  Value.ExpectObject({"present", "chip", "lineControl", "divisor", "fifoControl", "interruptEnable", "modemControl",
                      "modemStatus", "transmitterStuck", "clearToSendAfterMicroseconds"});
  if (Value.Has("present")) U.Present = Value["present"].Bool();
  if (Value.Has("chip")) {
    static const std::map<std::string, Uart16550::Chip> Chips = {{"16450", Uart16550::Chip::Uart16450},
                                                                 {"16550", Uart16550::Chip::Uart16550},
                                                                 {"16550A", Uart16550::Chip::Uart16550A}};
    auto It = Chips.find(Value["chip"].Text());
    // A value that is not a string is refused whatever its text. It is dereferenced below, so this
    // relies on Fail not returning.
    if (!Value["chip"].IsString() || It == Chips.end()) {
      Value["chip"].Fail("expected \"16450\", \"16550\" or \"16550A\"");
    }
    U.PowerOn.Model = It->second;
  }
  Uart16550::Setup &P = U.PowerOn;
  if (Value.Has("lineControl")) P.LineControl = static_cast<uint8_t>(Value["lineControl"].Number(0xFF));
  if (Value.Has("divisor")) P.Divisor = static_cast<uint16_t>(Value["divisor"].Number(0xFFFF));
  if (Value.Has("fifoControl")) P.FifoControl = static_cast<uint8_t>(Value["fifoControl"].Number(0xFF));
  if (Value.Has("interruptEnable")) P.InterruptEnable = static_cast<uint8_t>(Value["interruptEnable"].Number(0x0F));
  if (Value.Has("modemControl")) P.ModemControl = static_cast<uint8_t>(Value["modemControl"].Number(0x1F));
  if (Value.Has("modemStatus")) P.ModemStatus = static_cast<uint8_t>(Value["modemStatus"].Number(0xFF));
  if (Value.Has("transmitterStuck")) P.TransmitterStuck = Value["transmitterStuck"].Bool();
  if (Value.Has("clearToSendAfterMicroseconds")) {
    // An hour of board time is far past any boot.
    constexpr uint64_t kHourInMicroseconds = 3600'000'000;
    P.ClearToSendFromNanoseconds = Value["clearToSendAfterMicroseconds"].Number(kHourInMicroseconds) * 1000;
  }
}

void DecodeUarts(const Setting &Value, BoardConfig &Config) {
  Value.ExpectObject({"com1", "com2"});
  if (Value.Has("com1")) DecodeUart(Value["com1"], Config.Uarts.Com1);
  if (Value.Has("com2")) DecodeUart(Value["com2"], Config.Uarts.Com2);
}

// Makes the UARTs but attaches no ports. AttachSuperIo takes D.Com1 and D.Com2 from here, so it
// has to run later.
void AttachUarts(Board &B) {
  DebugOutputDevices &D = B.Machine().DebugOutput;
  const UartsSettings &U = B.Config().Uarts;
  if (U.Com1.Present) D.Com1 = B.AddDevice<Uart16550>(B.Clock(), U.Com1.PowerOn);
  if (U.Com2.Present) D.Com2 = B.AddDevice<Uart16550>(B.Clock(), U.Com2.PowerOn);
}

constexpr ScenarioKey kUartKeys[] = {
    {"board.uarts", KeyType::Object, "", "", "the two legacy UARTs: whether each is there and its state at power-on"},
    {"board.uarts.{com1,com2}", KeyType::Object, "", "", "one UART (COM1 at 0x3F8, COM2 at 0x2F8 without a Super I/O)"},
    {"board.uarts.{com1,com2}.present", KeyType::Bool, "", "true", "whether the UART is there"},
    {"board.uarts.{com1,com2}.chip", KeyType::Choice, "`16450`, `16550`, `16550A`", "`16550A`",
     "the chip: no FIFOs, FIFOs that report themselves unusable, working FIFOs"},
    {"board.uarts.{com1,com2}.lineControl", KeyType::Number, "at most 0xFF", "0", "the line control register"},
    {"board.uarts.{com1,com2}.divisor", KeyType::Number, "at most 0xFFFF", "0", "the divisor latch (115200 / baud)"},
    {"board.uarts.{com1,com2}.fifoControl", KeyType::Number, "at most 0xFF", "0",
     "the FIFO control bits that stay set (enable, DMA mode, receive trigger level)"},
    {"board.uarts.{com1,com2}.interruptEnable", KeyType::Number, "at most 0x0F", "0", "the interrupt enable register"},
    {"board.uarts.{com1,com2}.modemControl", KeyType::Number, "at most 0x1F", "0", "the modem control register"},
    {"board.uarts.{com1,com2}.modemStatus", KeyType::Number, "at most 0xFF", "0x30",
     "the modem status lines (0x30: clear to send and data set ready)"},
    {"board.uarts.{com1,com2}.transmitterStuck", KeyType::Bool, "", "false",
     "the transmitter never empties, as with its clock stopped"},
    {"board.uarts.{com1,com2}.clearToSendAfterMicroseconds", KeyType::Number, "at most 3600000000", "0",
     "board time (a microsecond per modelled access) before clear to send (modem status bit 4) comes up; it reads "
     "low until then"},
};

constexpr std::string_view kUartReportFields[] = {"console", "serialPorts"};

}  // namespace

const BoardModule kUartsModule = {.Key = "board.uarts",
                                  .Keys = kUartKeys,
                                  .Decode = DecodeUarts,
                                  .Attach = AttachUarts,
                                  .ReportFields = kUartReportFields};

}  // namespace reservemem
