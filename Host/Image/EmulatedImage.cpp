// The emulated image backend: ReserveMem.efi loaded into the image slot of the firmware
// region and run instruction by instruction in Unicorn. Board memory is mapped 1:1, so
// pointers mean the same on both sides; everything the image does to hardware or firmware
// is trapped into the same Board the host image talks to. One engine per image file is
// kept for the process: the image is laid out, hooked and translated once, and before each
// boot its data, its stack and the processor's state are put back as they were at load.
// The functions a timeline shows are hooked at their first instruction when the engine is
// made, and report to the board only while it records a timeline.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <unordered_map>
#include <vector>

#include "Board/Board.h"
#include "Board/Timeline.h"
#include "Files/FileDigest.h"
#include "Image/EfiImageChecks.h"
#include "Image/Image.h"
#include "Image/PeLoader.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

// One `ret` byte per published service; the last byte is the board's own return address,
// the one before it the return address a watched function is given while a timeline is
// recorded (reaching it ends the function's span and goes on at its real return address).
constexpr uint64_t kThunkBase = 0x7FFF0000;
constexpr uint64_t kThunkSize = 0x10000;
constexpr uint64_t kReturnSlot = kThunkBase + kThunkSize - 1;
constexpr uint64_t kTimelineReturnSlot = kThunkBase + kThunkSize - 2;
constexpr size_t kThunkSlots = kThunkSize - 2;
// Everything from 2 GiB to 4 GiB is the MMIO hole: the PCI Express window, the log window,
// device BARs. The board decides what answers there.
constexpr uint64_t kMmioHoleBase = 0x80000000;
constexpr uint64_t kMmioHoleSize = 0x80000000;
// Unicorn 2.0.1 crashes at the 64th nested uc_emu_start.
constexpr size_t kMaxNesting = 60;
constexpr uint32_t kBreakpointVector = 3;

void Check(uc_err Error, const char *What) {
  if (Error != UC_ERR_OK) {
    throw ImageError(std::string("the emulator cannot ") + What + ": " + uc_strerror(Error));
  }
}

class EmulatedEngine;
// The engine whose image the slot holds now (engines of several images take turns).
const EmulatedEngine *gSlotHolder = nullptr;

class EmulatedEngine final : private PhysicalMemory::Listener {
 public:
  // Lays out, maps and hooks the image at Path; throws ImageError naming a fault.
  EmulatedEngine(const std::string &Path, std::vector<uint8_t> File, std::string MapText);
  ~EmulatedEngine() override;
  EmulatedEngine(const EmulatedEngine &) = delete;
  EmulatedEngine &operator=(const EmulatedEngine &) = delete;

