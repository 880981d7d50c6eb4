/*
 * Runs a firmware image against a modelled machine inside this process. The hardware table holds
 * plain functions with no board argument, so they find their board through gCurrentBoard, which
 * the constructor and Guarded set and put back like a stack. StartImage and CallImage enter the
 * image through Guarded, which sets the jump target that Halt returns to, so a halted call ends
 * without a value. BuildFirmwareTables must run before BuildHobList and StartImage, because it
 * creates the system table and image handle they use. Saved copies changeable state so that it can
 * be put back later.
 */
#include "Board/Board.h"

#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Board/FirmwareServices.h"
#include "Board/Namespaces.h"
#include "Board/PlatformProtocols.h"
#include "Board/Services.h"
#include "Guid/DxeServices.h"
#include "Guid/HobList.h"
#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Pi/PiDxeServices.h"
#include "Pi/PiHob.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Pcd.h"

namespace reservemem {

namespace {

// Null while no board exists. It is shared by the whole process and not kept per thread, so boards
// may nest but must not run side by side on several threads.
Board *gCurrentBoard = nullptr;

constexpr size_t kConfigurationTableCapacity = 16;
constexpr uint32_t kPciExpressBase = Board::kPciWindowBase;
// Room for 256 buses of 1 MB each, which matches RecordAccess taking the bus number from bit 20
// upwards.
constexpr uint32_t kPciExpressSize = 0x10000000u;

// Widths of 4 and more are handled apart because shifting a 32-bit value by 32 is undefined. Width
// 1 gives 0xFF and width 2 gives 0xFFFF.
uint32_t AllOnes(uint32_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

// The host image's hardware: every access goes to the current board and is traced.
[[gnu::noinline]] UINT32 EFIAPI HostIoReadDevice(UINT16 Port, UINT8 Width) {
  return Board::Current().ReadPort(Port, Width);
}

// Kept free of calls into System V code, so that a repeated poll does not pay for saving
// the registers the Microsoft convention keeps; everything else goes on to the device.
UINT32 EFIAPI HostIoRead(UINT16 Port, UINT8 Width) {
  uint32_t Value;
  // With no board the null test falls through to the device path, where Board::Current prints a
  // message and aborts.
  if (gCurrentBoard != nullptr && gCurrentBoard->RepeatSteadyRead(Port, Width, &Value)) return Value;
  return HostIoReadDevice(Port, Width);
}

VOID EFIAPI HostIoWrite(UINT16 Port, UINT8 Width, UINT32 Value) { Board::Current().OutPort(Port, Width, Value); }

UINT32 EFIAPI HostMmioRead(UINT64 Address, UINT8 Width) { return Board::Current().MmioRead(Address, Width); }

VOID EFIAPI HostMmioWrite(UINT64 Address, UINT8 Width, UINT32 Value) {
  Board::Current().MmioWrite(Address, Width, Value);
}

UINT64 EFIAPI HostReadMsr(UINT32 Index) {
  Board &B = Board::Current();
  uint64_t Value = B.Processor().ReadMsr(Index);
  B.NoteAccess(TraceKind::Msr, Index, 8, Value);
  return Value;
}

VOID EFIAPI HostCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  Board &B = Board::Current();
  auto Registers = B.Processor().Cpuid(Leaf);
  // A trace entry has room for one value, so of the four registers only EAX is recorded.
  B.NoteAccess(TraceKind::Cpuid, Leaf, 4, Registers[0]);
  *Eax = Registers[0];
  *Ebx = Registers[1];
  *Ecx = Registers[2];
  *Edx = Registers[3];
}

// The host image's stack as the board was called on it, for naming the function that
// called a CPU primitive. The unwinder reads the image's own unwind tables (backtrace()
// would do, but the address sanitizer replaces it with a walk that stops at the image).
struct FrameWalk {
  CodeSite *Site;
  // The number of return addresses stored so far, and so also the next free index in Returns.
  size_t Frames = 0;
  uint64_t LastFramePointer = 0;  // RBP in the last frame reached
};

// The unwinder calls this for each frame, innermost first, and goes on only while it gets
// _URC_NO_REASON. A full Returns therefore ends the walk before anything is written past it.
_Unwind_Reason_Code NoteFrame(_Unwind_Context *Context, void *Data) {
  auto *Walk = static_cast<FrameWalk *>(Data);
  if (Walk->Frames == Walk->Site->Returns.size()) return _URC_END_OF_STACK;
  Walk->Site->Returns[Walk->Frames++] = _Unwind_GetIP(Context);
  // Register 6 is RBP in the DWARF numbering for x86-64. It is overwritten at each frame, so the
  // last one reached is what remains for HostCallerSite.
  Walk->LastFramePointer = _Unwind_GetGR(Context, 6);
  return _URC_NO_REASON;
}

// The top of this thread's stack, 0 when it cannot be had. It is fixed for the thread's
// life, and dear to ask for: glibc reads /proc/self/maps for the main thread.
uint64_t ThreadStackTop() {
  // The initialiser runs once per thread, at the first call, and a failure is remembered as 0 as
  // well.
  thread_local const uint64_t Top = [] {
    pthread_attr_t Attributes;
    if (pthread_getattr_np(pthread_self(), &Attributes) != 0) {
      return uint64_t{0};
    }
    void *Stack = nullptr;
    size_t StackSize = 0;
    pthread_attr_getstack(&Attributes, &Stack, &StackSize);
    pthread_attr_destroy(&Attributes);
    // pthread_attr_getstack gives the lowest address of the stack, so the size is added to reach
    // the top.
    return reinterpret_cast<uint64_t>(Stack) + StackSize;
  }();
  return Top;
}

CodeSite HostCallerSite(const char *Primitive) {
  CodeSite Site;
  Site.Primitive = Primitive;
  FrameWalk Walk{&Site};
  _Unwind_Backtrace(NoteFrame, &Walk);
  // The unwinder gives up inside a sanitized image's primitive (which keeps a frame
  // pointer): its caller's return address is the one above the frame pointer, when that
  // lies on this thread's stack.
  if (Walk.Frames < Site.Returns.size()) {
    // The stack grows downwards, so the frame of any caller lies above this local variable. That
    // makes its address a lower bound for a believable frame pointer.
    const uint64_t Here = reinterpret_cast<uint64_t>(&Site);
    const uint64_t Top = ThreadStackTop();
    // The 16 bytes are the saved RBP and the return address above it. With the frame pointer at
    // Top - 16, the 8 bytes copied from Top - 8 are the last ones on the stack. An unknown Top of
    // 0 fails the test, so nothing is read.
    if (Walk.LastFramePointer > Here && Walk.LastFramePointer % 8 == 0 && Walk.LastFramePointer + 16 <= Top) {
      std::memcpy(&Site.Returns[Walk.Frames], reinterpret_cast<const void *>(Walk.LastFramePointer + 8), 8);
    }
  }
  return Site;
}

VOID EFIAPI HostBreakpoint(VOID) { Board::Current().RecordBreakpoint(HostCallerSite(image::kCpuBreakpoint)); }

// Neither traced nor counted, so pauses in a polling loop leave no mark on the board.
VOID EFIAPI HostPause(VOID) {}

// Does not return to the image: Halt jumps back into Guarded, which ends the board's call where
// the loop would have gone on forever.
VOID EFIAPI HostSpinForever(VOID) { Board::Current().Halt("dead loop", HostCallerSite(image::kCpuSpinForever)); }

VOID EFIAPI HostFunctionEntered(UINT64 Function, CONST UINT64 *Arguments) {
  Board::Current().BootTimeline().Entered(Function, Arguments);
}

VOID EFIAPI HostFunctionReturned(UINT64 Function) { Board::Current().BootTimeline().Returned(Function); }

// The function hooks are set only while a board records a timeline.
HOST_HARDWARE_TABLE gHostHardwareTable = {HostIoRead,      HostIoWrite, HostMmioRead,   HostMmioWrite,
                                          HostReadMsr,     HostCpuid,   HostBreakpoint, HostPause,
                                          HostSpinForever, nullptr,     nullptr};

// Only notes the call and reports success; the image stays loaded.
EFI_STATUS EFIAPI FirmwareImageUnload(EFI_HANDLE ImageHandle) {
  (void)ImageHandle;
  Board::Current().NoteCall(TraceKind::Service, "LoadedImage.Unload");
  return EFI_SUCCESS;
}

}  // namespace

uint32_t Board::ReadPort(uint16_t Port, uint32_t Width) {
  uint32_t Value = mIo.Read(Port, Width);
  NoteAccess(TraceKind::IoRead, Port, Width, Value);
  uint64_t UntilEvents = 0;
  IoDevice *Device = mIo.Find(Port);
  // Remembered only while tracing is off, because HostIoRead can then answer a repeat without
  // coming here, where reads are traced. The device decides whether the port is steady and fills
  // in UntilEvents, which is kept with the value.
  if (!mTrace.Enabled() && Device != nullptr && Device->SteadyRead(Port, Width, &UntilEvents)) {
    mSteadyRead = {Port, Width, Value, UntilEvents};
  }
  return Value;
}

Board &Board::Current() {
  if (gCurrentBoard == nullptr) {
    std::fprintf(stderr, "reservemem: a firmware service was called with no board running\n");
    std::abort();
  }
  return *gCurrentBoard;
}

Board::Board(const BoardConfig &Config, VariableStore &Variables, ServiceRegistry::Publisher Publisher)
    : mConfig(Config), mVariables(Variables) {
  mRegistry.SetPublisher(std::move(Publisher));
  mPrevious = gCurrentBoard;
  // Made current before the modules attach, so that code reached from Attach can already use
  // Board::Current.
  gCurrentBoard = this;
  try {
    // Has to come first: firmware addresses are used directly as pointers in this process, so the
    // memory behind them must exist before anything is allocated.
    mMemory = std::make_unique<PhysicalMemory>();
    mFirmwareNext = kFirmwareRegionBase;
    mFirmwareEnd = kFirmwareRegionBase + kFirmwareObjectsSize;
    mPool.Attach(kPoolBase, kFirmwareRegionBase + kFirmwareRegionSize - kPoolBase);
    mHandles.SetAllocator([this](size_t Size) { return FirmwareAllocate(Size); });
    // Modules attach last, when the memory, the pool and the handle allocator they may reach
    // through the board are ready.
    for (const BoardModule *Module : MachineModules()) {
      if (Module->Attach != nullptr) Module->Attach(*this);
    }
  } catch (...) {
    // The destructor does not run for a board whose constructor threw, so the previous board is
    // put back here.
    gCurrentBoard = mPrevious;
    throw;
  }
}

Board::~Board() {
  // The hardware table outlives the board. Hooks left set would make a later board's image report
  // to a timeline that was not started.
  if (mTimeline.Enabled()) {
    gHostHardwareTable.FunctionEntered = nullptr;
    gHostHardwareTable.FunctionReturned = nullptr;
  }
  // Firmware objects are zeroed as they are handed out; the pool is not, so what it used
  // is zeroed for the next board.
  mMemory->ZeroFirmware(mPool.Base(), mPool.HighWater() - mPool.Base());
  // A board that is not the current one leaves the pointer alone, so destroying it does not
  // displace the board in use.
  if (gCurrentBoard == this) {
    gCurrentBoard = mPrevious;
  }
}

void *Board::FirmwareAllocate(size_t Size, size_t Alignment) {
  // Rounds up to the alignment, which must be a power of two: from 0x1003 with alignment 8, 0x100A
  // is masked to 0x1008. Nothing is given back singly; the space lasts as long as the board.
  uint64_t Base = (mFirmwareNext + Alignment - 1) & ~static_cast<uint64_t>(Alignment - 1);
  if (Base + Size > mFirmwareEnd) {
    throw BoardError("the firmware region is full");
  }
  mFirmwareNext = Base + Size;
  std::memset(reinterpret_cast<void *>(Base), 0, Size);
  return reinterpret_cast<void *>(Base);
}

void Board::BuildFirmwareTables() {
  auto *Bs = FirmwareNew<EFI_BOOT_SERVICES>();
  FillBootServices(*this, Bs);
  auto *Rt = FirmwareNew<EFI_RUNTIME_SERVICES>();
  FillRuntimeServices(*this, Rt);

  mSystemTable = FirmwareNew<EFI_SYSTEM_TABLE>();
  mSystemTable->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, mConfig.Firmware.SystemTableRevision, sizeof(EFI_SYSTEM_TABLE), 0,
                       0};
  static const char16_t Vendor[] = u"ReserveMem board model";
  // Copied so that the image gets a pointer into the firmware region. sizeof counts the
  // terminating NUL, so the copy is terminated too.
  auto *VendorCopy = static_cast<CHAR16 *>(FirmwareAllocate(sizeof(Vendor)));
  std::memcpy(VendorCopy, Vendor, sizeof(Vendor));
  mSystemTable->FirmwareVendor = VendorCopy;
  mSystemTable->FirmwareRevision = 0x00010000;
  mSystemTable->BootServices = Bs;
  mSystemTable->RuntimeServices = Rt;
  // Reserved at full capacity at once, so the array never has to move after the image has seen its
  // address. SetConfigurationTable keeps to the same limit.
  mSystemTable->ConfigurationTable = static_cast<EFI_CONFIGURATION_TABLE *>(
      FirmwareAllocate(sizeof(EFI_CONFIGURATION_TABLE) * kConfigurationTableCapacity));
  mSystemTable->NumberOfTableEntries = 0;
  if (mConfig.Firmware.ConsoleOut) {
    mSystemTable->ConsoleOutHandle = mHandles.NewHandle();
  }

