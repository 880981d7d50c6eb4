/*
 * Models the chip's configuration ports and passes accesses in an active UART's window on to that
 * UART. Each access is split into bytes, and each byte goes by its port to the index register, to
 * the configuration register the index selects, or to a UART. The logical device registers decide
 * where the UARTs answer; UpdateDecode derives a small table from them, and Decode searches it on
 * each access. Any change to those registers must therefore be followed by UpdateDecode, as in the
 * constructor and WriteConfig.
 */
#include "Board/Devices/SuperIo.h"

#include "Board/Board.h"

namespace reservemem {

namespace {

constexpr uint8_t kLogicalDeviceSelect = 0x07;
constexpr uint8_t kChipIdHigh = 0x20;
constexpr uint8_t kChipIdLow = 0x21;
constexpr uint8_t kActivate = 0x30;
constexpr uint8_t kBaseHigh = 0x60;
constexpr uint8_t kBaseLow = 0x61;
constexpr uint8_t kIrq = 0x70;

void Place(std::array<uint8_t, 256> &Registers, const SuperIo::UartDevice &Setup) {
  Registers[kActivate] = Setup.Active ? 0x01 : 0x00;
  // A base of 0x3F8 is stored as 0x03 here and 0xF8 in the low register; Base() joins the two
  // again.
  Registers[kBaseHigh] = static_cast<uint8_t>(Setup.Base >> 8);
  Registers[kBaseLow] = static_cast<uint8_t>(Setup.Base);
  Registers[kIrq] = Setup.Irq;
}

}  // namespace

SuperIo::SuperIo(Uart16550 *Com1, Uart16550 *Com2, const UartDevice &Com1Setup, const UartDevice &Com2Setup)
    : mCom1(Com1), mCom2(Com2) {
  mGlobal[kChipIdHigh] = 0xC8;
  mGlobal[kChipIdLow] = 0x03;
  Place(mDevices[kCom1Device], Com1Setup);
  Place(mDevices[kCom2Device], Com2Setup);
  // Has to come after both Place calls, since it reads the registers they fill.
  UpdateDecode();
}

uint16_t SuperIo::Base(uint8_t LogicalDevice) const {
  return static_cast<uint16_t>((Register(LogicalDevice, kBaseHigh) << 8) | Register(LogicalDevice, kBaseLow));
}

uint8_t SuperIo::ReadConfig() {
  // mGlobal has 0x30 entries: indexes below that are shared by the whole chip, the rest belong to
  // the selected logical device. The selection itself is kept in mSelected, so index 0x07 is
  // answered from there.
  if (mIndex < mGlobal.size()) {
    return mIndex == kLogicalDeviceSelect ? mSelected : mGlobal[mIndex];
  }
  return mDevices[mSelected][mIndex];
}

void SuperIo::WriteConfig(uint8_t Value) {
  if (mIndex == kLogicalDeviceSelect) {
    // The mask keeps the selection within the 16 entries of mDevices: 0x13 selects device 3.
    mSelected = Value & 0x0F;
  } else if (mIndex == kChipIdHigh || mIndex == kChipIdLow) {
    // read-only
  } else if (mIndex < mGlobal.size()) {
    mGlobal[mIndex] = Value;
  } else {
    mDevices[mSelected][mIndex] = Value;
  }
  // A base takes two writes, so a UART that stays active answers at a mixed address in between:
  // going from 0x3F8 to 0x2E8, high byte first, passes through 0x2F8.
  UpdateDecode();
}

void SuperIo::UpdateDecode() {
  const std::pair<uint8_t, Uart16550 *> Uarts[] = {{kCom1Device, mCom1}, {kCom2Device, mCom2}};
  mDecodingCount = 0;
  for (const auto &[Device, Uart] : Uarts) {
    // COM1 is entered first, so it answers if both UARTs are given the same base. Entries past
    // mDecodingCount are left over from earlier and must not be read.
    if (Uart != nullptr && Active(Device)) mDecoding[mDecodingCount++] = {Base(Device), Uart};
  }
}

Uart16550 *SuperIo::Decode(uint16_t Port, uint32_t *Register) const {
  for (size_t Index = 0; Index < mDecodingCount; Index++) {
    const Decoding &D = mDecoding[Index];
    // With base 0x3F8, port 0x3FD is register 5. When no window matches, *Register is left
    // untouched.
    if (Port >= D.Base && Port < D.Base + 8) {
      *Register = Port - D.Base;
      return D.Uart;
    }
  }
  return nullptr;
}

std::string SuperIo::AccessName(uint64_t Address, bool Write) const {
  if (Address == kIndexPort) return "superio.index";
  if (Address == kDataPort) return "superio.data";
  uint32_t Register = 0;
  Uart16550 *Uart = Decode(static_cast<uint16_t>(Address), &Register);
  if (Uart == nullptr) return "superio.undecoded";
  // Address minus the register number is the UART's current base, so the name follows the address:
  // a read of 0x3FD gives "com1.lsr" when either UART sits at 0x3F8 with register 5 decoded.
  return UartName(static_cast<uint16_t>(Address - Register)) + "." + Uart->RegisterName(Register, Write);
}

uint32_t SuperIo::IoRead(uint16_t Port, uint32_t Width) {
  uint32_t Value = 0;
  for (uint32_t Byte = 0; Byte < Width; Byte++) {
    uint16_t At = static_cast<uint16_t>(Port + Byte);
    // What a byte reads as when nothing decodes its port.
    uint8_t Data = 0xFF;
    uint32_t Register = 0;
    if (At == kIndexPort) {
      Data = mIndex;
    } else if (At == kDataPort) {
      Data = ReadConfig();
    } else if (Uart16550 *Uart = Decode(At, &Register)) {
      Data = Uart->Read(Register);
    }
    Value |= static_cast<uint32_t>(Data) << (8 * Byte);
  }
  return Value;
}

bool SuperIo::SteadyRead(uint16_t Port, uint32_t Width, uint64_t *UntilEvents) const {
  uint32_t Register = 0;
  // A wider read touches several ports, so only single bytes can be steady.
  const Uart16550 *Uart = Width == 1 ? Decode(Port, &Register) : nullptr;
  return Uart != nullptr && Uart->SteadyRead(Register, UntilEvents);
}

void SuperIo::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  // The low byte goes first, so one two-byte write of 0x0130 at 0x4E selects index 0x30 and then
  // stores 0x01 in it.
  for (uint32_t Byte = 0; Byte < Width; Byte++) {
    uint16_t At = static_cast<uint16_t>(Port + Byte);
    uint8_t Data = static_cast<uint8_t>(Value >> (8 * Byte));
    uint32_t Register = 0;
    if (At == kIndexPort) {
      mIndex = Data;
    } else if (At == kDataPort) {
      WriteConfig(Data);
    } else if (Uart16550 *Uart = Decode(At, &Register)) {
      Uart->Write(Register, Data);
    }
  }
}