  // The same image file and linker map, byte for byte.
  bool Holds(const std::vector<uint8_t> &File, const std::string &MapText) const {
    return File == mFile && MapText == mMapText;
  }
  bool InUse() const { return mBoard != nullptr; }
  // Puts the image back as just loaded and runs it against B from now on.
  void Attach(Board &B, const EmulationOptions &Options);
  void Detach();

  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments);
  uint64_t Symbol(const std::string &Name);
  std::optional<uint64_t> Instructions() const {
    return mCounting ? std::optional<uint64_t>(mInstructions) : std::nullopt;
  }
  std::optional<Image::SymbolicAddress> SymbolAt(uint64_t Address) const;
  const std::string &FileDigest() const { return mDigest; }
  std::optional<uint64_t> ImageRelative(uint64_t Address) const {
    if (Address < mBase || Address - mBase >= mLoaded.size()) return std::nullopt;
    return Address - mBase;
  }

 private:
  // Where the processor is for the board's trace: the image's own code, or, inside a
  // service's thunk, the call's return address.
  static uint64_t RipOf(void *Engine);
  void MapFixed();
  void AddHooks(const LaidOutImage &Laid);
  // Pages the board backs during a boot (pages the firmware hands out) appear to the
  // processor as they do; any other address outside the firmware region is unmapped.
  void Backed(const PhysicalMemory::Range &R) override;
  void Released(const PhysicalMemory::Range &R) override;
  // Code run outside the image's code sections (a caller's, in memory the board handed
  // out) is the board's, not the image's: its pages are noted as it runs, and their
  // translations forgotten before the board lets the memory go.
  void NoteForeignCode(uint64_t Address, uint64_t Size);
  void ForgetForeignCode(uint64_t Base, uint64_t Size);
  uint64_t Register(int Id) const;
  void SetRegister(int Id, uint64_t Value);
  // Ends the current run as a halt at Site.
  void Stop(std::string Why, const CodeSite &Site = {});
  // The instruction at Rip, with the return address at RSP (a frameless primitive's caller).
  CodeSite SiteAt(uint64_t Rip) const;
  void Service(uint64_t Address);
  // A watched function's first instruction, while the board records a timeline: its span
  // begins, and its return address is kept and replaced by the timeline's return slot.
  void WatchedEntry(uint64_t Address);
  // The timeline's return slot: the spans of the functions returning through it end, and
  // the image goes on at the real return address as if nothing had been between.
  void TimelineReturn();
  // The stack a call starts from: the top for the board's own call (which starts a new
  // run's books), or below the interrupted call's frame for a service calling back in.
  uint64_t EnterCall();
  // Lays out a Microsoft x64 call below Rsp (return slot, shadow space, arguments five
  // onwards) and loads the first four arguments and RSP.
  void PushCallFrame(uint64_t Rsp, const std::vector<uint64_t> &Args);
  // Why the run that just ended (with Error) halted, and where; nothing when it returned.
  std::optional<std::string> HaltOfRun(uc_err Error, CodeSite &Site) const;
  // Puts back the return addresses of calls that never returned (a halt ended them).
  void ForgetReturnsAbove(size_t Count);
  // The real return address behind the timeline's slot at Slot.
  std::optional<uint64_t> RealReturn(uint64_t Slot) const;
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
  static void OnWatched(uc_engine *, uint64_t Address, uint32_t, void *User);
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

  std::vector<uint8_t> mFile;
  std::string mDigest;  // of mFile
  std::string mMapText;
  Board *mBoard = nullptr;  // the board the image runs against now
  EmulationOptions mOptions;
  bool mCounting = false;
  uc_engine *mUc = nullptr;
  uint64_t mBase = kImageSlotBase;
  std::map<std::string, uint32_t> mSymbols;
  std::vector<std::pair<uint32_t, std::string>> mByAddress;  // RVA -> name, sorted
  std::vector<uint8_t> mLoaded;                              // the laid-out image as it was at load
  std::vector<LaidOutImage::Range> mData;
  std::vector<LaidOutImage::Range> mCode;
  uint64_t mFirstCodeBase = 0;  // where the first code section lies, for a quick test
  uint64_t mFirstCodeSize = 0;
  std::vector<uint64_t> mForeignCodePages;
  uint64_t mStackBottom = 0;
  uint64_t mStackTop = 0;
  uc_context *mLoadedState = nullptr;          // the processor as it was at load
  std::vector<PhysicalMemory::Range> mMapped;  // board pages mapped besides the firmware region
  std::vector<uc_context *> mContexts;         // the CPU state of each nesting level
  size_t mDepth = 0;
  uint64_t mBlocks = 0;
  uint64_t mQuietBlocks = 0;  // since the image last touched hardware or firmware
  uint64_t mInstructions = 0;
  // Instructions of the block at each address, noted once: for the first code section in a
  // table by offset (a lookup for each of a boot's 400 thousand blocks), for other code in a
  // map.
  static constexpr uint32_t kUnknownInstructions = UINT32_MAX;
  std::vector<uint32_t> mCodeBlockInstructions;
  std::unordered_map<uint64_t, uint32_t> mBlockInstructions;
  uint32_t &BlockInstructions(uint64_t Address);
  // Watched calls that have not returned yet: where their return address was, what it was.
  struct PendingReturn {
    uint64_t Slot;
    uint64_t Real;
    uint64_t Function;
  };
  std::vector<PendingReturn> mPendingReturns;
  std::optional<std::string> mHaltReason;  // set by the hook that ended the run
  CodeSite mHaltSite;
  bool mHaltRecorded = false;  // by this outermost call
  std::exception_ptr mPending;
};

EmulatedEngine::EmulatedEngine(const std::string &Path, std::vector<uint8_t> File, std::string MapText)
    : mFile(std::move(File)), mDigest(Sha256Hex(mFile.data(), mFile.size())), mMapText(std::move(MapText)) {
  PlacedEfiImage Laid = PlaceEfiImage(mFile);
  const LinkerMap Map = ParseLinkerMapText(mMapText, MapPathOf(Path));
  CheckLinkerMapBelongs(Laid.AtPreferredBase, Map, Path, MapPathOf(Path));
  for (const LinkerMap::Symbol &Symbol : Map.Symbols) mSymbols[Symbol.Name] = Symbol.Rva;
  mBase = Laid.Base;
  mLoaded = std::move(Laid.Placed.Bytes);
  for (const auto &[Name, Rva] : mSymbols) mByAddress.push_back({Rva, Name});
  std::sort(mByAddress.begin(), mByAddress.end());
  mData = Laid.Placed.Data;
  mCode = Laid.Placed.Code;
  if (!mCode.empty()) {
    mFirstCodeBase = mBase + mCode[0].Rva;
    mFirstCodeSize = mCode[0].Size;
    mCodeBlockInstructions.assign(mFirstCodeSize, kUnknownInstructions);
  }
  mStackBottom = Laid.StackBottom;
  mStackTop = Laid.StackBottom + kEmulatedStackSize;

  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &mUc), "start");
  try {
    MapFixed();
    Laid.Placed.Bytes = mLoaded;
    AddHooks(Laid.Placed);
    Check(uc_context_alloc(mUc, &mLoadedState), "keep the processor's state");
    Check(uc_context_save(mUc, mLoadedState), "keep the processor's state");
  } catch (...) {
    if (mLoadedState != nullptr) uc_context_free(mLoadedState);
    uc_close(mUc);
    throw;
  }
}

