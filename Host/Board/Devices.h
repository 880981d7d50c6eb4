// Where devices plug in: the I/O port bus, PCI configuration space (reached through the
// PCI Express window) and MMIO, plus the processor's MSRs and CPUID.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace reservemem {

class Device {
 public:
  virtual ~Device() = default;
  // What an access at Address reaches, for the trace ("com1.lsr", "hsiox.status"); empty
  // where the device has no name for it. Asked only while a trace is kept.
  virtual std::string AccessName(uint64_t Address, bool Write) const {
    (void)Address;
    (void)Write;
    return {};
  }
};

class IoDevice : public virtual Device {
 public:
  virtual uint32_t IoRead(uint16_t Port, uint32_t Width) = 0;
  virtual void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) = 0;
  // True when reading Port again, at any board clock event before *UntilEvents, gives
  // what the last read gave and changes nothing: a status register polled while nothing
  // moves. The board answers such reads itself until any other access or call is made.
  virtual bool SteadyRead(uint16_t Port, uint32_t Width, uint64_t *UntilEvents) const {
    (void)Port;
    (void)Width;
    (void)UntilEvents;
    return false;
  }
};

// Ports nobody decodes read all ones and drop writes. Ports are looked up in a table of
// 256-port pages, allocated only where something is attached: no search per access.
class IoBus {
 public:
  // Where ranges overlap, the device attached first answers.
  void Attach(uint16_t First, uint16_t Last, IoDevice *Device);
  uint32_t Read(uint16_t Port, uint32_t Width) {
    IoDevice *Device = Find(Port);
    return Device != nullptr ? Device->IoRead(Port, Width) & AllOnes(Width) : AllOnes(Width);
  }
  void Write(uint16_t Port, uint32_t Width, uint32_t Value) {
    if (IoDevice *Device = Find(Port)) Device->IoWrite(Port, Width, Value & AllOnes(Width));
  }
  IoDevice *Find(uint16_t Port) const {
    const auto &Page = mPages[Port >> 8];
    return Page != nullptr ? (*Page)[Port & 0xFF] : nullptr;
  }
  static uint32_t AllOnes(uint32_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

 private:
  std::array<std::unique_ptr<std::array<IoDevice *, 256>>, 256> mPages;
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
  void SetByte(uint16_t Register, uint8_t Value) {
    mBytes[Register] = Value;
    sGeneration++;
  }
  void SetDword(uint16_t Register, uint32_t Value);
  // Advances with every change to any configuration space, so that what a bus worked out
  // from bridge and BAR registers can be kept until they change.
  static uint64_t Generation() { return sGeneration; }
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
  static inline uint64_t sGeneration = 0;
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
  // Whether the device decodes the address right now (behind bridges, say). A device whose
  // answer depends only on configuration space and is the same across each 4 KiB page
  // says so, and its answer is kept until configuration space changes.
  virtual bool Decodes(uint64_t Address) const {
    (void)Address;
    return true;
  }
  virtual bool DecodesWholePages() const { return false; }
};

class MmioBus {
 public:
  void Attach(uint64_t Base, uint64_t Size, MmioDevice *Device);
  // The device decoding Address now, or NULL.
  MmioDevice *Find(uint64_t Address) const {
    if ((Address >> 12) == mCachedPage && mCachedGeneration == PciConfigSpace::Generation()) return mCachedDevice;
    return Search(Address);
  }

 private:
  MmioDevice *Search(uint64_t Address) const;
  struct Range {
    uint64_t Base;
    uint64_t Size;
    MmioDevice *Device;
  };
  std::vector<Range> mRanges;
  // The last page looked up, when the answer holds for all of it.
  mutable uint64_t mCachedPage = UINT64_MAX;
  mutable uint64_t mCachedGeneration = 0;
  mutable MmioDevice *mCachedDevice = nullptr;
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
