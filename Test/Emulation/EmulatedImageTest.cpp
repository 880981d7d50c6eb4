// The emulated backend's machinery: hardware primitives reach the board exactly as the
// host image's do, calls nest with the interrupted call resuming intact, and dead loops
// and faults end the call as a halt that the board reports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Run/ImagePaths.h"
#include "Run/Runner.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"
#include "Text/FirmwareText.h"
#include "Views/BootReport.h"

namespace reservemem {
namespace {

// A bare board with the image of one backend loaded on it.
struct Machine {
  explicit Machine(ImageKind Kind, const EmulationOptions &Options = {})
      : Model(ScenarioFromJson({{"extends", "bare"}}).Board, Variables, PublisherFor(Kind)),
        Driver(LoadImage(Kind, Kind == ImageKind::Efi ? DefaultEfiImagePath() : test::ImagePath(), Model, Options)) {
    Model.EnableTrace();
  }
  ~Machine() { Driver.reset(); }
  std::optional<uint64_t> Call(const std::string &Name, std::initializer_list<uint64_t> Arguments = {}) {
    return Model.CallImage(*Driver, Name, Arguments);
  }
  VariableStore Variables;
  Board Model;
  std::unique_ptr<Image> Driver;
};

// What one call did: its result, the bytes it left in its out buffer, the board's trace.
struct Outcome {
  std::optional<uint64_t> Result;
  std::vector<uint8_t> Out;
  std::vector<std::string> Trace;
  bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &Stream, const Outcome &O) {
  Stream << (O.Result ? HexString(*O.Result) : std::string("halted"))
         << " out=" << HexBytes(O.Out.data(), O.Out.size());
  for (const std::string &Line : O.Trace) Stream << "\n  " << Line;
  return Stream;
}

struct Primitive {
  const char *Name;
  // Makes the call; Out is 16 bytes of board memory for results.
  std::function<std::optional<uint64_t>(Machine &M, uint64_t Out)> Run;
};

Outcome RunPrimitive(ImageKind Kind, const Primitive &P) {
  Machine M(Kind);
  auto *Out = static_cast<uint8_t *>(M.Model.FirmwareAllocate(16, 16));
  size_t Mark = M.Model.Events().Entries().size();
  Outcome O;
  O.Result = P.Run(M, reinterpret_cast<uint64_t>(Out));
  O.Out.assign(Out, Out + 16);
  const auto &Entries = M.Model.Events().Entries();
  for (size_t Index = Mark; Index < Entries.size(); Index++) {
    const TraceEntry &E = Entries[Index];
    O.Trace.push_back(std::string(TraceKindName(E.Kind)) + " " + std::string(M.Model.Events().Name(E)) + " " +
                      HexString(E.Address) + "/" + std::to_string(E.Width) + "=" + HexString(E.Value));
  }
  return O;
}

class HardwarePrimitives : public testing::TestWithParam<Primitive> {};

TEST_P(HardwarePrimitives, ReachTheBoardAsTheHostImagesDo) {
  Outcome Host = RunPrimitive(ImageKind::Host, GetParam());
  Outcome Efi = RunPrimitive(ImageKind::Efi, GetParam());
  EXPECT_EQ(Efi, Host);
  EXPECT_FALSE(Host.Trace.empty()) << "the case touches no hardware";
}

// Results are cut to the primitive's width: the upper bits of RAX are not part of it.
std::optional<uint64_t> Low(std::optional<uint64_t> Value, int Bits) {
  return Value ? std::optional<uint64_t>(Bits == 64 ? *Value : *Value & ((1ull << Bits) - 1)) : std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    EmulatedImage, HardwarePrimitives,
    testing::Values(
        Primitive{"ApicBaseMsr", [](Machine &M, uint64_t) { return M.Call("AsmReadMsr64", {0x1B}); }},
        Primitive{"UnknownMsrReadsZero", [](Machine &M, uint64_t) { return M.Call("AsmReadMsr64", {0x606}); }},
        Primitive{"CpuidVendor",
                  [](Machine &M, uint64_t Out) {
                    return Low(M.Call("AsmCpuid", {0, Out, Out + 4, Out + 8, Out + 12}), 32);
                  }},
        Primitive{"CpuidSignature",
                  [](Machine &M, uint64_t Out) {
                    return Low(M.Call("AsmCpuid", {1, Out, 0, 0, Out + 12}), 32);
                  }},
        Primitive{"PortRead8", [](Machine &M, uint64_t) { return Low(M.Call("IoRead8", {0x3FD}), 8); }},
        Primitive{"PortRead16Undecoded", [](Machine &M, uint64_t) { return Low(M.Call("IoRead16", {0xCB0}), 16); }},
        Primitive{"PortRead32", [](Machine &M, uint64_t) { return Low(M.Call("IoRead32", {0x208}), 32); }},
        Primitive{"PortWrites",
                  [](Machine &M, uint64_t) {
                    M.Call("IoWrite8", {0x3FB, 0x83});
                    M.Call("IoWrite16", {0x84, 0xBEEF});
                    return Low(M.Call("IoWrite32", {0xE8, 0x12345678}), 32);
                  }},
        Primitive{"PciExpressWindow", [](Machine &M, uint64_t) { return Low(M.Call("MmioRead32", {0x80000000}), 32); }},
        Primitive{"PciConfigurationByAddress",
                  [](Machine &M, uint64_t) { return Low(M.Call("PciRead8", {(14u << 15) | 0x19}), 8); }},
        Primitive{"MmioWidths",
                  [](Machine &M, uint64_t) {
                    M.Call("MmioWrite8", {0x94C00010, 0x5A});
                    M.Call("MmioRead16", {0x94C00010});
                    return Low(M.Call("MmioRead8", {0xFED00000}), 8);
                  }},
        Primitive{"BreakpointIsRecordedAndResumed",
                  [](Machine &M, uint64_t) {
                    M.Call("CpuBreakpoint");
                    return std::optional<uint64_t>(M.Model.Breakpoints());
                  }}),
    [](const testing::TestParamInfo<Primitive> &Info) { return std::string(Info.param.Name); });

// A pool allocation service that calls back into the image's AllocatePool until the
// nesting reaches the depth the test asks for.
struct Nesting {
  Board *Model = nullptr;
  Image *Driver = nullptr;
  EFI_BOOT_SERVICES *Services = nullptr;
  int Wanted = 0;
  int Depth = 1;  // the test's own call
  int Deepest = 0;
};
Nesting gNesting;

EFI_STATUS EFIAPI NestingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Nesting &N = gNesting;
  N.Deepest = std::max(N.Deepest, N.Depth);
  if (N.Depth < N.Wanted) {
    N.Depth++;
    std::optional<uint64_t> Inner = N.Model->CallImage(*N.Driver, "AllocatePool", {Size + 1});
    N.Depth--;
    if (!Inner || *Inner == 0 || !N.Model->Pool().IsBuffer(reinterpret_cast<void *>(*Inner))) {
      return EFI_DEVICE_ERROR;
    }
  }
  (void)Type;
  *Buffer = N.Model->Pool().Allocate(Size, "image");
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

class NestedCalls : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(Machine_.Model.StartImage(*Machine_.Driver), EFI_SUCCESS);
    gNesting = {&Machine_.Model, Machine_.Driver.get(), Machine_.Model.SystemTable()->BootServices, GetParam()};
    gNesting.Services->AllocatePool =
        Machine_.Model.Registry().Publish<EFI_ALLOCATE_POOL>("Test.NestingAllocatePool", NestingAllocatePool);
  }
  Machine Machine_{ImageKind::Efi};
};