EmulatedEngine::~EmulatedEngine() {
  if (InUse()) Detach();
  if (gSlotHolder == this) gSlotHolder = nullptr;
  for (uc_context *Context : mContexts) {
    uc_context_free(Context);
  }
  uc_context_free(mLoadedState);
  uc_close(mUc);
}

void EmulatedEngine::Attach(Board &B, const EmulationOptions &Options) {
  // As a fresh load finds it: the image's own bytes, a zeroed stack, the processor as at
  // load. Code stays as it is, and so stays translated, unless another image used the slot
  // since.
  if (gSlotHolder != this) {
    std::memcpy(reinterpret_cast<void *>(mBase), mLoaded.data(), mLoaded.size());
    gSlotHolder = this;
  } else {
    for (const LaidOutImage::Range &R : mData) {
      std::memcpy(reinterpret_cast<void *>(mBase + R.Rva), mLoaded.data() + R.Rva, R.Size);
    }
  }
  std::memset(reinterpret_cast<void *>(mStackBottom), 0, mStackTop + kEmulatedStackSlack - mStackBottom);
  Check(uc_context_restore(mUc, mLoadedState), "put the processor's state back");
  mBoard = &B;
  mOptions = Options;
  mCounting = Options.CountInstructions;
  mInstructions = 0;
  mDepth = 0;
  mPending = nullptr;
  for (const PhysicalMemory::Range &R : B.Memory().Ranges()) {
    if (R.Base != kFirmwareRegionBase) Backed(R);
  }
  B.Memory().SetListener(this);
  B.SetRipSource(RipOf, this);
}

void EmulatedEngine::Detach() {
  ForgetReturnsAbove(0);
  mBoard->Memory().SetListener(nullptr);
  mBoard->SetRipSource(nullptr, nullptr);
  // The next board's memory holds something else there.
  ForgetForeignCode(0, UINT64_MAX);
  for (const PhysicalMemory::Range &R : mMapped) uc_mem_unmap(mUc, R.Base, R.Size);
  mMapped.clear();
  mBoard = nullptr;
}

void EmulatedEngine::MapFixed() {
  // The firmware region is the same host memory for every board of the process. Unicorn
  // gives RAM its offsets in the order it is mapped, and the thunk page's translations
  // would put code records over the pages boards back later (mapped after it); so the
  // thunk page comes before the region's last stretch, which boards seldom store to.
  const uint64_t Head = kFirmwareRegionSize - kRamStretch;
  Check(uc_mem_map_ptr(mUc, kFirmwareRegionBase, Head, UC_PROT_ALL, reinterpret_cast<void *>(kFirmwareRegionBase)),
        "map the firmware region");
  Check(uc_mem_map(mUc, kThunkBase, kThunkSize, UC_PROT_READ | UC_PROT_EXEC), "map the thunk page");
  Check(uc_mem_map_ptr(mUc, kFirmwareRegionBase + Head, kRamStretch, UC_PROT_ALL,
                       reinterpret_cast<void *>(kFirmwareRegionBase + Head)),
        "map the firmware region");
  std::vector<uint8_t> Returns(kThunkSize, 0xC3);
  Check(uc_mem_write(mUc, kThunkBase, Returns.data(), Returns.size()), "fill the thunk page");
  Check(uc_mmio_map(mUc, kMmioHoleBase, kMmioHoleSize, OnMmioRead, this, OnMmioWrite, this), "map the MMIO hole");
}

void EmulatedEngine::Backed(const PhysicalMemory::Range &R) {
  Check(uc_mem_map_ptr(mUc, R.Base, R.Size, UC_PROT_ALL, reinterpret_cast<void *>(R.Base)), "map board memory");
  mMapped.push_back(R);
}