  // The image's own handle, with the loaded-image protocol the firmware gives every image.
  auto *LoadedImage = FirmwareNew<EFI_LOADED_IMAGE_PROTOCOL>();
  LoadedImage->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  LoadedImage->SystemTable = mSystemTable;
  LoadedImage->ImageCodeType = EfiBootServicesCode;
  LoadedImage->ImageDataType = EfiBootServicesData;
  LoadedImage->Unload = PublishService<FirmwareImageUnload>(mRegistry, "LoadedImage.Unload");
  // Passed by address so that Install can store the new handle here; StartImage later hands it to
  // the entry point.
  mImageHandle = nullptr;
  mHandles.Install(&mImageHandle, EFI_GUID(EFI_LOADED_IMAGE_PROTOCOL_GUID), LoadedImage);

  if (mConfig.Firmware.PcdProtocol) {
    auto *Pcd = FirmwareNew<EFI_PCD_PROTOCOL>();
    FillPcdProtocol(*this, Pcd);
    EFI_HANDLE Handle = nullptr;
    mHandles.Install(&Handle, EFI_GUID(EFI_PCD_PROTOCOL_GUID), Pcd);
  }

  // The image finds the DXE services through the configuration table, so they are built only when
  // that table is offered as well.
  if (mConfig.Firmware.ConfigurationTable && mConfig.Firmware.DxeServices) {
    auto *Ds = FirmwareNew<DXE_SERVICES>();
    Ds->Hdr = {DXE_SERVICES_SIGNATURE, mConfig.Firmware.SystemTableRevision, sizeof(DXE_SERVICES), 0, 0};
    // Treats all that follows the header as an array of pointers and gives each slot a stub, so a
    // call through any of them lands in a function and not at address zero.
    auto *Slots = reinterpret_cast<EFI_UNUSED_SERVICE *>(reinterpret_cast<uint8_t *>(Ds) + sizeof(EFI_TABLE_HEADER));
    for (size_t Index = 0; Index < (sizeof(DXE_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); Index++) {
      Slots[Index] = PublishUnsupported(*this, "DxeServices.Unsupported");
    }
    SetConfigurationTable(EFI_GUID(DXE_SERVICES_TABLE_GUID), Ds);
  }
}

void Board::SetConfigurationTable(const EFI_GUID &Guid, void *Table) {
  EFI_CONFIGURATION_TABLE *Entries = mSystemTable->ConfigurationTable;
  // A GUID already present has its pointer replaced, which keeps GUIDs unique and works even when
  // the table is full. A null Table is stored like any other pointer and does not remove the
  // entry.
  for (UINTN Index = 0; Index < mSystemTable->NumberOfTableEntries; Index++) {
    if (GuidEqual(Entries[Index].VendorGuid, Guid)) {
      Entries[Index].VendorTable = Table;
      return;
    }
  }
  if (mSystemTable->NumberOfTableEntries == kConfigurationTableCapacity) {
    throw BoardError("the configuration table is full");
  }
  Entries[mSystemTable->NumberOfTableEntries++] = {Guid, Table};
}

void Board::BuildHobList() {
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> GuidHobs;
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    auto It = mConfig.Namespaces.find(Info.Name);
    NamespaceConfig Empty;
    const NamespaceConfig &Ns = It == mConfig.Namespaces.end() ? Empty : It->second;
    // A namespace marked Missing gets no HOB at all, whereas one that is not configured gets a HOB
    // of zeros in full size.
    if (Ns.Missing) {
      continue;
    }
    std::vector<uint8_t> Data(Info.Size, 0);
    for (const auto &[Offset, Bytes] : Ns.Bytes) {
      // Bytes past the end of the namespace are dropped: with a Size of 10, four bytes given at
      // offset 8 store only the first two.
      for (size_t Index = 0; Index < Bytes.size() && Offset + Index < Data.size(); Index++) {
        Data[Offset + Index] = Bytes[Index];
      }
    }
    // Length can only shorten the data. It is applied after the configured bytes are laid down, so
    // those beyond the new end are cut off with it.
    if (Ns.Length.has_value() && *Ns.Length < Data.size()) {
      Data.resize(*Ns.Length);
    }
    GuidHobs.push_back({Info.Guid, std::move(Data)});
  }
  // These follow the namespace HOBs, and the configured extras come last. A search from the front
  // therefore meets a namespace's HOB before a later one with the same GUID.
  for (auto &Hob : SiliconKitHobs(*this)) {
    GuidHobs.push_back(std::move(Hob));
  }
  for (const GuidHobConfig &Hob : mConfig.Hobs) {
    GuidHobs.push_back({Hob.Guid, Hob.Data});
  }
  BuildHobListOf(GuidHobs);
  if (mConfig.Firmware.ConfigurationTable && mHobList != nullptr) {
    SetConfigurationTable(EFI_GUID(EFI_HOB_LIST_GUID), mHobList);
  }
}