namespace {

void DecodeSuperIoUart(const Setting &Value, SuperIo::UartDevice &D) {
  Value.ExpectObject({"active", "base", "irq"});
  if (Value.Has("active")) D.Active = Value["active"].Bool();
  // With this limit the eight ports of a UART end at 0xFFFF at the latest.
  if (Value.Has("base")) D.Base = static_cast<uint16_t>(Value["base"].Number(0xFFF8));
  if (Value.Has("irq")) D.Irq = static_cast<uint8_t>(Value["irq"].Number(15));
}

void DecodeSuperIo(const Setting &Value, BoardConfig &Config) {
  Value.ExpectObject({"present", "com1", "com2"});
  if (Value.Has("present")) Config.SuperIo.Present = Value["present"].Bool();
  if (Value.Has("com1")) DecodeSuperIoUart(Value["com1"], Config.SuperIo.Com1);
  if (Value.Has("com2")) DecodeSuperIoUart(Value["com2"], Config.SuperIo.Com2);
}

constexpr uint16_t kCom1Port = 0x3F8;
constexpr uint16_t kCom2Port = 0x2F8;

void AttachSuperIo(Board &B) {
  DebugOutputDevices &D = B.Machine().DebugOutput;
  const SuperIoSettings &S = B.Config().SuperIo;
  if (S.Present) {
    D.SuperIoChip = B.AddDevice<SuperIo>(D.Com1, D.Com2, S.Com1, S.Com2);
    B.Io().Attach(SuperIo::kIndexPort, SuperIo::kDataPort, D.SuperIoChip);
    // All possible bases are attached whatever the setup, because the image can move a UART later;
    // Decode settles at each access who answers.
    for (uint16_t Base : SuperIo::kUartBases) {
      B.Io().Attach(Base, static_cast<uint16_t>(Base + 7), D.SuperIoChip);
    }
    return;
  }
  const std::pair<Uart16550 *, uint16_t> Fixed[] = {{D.Com1, kCom1Port}, {D.Com2, kCom2Port}};
  for (const auto &[Uart, Port] : Fixed) {
    if (Uart != nullptr) {
      B.Io().Attach(Port, static_cast<uint16_t>(Port + 7), B.AddDevice<UartPorts>(Uart, Port));
    }
  }
}

constexpr ScenarioKey kSuperIoKeys[] = {
    {"board.superIo", KeyType::Object, "", "", "the Super I/O at 0x4E/0x4F, through which the UARTs are decoded"},
    {"board.superIo.present", KeyType::Bool, "", "true",
     "whether the chip is there; without it the UARTs answer at their fixed ports"},
    {"board.superIo.{com1,com2}", KeyType::Object, "", "", "a UART's logical device (3 for COM1, 2 for COM2)"},
    {"board.superIo.{com1,com2}.active", KeyType::Bool, "", "false", "whether the logical device is active"},
    {"board.superIo.{com1,com2}.base", KeyType::Number, "at most 0xFFF8", "0x3F8, 0x2F8", "its I/O base"},
    {"board.superIo.{com1,com2}.irq", KeyType::Number, "at most 15", "4, 3", "its interrupt"},
};

}  // namespace

const BoardModule kSuperIoModule = {.Key = "board.superIo",
                                    .Keys = kSuperIoKeys,
                                    .Decode = DecodeSuperIo,
                                    .Attach = AttachSuperIo};

}  // namespace reservemem