void EmulatedEngine::Released(const PhysicalMemory::Range &R) {
  for (auto It = mMapped.begin(); It != mMapped.end(); ++It) {
    if (It->Base == R.Base && It->Size == R.Size) {
      ForgetForeignCode(R.Base, R.Size);
      uc_mem_unmap(mUc, R.Base, R.Size);
      mMapped.erase(It);
      return;
    }
  }
}

void EmulatedEngine::NoteForeignCode(uint64_t Address, uint64_t Size) {
  if (Address - kThunkBase < kThunkSize) return;  // the slots never change
  for (const LaidOutImage::Range &R : mCode) {
    const uint64_t Offset = Address - (mBase + R.Rva);
    if (Offset < R.Size && Size <= R.Size - Offset) return;
  }
  const uint64_t Last = (Address + std::max<uint64_t>(Size, 1) - 1) >> 12;
  for (uint64_t Page = Address >> 12; Page <= Last; Page++) {
    if (std::find(mForeignCodePages.begin(), mForeignCodePages.end(), Page) == mForeignCodePages.end()) {
      mForeignCodePages.push_back(Page);
    }
  }
}

void EmulatedEngine::ForgetForeignCode(uint64_t Base, uint64_t Size) {
  auto Mapped = [this](uint64_t Address) {
    if (Address - kFirmwareRegionBase < kFirmwareRegionSize) return true;
    return std::any_of(mMapped.begin(), mMapped.end(),
                       [&](const PhysicalMemory::Range &R) { return Address - R.Base < R.Size; });
  };
  for (auto It = mForeignCodePages.begin(); It != mForeignCodePages.end();) {
    const uint64_t Address = *It << 12;
    if (Address - Base >= Size) {
      ++It;
      continue;
    }
    // A page that was never mapped holds no translations (the fetch faulted). Removing a
    // mapped page's cannot fail, and this runs from destructors, so nothing is thrown.
    if (Mapped(Address)) uc_ctl_remove_cache(mUc, Address, Address + 0x1000);
    It = mForeignCodePages.erase(It);
  }
}

void EmulatedEngine::AddHooks(const LaidOutImage &Laid) {
  // Every hook is in place before the first instruction is translated: hooks added later
  // do not reach code already translated.
  uc_hook Hook;
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnThunk), this, kThunkBase,
                    kThunkBase + kThunkSize - 1),
        "hook the thunk page");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(OnBlock), this, 1, 0), "count blocks");
  // Each block's size is noted once, as it is translated, for boots that count instructions.
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void *>(OnTranslated), this, 1, 0),
        "count instructions");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnIn), this, 1, 0, UC_X86_INS_IN), "hook IN");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnOut), this, 1, 0, UC_X86_INS_OUT), "hook OUT");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, reinterpret_cast<void *>(OnCpuid), this, 1, 0, UC_X86_INS_CPUID),
        "hook CPUID");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INTR, reinterpret_cast<void *>(OnInterrupt), this, 1, 0), "hook interrupts");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(OnUnmapped), this, 1, 0),
        "hook unmapped memory");
  // The functions a timeline shows, at their first instruction; a hook costs its call
  // only, and nothing at all changes while no timeline is recorded.
  std::vector<WatchedFunction> Watched = FindWatchedFunctions(
      [this](const std::string &Name) -> std::optional<uint64_t> {
        auto It = mSymbols.find(Name);
        return It == mSymbols.end() ? std::nullopt : std::optional<uint64_t>(mBase + It->second);
      },
      [this](uint64_t Address, void *Out, size_t Size) {
        if (Address < mBase || Address - mBase > mLoaded.size() || Size > mLoaded.size() - (Address - mBase)) {
          return false;
        }
        std::memcpy(Out, mLoaded.data() + (Address - mBase), Size);
        return true;
      });
  for (const WatchedFunction &F : Watched) {
    if (F.Address < mBase || F.Address - mBase >= mLoaded.size()) continue;
    Check(uc_hook_add(mUc, &Hook, UC_HOOK_CODE, reinterpret_cast<void *>(OnWatched), this, F.Address, F.Address),
          "hook a function for the timeline");
  }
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

uint64_t EmulatedEngine::Register(int Id) const {
  uint64_t Value = 0;
  uc_reg_read(mUc, Id, &Value);
  return Value;
}

void EmulatedEngine::SetRegister(int Id, uint64_t Value) { uc_reg_write(mUc, Id, &Value); }

void EmulatedEngine::Stop(std::string Why, const CodeSite &Site) {
  if (!mHaltReason) {
    mHaltReason = std::move(Why);
    mHaltSite = Site;
  }
  uc_emu_stop(mUc);
}