void Board::BuildHobListOf(const std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> &GuidHobs) {
  // The two fixed parts: the handoff table at the front and the end marker at the back.
  size_t Total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const auto &[Guid, Data] : GuidHobs) {
    (void)Guid;
    // HOB lengths are multiples of 8. With the 24-byte header, 5 bytes of data give 36, masked
    // down to 32. 0xFFF8 is the largest such multiple a 16-bit length can hold, and it is checked
    // before any memory is taken.
    size_t Length = (sizeof(EFI_HOB_GUID_TYPE) + Data.size() + 7) & ~static_cast<size_t>(7);
    if (Length > 0xFFF8) {
      throw BoardError("a GUID HOB of " + std::to_string(Data.size()) + " bytes does not fit a HOB's 16-bit length");
    }
    Total += Length;
  }
  auto *Start = static_cast<uint8_t *>(FirmwareAllocate(Total, 8));
  uint8_t *Cursor = Start;
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Cursor);
  Phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Phit->Version = 9;
  Phit->EfiMemoryTop = kFirmwareRegionBase + kFirmwareRegionSize;
  Phit->EfiMemoryBottom = kFirmwareRegionBase;
  // The address of the end marker, which is where Cursor stands after the last GUID HOB.
  Phit->EfiEndOfHobList = reinterpret_cast<uint64_t>(Start) + Total - sizeof(EFI_HOB_GENERIC_HEADER);
  Cursor += sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (const auto &[Guid, Data] : GuidHobs) {
    // Must round exactly as the sizing loop does, or the end marker would miss its place or fall
    // outside the allocation.
    size_t Length = (sizeof(EFI_HOB_GUID_TYPE) + Data.size() + 7) & ~static_cast<size_t>(7);
    auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Cursor);
    Hob->Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(Length), 0};
    Hob->Name = Guid;
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    // Padding after the data is already zero from FirmwareAllocate.
    if (!Data.empty()) {
      std::memcpy(Cursor + sizeof(EFI_HOB_GUID_TYPE), Data.data(), Data.size());
    }
    Cursor += Length;
  }
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  mHobList = Start;
}

