// The Super I/O at index port 0x4E and data port 0x4F: logical devices with their
// activation, I/O base and interrupt registers. Its two UARTs (logical devices 3 and 2)
// answer only while active, at the base they are programmed with.
#pragma once

#include <array>
#include <cstdint>

#include "Board/Devices.h"
#include "Board/Devices/Uart16550.h"

namespace reservemem {

class SuperIo : public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x4E;
  static constexpr uint16_t kDataPort = 0x4F;
  static constexpr uint8_t kCom1Device = 3;
  static constexpr uint8_t kCom2Device = 2;
  // The bases a UART of this chip can be placed at; each is 8 ports wide.
  static constexpr std::array<uint16_t, 4> kUartBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

  struct UartDevice {
    bool Active = false;
    uint16_t Base = 0;
    uint8_t Irq = 0;
  };

  // Either UART may be absent (NULL): its logical device then decodes nothing.
  SuperIo(Uart16550 *Com1, Uart16550 *Com2, const UartDevice &Com1Setup, const UartDevice &Com2Setup);

  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  bool SteadyRead(uint16_t Port, uint32_t Width, uint64_t *UntilEvents) const override;
  std::string AccessName(uint64_t Address, bool Write) const override;

  uint8_t Register(uint8_t LogicalDevice, uint8_t Index) const { return mDevices[LogicalDevice & 0x0F][Index]; }
  bool Active(uint8_t LogicalDevice) const { return (Register(LogicalDevice, 0x30) & 0x01) != 0; }
  uint16_t Base(uint8_t LogicalDevice) const;

 private:
  uint8_t ReadConfig();
  void WriteConfig(uint8_t Value);
  // The UART decoding Port now, and its register number.
  Uart16550 *Decode(uint16_t Port, uint32_t *Register) const;
  // Works out again which UART answers where, after a configuration write.
  void UpdateDecode();

  uint8_t mIndex = 0;
  uint8_t mSelected = 0;
  std::array<uint8_t, 0x30> mGlobal{};
  std::array<std::array<uint8_t, 256>, 16> mDevices{};
  Uart16550 *mCom1;
  Uart16550 *mCom2;
  // The UARTs that decode now (present and active), with their bases.
  struct Decoding {
    uint16_t Base;
    Uart16550 *Uart;
  };
  std::array<Decoding, 2> mDecoding{};
  size_t mDecodingCount = 0;
};

// The board.superIo module: whether the chip is there (without it the UARTs answer at
// their fixed ports), and each UART's logical device as the firmware left it.
struct SuperIoSettings {
  bool Present = true;
  SuperIo::UartDevice Com1{false, 0x3F8, 4};
  SuperIo::UartDevice Com2{false, 0x2F8, 3};
};
extern const BoardModule kSuperIoModule;

}  // namespace reservemem
