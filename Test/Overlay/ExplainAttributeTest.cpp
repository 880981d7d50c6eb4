// reservemem-sim --explain-attribute: the bytes an attribute maps, the steps that asked
// for it or wrote it in whole reads of every namespace, and why those bytes are what they
// are on the board.
#include <gtest/gtest.h>

#include <algorithm>

#include "Analysis/ExplainAttribute.h"
#include "Support/BootedBoard.h"
#include "Text/FirmwareText.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

// The board on which ApplyMmiohSizeSettings takes its writing branch. The default board used
// further down does not.
Scenario FourSockets() { return LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/four-socket.json"); }

// "Namespace Step" for each step listed.
std::vector<std::string> StepNames(const AttributeExplanation &E) {
  // Keeps the order of the steps, so the comparisons below check their sequence as well as their
  // names.
  std::vector<std::string> Names;
  for (const AttributeStepUse &Use : E.Steps) Names.push_back(Use.Namespace + " " + Use.Step);
  return Names;
}

std::vector<std::string> ConditionTexts(const std::vector<ExplainCondition> &Conditions) {
  std::vector<std::string> Texts;
  for (const ExplainCondition &C : Conditions) Texts.push_back(C.Text());
  return Texts;
}

// Returns the first step of that name in any namespace. ApplyAttributeMap can occur once per
// namespace, so use this only where one match is expected. The reference points into E, which must
// outlive it.
const AttributeStepUse &StepOf(const AttributeExplanation &E, const std::string &Step) {
  auto It = std::find_if(E.Steps.begin(), E.Steps.end(), [&](const AttributeStepUse &Use) { return Use.Step == Step; });
  if (It == E.Steps.end()) throw std::runtime_error("no step " + Step);
  return *It;
}

// Follows one attribute through the whole explanation: its map entries, the steps that used it,
// the bytes they wrote and the printed text. CpuPaLimit reaches the data in two ways, through the
// map at offset 55 and through a handler that writes offsets 51 and 52.
TEST(ExplainByAttribute, NamesTheMmiohHandlerAndWhyItWroteFour) {
  AttributeExplanation E = ExplainScenarioAttribute(FourSockets(), "CpuPaLimit", BackendRunOptions());
  EXPECT_EQ(E.Value, "Enabled");
  // The map has one entry for each value name, so "Enabled" and "Disabled" are two entries of the
  // same attribute.
  ASSERT_EQ(E.Entries.size(), 2u);
  EXPECT_EQ(E.Entries[0].Namespace, "SocketMpLinkConfig");
  EXPECT_EQ(E.Entries[0].Offset, 55u);
  EXPECT_EQ(E.Entries[0].ValueName, "Enabled");
  EXPECT_EQ(E.Entries[0].Value, 1u);
  EXPECT_EQ(E.Entries[1].ValueName, "Disabled");
  EXPECT_EQ(E.Entries[1].Value, 0u);

  EXPECT_EQ(StepNames(E), (std::vector<std::string>{"SocketMpLinkConfig ApplyAttributeMap",
                                                    "SocketMpLinkConfig ApplyMmiohSizeSettings"}));
  const AttributeStepUse &Mmioh = StepOf(E, "ApplyMmiohSizeSettings");
  // Pairs of offset and value. The text further down joins the two neighbouring bytes into one
  // run, "[51] = 04 00".
  EXPECT_EQ(Mmioh.Wrote, (std::vector<std::pair<uint64_t, uint8_t>>{{51, 4}, {52, 0}}));
  EXPECT_EQ(ConditionTexts(Mmioh.Reads), std::vector<std::string>{"CpuPaLimit = \"Enabled\""});
  // Reads holds just the attribute asked about, while Conditions also holds the other decisions on
  // the way to the write, here the processor check that comes first.
  EXPECT_EQ(ConditionTexts(Mmioh.Conditions),
            (std::vector<std::string>{"Is3rd4thCPU = TRUE (expander presence byte 0x3f)", "CpuPaLimit = \"Enabled\""}));
  EXPECT_NE(std::find(Mmioh.Messages.begin(), Mmioh.Messages.end(),
                      "ApplyMmiohSizeSettings - CurrentPaLimit = Enabled "),
            Mmioh.Messages.end());
  // The map pass writes many bytes; only the one CpuPaLimit maps is its.
  EXPECT_EQ(StepOf(E, "ApplyAttributeMap").Wrote, (std::vector<std::pair<uint64_t, uint8_t>>{{55, 1}}));

  std::vector<std::string> Bytes;
  // Each byte becomes one line of text, so a single comparison covers the offset, the value, the
  // deciding step and whether the map names the byte. Bytes 51 and 52 are listed without "mapped"
  // because only a handler that read the attribute wrote them.
  for (const AttributeByte &Byte : E.Bytes) {
    Bytes.push_back(Byte.Namespace + " " + std::to_string(Byte.Offset) + " " + HexBytes(&Byte.Value, 1) + " " +
                    Byte.DecidedBy + (Byte.Mapped ? " mapped" : ""));
  }
  EXPECT_EQ(Bytes, (std::vector<std::string>{"SocketMpLinkConfig 51 04 ApplyMmiohSizeSettings",
                                             "SocketMpLinkConfig 52 00 ApplyMmiohSizeSettings",
                                             "SocketMpLinkConfig 55 01 ApplyAttributeMap mapped"}));
  std::string Text = E.Text();
  EXPECT_NE(Text.find(
                "    SocketMpLinkConfig: ApplyMmiohSizeSettings read CpuPaLimit = \"Enabled\"; wrote [51] = 04 00\n"
                "        because Is3rd4thCPU = TRUE (expander presence byte 0x3f), CpuPaLimit = \"Enabled\"\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find(
                "    SocketMpLinkConfig 51 = 04 (HOB 00): decided by ApplyMmiohSizeSettings, because Is3rd4thCPU = "
                "TRUE (expander presence byte 0x3f), CpuPaLimit = \"Enabled\"\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(E.Json()["bytes"][0]["step"], "ApplyMmiohSizeSettings");
}

// The attribute is enabled here too, but the processor check is false, so the handler writes
// nothing. It must still be listed as a step, with the condition that stopped it.
TEST(ExplainByAttribute, OnTwoSocketsTheMmiohHandlerAsksButWritesNothing) {
  Scenario S = ScenarioFromJson({{"attributes", {{"CpuPaLimit", "Enabled"}}}});
  AttributeExplanation E = ExplainScenarioAttribute(S, "CpuPaLimit", BackendRunOptions());
  const AttributeStepUse &Mmioh = StepOf(E, "ApplyMmiohSizeSettings");
  EXPECT_TRUE(Mmioh.Wrote.empty());
  EXPECT_EQ(ConditionTexts(Mmioh.Conditions),
            (std::vector<std::string>{"Is3rd4thCPU = FALSE (expander presence byte 0xcf)",
                                      "CpuPaLimit = \"Enabled\""}));
  // With no handler write, only the mapped byte at offset 55 is left.
  ASSERT_EQ(E.Bytes.size(), 1u);
  EXPECT_EQ(E.Bytes[0].Offset, 55u);
  EXPECT_NE(E.Text().find("ApplyMmiohSizeSettings read CpuPaLimit = \"Enabled\"; wrote no byte for it"),
            std::string::npos)
      << E.Text();
}

// The opposite direction: the handler does not read ProcX2Apic but sets it to "Enabled". That
// appears under Writes, while Wrote holds the option bytes 2 and 14 that it changed. The map pass
// is listed twice because two namespaces map this attribute.
TEST(ExplainByAttribute, ListsTheHandlerThatWritesTheAttribute) {
  AttributeExplanation E = ExplainScenarioAttribute(FourSockets(), "ProcX2Apic", BackendRunOptions());
  EXPECT_EQ(StepNames(E), (std::vector<std::string>{"SocketIioConfig ApplyAttributeMap",
                                                    "SocketProcessorCoreConfig ApplyAttributeMap",
                                                    "SocketProcessorCoreConfig ApplyX2ApicAndVtSettings"}));
  const AttributeStepUse &X2Apic = StepOf(E, "ApplyX2ApicAndVtSettings");
  EXPECT_TRUE(X2Apic.Reads.empty());
  EXPECT_EQ(X2Apic.Writes, std::vector<std::string>{"\"Enabled\""});
  EXPECT_EQ(X2Apic.Wrote, (std::vector<std::pair<uint64_t, uint8_t>>{{2, 1}, {14, 1}}));
}

TEST(ExplainByAttribute, WithoutTheAttributeServiceTheMapPassStopsAtItsFirstEntry) {
  Scenario S = ScenarioFromJson({{"attributes", nullptr}});
  AttributeExplanation E = ExplainScenarioAttribute(S, "CpuPaLimit", BackendRunOptions());
  EXPECT_FALSE(E.Service);
  EXPECT_EQ(E.Entries.size(), 2u) << "the map is the image's, whatever the board";
  EXPECT_TRUE(E.Steps.empty()) << "no service, so no call asked for it";
  // The mapped byte is still listed because the map alone places it. Its deciding step is empty,
  // as no step set it.
  ASSERT_EQ(E.Bytes.size(), 1u);
  EXPECT_EQ(E.Bytes[0].Offset, 55u);
  EXPECT_EQ(E.Bytes[0].DecidedBy, "");
  // Position 0 means that the text opens with this sentence, so the reader learns of the missing
  // service first.
  EXPECT_EQ(E.Text().find(
                "CpuPaLimit, replayed after the boot (the scenario makes no reads): the board has no attribute "
                "service\n"),
            0u)
      << E.Text();
}

// The name lacks an "i". An unknown name is no error: the lists are empty, the value is null and
// the suggestion carries the correct spelling.
TEST(ExplainByAttribute, AnAttributeNothingUsesGetsTheClosestName) {
  AttributeExplanation E = ExplainScenarioAttribute(FourSockets(), "CpuPaLimt", BackendRunOptions());
  EXPECT_TRUE(E.Entries.empty());
  EXPECT_TRUE(E.Steps.empty());
  EXPECT_TRUE(E.Bytes.empty());
  EXPECT_TRUE(E.Value.is_null());
  EXPECT_NE(E.Suggestion.find("CpuPaLimit"), std::string::npos);
}

}  // namespace
}  // namespace reservemem::test