uint32_t Board::MmioRead(uint64_t Address, uint32_t Width) {
  uint32_t Value;
  // Compares the distance from the base, because the sum of the two 32-bit constants could wrap.
  // The PCI window comes before devices and memory, so it wins where they overlap.
  if (Address >= kPciExpressBase && Address - kPciExpressBase < kPciExpressSize) {
    Value = mPci.Read(Address - kPciExpressBase, Width);
    NoteAccess(TraceKind::PciRead, Address - kPciExpressBase, Width, Value);
    return Value;
  }
  if (MmioDevice *Device = mMmio.Find(Address)) {
    Value = Device->MmioRead(Address, Width) & AllOnes(Width);
  } else if (mMemory->Contains(Address, Width)) {
    // Cleared first because memcpy fills only the low Width bytes; a one-byte read would otherwise
    // carry stray upper bytes. Width must not exceed the 4 bytes of Value.
    Value = 0;
    std::memcpy(&Value, reinterpret_cast<void *>(Address), Width);
  } else {
    // An address nobody claims reads as all ones, as on a real bus: 0xFFFF for a two-byte read.
    Value = AllOnes(Width);
  }
  NoteAccess(TraceKind::MmioRead, Address, Width, Value);
  return Value;
}

void Board::MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value) {
  if (Address >= kPciExpressBase && Address - kPciExpressBase < kPciExpressSize) {
    NoteAccess(TraceKind::PciWrite, Address - kPciExpressBase, Width, Value);
    mPci.Write(Address - kPciExpressBase, Width, Value);
    return;
  }
  // Traced before the device acts, unlike a read, so whatever the write sets off is recorded after
  // it. A write that neither a device nor memory claims is traced and then dropped.
  NoteAccess(TraceKind::MmioWrite, Address, Width, Value);
  if (MmioDevice *Device = mMmio.Find(Address)) {
    Device->MmioWrite(Address, Width, Value & AllOnes(Width));
  } else if (mMemory->Contains(Address, Width)) {
    std::memcpy(reinterpret_cast<void *>(Address), &Value, Width);
  }
}

