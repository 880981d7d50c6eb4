// The emulated image backend: ReserveMem.efi loaded into the board's firmware region and
// run instruction by instruction in Unicorn. Board memory is mapped 1:1, so pointers mean
// the same on both sides; everything the image does to hardware or firmware is trapped
// into the same Board the host image talks to.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <unordered_map>
#include <vector>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Image/PeLoader.h"

namespace reservemem {

namespace {

// One `ret` byte per published service; the last byte is the board's own return address.
constexpr uint64_t kThunkBase = 0x7FFF0000;
constexpr uint64_t kThunkSize = 0x10000;
constexpr uint64_t kReturnSlot = kThunkBase + kThunkSize - 1;
constexpr size_t kThunkSlots = kThunkSize - 1;
// Everything from 2 GiB to 4 GiB is the MMIO hole: the PCI Express window, the log window,
// device BARs. The board decides what answers there.
constexpr uint64_t kMmioHoleBase = 0x80000000;
constexpr uint64_t kMmioHoleSize = 0x80000000;
constexpr size_t kStackSize = 0x40000;
// Above the first frame, so a service's stack arguments can always be read.
constexpr size_t kStackSlack = 8 * (kMaxHostArguments + 4);
// Unicorn 2.0.1 crashes at the 64th nested uc_emu_start.
constexpr size_t kMaxNesting = 60;
constexpr uint32_t kBreakpointVector = 3;

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

void Check(uc_err Error, const char *What) {
  if (Error != UC_ERR_OK) {
    throw ImageError(std::string("the emulator cannot ") + What + ": " + uc_strerror(Error));
  }
}

class EmulatedImage final : public Image, private PhysicalMemory::Listener {
 public:
  EmulatedImage(Board &B, const std::string &Path, const EmulationOptions &Options);
  ~EmulatedImage() override;
  EmulatedImage(const EmulatedImage &) = delete;
  EmulatedImage &operator=(const EmulatedImage &) = delete;

  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) override;
  uint64_t Symbol(const std::string &Name) override;
  std::string Kind() const override { return "efi"; }
  std::optional<uint64_t> Instructions() const override {
    return mCounting ? std::optional<uint64_t>(mInstructions) : std::nullopt;
  }

 private:
  void Load(const std::string &Path);
  void MapBoard();
  // Pages the board backs during a boot (pages the firmware hands out) appear to the
  // processor as they do; any other address outside the firmware region is unmapped.
  void Backed(const PhysicalMemory::Range &R) override;
  void Released(const PhysicalMemory::Range &R) override;
  void AddHooks(const LaidOutImage &Laid);
  uint64_t Register(int Id) const;
  void SetRegister(int Id, uint64_t Value);
  // Ends the current run as a halt.
  void Stop(std::string Why);
  void Service(uint64_t Address);
  // Runs a hook's body; an exception stops the run and is rethrown by CallAddress, since
  // it cannot pass through the emulator's C frames.
  template <typename Body>
  void Guard(Body &&Run) {
    try {
      Run();
    } catch (...) {
      if (!mPending) mPending = std::current_exception();
      uc_emu_stop(mUc);
    }
  }

  static void OnThunk(uc_engine *, uint64_t Address, uint32_t, void *User);
  static void OnBlock(uc_engine *, uint64_t Address, uint32_t, void *User);
  static void OnTranslated(uc_engine *, uc_tb *Current, uc_tb *, void *User);
  static void OnRdmsr(uc_engine *, uint64_t Address, uint32_t, void *User);
  static uint32_t OnIn(uc_engine *, uint32_t Port, int Size, void *User);
  static void OnOut(uc_engine *, uint32_t Port, int Size, uint32_t Value, void *User);
  static int OnCpuid(uc_engine *, void *User);
  static void OnInterrupt(uc_engine *, uint32_t Vector, void *User);
  static bool OnUnmapped(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User);
  static uint64_t OnMmioRead(uc_engine *, uint64_t Offset, unsigned Size, void *User);
  static void OnMmioWrite(uc_engine *, uint64_t Offset, unsigned Size, uint64_t Value, void *User);