TEST_P(NestedCalls, ResumeTheCallTheyInterrupted) {
  std::optional<uint64_t> Buffer = Machine_.Call("AllocatePool", {24});
  ASSERT_TRUE(Buffer.has_value()) << BootReport(Machine_.Model, std::nullopt).dump();
  EXPECT_TRUE(Machine_.Model.Pool().IsBuffer(reinterpret_cast<void *>(*Buffer)))
      << "the outermost call's result is its own allocation";
  EXPECT_EQ(gNesting.Deepest, GetParam());
  EXPECT_FALSE(Machine_.Model.Halted());
}

INSTANTIATE_TEST_SUITE_P(EmulatedImage, NestedCalls, testing::Values(1, 2, 10, 60));

TEST(EmulatedImage, NestingPastSixtyLevelsIsRefusedAndTheImageStaysUsable) {
  Machine M(ImageKind::Efi);
  ASSERT_EQ(M.Model.StartImage(*M.Driver), EFI_SUCCESS);
  gNesting = {&M.Model, M.Driver.get(), M.Model.SystemTable()->BootServices, 61};
  EFI_ALLOCATE_POOL Original = gNesting.Services->AllocatePool;
  gNesting.Services->AllocatePool =
      M.Model.Registry().Publish<EFI_ALLOCATE_POOL>("Test.NestingAllocatePool", NestingAllocatePool);
  try {
    M.Call("AllocatePool", {24});
    FAIL() << "a 61st level was entered";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find("nest deeper than 60"), std::string::npos) << Error.what();
  }
  gNesting.Services->AllocatePool = Original;
  std::optional<uint64_t> Buffer = M.Call("AllocatePool", {24});
  ASSERT_TRUE(Buffer.has_value());
  EXPECT_TRUE(M.Model.Pool().IsBuffer(reinterpret_cast<void *>(*Buffer)));
}