HOST_HARDWARE_TABLE *Board::HostHardware() { return &gHostHardwareTable; }

void Board::RecordTimeline(Image &I) {
  // The timeline is started before the hooks are set, so that no hook can reach one that is not
  // ready.
  mTimeline.Start(*this, I);
  gHostHardwareTable.FunctionEntered = HostFunctionEntered;
  gHostHardwareTable.FunctionReturned = HostFunctionReturned;
}

void Board::RecordAccess(TraceKind Kind, uint64_t Address, uint32_t Width, uint64_t Value) {
  TraceEntry Entry{};
  Entry.Kind = Kind;
  Entry.Width = static_cast<uint8_t>(Width);
  Entry.Address = Address;
  Entry.Value = Value;
  Entry.Clock = mTally.Clock.Events();
  Entry.Rip = CurrentRip();
  // Stays empty for kinds without a device, such as MSR and CPUID accesses, and for addresses
  // nothing claims.
  std::string Device;
  const bool Write = Kind == TraceKind::IoWrite || Kind == TraceKind::MmioWrite || Kind == TraceKind::PciWrite;
  if (Kind == TraceKind::IoRead || Kind == TraceKind::IoWrite) {
    if (const IoDevice *D = mIo.Find(static_cast<uint16_t>(Address))) Device = D->AccessName(Address, Write);
  } else if (Kind == TraceKind::PciRead || Kind == TraceKind::PciWrite) {
    char Text[40];
    // Splits the window offset into bus, device, function and register: 0xFA0DC becomes "pci
    // 00:1f.2 reg 0xdc".
    std::snprintf(Text, sizeof(Text), "pci %02x:%02x.%x reg 0x%02x", static_cast<unsigned>(Address >> 20) & 0xFF,
                  static_cast<unsigned>(Address >> 15) & 0x1F, static_cast<unsigned>(Address >> 12) & 0x7,
                  static_cast<unsigned>(Address & 0xFFF));
    Device = Text;
  } else if (Kind == TraceKind::MmioRead || Kind == TraceKind::MmioWrite) {
    if (const MmioDevice *D = mMmio.Find(Address)) {
      Device = D->AccessName(Address, Write);
    } else if (mMemory->Contains(Address, Width)) {
      Device = "ram";
    }
  }
  Entry.Device = mTrace.Intern(Device);
  mTrace.Access(Entry);
}

