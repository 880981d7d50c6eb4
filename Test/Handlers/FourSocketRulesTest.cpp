// With the third and fourth sockets populated: the MMIOH size follows CpuPaLimit, and
// x2APIC and virtualization are forced on in the bytes and in the attributes. Both rules
// ask the expander on every read, whatever namespace is read.
#include <gtest/gtest.h>

#include "Board/Namespaces.h"
#include "Board/Protocols/AttributeServices.h"
#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Presence bits are active low: with bits 4 to 7 of interest, 0x3F clears 6 and 7, which marks the
// third and fourth sockets as populated.
constexpr const char *kFourSockets = "0x3F";
// Bits 6 and 7 are set here, so both upper sockets are empty.
constexpr const char *kTwoSockets = "0xCF";

// Joins expander, attributes and starting namespace bytes in one scenario. Without the last
// argument the namespaces keep their default contents.
json Board(const char *Presence, const json &Attributes, const json &Namespaces = json::object()) {
  return {{"board", {{"hsiox", {{"presence", Presence}}}}}, {"attributes", Attributes}, {"namespaces", Namespaces}};
}

// Renders each logged write as name=value/size, in write order. The size counts bytes and includes
// the terminating NUL: "Enabled" has 7 characters, so (7 + 1) * 2 = 16.
std::vector<std::string> WrittenAttributes(HandlerBoard &B) {
  std::vector<std::string> Names;
  for (const AttributeWrite &Write : PrimaryAttributes(B.Model())->Writes) {
    std::string Value;
    // Values are stored as 16-bit characters, low byte first. Taking the low byte of each pair is
    // enough for ASCII text, and the bound keeps an odd trailing byte from being used as half a
    // pair.
    for (size_t Index = 0; Index + 1 < Write.Data.size(); Index += 2) {
      // Leaves the NUL out of the text; it still shows in the size.
      if (Write.Data[Index] != 0) Value += static_cast<char>(Write.Data[Index]);
    }
    Names.push_back(Write.Name + "=" + Value + "/" + std::to_string(Write.Data.size()));
  }
  return Names;
}

// Two rules each put their own question to the expander, and an answer is not shared between them
// or kept for the next read. The mark inside the loop makes the count one per read.
TEST(FourSocketRules, EveryReadOfEveryNamespaceMakesExactlyTwoExpanderTransactions) {
  HandlerBoard B(Board(kTwoSockets, json::object()));
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    B.Mark();
    B.Read(Info.Name, 0, 1);
    EXPECT_EQ(ExpanderTransactions(B.TraceSinceMark()), 2u) << Info.Name;
  }
}

struct MmiohCase {
  const char *Name;
  const char *Presence;
  json PaLimit;  // null: the attribute is missing
  // The 2-byte little-endian field at offset 51 of SocketMpLinkConfig.
  uint64_t Field;
  const char *Message;
};

class FourSocketMmioh : public testing::TestWithParam<MmiohCase> {};

// Both conditions are needed for the value 4. Each case that lacks one of them must leave the
// default 5.
TEST_P(FourSocketMmioh, SetsTheMmiohSizeOnlyOnFourSocketsWithCpuPaLimitEnabled) {
  const MmiohCase &Case = GetParam();
  json Attributes = json::object();
  if (!Case.PaLimit.is_null()) Attributes["CpuPaLimit"] = Case.PaLimit;
  HandlerBoard B(Board(Case.Presence, Attributes));
  B.Mark();
  // The static default is 5; 4 only from this rule.
  EXPECT_EQ(B.Little("SocketMpLinkConfig", 51, 2), Case.Field);
  std::string Output = B.OutputSinceMark();
  // Logged in all four cases, so this line shows that the rule ran for the namespace, not that it
  // changed the size.
  EXPECT_NE(Output.find("ApplyMmiohSizeSettings - Override gEfiSocketMpLinkVariableGuid.\n"), std::string::npos);
  EXPECT_NE(Output.find(Case.Message), std::string::npos) << Output;
}