  Board &mBoard;
  EmulationOptions mOptions;
  bool mCounting;
  uc_engine *mUc = nullptr;
  uint64_t mBase = 0;
  std::map<std::string, uint32_t> mSymbols;
  uint64_t mStackTop = 0;
  std::vector<uc_context *> mContexts;  // the CPU state of each nesting level
  size_t mDepth = 0;
  uint64_t mBlocks = 0;
  uint64_t mQuietBlocks = 0;  // since the image last touched hardware or firmware
  uint64_t mInstructions = 0;
  std::unordered_map<uint64_t, uint32_t> mBlockInstructions;  // block address -> instructions
  std::optional<std::string> mHaltReason;  // set by the hook that ended the run
  bool mHaltRecorded = false;               // by this outermost call
  std::exception_ptr mPending;
};

EmulatedImage::EmulatedImage(Board &B, const std::string &Path, const EmulationOptions &Options)
    : mBoard(B), mOptions(Options), mCounting(Options.CountInstructions) {
  const auto &Entries = B.Registry().Entries();
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    if (reinterpret_cast<uint64_t>(Entries[Index].Published) != kThunkBase + Index) {
      throw ImageError("the board was not built for an emulated image: service '" + Entries[Index].Name +
                       "' is a host address");
    }
  }
  // Everything that can refuse the image runs before any board memory is taken.
  std::vector<uint8_t> File = ReadFileBytes(Path);
  PeHeaders Headers = LayOutPeImage(File, ParsePeHeaders(File).ImageBase).Headers;
  mSymbols = ReadLinkerMap(MapPathOf(Path));
  auto Entry = mSymbols.find("_ModuleEntryPoint");
  if (Entry == mSymbols.end() || Entry->second != Headers.EntryPoint) {
    throw ImageError("the linker map '" + MapPathOf(Path) + "' does not belong to '" + Path + "'");
  }

  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &mUc), "start");
  try {
    try {
      mBase = reinterpret_cast<uint64_t>(B.FirmwareAllocate(Headers.SizeOfImage, Headers.SectionAlignment));
    } catch (const BoardError &) {
      // An alignment (or size) the firmware region cannot give is the image's fault.
      throw ImageError("the image (" + Hex(Headers.SizeOfImage) + " bytes aligned to " + Hex(Headers.SectionAlignment) +
                       ") does not fit the firmware region");
    }
    LaidOutImage Laid = LayOutPeImage(File, mBase);
    std::memcpy(reinterpret_cast<void *>(mBase), Laid.Bytes.data(), Laid.Bytes.size());
    mStackTop = reinterpret_cast<uint64_t>(B.FirmwareAllocate(kStackSize + kStackSlack, 16)) + kStackSize;
    MapBoard();
    AddHooks(Laid);
  } catch (...) {
    uc_close(mUc);
    throw;
  }
  mBoard.Memory().SetListener(this);
}

EmulatedImage::~EmulatedImage() {
  mBoard.Memory().SetListener(nullptr);
  for (uc_context *Context : mContexts) {
    uc_context_free(Context);
  }
  uc_close(mUc);
}

void EmulatedImage::MapBoard() {
  for (const PhysicalMemory::Range &R : mBoard.Memory().Ranges()) {
    Check(uc_mem_map_ptr(mUc, R.Base, R.Size, UC_PROT_ALL, reinterpret_cast<void *>(R.Base)), "map board memory");
  }
  Check(uc_mem_map(mUc, kThunkBase, kThunkSize, UC_PROT_READ | UC_PROT_EXEC), "map the thunk page");
  std::vector<uint8_t> Returns(kThunkSize, 0xC3);
  Check(uc_mem_write(mUc, kThunkBase, Returns.data(), Returns.size()), "fill the thunk page");
  Check(uc_mmio_map(mUc, kMmioHoleBase, kMmioHoleSize, OnMmioRead, this, OnMmioWrite, this), "map the MMIO hole");
}

void EmulatedImage::Backed(const PhysicalMemory::Range &R) {
  Check(uc_mem_map_ptr(mUc, R.Base, R.Size, UC_PROT_ALL, reinterpret_cast<void *>(R.Base)), "map board memory");
}

void EmulatedImage::Released(const PhysicalMemory::Range &R) { uc_mem_unmap(mUc, R.Base, R.Size); }