std::string TracePointeeText(const EFI_GUID &Guid) { return GuidToString(Guid); }

std::string TracePointeeText(const CHAR16 *Text) { return Ucs2ToAscii(Text, kShownUcs2Length); }

void Board::RecordBreakpoint(const CodeSite &Site) {
  mBreakpoints++;
  // A runaway image breaks from one place over and over: the distinct places are few.
  constexpr size_t kMaxSites = 64;
  auto Seen = std::find_if(mBreakpointSites.begin(), mBreakpointSites.end(),
                           [&](const SiteCount &Known) { return Known.Site == Site; });
  if (Seen != mBreakpointSites.end()) {
    Seen->Count++;
  } else if (mBreakpointSites.size() < kMaxSites) {
    // Once 64 places are known, a new one raises only mBreakpoints, so the counts per site may add
    // up to less than the total.
    mBreakpointSites.push_back({Site, 1});
  }
  NoteAccess(TraceKind::Breakpoint, 0, 0, 0);
}

// Only records the halt and returns; leaving the image is up to Halt.
void Board::RecordHalt(const std::string &Why, const CodeSite &Site) {
  mHalted = true;
  mHaltReason = Why;
  mHaltSite = Site;
  NoteCall(TraceKind::Halt, Why);
}

void Board::Halt(const std::string &Why, const CodeSite &Site) {
  RecordHalt(Why, Site);
  // With no call from the board in progress there is no frame to jump back to, so the process
  // ends.
  if (mHaltTargets.empty()) {
    std::fprintf(stderr, "reservemem: the image halted (%s) outside a call from the board\n", Why.c_str());
    std::abort();
  }
  // Jumps to the innermost Guarded call. The 1 makes its setjmp return non-zero, so the image is
  // not entered again.
  std::longjmp(*mHaltTargets.back(), 1);
}

