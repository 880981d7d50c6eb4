// The error-level mask: its sources in their order, the debug mask protocol, and a
// request at a raised priority level.
#include <gtest/gtest.h>

#include <cstring>

#include "DebugOutput/DebugOutputBoard.h"
#include "Guid/HobList.h"
#include "Pi/PiHob.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

// The same GUID twice, as text for scenario keys and as a structure for HOBs built in memory. The
// two have to stay equal.
const char *const kGenericVariableGuid = "59D1C24F-50F1-401A-B101-F33E0DAED443";
constexpr EFI_GUID kGenericVariable = {0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43}};

// Asks the driver for its mask through the protocol, the way another driver would. The call can
// itself make the driver resolve the mask, so tests that count source reads have to take the trace
// after it.
uint64_t GetMask(DebugOutputBoard &B) {
  EFI_DEBUG_MASK_PROTOCOL *Protocol = B.MaskProtocol();
  EXPECT_NE(Protocol, nullptr);
  // The cell starts as 0xDEAD, a value that no case expects, so a call that reports success
  // without writing the mask is noticed.
  auto *Mask = static_cast<UINTN *>(B.Model().FirmwareAllocate(sizeof(UINTN), 8));
  *Mask = 0xDEAD;
  EXPECT_EQ(B.CallAddress(reinterpret_cast<uint64_t>(Protocol->GetDebugMask),
                          {reinterpret_cast<uint64_t>(Protocol), reinterpret_cast<uint64_t>(Mask)}),
            EFI_SUCCESS);
  return *Mask;
}

// Whether the trace holds the four CMOS mask reads, index 0x7A to 0x7D in order.
bool ReadCmosMask(const std::vector<TraceEntry> &Trace) {
  std::vector<uint64_t> Indexes;
  for (const TraceEntry &E : test::Accesses(Trace, TraceKind::IoWrite, 0x70)) {
    // Port 0x70 selects the CMOS index for other reads too, so only the four mask indexes are
    // kept.
    if (E.Value >= 0x7A && E.Value <= 0x7D) Indexes.push_back(E.Value);
  }
  // No mask index at all is a normal answer, false. A partial or reordered set is not: it fails
  // the calling test at the next line, although the function still returns true.
  if (Indexes.empty()) return false;
  EXPECT_EQ(Indexes, (std::vector<uint64_t>{0x7A, 0x7B, 0x7C, 0x7D}));
  return true;
}

// Reads of the "EFIDebug" variable from a mark on.
size_t EfiDebugReads(const DebugOutputBoard &B, size_t Mark) {
  size_t Count = 0;
  const Trace &Events = B.Model().Events();
  for (const TraceEntry &E : B.Since(Mark)) {
    // Both the service name and the variable name have to match, since the driver may read other
    // variables.
    Count += Events.Name(E) == "GetVariable" && Events.Detail(E) == "EFIDebug" ? 1 : 0;
  }
  return Count;
}

struct SourceCase {
  const char *Name;
  const char *Image;
  json Overlay;
  uint64_t Mask;
  bool FromCmos;  // the sources ran out: "EFIDebug" and CMOS were read
};

class MaskSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(MaskSource, IsTheFirstThatYieldsAMask) {
  const SourceCase &C = GetParam();
  DebugOutputBoard B(DebugScenario(C.Overlay), C.Image);
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // The mask is fetched before the trace is copied, so that reads caused by this call would be
  // counted too. The trace starts at 0 and covers the whole boot.
  EXPECT_EQ(GetMask(B), C.Mask);
  std::vector<TraceEntry> Trace = B.Since(0);
  EXPECT_EQ(ReadCmosMask(Trace), C.FromCmos);
  EXPECT_EQ(EfiDebugReads(B, 0), C.FromCmos ? 1u : 0u) << "the variable is read once, with CMOS";
}

json Hob(const char *Guid, const char *Data) { return {{"guid", Guid}, {"data", Data}}; }
json Cmos(const char *Bytes0x7A) {
  json Map = json::object();
  for (int Index = 0; Index < 4; Index++) {
    // Each byte takes three characters, two digits and a space, so byte Index starts at 3 * Index.
    // In "40 00 00 80", index 3 reads "80" at offset 9 and stores 128 under "125", the decimal key
    // of 0x7D.
    Map[std::to_string(0x7A + Index)] = std::stoi(std::string(Bytes0x7A).substr(3 * Index, 2), nullptr, 16);
  }
  return {{"board", {{"cmos", Map}}}};
}