CodeSite EmulatedEngine::SiteAt(uint64_t Rip) const {
  CodeSite Site;
  Site.Instruction = Rip;
  const uint64_t Rsp = Register(UC_X86_REG_RSP);
  if (mBoard != nullptr && mBoard->Memory().Contains(Rsp, 8)) {
    std::memcpy(&Site.Returns[0], reinterpret_cast<const void *>(Rsp), 8);
  }
  return Site;
}

uint64_t EmulatedEngine::RipOf(void *Engine) {
  auto *Self = static_cast<EmulatedEngine *>(Engine);
  if (Self->mDepth == 0) return 0;
  uint64_t Rip = Self->Register(UC_X86_REG_RIP);
  if (Rip >= kThunkBase && Rip < kThunkBase + kThunkSize) {
    uint64_t Return = 0;
    const uint64_t Rsp = Self->Register(UC_X86_REG_RSP);
    uc_mem_read(Self->mUc, Rsp, &Return, sizeof(Return));
    // A watched function that jumped to a service returns through the timeline's slot.
    if (Return == kTimelineReturnSlot) return Self->RealReturn(Rsp).value_or(Return);
    return Return;
  }
  return Rip;
}

std::optional<Image::SymbolicAddress> EmulatedEngine::SymbolAt(uint64_t Address) const {
  if (Address < mBase || Address - mBase >= mLoaded.size() || mByAddress.empty()) return std::nullopt;
  const uint32_t Rva = static_cast<uint32_t>(Address - mBase);
  auto It = std::upper_bound(mByAddress.begin(), mByAddress.end(), std::make_pair(Rva, std::string("\xff")));
  if (It == mByAddress.begin()) return std::nullopt;
  --It;
  return Image::SymbolicAddress{UndecoratedName(It->second), Rva - It->first};
}

uint64_t EmulatedEngine::Symbol(const std::string &Name) {
  auto It = mSymbols.find(Name);
  if (It == mSymbols.end()) {
    throw ImageError("the image has no symbol named '" + Name + "'");
  }
  return mBase + It->second;
}

uint64_t EmulatedEngine::EnterCall() {
  if (mDepth == 0) {
    mBlocks = 0;
    mQuietBlocks = 0;
    mHaltReason.reset();
    mHaltSite = {};
    mHaltRecorded = false;
    return mStackTop;
  }
  // A service is calling back into the image: the interrupted call resumes afterwards.
  if (mContexts.size() < mDepth) {
    uc_context *Context = nullptr;
    Check(uc_context_alloc(mUc, &Context), "keep a CPU context");
    mContexts.push_back(Context);
  }
  Check(uc_context_save(mUc, mContexts[mDepth - 1]), "save the CPU context");
  return Register(UC_X86_REG_RSP) - 256;
}

