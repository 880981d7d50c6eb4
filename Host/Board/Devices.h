// Where devices plug in: the I/O port bus, PCI configuration space (reached through the
// PCI Express window) and MMIO, plus the processor's MSRs and CPUID.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace reservemem {

class Device {
 public:
  virtual ~Device() = default;
};

class IoDevice : public virtual Device {
 public:
  virtual uint32_t IoRead(uint16_t Port, uint32_t Width) = 0;
  virtual void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) = 0;
};

// Ports nobody decodes read all ones and drop writes.
class IoBus {
 public:
  void Attach(uint16_t First, uint16_t Last, IoDevice *Device);
  uint32_t Read(uint16_t Port, uint32_t Width);
  void Write(uint16_t Port, uint32_t Width, uint32_t Value);
  IoDevice *Find(uint16_t Port) const;

 private:
  struct Range {
    uint16_t First;
    uint16_t Last;
    IoDevice *Device;
  };
  std::vector<Range> mRanges;
};

class PciDevice : public virtual Device {
 public:
  virtual uint32_t ConfigRead(uint16_t Register, uint32_t Width) = 0;
  virtual void ConfigWrite(uint16_t Register, uint32_t Width, uint32_t Value) = 0;
  // A bridge forwards configuration cycles for the buses it has been programmed with.
  virtual bool ForwardsBus(uint8_t Bus) const {
    (void)Bus;
    return false;
  }
};

// A 4 KiB configuration space as a register file: reads give the bytes, writes change
// only the bits of the write mask. Type 1 headers forward their secondary..subordinate
// buses once those registers are programmed.
class PciConfigSpace : public PciDevice {
 public:
  PciConfigSpace(uint16_t VendorId, uint16_t DeviceId, bool Bridge);
  uint32_t ConfigRead(uint16_t Register, uint32_t Width) override;
  void ConfigWrite(uint16_t Register, uint32_t Width, uint32_t Value) override;
  bool ForwardsBus(uint8_t Bus) const override;

  uint8_t Byte(uint16_t Register) const { return mBytes[Register]; }
  uint32_t Dword(uint16_t Register) const;
  void SetByte(uint16_t Register, uint8_t Value) { mBytes[Register] = Value; }
  void SetDword(uint16_t Register, uint32_t Value);
  void SetWriteMask(uint16_t Register, uint8_t Mask) { mWriteMask[Register] = Mask; }
  bool IsBridge() const { return mBridge; }

 protected:
  // Called after every write with the register written, for devices that react.
  virtual void Written(uint16_t Register, uint32_t Width) {
    (void)Register;
    (void)Width;
  }

 private:
  std::array<uint8_t, 4096> mBytes{};
  std::array<uint8_t, 4096> mWriteMask{};
  bool mBridge;
};

class PciBus {
 public:
  void Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciDevice *Device_);
  PciDevice *Find(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  // A device answers only when its bus is reachable: bus 0 always, any other bus when a
  // reachable bridge forwards it.
  bool Reachable(uint8_t Bus) const;
  // Address in the ECAM layout (bus << 20 | device << 15 | function << 12 | register).
  uint32_t Read(uint64_t Address, uint32_t Width);
  void Write(uint64_t Address, uint32_t Width, uint32_t Value);

 private:
  std::map<uint32_t, PciDevice *> mDevices;  // key: bus << 8 | device << 3 | function
};

class MmioDevice : public virtual Device {
 public:
  virtual uint32_t MmioRead(uint64_t Address, uint32_t Width) = 0;
  virtual void MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value) = 0;
  // Whether the device decodes the address right now (behind bridges, say).
  virtual bool Decodes(uint64_t Address) const {
    (void)Address;
    return true;
  }
};

class MmioBus {
 public:
  void Attach(uint64_t Base, uint64_t Size, MmioDevice *Device);
  // The device decoding Address now, or NULL.
  MmioDevice *Find(uint64_t Address) const;

 private:
  struct Range {
    uint64_t Base;
    uint64_t Size;
    MmioDevice *Device;
  };
  std::vector<Range> mRanges;
};

class Cpu {
 public:
  // Unknown MSRs read 0, as they do under emulation.
  uint64_t ReadMsr(uint32_t Index) const;
  void SetMsr(uint32_t Index, uint64_t Value) { mMsrs[Index] = Value; }
  void SetCpuid(uint32_t Leaf, std::array<uint32_t, 4> Registers) { mCpuid[Leaf] = Registers; }
  std::array<uint32_t, 4> Cpuid(uint32_t Leaf) const;

 private:
  std::map<uint32_t, uint64_t> mMsrs;
  std::map<uint32_t, std::array<uint32_t, 4>> mCpuid;
};

}  // namespace reservemem
