// WHEA error injection follows SGX and NVDIMM error injection; the CXL decision reaches
// three namespaces, one byte per IIO stack of every socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Byte 168 becomes 1 when IntelSgx is exactly "Off" and bit 0 or bit 1 of the one-byte
// NvdimmErrInj is set. In every other case it is 0.
struct WheaCase {
  const char *Name;
  json Sgx;     // null: missing
  json Nvdimm;  // null: missing
  uint8_t Byte168;
  // Just the distinctive part of the message. The test looks for it inside the two full texts to
  // decide which one to expect.
  const char *Message;  // NULL: none of the two
};

class ErrorInjectionWhea : public testing::TestWithParam<WheaCase> {};

TEST_P(ErrorInjectionWhea, AllowsWheaErrorInjectionOnlyWithSgxOffAndARequest) {
  const WheaCase &Case = GetParam();
  json Attributes = json::object();
  // A null leaves the key out altogether, so the rule meets a missing attribute and not one with
  // an empty value.
  if (!Case.Sgx.is_null()) Attributes["IntelSgx"] = Case.Sgx;
  if (!Case.Nvdimm.is_null()) Attributes["NvdimmErrInj"] = Case.Nvdimm;
  // A 1 stored earlier does not survive a read that fails the conditions.
  HandlerBoard B(json{{"attributes", Attributes}, {"namespaces", {{"Setup", {{"bytes", {{"168", "01"}}}}}}}});
  // Cuts off the boot's output, which may hold the same messages, so that the counts below belong
  // to the single read of byte 168.
  B.Mark();
  EXPECT_EQ(B.Byte("Setup", 168), Case.Byte168);
  std::string Output = B.OutputSinceMark();
  for (const char *Message : {"\n ApplyWheaErrInjSupportEn: SGX_ATTR_NAME attribute not found.\n",
                              "\n ApplyWheaErrInjSupportEn: NVDIMM_ERR_INJ attribute not found.\n"}) {
    // Both messages are checked in each case, one expected at most. This catches a wrong message
    // as well as a missing one.
    bool Expected = Case.Message != nullptr && std::string(Message).find(Case.Message) != std::string::npos;
    EXPECT_EQ(Occurrences(Output, Message), Expected ? 1u : 0u) << Message;
  }
}

// 0x04 shows that bits above the lowest two do not count as a request. The two-byte value 0300 is
// treated like a missing attribute although its first byte would qualify.
INSTANTIATE_TEST_SUITE_P(ErrorInjectionCxlRules, ErrorInjectionWhea,
                         testing::Values(WheaCase{"SgxOffBit1", "Off", {{"hex", "02"}}, 1, nullptr},
                                         WheaCase{"SgxOffBit0", "Off", {{"hex", "01"}}, 1, nullptr},
                                         WheaCase{"SgxOffBit2", "Off", {{"hex", "04"}}, 0, nullptr},
                                         WheaCase{"SgxOn", "On", {{"hex", "03"}}, 0, nullptr},
                                         WheaCase{"SgxOtherValue", "Disabled", {{"hex", "03"}}, 0, nullptr},
                                         WheaCase{"SgxMissing", nullptr, {{"hex", "03"}}, 0, "SGX_ATTR_NAME"},
                                         WheaCase{"NvdimmMissing", "Off", nullptr, 0, "NVDIMM_ERR_INJ"},
                                         WheaCase{"NvdimmTooLong", "Off", {{"hex", "0300"}}, 0, "NVDIMM_ERR_INJ"}),
                         [](const testing::TestParamInfo<WheaCase> &Info) { return std::string(Info.param.Name); });

// The order of the checks matters: once IntelSgx is not "Off" the result is settled, and the rule
// must not go on to the NVDIMM attribute.
TEST(ErrorInjectionCxlRules, SgxOnDoesNotReadTheNvdimmRequest) {
  HandlerBoard B(json{{"attributes", {{"IntelSgx", "On"}, {"NvdimmErrInj", {{"hex", "03"}}}}}});
  B.Mark();
  B.Read("Setup", 168, 1);
  std::vector<std::string> Reads = B.AttributeReadsSinceMark();
  EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "IntelSgx"), 1);
  // ApplyNvdimmErrInjSettings reads it once for byte 167; WHEA does not read it again.
  EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "NvdimmErrInj"), 1);
}