void EmulatedEngine::PushCallFrame(uint64_t Rsp, const std::vector<uint64_t> &Args) {
  // The callee sees its return address at RSP, RSP + 8 mod 16 == 0, four shadow slots and
  // then arguments five onwards.
  size_t Slots = 4 + (Args.size() > 4 ? Args.size() - 4 : 0);
  Rsp = ((Rsp - 8 * Slots) & ~static_cast<uint64_t>(15)) - 8;
  if (!mBoard->Memory().Contains(Rsp, 8 * (Slots + 1))) {
    throw ImageError("the image's stack pointer " + HexString(Rsp) + " has left board memory");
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
}

std::optional<std::string> EmulatedEngine::HaltOfRun(uc_err Error, CodeSite &Site) const {
  const uint64_t Rip = Register(UC_X86_REG_RIP);
  std::optional<std::string> Halt = mHaltReason;
  Site = mHaltSite;
  if (Error != UC_ERR_OK && !Halt) {
    Halt = std::string("fault: ") + uc_strerror(Error) + " at " + HexString(Rip);
    Site = SiteAt(Rip);
  } else if (!Halt && Rip != kReturnSlot) {
    Halt = "the processor stopped at " + HexString(Rip);
    Site = SiteAt(Rip);
  }
  return Halt;
}

std::optional<uint64_t> EmulatedEngine::CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) {
  if (Arguments.size() > 8) {
    throw ImageError("a call into the image takes at most eight arguments");
  }
  if (mDepth >= kMaxNesting) {
    throw ImageError("calls from the board into the image nest deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  // The run's first block may be translated and then cut short before its hook runs.
  NoteForeignCode(Address, 1);
  const size_t PendingReturns = mPendingReturns.size();
  PushCallFrame(EnterCall(), std::vector<uint64_t>(Arguments));

  // A run ends at the return slot by the `until` address, never by uc_emu_stop: 2.0.1
  // leaves a stop request set after a run it stopped, and a nested run's request would
  // make the interrupted run skip its hooks.
  mDepth++;
  uc_err Error = uc_emu_start(mUc, Address, kReturnSlot, 0, 0);
  mDepth--;
  ForgetReturnsAbove(PendingReturns);
  uint64_t Result = Register(UC_X86_REG_RAX);
  CodeSite Site;
  std::optional<std::string> Halt = HaltOfRun(Error, Site);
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
    if (!mHaltRecorded) mBoard->RecordHalt(*Halt, Site);
    mHaltRecorded = true;
    return std::nullopt;
  }
  return Result;
}

void EmulatedEngine::Service(uint64_t Address) {
  const auto &Entries = mBoard->Registry().Entries();
  size_t Index = Address - kThunkBase;
  if (Index >= Entries.size()) {
    Stop("the image called " + HexString(Address) + ", which is no service");
    return;
  }
  // RSP points at the return address; arguments five onwards follow the shadow space.
  uint64_t Rsp = Register(UC_X86_REG_RSP);
  if (!mBoard->Memory().Contains(Rsp, 8 * (kMaxHostArguments + 1))) {
    Stop("a service was called with the stack at " + HexString(Rsp) + ", outside board memory");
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

void EmulatedEngine::OnThunk(uc_engine *, uint64_t Address, uint32_t, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  if (Address == kTimelineReturnSlot) {
    // Not the image's own doing: it counts for nothing, as the slot's block does not.
    Self->Guard([&] { Self->TimelineReturn(); });
    return;
  }
  Self->mQuietBlocks = 0;
  if (Address == kReturnSlot) {
    return;  // the run ends here by its `until` address
  }
  Self->Guard([&] { Self->Service(Address); });
}

void EmulatedEngine::OnWatched(uc_engine *, uint64_t Address, uint32_t, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  if (Self->mBoard == nullptr || !Self->mBoard->BootTimeline().Enabled()) return;
  Self->Guard([&] { Self->WatchedEntry(Address); });
}

void EmulatedEngine::WatchedEntry(uint64_t Address) {
  const uint64_t Rsp = Register(UC_X86_REG_RSP);
  if (!mBoard->Memory().Contains(Rsp, sizeof(uint64_t))) return;  // the image faults by itself
  // Code that jumps back to the function's first instruction makes no new call.
  if (!mPendingReturns.empty() && mPendingReturns.back().Slot == Rsp && mPendingReturns.back().Function == Address) {
    return;
  }
  const uint64_t Arguments[4] = {Register(UC_X86_REG_RCX), Register(UC_X86_REG_RDX), Register(UC_X86_REG_R8),
                                 Register(UC_X86_REG_R9)};
  mBoard->BootTimeline().Entered(Address, Arguments);
  auto *Slot = reinterpret_cast<uint64_t *>(Rsp);
  if (*Slot == kTimelineReturnSlot) {
    // A watched function's tail call: both return through the one slot.
    if (std::optional<uint64_t> Real = RealReturn(Rsp)) mPendingReturns.push_back({Rsp, *Real, Address});
    return;
  }
  mPendingReturns.push_back({Rsp, *Slot, Address});
  *Slot = kTimelineReturnSlot;
}

std::optional<uint64_t> EmulatedEngine::RealReturn(uint64_t Slot) const {
  for (auto It = mPendingReturns.rbegin(); It != mPendingReturns.rend(); ++It) {
    if (It->Slot == Slot) return It->Real;
  }
  return std::nullopt;
}

void EmulatedEngine::TimelineReturn() {
  // The function's `ret` took the slot's address from just below RSP.
  const uint64_t Slot = Register(UC_X86_REG_RSP) - sizeof(uint64_t);
  if (!RealReturn(Slot)) {
    Stop("the image returned to " + HexString(kTimelineReturnSlot) + " with no watched call to return from");
    return;
  }
  // Calls deeper on the stack than this one never returned.
  while (mPendingReturns.back().Slot < Slot) {
    *reinterpret_cast<uint64_t *>(mPendingReturns.back().Slot) = mPendingReturns.back().Real;
    mPendingReturns.pop_back();
  }
  uint64_t Real = 0;
  while (!mPendingReturns.empty() && mPendingReturns.back().Slot == Slot) {
    Real = mPendingReturns.back().Real;
    mBoard->BootTimeline().Returned(mPendingReturns.back().Function);
    mPendingReturns.pop_back();
  }
  // The stack as the image left it, and on to where it was going.
  *reinterpret_cast<uint64_t *>(Slot) = Real;
  SetRegister(UC_X86_REG_RIP, Real);
}

void EmulatedEngine::ForgetReturnsAbove(size_t Count) {
  while (mPendingReturns.size() > Count) {
    const PendingReturn &P = mPendingReturns.back();
    if (mBoard != nullptr && mBoard->Memory().Contains(P.Slot, sizeof(uint64_t))) {
      *reinterpret_cast<uint64_t *>(P.Slot) = P.Real;
    }
    mPendingReturns.pop_back();
  }
}

void EmulatedEngine::OnBlock(uc_engine *, uint64_t Address, uint32_t Size, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  // The timeline's return slot is not the image's code: it runs no instruction of it.
  if (Address == kTimelineReturnSlot) return;
  const uint64_t Offset = Address - Self->mFirstCodeBase;
  if (Offset >= Self->mFirstCodeSize || Size > Self->mFirstCodeSize - Offset) Self->NoteForeignCode(Address, Size);
  if (Self->mCounting) {
    uint32_t &Instructions = Self->BlockInstructions(Address);
    if (Instructions == kUnknownInstructions) {
      uc_tb Block{};
      uc_ctl_request_cache(Self->mUc, Address, &Block);
      Instructions = Block.icount;
    }
    Self->mInstructions += Instructions;
  }
  if (++Self->mQuietBlocks > Self->mOptions.QuietBlockBudget) {
    Self->Stop("dead loop", Self->SiteAt(Address));
  } else if (++Self->mBlocks > Self->mOptions.BlockBudget) {
    Self->Stop("dead loop: no return after " + std::to_string(Self->mOptions.BlockBudget) + " blocks",
               Self->SiteAt(Address));
  }
}

void EmulatedEngine::OnTranslated(uc_engine *, uc_tb *Current, uc_tb *, void *User) {
  static_cast<EmulatedEngine *>(User)->BlockInstructions(Current->pc) = Current->icount;
}

uint32_t &EmulatedEngine::BlockInstructions(uint64_t Address) {
  const uint64_t Offset = Address - mFirstCodeBase;
  if (Offset < mCodeBlockInstructions.size()) return mCodeBlockInstructions[Offset];
  return mBlockInstructions.try_emplace(Address, kUnknownInstructions).first->second;
}

void EmulatedEngine::OnRdmsr(uc_engine *, uint64_t Address, uint32_t, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] {
    uint64_t Value = Board::HostHardware()->ReadMsr(static_cast<uint32_t>(Self->Register(UC_X86_REG_RCX)));
    Self->SetRegister(UC_X86_REG_RAX, Value & 0xFFFFFFFFu);
    Self->SetRegister(UC_X86_REG_RDX, Value >> 32);
    Self->SetRegister(UC_X86_REG_RIP, Address + 2);
  });
}

uint32_t EmulatedEngine::OnIn(uc_engine *, uint32_t Port, int Size, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  Self->mQuietBlocks = 0;
  uint32_t Value = 0xFFFFFFFFu;
  Self->Guard([&] { Value = Board::Current().InPort(static_cast<uint16_t>(Port), static_cast<uint32_t>(Size)); });
  return Value;
}

void EmulatedEngine::OnOut(uc_engine *, uint32_t Port, int Size, uint32_t Value, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] { Board::Current().OutPort(static_cast<uint16_t>(Port), static_cast<uint32_t>(Size), Value); });
}