INSTANTIATE_TEST_SUITE_P(
    DebugMask, MaskSource,
    ::testing::Values(
        SourceCase{"BuildSettingFirst",
                   RESERVEMEM_DEBUG_BUILD_MASK_IMAGE,
                   {{"hobs", {Hob(kGenericVariableGuid, "40 00 00 80 00 00 00 00")}}},
                   0x80000000,
                   false},
        SourceCase{"EarlyMaskWithoutConfigurationEntries",
                   RESERVEMEM_DEBUG_EARLY_MASK_IMAGE,
                   {{"firmware", {{"configurationTable", false}}}},
                   0x2,
                   false},
        SourceCase{"EarlyMaskIgnoredWithConfigurationEntries", RESERVEMEM_DEBUG_EARLY_MASK_IMAGE, json::object(),
                   0x80000042, true},
        SourceCase{"NoEntriesNoEarlyMaskFallsToCmos",
                   test::kShippingImage,
                   {{"firmware", {{"configurationTable", false}}}},
                   0x80000042,
                   true},
        SourceCase{"HobBeforeCmos", test::kShippingImage,
                   MergeScenario({{"hobs", {Hob(kGenericVariableGuid, "40 00 00 80 00 00 00 00")}}},
                                 Cmos("02 00 00 00")),
                   0x80000040, false},
        SourceCase{"OnlyTheLow32BitsOfTheHob",
                   test::kShippingImage,
                   {{"hobs", {Hob(kGenericVariableGuid, "02 00 00 80 ff ff ff ff")}}},
                   0x80000002,
                   false},
        SourceCase{"OtherHobsPassedOver",
                   test::kShippingImage,
                   {{"hobs",
                     {Hob("0C8C5B35-7C5E-4E4F-8E36-5B7E0C4B1B2A", "40 00 00 80 00 00 00 00"),
                      Hob(kGenericVariableGuid, "02 00 00 00 00 00 00 00")}}},
                   0x2,
                   false},
        SourceCase{"AnEmptyMaskHobIsPassedOver",
                   test::kShippingImage,
                   {{"hobs", {Hob(kGenericVariableGuid, ""), Hob(kGenericVariableGuid, "40 00 00 00 00 00 00 00")}}},
                   0x40,
                   false},
        SourceCase{"OnlyAnEmptyMaskHobFallsToCmos",
                   test::kShippingImage,
                   {{"hobs", {Hob(kGenericVariableGuid, "")}}},
                   0x80000042,
                   true},
        SourceCase{"EfiDebugVariableChangesNothing",
                   test::kShippingImage,
                   {{"variables",
                     {{{"name", "EFIDebug"},
                       {"guid", kGenericVariableGuid},
                       {"attributes", 7},
                       {"data", "40 00 00 00 00 00 00 00"}}}}},
                   0x80000042,
                   true},
        SourceCase{"CmosLittleEndian", test::kShippingImage, Cmos("40 00 00 80"), 0x80000040, true},
        SourceCase{"CmosAllZero", test::kShippingImage, Cmos("00 00 00 00"), 0, true}),
    [](const ::testing::TestParamInfo<SourceCase> &Info) { return std::string(Info.param.Name); });

TEST(DebugMask, AZeroMaskLeavesOnlyTheLogWindow) {
  DebugOutputBoard B(DebugScenario(Cmos("00 00 00 00")));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  B.Call("DebugPrint", {test::kDebugError, B.Text("only logged\n")});
  // The whole boot is covered, not just the message above: with a zero mask COM1 stays empty from
  // the start.
  EXPECT_EQ(B.Com1(), "");
  EXPECT_NE(B.LogText().find("only logged\r\n"), std::string::npos);
}