void EmulatedImage::AddHooks(const LaidOutImage &Laid) {
  // Every hook is in place before the first instruction is translated: hooks added later
  // do not reach code already translated.
  uc_hook Hook;
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnThunk), this, kThunkBase,
                    kThunkBase + kThunkSize - 1),
        "hook the thunk page");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(OnBlock), this, 1, 0), "count blocks");
  if (mCounting) {
    Check(uc_hook_add(mUc, &Hook, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void *>(OnTranslated), this, 1, 0),
          "count instructions");
  }
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnIn), this, 1, 0, UC_X86_INS_IN),
        "hook IN");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnOut), this, 1, 0, UC_X86_INS_OUT),
        "hook OUT");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnCpuid), this, 1, 0, UC_X86_INS_CPUID),
        "hook CPUID");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt), this, 1, 0), "hook interrupts");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(OnUnmapped), this, 1, 0),
        "hook unmapped memory");
  // RDMSR cannot be hooked as an instruction (it reads 0 for every MSR): every place in
  // the code where one may start gets a hook of its own.
  for (const LaidOutImage::Range &Code : Laid.Code) {
    for (uint32_t Offset = Code.Rva; Offset + 1 < Code.Rva + Code.Size; Offset++) {
      if (Laid.Bytes[Offset] == 0x0F && Laid.Bytes[Offset + 1] == 0x32) {
        Check(uc_hook_add(mUc, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnRdmsr), this, mBase + Offset,
                          mBase + Offset),
              "hook RDMSR");
      }
    }
  }
}

uint64_t EmulatedImage::Register(int Id) const {
  uint64_t Value = 0;
  uc_reg_read(mUc, Id, &Value);
  return Value;
}

void EmulatedImage::SetRegister(int Id, uint64_t Value) { uc_reg_write(mUc, Id, &Value); }

void EmulatedImage::Stop(std::string Why) {
  if (!mHaltReason) mHaltReason = std::move(Why);
  uc_emu_stop(mUc);
}

uint64_t EmulatedImage::Symbol(const std::string &Name) {
  auto It = mSymbols.find(Name);
  if (It == mSymbols.end()) {
    throw ImageError("the image has no symbol named '" + Name + "'");
  }
  return mBase + It->second;
}

std::optional<uint64_t> EmulatedImage::CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) {
  if (Arguments.size() > 8) {
    throw ImageError("a call into the image takes at most eight arguments");
  }
  if (mDepth >= kMaxNesting) {
    throw ImageError("calls from the board into the image nest deeper than " + std::to_string(kMaxNesting) +
                     " levels");
  }
  uint64_t Rsp = mStackTop;
  if (mDepth == 0) {
    mBlocks = 0;
    mQuietBlocks = 0;
    mHaltReason.reset();
    mHaltRecorded = false;
  } else {
    // A service is calling back into the image: the interrupted call resumes afterwards.
    if (mContexts.size() < mDepth) {
      uc_context *Context = nullptr;
      Check(uc_context_alloc(mUc, &Context), "keep a CPU context");
      mContexts.push_back(Context);
    }
    Check(uc_context_save(mUc, mContexts[mDepth - 1]), "save the CPU context");
    Rsp = Register(UC_X86_REG_RSP) - 256;
  }
  // The callee sees its return address at RSP, RSP + 8 mod 16 == 0, four shadow slots and
  // then arguments five onwards.
  std::vector<uint64_t> Args(Arguments);
  size_t Slots = 4 + (Args.size() > 4 ? Args.size() - 4 : 0);
  Rsp = ((Rsp - 8 * Slots) & ~static_cast<uint64_t>(15)) - 8;
  if (!mBoard.Memory().Contains(Rsp, 8 * (Slots + 1))) {
    throw ImageError("the image's stack pointer " + Hex(Rsp) + " has left board memory");
  }
  auto *Frame = reinterpret_cast<uint64_t *>(Rsp);
  Frame[0] = kReturnSlot;
  for (size_t Index = 0; Index < Slots; Index++) {
    Frame[1 + Index] = Index < 4 || Index >= Args.size() ? 0 : Args[Index];
  }
  static const int kArgumentRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t Index = 0; Index < 4; Index++) {
    SetRegister(kArgumentRegisters[Index], Index < Args.size() ? Args[Index] : 0);
  }
  SetRegister(UC_X86_REG_RSP, Rsp);

  // A run ends at the return slot by the `until` address, never by uc_emu_stop: 2.0.1
  // leaves a stop request set after a run it stopped, and a nested run's request would
  // make the interrupted run skip its hooks.
  mDepth++;
  uc_err Error = uc_emu_start(mUc, Address, kReturnSlot, 0, 0);
  mDepth--;
  uint64_t Rip = Register(UC_X86_REG_RIP);
  uint64_t Result = Register(UC_X86_REG_RAX);
  std::optional<std::string> Halt = mHaltReason;
  if (Error != UC_ERR_OK && !Halt) {
    Halt = std::string("fault: ") + uc_strerror(Error) + " at " + Hex(Rip);
  } else if (!Halt && Rip != kReturnSlot) {
    Halt = "the processor stopped at " + Hex(Rip);
  }
  if (mDepth != 0) {
    Check(uc_context_restore(mUc, mContexts[mDepth - 1]), "restore the CPU context");
    if (Halt || mPending) {
      // The processor is stuck or faulted: the calls this one interrupted end with it.
      uc_emu_stop(mUc);
    }
  }
  if (mPending) {
    std::exception_ptr Pending = mPending;
    if (mDepth == 0) mPending = nullptr;
    std::rethrow_exception(Pending);
  }
  if (Halt) {
    if (!mHaltRecorded) mBoard.RecordHalt(*Halt);
    mHaltRecorded = true;
    return std::nullopt;
  }
  return Result;
}

