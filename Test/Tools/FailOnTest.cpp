// reservemem-sim --fail-on: exit 3 for a boot that halted, asserted or returned an error
// status, each only when asked for; a read that fails is not a failed boot.
#include <gtest/gtest.h>

#include <sstream>

#include "Support/ToolRun.h"

namespace reservemem {
namespace {

struct FailOnCase {
  const char *Name;
  const char *Arguments;  // split at spaces; "@S" is Scenarios/, "@D" the scratch directory, "@X" the
                          // build of the image whose assertion reports end in a dead loop
  int Status;
  const char *Message;  // standard error, exactly
};

void PrintTo(const FailOnCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FailOn : public ::testing::TestWithParam<FailOnCase> {};

TEST_P(FailOn, ExitsWith3OnlyForTheFailuresNamed) {
  test::ScratchDirectory Scratch;
  // Free RAM for the firmware region at 0x70000000, but none at either TAGEC address.
  Scratch.Write("no-room-for-tagec.json", R"({"memory": [{"base": "0x100000", "pages": 16, "type": "free"},
                                                         {"base": "0x70000000", "pages": "0x8000", "type": "free"}]})");
  Scratch.Write("no-setup-hob.json", R"({"namespaces": {"Setup": {"missing": true}}})");
  Scratch.Write("failing-read.json", R"({"reads": [{"namespace": "Setup", "offset": 0, "size": 0}]})");
  std::vector<std::string> Arguments;
  std::istringstream Words(GetParam().Arguments);
  for (std::string Argument; Words >> Argument;) {
    if (Argument.rfind("@S", 0) == 0) Argument = std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios" + Argument.substr(2);
    if (Argument.rfind("@D", 0) == 0) Argument = Scratch.Path() + Argument.substr(2);
    if (Argument == "@X") Argument = RESERVEMEM_DEBUG_DEADLOOP_IMAGE;
    Arguments.push_back(Argument);
  }
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  EXPECT_EQ(Run.Status, GetParam().Status);
  EXPECT_EQ(Run.Err, GetParam().Message);
  EXPECT_NE(Run.Out.find("---- summary ----"), std::string::npos) << "the report is printed either way";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailOn,
    ::testing::Values(FailOnCase{"Halt", "@S/ovmf-q35.json --host-image @X --fail-on halt", 3,
                                 "reservemem-sim: --fail-on: boot 1 halted (dead loop)\n"},
                      FailOnCase{"HaltNotAskedFor", "@S/ovmf-q35.json --host-image @X --fail-on error", 0, ""},
                      FailOnCase{"HaltWithoutFailOn", "@S/ovmf-q35.json --host-image @X", 0, ""},
                      FailOnCase{"AssertionReports", "@S/ovmf-q35.json --fail-on=assert", 3,
                                 "reservemem-sim: --fail-on: boot 1 asserted (assertions: 22, assertionSignals: 22)\n"},
                      FailOnCase{"AssertionOfAMissingNamespace", "@D/no-setup-hob.json --fail-on halt,assert,error", 3,
                                 "reservemem-sim: --fail-on: boot 1 asserted (assertions: 1, assertionSignals: 1)\n"},
                      FailOnCase{"ErrorStatus", "@D/no-room-for-tagec.json --fail-on error", 3,
                                 "reservemem-sim: --fail-on: boot 1 returned EFI_NOT_FOUND\n"},
                      FailOnCase{"ErrorStatusNotAskedFor", "@D/no-room-for-tagec.json --fail-on halt,assert", 0, ""},
                      FailOnCase{"FailingReadIsNoFailure", "@D/failing-read.json --fail-on halt,assert,error", 0, ""},
                      FailOnCase{"GoodBoot", "--fail-on halt --fail-on assert,error", 0, ""}),
    [](const ::testing::TestParamInfo<FailOnCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