int EmulatedEngine::OnCpuid(uc_engine *, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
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

void EmulatedEngine::OnInterrupt(uc_engine *, uint32_t Vector, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  Self->mQuietBlocks = 0;
  const uint64_t Rip = Self->Register(UC_X86_REG_RIP);
  if (Vector == kBreakpointVector) {
    // As a debugger would: note it and go on (RIP is already past the int3).
    Self->Guard([&] { Self->mBoard->RecordBreakpoint(Self->SiteAt(Rip - 1)); });
    return;
  }
  Self->Stop("fault: exception " + std::to_string(Vector) + " at " + HexString(Rip), Self->SiteAt(Rip));
}

bool EmulatedEngine::OnUnmapped(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  const char *What = Type == UC_MEM_WRITE_UNMAPPED ? "write" : Type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
  const uint64_t Rip = Self->Register(UC_X86_REG_RIP);
  Self->Stop("fault: " + std::to_string(Size) + "-byte " + What + " of unmapped memory at " + HexString(Address) +
                 " (RIP " + HexString(Rip) + ")",
             Self->SiteAt(Rip));
  return false;
}

uint64_t EmulatedEngine::OnMmioRead(uc_engine *, uint64_t Offset, unsigned Size, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  Self->mQuietBlocks = 0;
  uint64_t Value = 0;
  Self->Guard([&] {
    uint64_t Address = kMmioHoleBase + Offset;
    if (Size == 8) {
      Value = Self->mBoard->MmioRead(Address, 4) | static_cast<uint64_t>(Self->mBoard->MmioRead(Address + 4, 4)) << 32;
    } else {
      Value = Self->mBoard->MmioRead(Address, Size);
    }
  });
  return Value;
}

void EmulatedEngine::OnMmioWrite(uc_engine *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
  auto *Self = static_cast<EmulatedEngine *>(User);
  Self->mQuietBlocks = 0;
  Self->Guard([&] {
    uint64_t Address = kMmioHoleBase + Offset;
    if (Size == 8) {
      Self->mBoard->MmioWrite(Address, 4, static_cast<uint32_t>(Value));
      Self->mBoard->MmioWrite(Address + 4, 4, static_cast<uint32_t>(Value >> 32));
    } else {
      Self->mBoard->MmioWrite(Address, Size, static_cast<uint32_t>(Value));
    }
  });
}

}  // namespace