void EmulatedImage::Service(uint64_t Address) {
  const auto &Entries = mBoard.Registry().Entries();
  size_t Index = Address - kThunkBase;
  if (Index >= Entries.size()) {
    Stop("the image called " + Hex(Address) + ", which is no service");
    return;
  }
  // RSP points at the return address; arguments five onwards follow the shadow space.
  uint64_t Rsp = Register(UC_X86_REG_RSP);
  if (!mBoard.Memory().Contains(Rsp, 8 * (kMaxHostArguments + 1))) {
    Stop("a service was called with the stack at " + Hex(Rsp) + ", outside board memory");
    return;
  }
  uint64_t Args[kMaxHostArguments];
  Args[0] = Register(UC_X86_REG_RCX);
  Args[1] = Register(UC_X86_REG_RDX);
  Args[2] = Register(UC_X86_REG_R8);
  Args[3] = Register(UC_X86_REG_R9);
  std::memcpy(&Args[4], reinterpret_cast<const void *>(Rsp + 8 + 8 * 4), 8 * (kMaxHostArguments - 4));
  uint64_t Result = CallMsAbi(reinterpret_cast<uint64_t>(Entries[Index].Host), Args, kMaxHostArguments);
  SetRegister(UC_X86_REG_RAX, Result);
}

void EmulatedImage::OnThunk(uc_engine *, uint64_t Address, uint32_t, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  if (Address == kReturnSlot) {
    return;  // the run ends here by its `until` address
  }
  Self->Guard([&] { Self->Service(Address); });
}

void EmulatedImage::OnBlock(uc_engine *, uint64_t Address, uint32_t, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  if (Self->mCounting) {
    auto It = Self->mBlockInstructions.find(Address);
    if (It == Self->mBlockInstructions.end()) {
      uc_tb Block{};
      uc_ctl_request_cache(Self->mUc, Address, &Block);
      It = Self->mBlockInstructions.emplace(Address, Block.icount).first;
    }
    Self->mInstructions += It->second;
  }
  if (++Self->mQuietBlocks > Self->mOptions.QuietBlockBudget) {
    Self->Stop("dead loop");
  } else if (++Self->mBlocks > Self->mOptions.BlockBudget) {
    Self->Stop("dead loop: no return after " + std::to_string(Self->mOptions.BlockBudget) + " blocks");
  }
}

void EmulatedImage::OnTranslated(uc_engine *, uc_tb *Current, uc_tb *, void *User) {
  static_cast<EmulatedImage *>(User)->mBlockInstructions[Current->pc] = Current->icount;
}