// TwoSocketsEnabled still expects the CurrentPaLimit line: the attribute is read and logged even
// when the socket count rules out the change.
INSTANTIATE_TEST_SUITE_P(FourSocketRules, FourSocketMmioh,
                         testing::Values(MmiohCase{"FourSocketsEnabled", kFourSockets, "Enabled", 4,
                                                   "ApplyMmiohSizeSettings - CurrentPaLimit = Enabled \n"},
                                         MmiohCase{"FourSocketsDisabled", kFourSockets, "Disabled", 5,
                                                   "ApplyMmiohSizeSettings - CurrentPaLimit = Disabled \n"},
                                         MmiohCase{"TwoSocketsEnabled", kTwoSockets, "Enabled", 5,
                                                   "ApplyMmiohSizeSettings - CurrentPaLimit = Enabled \n"},
                                         MmiohCase{"FourSocketsMissing", kFourSockets, nullptr, 5,
                                                   "Could not read attribute CpuPaLimit. Status: Not Found\n"}),
                         [](const testing::TestParamInfo<MmiohCase> &Info) { return std::string(Info.param.Name); });

TEST(FourSocketRules, FourSocketsForceX2ApicAndVirtualizationInBytesAndAttributes) {
  // The attribute map writes 0 to byte 2 for ProcVirtualization "Disabled" first.
  HandlerBoard B(Board(kFourSockets, {{"LogicalProc", "Enabled"}, {"ProcVirtualization", "Disabled"}},
                       {{"SocketProcessorCoreConfig", {{"bytes", {{"14", "00"}}}}}}));
  // Drops what the boot wrote, so the list compared below holds the writes of this one read.
  PrimaryAttributes(B.Model())->Writes.clear();
  B.Mark();
  std::vector<uint8_t> Core = B.Read("SocketProcessorCoreConfig", 0, 16);
  // The rule has to run after the attribute map. In the opposite order the 0 mapped from
  // "Disabled" would overwrite this 1.
  EXPECT_EQ(Core[2], 1);
  EXPECT_EQ(Core[14], 1);
  EXPECT_EQ(WrittenAttributes(B), (std::vector<std::string>{"ProcX2Apic=Enabled/16", "ProcVirtualization=Enabled/16"}))
      << "both written with their NUL";
  for (const AttributeWrite &Write : PrimaryAttributes(B.Model())->Writes) EXPECT_EQ(Write.Flags, 8u);
  std::string Output = B.OutputSinceMark();
  EXPECT_NE(Output.find("ApplyX2ApicAndVtSettings - Override gEfiSocketProcessorCoreVarGuid\n"
                        "ApplyX2ApicAndVtSettings - Is3rd4thCPU = TRUE\n"
                        "ApplyX2ApicAndVtSettings - X2APIC and VT Set to Enable in NvramAttribute\n"),
            std::string::npos)
      << Output;
  // The next read maps the attribute that the rule wrote: "Enabled" gives byte 2 = 1
  // before the rule runs again, and the writes are repeated.
  EXPECT_EQ(B.Byte("SocketProcessorCoreConfig", 2), 1);
  // Two writes for each of the two reads. The rule does not check whether the attributes already
  // say "Enabled".
  EXPECT_EQ(PrimaryAttributes(B.Model())->Writes.size(), 4u);
}

