// The chipset's SMI enable register at the ACPI PM base + 0x30 (port 0x530 on this board):
// a 32-bit register whose bit 0 is the global SMI enable. Every write is recorded, so a
// report can show that SMIs were held off and given back, and a timeline when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board/Devices.h"
#include "Board/Module.h"

namespace reservemem {

class Timeline;

class SmiEnableRegister : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x530;
  // Global SMI enable and end of SMI, as firmware leaves them for the OS hand-off.
  static constexpr uint32_t kDefault = 0x03;

  SmiEnableRegister(uint32_t Value, Timeline &Record) : mValue(Value), mTimeline(Record) {}

  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  std::string AccessName(uint64_t, bool) const override { return "smi.enable"; }

  uint32_t Value() const { return mValue; }
  // The register's value after each write, in order.
  const std::vector<uint32_t> &Writes() const { return mWrites; }

 private:
  uint32_t mValue;
  Timeline &mTimeline;
  std::vector<uint32_t> mWrites;
};

// The board.smiEnable module: the register's value at power-on.
extern const BoardModule kSmiEnableModule;

}  // namespace reservemem