void EmulatedImage::OnRdmsr(uc_engine *, uint64_t Address, uint32_t, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] {
    uint64_t Value = Board::HostHardware()->ReadMsr(static_cast<uint32_t>(Self->Register(UC_X86_REG_RCX)));
    Self->SetRegister(UC_X86_REG_RAX, Value & 0xFFFFFFFFu);
    Self->SetRegister(UC_X86_REG_RDX, Value >> 32);
    Self->SetRegister(UC_X86_REG_RIP, Address + 2);
  });
}

uint32_t EmulatedImage::OnIn(uc_engine *, uint32_t Port, int Size, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  uint32_t Value = 0xFFFFFFFFu;
  Self->Guard([&] {
    Value = Board::HostHardware()->IoRead(static_cast<UINT16>(Port), static_cast<UINT8>(Size));
  });
  return Value;
}

void EmulatedImage::OnOut(uc_engine *, uint32_t Port, int Size, uint32_t Value, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] { Board::HostHardware()->IoWrite(static_cast<UINT16>(Port), static_cast<UINT8>(Size), Value); });
}

int EmulatedImage::OnCpuid(uc_engine *, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] {
    UINT32 Registers[4] = {};
    Board::HostHardware()->Cpuid(static_cast<UINT32>(Self->Register(UC_X86_REG_RAX)), &Registers[0], &Registers[1],
                                 &Registers[2], &Registers[3]);
    Self->SetRegister(UC_X86_REG_RAX, Registers[0]);
    Self->SetRegister(UC_X86_REG_RBX, Registers[1]);
    Self->SetRegister(UC_X86_REG_RCX, Registers[2]);
    Self->SetRegister(UC_X86_REG_RDX, Registers[3]);
  });
  return 1;  // the instruction's own result is replaced
}

void EmulatedImage::OnInterrupt(uc_engine *, uint32_t Vector, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  if (Vector == kBreakpointVector) {
    // As a debugger would: note it and go on (RIP is already past the int3).
    Self->Guard([&] { Board::HostHardware()->Breakpoint(); });
    return;
  }
  Self->Stop("fault: exception " + std::to_string(Vector) + " at " + Hex(Self->Register(UC_X86_REG_RIP)));
}

bool EmulatedImage::OnUnmapped(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  const char *What = Type == UC_MEM_WRITE_UNMAPPED ? "write" : Type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
  Self->Stop("fault: " + std::to_string(Size) + "-byte " + What + " of unmapped memory at " + Hex(Address) + " (RIP " +
             Hex(Self->Register(UC_X86_REG_RIP)) + ")");
  return false;
}

uint64_t EmulatedImage::OnMmioRead(uc_engine *, uint64_t Offset, unsigned Size, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  uint64_t Value = 0;
  Self->Guard([&] {
    uint64_t Address = kMmioHoleBase + Offset;
    if (Size == 8) {
      Value = Self->mBoard.MmioRead(Address, 4) | static_cast<uint64_t>(Self->mBoard.MmioRead(Address + 4, 4)) << 32;
    } else {
      Value = Self->mBoard.MmioRead(Address, Size);
    }
  });
  return Value;
}

void EmulatedImage::OnMmioWrite(uc_engine *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
  auto *Self = static_cast<EmulatedImage *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] {
    uint64_t Address = kMmioHoleBase + Offset;
    if (Size == 8) {
      Self->mBoard.MmioWrite(Address, 4, static_cast<uint32_t>(Value));
      Self->mBoard.MmioWrite(Address + 4, 4, static_cast<uint32_t>(Value >> 32));
    } else {
      Self->mBoard.MmioWrite(Address, Size, static_cast<uint32_t>(Value));
    }
  });
}

}  // namespace

ServiceRegistry::Publisher EmulatedServicePublisher() {
  return [](size_t Index, const ServiceRegistry::Entry &Entry) -> void * {
    if (Index >= kThunkSlots) {
      throw ImageError("no thunk slot is left for service '" + Entry.Name + "'");
    }
    return reinterpret_cast<void *>(kThunkBase + Index);
  };
}

std::unique_ptr<Image> LoadEmulatedImage(const std::string &EfiPath, Board &B, const EmulationOptions &Options) {
  return std::make_unique<EmulatedImage>(B, EfiPath, Options);
}

}  // namespace reservemem