TEST(DebugMask, TheHobWalkStopsAtAHobShorterThanItsHeader) {
  DebugOutputBoard B(DebugScenario());
  // A list whose second HOB claims 4 bytes: the mask HOB behind it is never reached.
  auto *List = static_cast<uint8_t *>(B.Model().FirmwareAllocate(128, 8));
  auto *Other = reinterpret_cast<EFI_HOB_GUID_TYPE *>(List);
  *Other = {{EFI_HOB_TYPE_GUID_EXTENSION, 24, 0}, EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}};
  // The header claims 4 bytes but the next HOB is placed 8 bytes on. A walk that rounded the
  // length up to a header would find the mask HOB and return 0x2.
  auto *Short = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(List + 24);
  *Short = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 4, 0};
  auto *Mask = reinterpret_cast<EFI_HOB_GUID_TYPE *>(List + 32);
  *Mask = {{EFI_HOB_TYPE_GUID_EXTENSION, 32, 0}, kGenericVariable};
  const uint64_t Value = 0x2;
  std::memcpy(List + 56, &Value, sizeof(Value));
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(List + 64) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  // The list has to be registered before start-up, because that is when the driver first looks for
  // its mask.
  B.Model().SetConfigurationTable(EFI_GUID(EFI_HOB_LIST_GUID), List);

  ASSERT_TRUE(B.Start().has_value());
  EXPECT_EQ(GetMask(B), 0x80000042u) << "from CMOS";
}

TEST(DebugMask, TheProtocolGetsAndSetsTheLow32Bits) {
  DebugOutputBoard B(DebugScenario());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  EFI_DEBUG_MASK_PROTOCOL *Protocol = B.MaskProtocol();
  ASSERT_NE(Protocol, nullptr);
  EXPECT_EQ(Protocol->Revision, 0x10000);

  EXPECT_EQ(B.CallAddress(reinterpret_cast<uint64_t>(Protocol->SetDebugMask),
                          {reinterpret_cast<uint64_t>(Protocol), 0x100000040ull}),
            EFI_SUCCESS);
  EXPECT_EQ(GetMask(B), 0x40u);
  EXPECT_EQ(B.CallAddress(reinterpret_cast<uint64_t>(Protocol->GetDebugMask),
                          {reinterpret_cast<uint64_t>(Protocol), 0}),
            EFI_INVALID_PARAMETER);

  // The new mask is the one messages are filtered by.
  std::string Com1 = B.Com1();
  B.Call("DebugPrint", {test::kDebugError, B.Text("filtered out\n")});
  B.Call("DebugPrint", {test::kDebugInfo, B.Text("let through\n")});
  EXPECT_EQ(B.Com1().substr(Com1.size()), "let through\r\n");
}

TEST(DebugMask, ARequestAtNotifyLevelLeavesTheMaskUnresolved) {
  // Level 16 is TPL_NOTIFY. At that level the driver must touch neither the variable nor CMOS, so
  // its mask stays at 0 for now.
  DebugOutputBoard B(DebugScenario({{"firmware", {{"tpl", 16}}}}));
  ASSERT_TRUE(B.Start().has_value());
  EXPECT_FALSE(ReadCmosMask(B.Since(0)));
  EXPECT_EQ(EfiDebugReads(B, 0), 0u);
  // The 0 is an interim answer and must not be kept as the result, or the request made at the
  // lower level below would return it as well.
  EXPECT_EQ(GetMask(B), 0u);
  EXPECT_EQ(B.Com1(), "") << "nothing passes the unresolved mask";

  B.Model().SetTpl(TPL_APPLICATION);
  size_t Mark = B.Mark();
  // Lowering the level lets the same request go through the sources. The result is 32 bits wide,
  // so the upper half of the returned register is masked off.
  EXPECT_EQ(B.Call("GetDebugPrintErrorLevel").value() & 0xFFFFFFFF, 0x80000042u);
  EXPECT_TRUE(ReadCmosMask(B.Since(Mark)));
  EXPECT_EQ(EfiDebugReads(B, Mark), 1u);

  // A fresh mark is needed, because the previous one would also take in the reads that resolved
  // the mask.
  Mark = B.Mark();
  EXPECT_EQ(B.Call("GetDebugPrintErrorLevel").value() & 0xFFFFFFFF, 0x80000042u);
  EXPECT_TRUE(B.Since(Mark).empty()) << "once resolved, no source is read again";
}

}  // namespace
}  // namespace reservemem
