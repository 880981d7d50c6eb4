// Scenario text that JSON cannot hold (numbers beyond a double's range) is refused with a
// message naming the file, like any other malformed text, instead of escaping the parser
// as an exception of the JSON library.
#include <gtest/gtest.h>

#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

struct UnreadableText {
  const char *Name;
  const char *Text;
};

class UnreadableScenarioText : public ::testing::TestWithParam<UnreadableText> {};

TEST_P(UnreadableScenarioText, IsRefusedWithAMessageNamingTheFile) {
  try {
    ParseScenarioText(GetParam().Text, "board.json");
    FAIL() << "parsed " << GetParam().Text;
  } catch (const ScenarioError &Error) {
    EXPECT_EQ(std::string(Error.what()).rfind("board.json: not valid JSON", 0), 0u) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableScenarioText,
                         ::testing::Values(UnreadableText{"HugeExponent", R"({"boots": 1E911})"},
                                           UnreadableText{"HugeNegativeExponent", R"({"boots": -1e400})"},
                                           UnreadableText{"HugeNumberInAList", R"({"reads": [9e99999]})"},
                                           UnreadableText{"CutShort", R"({"boots": )"}),
                         [](const ::testing::TestParamInfo<UnreadableText> &Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
}  // namespace reservemem