EFI_STATUS EFIAPI SpinningAllocatePool(EFI_MEMORY_TYPE, UINTN, VOID **) {
  std::optional<uint64_t> Inner = gNesting.Model->CallImage(*gNesting.Driver, "CpuSpinForever", {});
  return Inner ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

TEST(EmulatedImage, AHaltInANestedCallEndsTheCallsItInterrupted) {
  EmulationOptions Options;
  Options.QuietBlockBudget = 1u << 16;  // a quick end to the dead loop
  Machine M(ImageKind::Efi, Options);
  ASSERT_EQ(M.Model.StartImage(*M.Driver), EFI_SUCCESS);
  gNesting = {&M.Model, M.Driver.get(), M.Model.SystemTable()->BootServices, 0};
  EFI_ALLOCATE_POOL Original = gNesting.Services->AllocatePool;
  gNesting.Services->AllocatePool =
      M.Model.Registry().Publish<EFI_ALLOCATE_POOL>("Test.SpinningAllocatePool", SpinningAllocatePool);
  EXPECT_EQ(M.Call("AllocatePool", {24}), std::nullopt) << "the stuck processor does not return into the outer call";
  EXPECT_TRUE(M.Model.Halted());
  size_t Halts = 0;
  for (const TraceEntry &E : M.Model.Events().Entries()) Halts += E.Kind == TraceKind::Halt ? 1 : 0;
  EXPECT_EQ(Halts, 1u) << "one halt, reported once";

  gNesting.Services->AllocatePool = Original;
  std::optional<uint64_t> Buffer = M.Call("AllocatePool", {24});
  ASSERT_TRUE(Buffer.has_value());
  EXPECT_TRUE(M.Model.Pool().IsBuffer(reinterpret_cast<void *>(*Buffer)));
}

EFI_STATUS EFIAPI ThrowingAllocatePool(EFI_MEMORY_TYPE, UINTN, VOID **) { throw std::runtime_error("out of pool"); }

// The exception passes the emulator's C frames by way of the hook that caught it; the
// host image cannot promise as much (a driver built with clang has no unwind path).
TEST(EmulatedImage, AServiceThatThrowsLeavesTheImageCallable) {
  EmulationOptions Options;
  Options.QuietBlockBudget = 1u << 22;  // the boot, and a quick end to the dead loop
  Machine M(ImageKind::Efi, Options);
  ASSERT_EQ(M.Model.StartImage(*M.Driver), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Services = M.Model.SystemTable()->BootServices;
  EFI_ALLOCATE_POOL Original = Services->AllocatePool;
  Services->AllocatePool =
      M.Model.Registry().Publish<EFI_ALLOCATE_POOL>("Test.ThrowingAllocatePool", ThrowingAllocatePool);
  EXPECT_THROW(M.Call("AllocatePool", {24}), std::runtime_error);
  Services->AllocatePool = Original;

  EXPECT_EQ(M.Call("CpuSpinForever"), std::nullopt);
  EXPECT_TRUE(M.Model.Halted());
  std::optional<uint64_t> Buffer = M.Call("AllocatePool", {24});
  ASSERT_TRUE(Buffer.has_value());
  EXPECT_TRUE(M.Model.Pool().IsBuffer(reinterpret_cast<void *>(*Buffer)));
}

#if !defined(__clang__)
// The host image built by GCC lets the exception pass its frames (built by clang it has
// no unwind path, and the process ends).
TEST(HostImageCalls, AServiceThatThrowsLeavesNoHaltTargetBehind) {
  Machine M(ImageKind::Host);
  ASSERT_EQ(M.Model.StartImage(*M.Driver), EFI_SUCCESS);
  EFI_BOOT_SERVICES *Services = M.Model.SystemTable()->BootServices;
  EFI_ALLOCATE_POOL Original = Services->AllocatePool;
  Services->AllocatePool =
      M.Model.Registry().Publish<EFI_ALLOCATE_POOL>("Test.ThrowingAllocatePool", ThrowingAllocatePool);
  EXPECT_THROW(M.Call("AllocatePool", {24}), std::runtime_error);
  Services->AllocatePool = Original;
  // No call from the board is running now: a halt has nowhere to return to.
  EXPECT_DEATH(M.Driver->Call("CpuSpinForever"), "halted \\(dead loop\\) outside a call from the board");
  EXPECT_EQ(M.Call("CpuSpinForever"), std::nullopt);
}
#endif

struct Halting {
  const char *Name;
  std::function<std::optional<uint64_t>(Machine &M)> Run;
  const char *Reason;    // the halt's reason says this
  const char *Function;  // the function its site names; NULL: code outside the image
};

class HaltingCalls : public testing::TestWithParam<Halting> {};

TEST_P(HaltingCalls, EndAsAHaltAndTheNextCallRuns) {
  EmulationOptions Options;
  Options.QuietBlockBudget = 1u << 16;  // quick ends to dead loops
  Options.BlockBudget = 1u << 18;
  Machine M(ImageKind::Efi, Options);
  EXPECT_EQ(GetParam().Run(M), std::nullopt);
  EXPECT_TRUE(M.Model.Halted());
  nlohmann::json Report = BootReport(M.Model, std::nullopt, M.Driver.get());
  EXPECT_NE(Report.value("haltReason", std::string()).find(GetParam().Reason), std::string::npos) << Report.dump();
  ASSERT_TRUE(Report.contains("haltSite")) << Report.dump();
  const nlohmann::json &Site = Report["haltSite"];
  if (GetParam().Function == nullptr) {
    // Outside the image there is no image-relative address: the board's own is given.
    EXPECT_TRUE(Site["function"].is_null()) << Site.dump();
    EXPECT_TRUE(Site["address"].is_null()) << Site.dump();
    EXPECT_TRUE(Site["boardAddress"].is_string()) << Site.dump();
  } else {
    EXPECT_EQ(Site["function"], GetParam().Function) << Site.dump();
    // The address is the site's place in the image, the same wherever the image was loaded.
    EXPECT_EQ(std::stoull(Site["address"].get<std::string>(), nullptr, 16),
              M.Driver->ImageRelative(M.Driver->Symbol(GetParam().Function)).value() + Site["offset"].get<uint64_t>());
    EXPECT_FALSE(Site.contains("boardAddress")) << Site.dump();
  }

  auto *Text = static_cast<char *>(M.Model.FirmwareAllocate(8, 16));
  std::strcpy(Text, "abc");
  EXPECT_EQ(M.Call("AsciiStrLen", {reinterpret_cast<uint64_t>(Text)}), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    EmulatedImage, HaltingCalls,
    testing::Values(Halting{"DeadLoop", [](Machine &M) { return M.Call("CpuSpinForever"); }, "dead loop",
                            // called from the board itself: no caller of the image's to name
                            "CpuSpinForever"},
                    Halting{"PollingForEver",
                            [](Machine &M) {
                              // Spins on a port read: it never goes quiet, so only the overall budget ends it.
                              auto *Code = static_cast<uint8_t *>(M.Model.FirmwareAllocate(16, 16));
                              const uint8_t Loop[] = {0xE4, 0x80, 0xEB, 0xFC};  // in al, 0x80; jmp back
                              std::memcpy(Code, Loop, sizeof(Loop));
                              return M.Model.CallImage(*M.Driver, reinterpret_cast<uint64_t>(Code), {});
                            },
                            "no return after", nullptr},
                    Halting{"ReadOfUnmappedMemory", [](Machine &M) { return M.Call("AsciiStrLen", {0x10}); },
                            "fault: 1-byte read of unmapped memory at 0x10", "AsciiStrLen"},
                    // Free RAM in the memory map that the firmware never handed out is not
                    // backed by the board: reading it is a fault that names the address.
                    Halting{"ReadOfRamTheBoardDoesNotBack",
                            [](Machine &M) { return M.Call("AsciiStrLen", {0x20000000}); },
                            "fault: 1-byte read of unmapped memory at 0x20000000", "AsciiStrLen"},
                    Halting{"JumpToUnmappedMemory",
                            [](Machine &M) { return M.Model.CallImage(*M.Driver, uint64_t{0x2000}, {}); },
                            "fetch of unmapped memory at 0x2000", nullptr},
                    Halting{"InvalidInstruction",
                            [](Machine &M) {
                              auto *Code = static_cast<uint8_t *>(M.Model.FirmwareAllocate(16, 16));
                              Code[0] = 0x0F;  // ud2
                              Code[1] = 0x0B;
                              return M.Model.CallImage(*M.Driver, reinterpret_cast<uint64_t>(Code), {});
                            },
                            "fault: ", nullptr}),
    [](const testing::TestParamInfo<Halting> &Info) { return std::string(Info.param.Name); });

// The engine is kept from board to board: each boot finds the image as just loaded, even
// after another image took the slot, and code a caller ran from firmware memory is not
// kept for the next board, whose memory holds something else there.
TEST(KeptEngine, BootsAsAFreshLoadWouldAfterOtherBoardsAndImages) {
  const nlohmann::json Dirty = {{"boots", 2},
                                {"platformId", 0x105},
                                {"reads",
                                 {{{"namespace", "Setup"}, {"offset", 286}, {"size", 10}},
                                  {{"namespace", "SocketMpLinkConfig"}, {"offset", 40}, {"size", 20}}}}};
  const Scenario S = ScenarioFromJson(Dirty);
  RunOptions Options;
  Options.Kind = ImageKind::Efi;
  Options.EfiImagePath = DefaultEfiImagePath();
  Options.KeepTrace = true;
  const RunResult First = RunScenario(S, Options);

  RunOptions Other = Options;
  Other.EfiImagePath = test::EfiTwinOf(RESERVEMEM_DEBUG_ASSERT_RETURNS_IMAGE);
  RunScenario(ScenarioFromJson(nlohmann::json::object()), Other);

  const RunResult Again = RunScenario(S, Options);
  EXPECT_EQ(Again.Report, First.Report);
  EXPECT_EQ(Again.Traces, First.Traces);
}

// Code a caller ran from memory the board handed out, in the firmware region or in pages
// it backed elsewhere, is not kept for the next board, whose memory holds something else
// there; nor is code run from pages the board let go of during a boot.
struct ForeignCode {
  const char *Name;
  // Board memory for the code, given out by the board.
  std::function<uint8_t *(Machine &M)> Place;
  bool ReleaseBetween;  // the pages are let go of and backed again within one board
};

class CodeRunOutsideTheImage : public testing::TestWithParam<ForeignCode> {};

TEST_P(CodeRunOutsideTheImage, IsNotKeptForLaterCode) {
  std::unique_ptr<Machine> M;
  for (uint8_t Value : {1, 2, 3}) {
    if (M == nullptr || !GetParam().ReleaseBetween) {
      M.reset();
      M = std::make_unique<Machine>(ImageKind::Efi);
    }
    uint8_t *Code = GetParam().Place(*M);
    const uint8_t MovEaxRet[] = {0xB8, Value, 0, 0, 0, 0xC3};  // mov eax, Value; ret
    std::memcpy(Code, MovEaxRet, sizeof(MovEaxRet));
    EXPECT_EQ(M->Model.CallImage(*M->Driver, reinterpret_cast<uint64_t>(Code), {}), Value);
    if (GetParam().ReleaseBetween) M->Model.Memory().Release(reinterpret_cast<uint64_t>(Code), 0x1000);
  }
}

uint8_t *FirmwareMemory(Machine &M) { return static_cast<uint8_t *>(M.Model.FirmwareAllocate(16, 16)); }

uint8_t *PageTheBoardBacked(Machine &M) {
  constexpr uint64_t kPage = 0x10000000;  // free RAM on the bare board, below the firmware region
  M.Model.Memory().Back(kPage, 0x1000);
  return M.Model.Memory().At(kPage);
}

INSTANTIATE_TEST_SUITE_P(KeptEngine, CodeRunOutsideTheImage,
                         testing::Values(ForeignCode{"FirmwareMemory", FirmwareMemory, false},
                                         ForeignCode{"PagesTheBoardBacked", PageTheBoardBacked, false},
                                         ForeignCode{"PagesLetGoOfWithinABoot", PageTheBoardBacked, true}),
                         [](const testing::TestParamInfo<ForeignCode> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
