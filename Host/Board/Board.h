// The board model: everything the driver expects of the firmware and the board, for one
// boot. Memory is identity-mapped host memory below 2 GiB, so pointers the driver sees
// are the board's physical addresses.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Clock.h"
#include "Board/Devices.h"
#include "Board/Machine.h"
#include "Board/Memory.h"
#include "Board/Services.h"
#include "Board/Timeline.h"
#include "Board/Trace.h"
#include "Board/Variables.h"
#include "HostHardware.h"
#include "Uefi.h"

namespace reservemem {

class Image;

// Where in the image's code a breakpoint or a halt happened, as the backend saw it; it is
// named against the image's symbols only when a report is made.
struct CodeSite {
  // Under emulation, the instruction: the int3, the dead loop's block, the faulting one.
  uint64_t Instruction = 0;
  // Return addresses, innermost first: under emulation the one at RSP (a frameless CPU
  // primitive's caller), on the host image the stack the board was called on (the board's
  // own frames among them).
  std::array<uint64_t, 8> Returns{};
  // The CPU primitive the image went through, where the board knows it by the entry the
  // host image called (its tail call may leave the primitive off the stack).
  const char *Primitive = nullptr;
  bool operator==(const CodeSite &Other) const { return Instruction == Other.Instruction && Returns == Other.Returns; }
};

// The error for a board that cannot be built from its configuration.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Board {
 public:
  // Variables live outside the board so that consecutive boots share them. An image
  // backend that cannot run host functions directly gives the publisher of its thunks.
  Board(const BoardConfig &Config, VariableStore &Variables, ServiceRegistry::Publisher Publisher = {});
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The PCI Express window's base: a PCI access's trace address is its offset in it.
  static constexpr uint64_t kPciWindowBase = 0x80000000;

  // The board whose services are running now (services have no context argument).
  static Board &Current();

  const BoardConfig &Config() const { return mConfig; }
  PhysicalMemory &Memory() { return *mMemory; }
  MemoryMap &Map() { return mMap; }
  PoolAllocator &Pool() { return mPool; }
  HandleDatabase &Handles() { return mHandles; }
  VariableStore &Variables() { return mVariables; }
  PcdDatabase &Pcds() { return mPcds; }
  IoBus &Io() { return mIo; }
  PciBus &Pci() { return mPci; }
  MmioBus &Mmio() { return mMmio; }
  Cpu &Processor() { return mCpu; }
  // The recorded accesses and calls; empty unless EnableTrace was called.
  Trace &Events() { return mTrace; }
  const Trace &Events() const { return mTrace; }
  void EnableTrace(bool On = true) {
    mTrace.Enable(On);
    mSteadyRead.Port = kNoSteadyPort;
  }
  const BoardClock &Clock() const { return mTally.Clock; }
  // The boot over time, for a timeline view; empty unless RecordTimeline was called.
  Timeline &BootTimeline() { return mTimeline; }
  // Records a timeline of the image I from now on. The host image reports its functions'
  // entries and returns through the hardware table (only the build made for it has them).
  void RecordTimeline(Image &I);
  ServiceRegistry &Registry() { return mRegistry; }

  EFI_SYSTEM_TABLE *SystemTable() { return mSystemTable; }
  EFI_HANDLE ImageHandle() { return mImageHandle; }
  EFI_TPL CurrentTpl() const { return mTpl; }
  void SetTpl(EFI_TPL Tpl) { mTpl = Tpl; }
  // Start of the HOB list in board memory (NULL when the configuration removes it).
  void *HobList() const { return mHobList; }

  // Allocates firmware-owned memory in the board (tables, protocol interfaces, HOBs).
  void *FirmwareAllocate(size_t Size, size_t Alignment = 16);
  template <typename T>
  T *FirmwareNew() {
    return new (FirmwareAllocate(sizeof(T), alignof(T) < 16 ? 16 : alignof(T))) T{};
  }

  // Devices and protocol models live as long as the board.
  template <typename T, typename... Args>
  T *AddDevice(Args &&...Arguments) {
    auto Owned = std::make_unique<T>(std::forward<Args>(Arguments)...);
    T *Raw = Owned.get();
    mDevices.push_back(std::move(Owned));
    return Raw;
  }

  // Installs the configuration table entry (replacing one with the same GUID).
  void SetConfigurationTable(const EFI_GUID &Guid, void *Table);

  // Runs Start on the image with this board current; returns the image's status, or
  // nothing when the boot ended in a halt (dead loop).
  std::optional<EFI_STATUS> StartImage(Image &Image);
  // Calls into the image (a protocol member it installed, say) with this board current.
  std::optional<uint64_t> CallImage(Image &Image, uint64_t Address, std::initializer_list<uint64_t> Arguments);
  std::optional<uint64_t> CallImage(Image &Image, const std::string &Name, std::initializer_list<uint64_t> Arguments);