ServiceRegistry::Publisher EmulatedServicePublisher() {
  return [](size_t Index, const ServiceRegistry::Entry &Entry) -> void * {
    if (Index >= kThunkSlots) {
      throw ImageError(std::string("no thunk slot is left for service '") + Entry.Name + "'");
    }
    return reinterpret_cast<void *>(kThunkBase + Index);
  };
}

namespace {

// The image as one board sees it: the kept engine for its file, attached for this image's
// life.
class EmulatedImage final : public Image {
 public:
  EmulatedImage(EmulatedEngine &Engine, Board &B, const EmulationOptions &Options) : mEngine(Engine) {
    mEngine.Attach(B, Options);
  }
  ~EmulatedImage() override { mEngine.Detach(); }
  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) override {
    return mEngine.CallAddress(Address, Arguments);
  }
  uint64_t Symbol(const std::string &Name) override { return mEngine.Symbol(Name); }
  std::string Kind() const override { return "efi"; }
  std::optional<uint64_t> Instructions() const override { return mEngine.Instructions(); }
  std::optional<SymbolicAddress> SymbolAt(uint64_t Address) const override { return mEngine.SymbolAt(Address); }
  std::optional<std::string> FileDigest() const override { return mEngine.FileDigest(); }
  std::optional<uint64_t> ImageRelative(uint64_t Address) const override { return mEngine.ImageRelative(Address); }

 private:
  EmulatedEngine &mEngine;
};

// Engines kept by image path, the most recently used first; a few images (the shipping
// one and the test builds) are booted in turn within one process.
constexpr size_t kKeptEngines = 4;
std::vector<std::pair<std::string, std::unique_ptr<EmulatedEngine>>> &KeptEngines() {
  static std::vector<std::pair<std::string, std::unique_ptr<EmulatedEngine>>> Kept;
  return Kept;
}

}  // namespace

std::unique_ptr<Image> LoadEmulatedImage(const std::string &EfiPath, Board &B, const EmulationOptions &Options) {
  const auto &Entries = B.Registry().Entries();
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    if (reinterpret_cast<uint64_t>(Entries[Index].Published) != kThunkBase + Index) {
      throw ImageError(std::string("the board was not built for an emulated image: service '") + Entries[Index].Name +
                       "' is a host address");
    }
  }
  // Both files are read for every load, but the map is parsed only for a new engine.
  std::vector<uint8_t> File = ReadFileBytes(EfiPath);
  std::string MapText = ReadLinkerMapText(MapPathOf(EfiPath));

  auto &Kept = KeptEngines();
  auto It = std::find_if(Kept.begin(), Kept.end(), [&](const auto &Entry) { return Entry.first == EfiPath; });
  if (It != Kept.end() && It->second->InUse()) {
    throw ImageError("'" + EfiPath + "' is already running on another board");
  }
  if (It != Kept.end() && !It->second->Holds(File, MapText)) {
    Kept.erase(It);  // the file changed: lay it out afresh
    It = Kept.end();
  }
  std::unique_ptr<EmulatedEngine> Engine;
  if (It != Kept.end()) {
    Engine = std::move(It->second);
    Kept.erase(It);
  } else {
    try {
      Engine = std::make_unique<EmulatedEngine>(EfiPath, std::move(File), std::move(MapText));
    } catch (const ImageError &Error) {
      // Every refusal names the file it is about.
      const std::string Message = Error.what();
      if (Message.find(EfiPath) != std::string::npos || Message.find(MapPathOf(EfiPath)) != std::string::npos) throw;
      throw ImageError(EfiPath + ": " + Message);
    }
  }
  Kept.insert(Kept.begin(), {EfiPath, std::move(Engine)});
  while (Kept.size() > kKeptEngines && !Kept.back().second->InUse()) Kept.pop_back();
  return std::make_unique<EmulatedImage>(*Kept.front().second, B, Options);
}

}  // namespace reservemem