// Bytes the CXL rule writes start as 0xEE, and so do the neighbours of the stack bytes.
json CxlHob() {
  // Offsets 655 to 684 take 30 bytes: 28 stack bytes at 656 to 683 and one neighbour on either
  // side. A loop that starts early or runs one too far overwrites an ee.
  std::string Stacks;
  for (int Index = 0; Index < 30; Index++) Stacks += "ee";
  return {{"SocketIioConfig", {{"bytes", {{"655", Stacks}, {"17748", "ee"}}}}},
          {"SocketMemoryConfig", {{"bytes", {{"670", "ee"}}}}},
          {"SocketMpLinkConfig", {{"bytes", {{"230", "ee"}}}}}};
}

// The decision is encoded differently in each place. On: 2 per stack, 1, 1 and 0. Off: 1 per
// stack, 0, 0 and 3. The starting value 0xEE matches none of these, so a byte that was not written
// is noticed.
struct CxlCase {
  const char *Name;
  json Secondary;  // null: no secondary service
  const char *CpuidEax;
  std::string Stacks;  // bytes 655 to 684
  uint8_t IioSupport;  // 17748
  uint8_t Memory;      // 670
  uint8_t MpLink;      // 230
};

class ErrorInjectionCxl : public testing::TestWithParam<CxlCase> {};

// Builds expected hex text; the count is in bytes, two characters each.
std::string Repeat(const char *Byte, int Count) {
  std::string Text;
  for (int Index = 0; Index < Count; Index++) Text += Byte;
  return Text;
}

TEST_P(ErrorInjectionCxl, SpreadsTheCxlDecisionOverEveryStackAndNamespace) {
  const CxlCase &Case = GetParam();
  json Scenario = {{"namespaces", CxlHob()}, {"cpu", {{"cpuidEax", Case.CpuidEax}}}};
  // Without this key the scenario has no secondary attribute service, a different path from a
  // service that reports "Disabled". Both must end in the same off values.
  if (!Case.Secondary.is_null()) Scenario["secondaryAttributes"] = Case.Secondary;
  HandlerBoard B(Scenario);
  // Reads the neighbours along with the stack bytes, so one comparison covers the values and the
  // bounds of the range.
  EXPECT_EQ(Hex(B.Read("SocketIioConfig", 655, 30)), Case.Stacks);
  EXPECT_EQ(B.Byte("SocketIioConfig", 17748), Case.IioSupport);
  EXPECT_EQ(B.Byte("SocketMemoryConfig", 670), Case.Memory);
  EXPECT_EQ(B.Byte("SocketMpLinkConfig", 230), Case.MpLink);
}

// The UnknownCpu case keeps all 30 bytes at ee, yet the other three bytes are written: they do not
// depend on the stack count.
INSTANTIATE_TEST_SUITE_P(
    ErrorInjectionCxlRules, ErrorInjectionCxl,
    testing::Values(CxlCase{"NoSecondaryService", nullptr, "0x000806F8", "ee" + Repeat("01", 28) + "ee", 0, 0, 3},
                    CxlCase{"SecondaryServiceEnabled",
                            {{"VornCxlSupport", "Enabled"}},
                            "0x000806F8",
                            "ee" + Repeat("02", 28) + "ee",
                            1,
                            1,
                            0},
                    CxlCase{"SecondaryServiceDisabled",
                            {{"VornCxlSupport", "Disabled"}},
                            "0x000806F8",
                            "ee" + Repeat("01", 28) + "ee",
                            0,
                            0,
                            3},
                    // An unknown CPU type has no stacks: no per-stack byte, the other three as usual.
                    CxlCase{"UnknownCpu", nullptr, "0x00090670", Repeat("ee", 30), 0, 0, 3}),
    [](const testing::TestParamInfo<CxlCase> &Info) { return std::string(Info.param.Name); });

// An empty scenario has no secondary service, so CXL is off. The message is expected even for
// namespaces other than the three whose bytes are checked above, since the decision is made before
// the namespace matters.
TEST(ErrorInjectionCxlRules, CxlOffIsReportedOnEveryReadOfEveryNamespace) {
  HandlerBoard B(json::object());
  for (const char *Namespace : {"PchSetup", "MemBootHealthConfig", "SocketIioConfig"}) {
    // Marked anew for each namespace, so the count of one belongs to a single read and does not
    // add up over the loop.
    B.Mark();
    B.Read(Namespace, 0, 1);
    EXPECT_EQ(Occurrences(B.OutputSinceMark(),
                          "\n ApplyCxlSupportEn: INTERNAL_CXL_SUPPORT_ATTR_NAME Attribute default not enabled.\n"),
              1u)
        << Namespace;
  }
}

}  // namespace
}  // namespace reservemem::test