  // The hardware table for the host image.
  static HOST_HARDWARE_TABLE *HostHardware();
  // MMIO as the processor sees it: the PCI Express window, MMIO devices, then RAM;
  // anything else reads all ones and drops writes.
  uint32_t MmioRead(uint64_t Address, uint32_t Width);
  void MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value);

  // What the modules built on this board (Board/Machine.cpp lists them).
  MachineState &Machine() { return mMachine; }
  const MachineState &Machine() const { return mMachine; }
  // The firmware module's part: the system table, its services, the image's handle and
  // the PCD and DXE services; then the HOB list and its configuration table entry.
  void BuildFirmwareTables();
  void BuildHobList();

  // What a replay that must leave no trace saves and puts back: the PCDs, the pool's
  // books, the trace, the clock and counts, and each module's state.
  class Saved;

  // Every modelled access and call is noted here: the clock advances and the event is
  // counted whether or not a trace is kept. Reads are noted after the device answered,
  // writes before the device sees them, so a device reads the clock as of its own access.
  void NoteAccess(TraceKind Kind, uint64_t Address, uint32_t Width, uint64_t Value) {
    mSteadyRead.Port = kNoSteadyPort;
    mTally.Clock.Advance();
    mTally.Counts[static_cast<size_t>(Kind)]++;
    if (mTrace.Enabled()) RecordAccess(Kind, Address, Width, Value);
  }
  // A service or protocol call; Detail() (the GUID, variable name or allocation asked for)
  // is only worked out while a trace is kept.
  template <typename DetailFn>
  void NoteCall(TraceKind Kind, std::string_view Name, DetailFn &&Detail) {
    mSteadyRead.Port = kNoSteadyPort;
    mTally.Clock.Advance();
    mTally.Counts[static_cast<size_t>(Kind)]++;
    if (mTrace.Enabled()) mTrace.Call(Kind, Name, Detail(), mTally.Clock.Events(), CurrentRip());
  }
  void NoteCall(TraceKind Kind, std::string_view Name) {
    NoteCall(Kind, Name, [] { return std::string_view(); });
  }
  // Where the image's processor is, for a trace under emulation: the backend that knows
  // says so while it runs the image.
  using RipSource = uint64_t (*)(void *Context);
  void SetRipSource(RipSource Source, void *Context) {
    mRipSource = Source;
    mRipContext = Context;
  }
  // Events of one kind since the board was built.
  uint64_t Count(TraceKind Kind) const { return mTally.Counts[static_cast<size_t>(Kind)]; }
  // The clock with the counts: what a replay that must leave no trace puts back.
  struct Tally {
    BoardClock Clock;
    std::array<uint64_t, kTraceKindCount> Counts{};
  };
  Tally &Tallies() {
    mSteadyRead.Port = kNoSteadyPort;
    return mTally;
  }

  // A port read that the device said will answer the same (IoDevice::SteadyRead) is
  // answered here until any other access or call: the driver's status polls then cost
  // the clock and the count, as they would with the device asked. Never while tracing.
  bool RepeatSteadyRead(uint16_t Port, uint32_t Width, uint32_t *Value) {
    if (Port != mSteadyRead.Port || Width != mSteadyRead.Width || mTally.Clock.Events() >= mSteadyRead.UntilEvents) {
      return false;
    }
    mTally.Clock.Advance();
    mTally.Counts[static_cast<size_t>(TraceKind::IoRead)]++;
    *Value = mSteadyRead.Value;
    return true;
  }
  // Reads Port from its device and notes it; keeps the answer when the device says it is steady.
  uint32_t ReadPort(uint16_t Port, uint32_t Width);
  // A port access as the processor makes it, for a backend that runs in System V code
  // (the host image's EFIAPI hardware table does the same).
  uint32_t InPort(uint16_t Port, uint32_t Width) {
    uint32_t Value;
    return RepeatSteadyRead(Port, Width, &Value) ? Value : ReadPort(Port, Width);
  }
  void OutPort(uint16_t Port, uint32_t Width, uint32_t Value) {
    NoteAccess(TraceKind::IoWrite, Port, Width, Value);
    mIo.Write(Port, Width, Value);
  }

  uint64_t Breakpoints() const { return mBreakpoints; }
  bool Halted() const { return mHalted; }
  // Why the boot halted (the last halt recorded); empty while it has not.
  const std::string &HaltReason() const { return mHaltReason; }
  // Where it halted (the last halt recorded), as far as the backend knew.
  const CodeSite &HaltSite() const { return mHaltSite; }
  void RecordBreakpoint(const CodeSite &Site = {});
  // Each distinct place a breakpoint came from, in the order first seen, with how often.
  struct SiteCount {
    CodeSite Site;
    uint64_t Count = 0;
  };
  const std::vector<SiteCount> &BreakpointSites() const { return mBreakpointSites; }
  // Marks the boot as halted; a backend that ends the call itself uses this alone.
  void RecordHalt(const std::string &Why, const CodeSite &Site = {});
  // Ends the running host image call as a halt.
  [[noreturn]] void Halt(const std::string &Why, const CodeSite &Site = {});

 private:
  // The traced form of an access: what answered it, and where the processor was.
  void RecordAccess(TraceKind Kind, uint64_t Address, uint32_t Width, uint64_t Value);
  uint64_t CurrentRip() const { return mRipSource != nullptr ? mRipSource(mRipContext) : 0; }
  std::optional<uint64_t> Guarded(Image &Image, uint64_t Address, std::initializer_list<uint64_t> Arguments);
  void BuildHobListOf(const std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> &GuidHobs);

  BoardConfig mConfig;
  VariableStore &mVariables;
  std::unique_ptr<PhysicalMemory> mMemory;
  MemoryMap mMap;
  PoolAllocator mPool;
  HandleDatabase mHandles;
  PcdDatabase mPcds;
  IoBus mIo;
  PciBus mPci;
  MmioBus mMmio;
  Cpu mCpu;
  Trace mTrace;
  Tally mTally;
  static constexpr uint32_t kNoSteadyPort = 0x10000;
  struct SteadyPortRead {
    uint32_t Port = kNoSteadyPort;
    uint32_t Width = 0;
    uint32_t Value = 0;
    uint64_t UntilEvents = 0;
  } mSteadyRead;
  Timeline mTimeline{mTally.Clock};
  RipSource mRipSource = nullptr;
  void *mRipContext = nullptr;
  ServiceRegistry mRegistry;

  EFI_SYSTEM_TABLE *mSystemTable = nullptr;
  EFI_HANDLE mImageHandle = nullptr;
  EFI_TPL mTpl = TPL_APPLICATION;
  void *mHobList = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> mConfigurationEntries;

  std::vector<std::unique_ptr<Device>> mDevices;
  MachineState mMachine;
  uint64_t mFirmwareNext = 0;
  uint64_t mFirmwareEnd = 0;
  uint64_t mBreakpoints = 0;
  std::vector<SiteCount> mBreakpointSites;
  bool mHalted = false;
  std::string mHaltReason;
  CodeSite mHaltSite;
  std::vector<std::jmp_buf *> mHaltTargets;
  Board *mPrevious = nullptr;
};