std::optional<uint64_t> Board::Guarded(Image &Image, uint64_t Address, std::initializer_list<uint64_t> Arguments) {
  // Calls may nest, even across boards, so the board that was current is kept and put back on
  // every way out.
  Board *Previous = gCurrentBoard;
  gCurrentBoard = this;
  std::jmp_buf Target;
  // Points at a local of this frame, so it must be popped before the function is left, or a later
  // halt would jump into a dead frame.
  mHaltTargets.push_back(&Target);
  // Assigned only once CallAddress has returned. After a halt it is therefore still empty, which
  // is how callers learn that the image did not finish.
  std::optional<uint64_t> Result;
  // Spans this call leaves open (a halt, a service that threw) end with it.
  const size_t OpenSpans = mTimeline.OpenSpans();
  try {
    // Nothing with a destructor may live between here and the image: a halt leaves by longjmp.
    if (setjmp(Target) == 0) {
      Result = Image.CallAddress(Address, Arguments);
    }
  } catch (...) {
    // A service that threw: a later halt must not jump back into this call.
    mHaltTargets.pop_back();
    gCurrentBoard = Previous;
    mTimeline.CloseAbove(OpenSpans);
    throw;
  }
  mHaltTargets.pop_back();
  gCurrentBoard = Previous;
  mTimeline.CloseAbove(OpenSpans);
  return Result;
}

std::optional<EFI_STATUS> Board::StartImage(Image &Image) {
  uint64_t Entry = Image.Symbol(image::kModuleEntryPoint);
  // The entry point takes the image handle and the system table, in that order, so
  // BuildFirmwareTables must have made both.
  return Guarded(Image, Entry, {reinterpret_cast<uint64_t>(mImageHandle), reinterpret_cast<uint64_t>(mSystemTable)});
}

std::optional<uint64_t> Board::CallImage(Image &Image, uint64_t Address, std::initializer_list<uint64_t> Arguments) {
  return Guarded(Image, Address, Arguments);
}

std::optional<uint64_t> Board::CallImage(Image &Image, const std::string &Name,
                                         std::initializer_list<uint64_t> Arguments) {
  return Guarded(Image, Image.Symbol(Name), Arguments);
}

Board::Saved::Saved(Board &B)
    : mBoard(B),
      mPcds(B.Pcds().Values()),
      mPcdWrites(B.Pcds().Writes().size()),
      mPool(B.Pool()),
      mEvents(B.Events()),
      mTally(B.Tallies()),
      mMachine(B.Machine()) {}

// Copies out of the saved state and leaves it unchanged, so one Saved can be restored repeatedly.
// It refers to its board and must not outlive it.
void Board::Saved::Restore() const {
  mBoard.Pcds().PutBack(mPcds, mPcdWrites);
  mBoard.Pool() = mPool;
  mBoard.Events() = mEvents;
  mBoard.Tallies() = mTally;
  mMachine.Restore();
}

}  // namespace reservemem