TEST(FourSocketRules, FourSocketsSetIioBytesWithoutWritingAttributes) {
  // The 0xAA bytes tell a byte that was left alone from one set to 0 or 1. Bytes 5 and 6 have no
  // such marker and show their 00.
  json Sentinels = {{"SocketIioConfig", {{"bytes", {{"0", "aa aa aa aa aa"}, {"7", "aa"}, {"25", "aa"}}}}}};
  HandlerBoard B(Board(kFourSockets, json::object(), Sentinels));
  PrimaryAttributes(B.Model())->Writes.clear();
  B.Mark();
  EXPECT_EQ(Hex(B.Read("SocketIioConfig", 0, 8)), "01aaaa0101000001") << "bytes 0, 3, 4, 7 on; 1, 2, 5, 6 left";
  const std::string Output = B.OutputSinceMark();
  EXPECT_NE(Output.find("ApplyX2ApicAndVtSettings - Override gEfiSocketIioVariableGuid\n"
                        "ApplyX2ApicAndVtSettings - Is3rd4thCPU = TRUE\n"
                        "ApplyX2ApicAndVtSettings - X2APIC and VT Set to Enable in NvramAttribute\n"),
            std::string::npos)
      << Output;
  // Byte 25 goes the other way: the rule clears it to 0 while it sets the others to 1.
  EXPECT_EQ(B.Byte("SocketIioConfig", 25), 0);
  // The log line about the attributes appears for this namespace too, but the writes are made for
  // SocketProcessorCoreConfig alone among the two.
  EXPECT_TRUE(PrimaryAttributes(B.Model())->Writes.empty());
}

TEST(FourSocketRules, TwoSocketsLeaveBytesAndAttributesAlone) {
  json Sentinels = {{"SocketIioConfig", {{"bytes", {{"0", "aa aa aa aa aa"}, {"7", "aa"}, {"25", "aa"}}}}},
                    {"SocketProcessorCoreConfig", {{"bytes", {{"2", "aa"}, {"14", "aa"}}}}}};
  HandlerBoard B(Board(kTwoSockets, json::object(), Sentinels));
  B.Mark();
  // Same starting bytes as in the four-socket test, read back unchanged.
  EXPECT_EQ(Hex(B.Read("SocketIioConfig", 0, 8)), "aaaaaaaaaa0000aa");
  EXPECT_EQ(B.Byte("SocketIioConfig", 25), 0xAA);
  EXPECT_EQ(B.Byte("SocketProcessorCoreConfig", 2), 0xAA);
  EXPECT_EQ(B.Byte("SocketProcessorCoreConfig", 14), 0xAA);
  // The list was not cleared after the boot, so this also shows that the boot wrote no attribute
  // on a two-socket board.
  EXPECT_TRUE(PrimaryAttributes(B.Model())->Writes.empty());
  EXPECT_EQ(Occurrences(B.OutputSinceMark(), "Is3rd4thCPU = TRUE"), 0u);
}

// The presence setting says four sockets, but each transaction times out. The query then reports
// empty sockets, so both rules fall back to doing nothing: the size stays 5, byte 14 stays 0 and
// no attribute is written.
TEST(FourSocketRules, UnreadableExpanderCountsAsTwoSockets) {
  json Settings = {{"presence", kFourSockets}, {"writePendingStuck", true}};
  HandlerBoard B({{"board", {{"hsiox", Settings}}}, {"attributes", {{"CpuPaLimit", "Enabled"}}}});
  PrimaryAttributes(B.Model())->Writes.clear();
  EXPECT_EQ(B.Little("SocketMpLinkConfig", 51, 2), 5u);
  EXPECT_EQ(B.Byte("SocketProcessorCoreConfig", 14), 0);
  EXPECT_TRUE(PrimaryAttributes(B.Model())->Writes.empty());
}

// All conditions of both rules hold here except the namespace. The expander is still asked twice,
// because the socket query comes before the namespace is looked at, but neither rule logs
// anything.
TEST(FourSocketRules, OtherNamespacesGetNothingButTheTwoQueries) {
  HandlerBoard B(Board(kFourSockets, {{"CpuPaLimit", "Enabled"}}));
  B.Mark();
  B.Read("Setup", 0, 1);
  std::string Output = B.OutputSinceMark();
  EXPECT_EQ(Occurrences(Output, "ApplyMmiohSizeSettings"), 0u);
  EXPECT_EQ(Occurrences(Output, "ApplyX2ApicAndVtSettings"), 0u);
  EXPECT_EQ(ExpanderTransactions(B.TraceSinceMark()), 2u);
}

}  // namespace
}  // namespace reservemem::test