class Board::Saved {
 public:
  explicit Saved(Board &B);
  Saved(const Saved &) = delete;
  Saved &operator=(const Saved &) = delete;
  void Restore() const;

 private:
  Board &mBoard;
  std::map<PcdKey, uint64_t> mPcds;
  size_t mPcdWrites = 0;
  PoolAllocator mPool;
  Trace mEvents;
  Tally mTally;
  MachineState::Saved mMachine;
};

// A value the image passed or got back, as a trace word.
template <typename T>
uint64_t TraceWord(T Value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uint64_t>(Value);
  } else {
    return static_cast<uint64_t>(Value);
  }
}

// Notes what a GUID or string argument points at as the call is made (the image may reuse
// the memory later); other arguments are their words alone.
std::string TracePointeeText(const EFI_GUID &Guid);
std::string TracePointeeText(const CHAR16 *Text);
template <typename T>
void NoteTracePointee(Trace &Events, size_t Record, uint8_t Argument, T Value) {
  using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_pointer_v<T> && (std::is_same_v<Pointee, EFI_GUID> || std::is_same_v<Pointee, CHAR16>)) {
    if (Value == nullptr) return;
    if constexpr (std::is_same_v<Pointee, EFI_GUID>) {
      Events.NotePointee(Record, Argument, TracePointeeText(*Value));
    } else {
      Events.NotePointee(Record, Argument, TracePointeeText(Value));
    }
  }
}

// The form of a service the image is given: it runs the service and, while a trace is
// kept, notes the arguments the image passed and what the service returned.
template <auto Service, typename Result, typename... Arguments>
Result EFIAPI TracedService(Arguments... Args) {
  Board &B = Board::Current();
  if (!B.Events().Enabled()) return Service(Args...);
  const size_t Record = B.Events().OpenCall({TraceWord(Args)...});
  [[maybe_unused]] uint8_t Argument = 0;
  (NoteTracePointee(B.Events(), Record, Argument++, Args), ...);
  try {
    if constexpr (std::is_void_v<Result>) {
      Service(Args...);
      B.Events().CloseCall(Record, nullptr);
    } else {
      Result Returned = Service(Args...);
      const uint64_t Word = TraceWord(Returned);
      B.Events().CloseCall(Record, &Word);
      return Returned;
    }
  } catch (...) {
    B.Events().CloseCall(Record, nullptr);
    throw;
  }
}

template <auto Service, typename Result, typename... Arguments>
constexpr auto TracedServiceOf(Result(EFIAPI *)(Arguments...)) {
  return &TracedService<Service, Result, Arguments...>;
}

// Publishes Service under Name in its traced form; the image gets the same signature.
template <auto Service>
auto PublishService(ServiceRegistry &Registry, const char *Name) {
  return Registry.Publish(Name, TracedServiceOf<Service>(Service));
}

}  // namespace reservemem
