// The launch-enclave key hash and the SGX epoch reach SocketSecurityConfig from their
// attributes, or zeros on a factory reset; the epoch never reaches a log sink.
#include <gtest/gtest.h>

#include <algorithm>

#include "Board/Protocols/AttributeServices.h"
#include "Handlers/HandlerBoard.h"
#include "Views/BootReport.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Feeds six SGX attributes to the board and checks bytes 50 to 98 of SocketSecurityConfig, the
// attribute reads and the log output. SgxAttributes gives the base values, which a test alters
// before Scenario wraps them with an 0xEE fill and HandlerBoard is built from the result. Tests
// that count reads or messages call Mark first, and a read of a single byte is enough to make the
// handler run. The epoch values need extra care: they must reach their fields but not the log, and
// the search for them relies on their digits appearing nowhere else in the output.
const char *const kAttributes[] = {"SgxLePubKeyHash0", "SgxLePubKeyHash1", "SgxLePubKeyHash2",
                                   "SgxLePubKeyHash3", "SgxEpoch0",        "SgxEpoch1"};
// The two epoch values, chosen so that no other output holds their digits.
const char *const kEpoch0 = "f1e2d3c4b5a69788";
const char *const kEpoch1 = "8877665544332211";

json SgxAttributes() {
  return {{"SgxLePubKeyHash0", {{"hex", "0102030405060708"}}},
          {"SgxLePubKeyHash1", {{"hex", "1112131415161718"}}},
          {"SgxLePubKeyHash2", {{"hex", "2122232425262728"}}},
          {"SgxLePubKeyHash3", {{"hex", "3132333435363738"}}},
          {"SgxEpoch0", {{"hex", kEpoch0}}},
          {"SgxEpoch1", {{"hex", kEpoch1}}}};
}

// Bytes 50 to 98 of SocketSecurityConfig start as 0xEE, so every write shows.
json Scenario(const json &Attributes) {
  std::string Fill;
  // 49 repeats of one byte cover offsets 50 to 98 inclusive.
  for (int Index = 0; Index < 49; Index++) Fill += "ee";
  return {{"attributes", Attributes}, {"namespaces", {{"SocketSecurityConfig", {{"bytes", {{"50", Fill}}}}}}}};
}

// Bytes holds 98 hex digits in offset order: 16 epoch bytes, the unowned byte 66, then 32 key hash
// bytes.
struct SgxCase {
  const char *Name;
  json Changes;  // over SgxAttributes(); null removes an attribute
  // Expected bytes 50 to 98 as hex; byte 66 belongs to no field.
  std::string Bytes;
};

// The order is that of the fields, not of the attribute names: the epochs sit at 50 and 58, and
// the four key hash parts start at 67, 75, 83 and 91.
std::string AllValues() {
  return std::string(kEpoch0) + kEpoch1 + "ee" + "0102030405060708" + "1112131415161718" + "2122232425262728" +
         "3132333435363738";
}

class SgxRulesFields : public testing::TestWithParam<SgxCase> {};

TEST_P(SgxRulesFields, CopiesEachAttributeIntoItsFieldOrZeroesThemOnFactoryReset) {
  const SgxCase &Case = GetParam();
  json Attributes = SgxAttributes();
  for (const auto &[Name, Value] : Case.Changes.items()) {
    if (Value.is_null()) {
      // Erasing the key makes the attribute missing for the handler, which is not the same as
      // giving it an empty value.
      Attributes.erase(Name);
    } else {
      // This adds as well as replaces, which is how SgxFactoryReset gets in.
      Attributes[Name] = Value;
    }
  }
  HandlerBoard B(Scenario(Attributes));
  EXPECT_EQ(Hex(B.Read("SocketSecurityConfig", 50, 49)), Case.Bytes);
}

// A byte takes two hex digits, so Zeros(16) is 32 characters long.
std::string Zeros(size_t Bytes) { return std::string(Bytes * 2, '0'); }

INSTANTIATE_TEST_SUITE_P(
    SgxRules, SgxRulesFields,
    testing::Values(SgxCase{"NoFactoryReset", {{"SgxFactoryReset", "Off"}}, AllValues()},
                    SgxCase{"FactoryResetMissing", json::object(), AllValues()},
                    SgxCase{"FactoryReset", {{"SgxFactoryReset", "On"}}, Zeros(16) + "ee" + Zeros(32)},
                    // Only an exact, case-sensitive "On" counts.
                    SgxCase{"FactoryResetLowerCase", {{"SgxFactoryReset", "on"}}, AllValues()},
                    SgxCase{"FactoryResetUpperCase", {{"SgxFactoryReset", "ON"}}, AllValues()},
                    SgxCase{"FactoryResetLonger", {{"SgxFactoryReset", "Only"}}, AllValues()},
                    // A 4-byte value overwrites only the first four bytes of its field.
                    SgxCase{"ShortValue",
                            {{"SgxLePubKeyHash1", {{"hex", "a1a2a3a4"}}}},
                            std::string(kEpoch0) + kEpoch1 + "ee" + "0102030405060708" + "a1a2a3a4eeeeeeee" +
                                "2122232425262728" + "3132333435363738"},
                    SgxCase{"MissingValue",
                            {{"SgxLePubKeyHash2", nullptr}},
                            std::string(kEpoch0) + kEpoch1 + "ee" + "0102030405060708" + "1112131415161718" +
                                "eeeeeeeeeeeeeeee" + "3132333435363738"},
                    // Nine bytes do not fit the 8-byte buffer: the field keeps its bytes.
                    SgxCase{"LongValue",
                            {{"SgxEpoch1", {{"hex", "010203040506070809"}}}},
                            std::string(kEpoch0) + "eeeeeeeeeeeeeeee" + "ee" + "0102030405060708" + "1112131415161718" +
                                "2122232425262728" + "3132333435363738"}),
    [](const testing::TestParamInfo<SgxCase> &Info) { return std::string(Info.param.Name); });

TEST(SgxRules, FactoryResetReadsNoneOfTheSixAttributesAndSaysSo) {
  json Attributes = SgxAttributes();
  Attributes["SgxFactoryReset"] = "On";
  HandlerBoard B(Scenario(Attributes));
  B.Mark();
  B.Read("SocketSecurityConfig", 0, 1);
  std::vector<std::string> Reads = B.AttributeReadsSinceMark();
  for (const char *Name : kAttributes) {
    EXPECT_EQ(std::count(Reads.begin(), Reads.end(), Name), 0) << Name;
  }
  std::string Output = B.OutputSinceMark();
  EXPECT_EQ(Occurrences(Output, "SgxFactoryReset is on.\n"), 1u);
  for (const char *Name : kAttributes) {
    std::string Entry =
        std::string("ApplySgxNumericSettings: Factory Reset.. Overlay default(0) to numeric option: [") + Name +
        "]\nApplySgxNumericSettings: Succeeded! Overlay:[" + Name + "]\n";
    EXPECT_NE(Output.find(Entry), std::string::npos) << Name << "\n" << Output;
  }
  EXPECT_EQ(Occurrences(Output, "ApplySgxNumericSettings: OverlayValue:[0x00000000]\n"), 4u);
}

TEST(SgxRules, FailuresAreLoggedAndTheOtherFieldsStillWritten) {
  json Attributes = SgxAttributes();
  Attributes.erase("SgxLePubKeyHash2");
  HandlerBoard B(Scenario(Attributes));
  B.Mark();
  B.Read("SocketSecurityConfig", 0, 1);
  std::string Output = B.OutputSinceMark();
  // The base attributes contain no SgxFactoryReset, so this lookup fails, and the handler must log
  // that and go on copying.
  EXPECT_NE(Output.find("ApplySgxNumericSettings: (Not Found) at getting [SgxFactoryReset] attribute..\n"),
            std::string::npos)
      << Output;
  EXPECT_NE(Output.find("ApplySgxNumericSettings: Failed!    Overlay:[SgxLePubKeyHash2]\n"), std::string::npos);
  // The logged number is the first four bytes of the field, 31 32 33 34, read as a little-endian
  // 32-bit value. Hash 3 comes after the missing hash 2, so its success shows that the failure did
  // not stop the run.
  EXPECT_NE(Output.find("ApplySgxNumericSettings: Succeeded! Overlay:[SgxLePubKeyHash3]\n"
                        "ApplySgxNumericSettings: OverlayValue:[0x34333231]\n"),
            std::string::npos)
      << "the key hash is public and logged";
}

TEST(SgxRules, TheEpochReachesNoneOfTheDriversSinks) {
  json Attributes = SgxAttributes();
  Attributes["SgxFactoryReset"] = "Off";
  HandlerBoard B(Scenario(Attributes));
  B.Mark();
  EXPECT_EQ(Hex(B.Read("SocketSecurityConfig", 50, 16)), std::string(kEpoch0) + kEpoch1);
  std::string Sinks = B.Output();
  std::string Lower = Sinks;
  std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return std::tolower(C); });
  // Any 32-bit window of either epoch, in either byte order, as hex.
  for (const char *Epoch : {kEpoch0, kEpoch1}) {
    std::string Bytes = Epoch;
    std::string Reversed;
    for (size_t Index = Bytes.size(); Index >= 2; Index -= 2) Reversed += Bytes.substr(Index - 2, 2);
    for (const std::string &Order : {Bytes, Reversed}) {
      for (size_t Start = 0; Start + 8 <= Order.size(); Start += 2) {
        EXPECT_EQ(Lower.find(Order.substr(Start, 8)), std::string::npos) << Order.substr(Start, 8);
      }
    }
  }
  EXPECT_EQ(Occurrences(B.OutputSinceMark(),
                        "ApplySgxNumericSettings: Succeeded! Overlay:[SgxEpoch0]\n"
                        "ApplySgxNumericSettings: OverlayValue:[<withheld>]\n"),
            1u)
      << "the message stays, without the value";
  // The engineer's own view of the board still shows the attribute.
  json Report = BootReport(B.Model(), EFI_SUCCESS);
  EXPECT_EQ(Report["attributes"]["SgxEpoch0"]["hex"], kEpoch0);
}

TEST(SgxRules, OtherNamespacesReadNoSgxAttribute) {
  HandlerBoard B(Scenario(SgxAttributes()));
  B.Mark();
  B.Read("SocketSecurityConfig", 0, 1);
  // This is the control: a read of the SGX namespace does cause attribute reads, so the zero
  // counts below are not due to a trace that records nothing.
  EXPECT_FALSE(B.AttributeReadsSinceMark().empty());
  for (const char *Namespace : {"Setup", "SocketMemoryConfig", "PchSetup"}) {
    // The mark is renewed for each namespace; without it the reads made for SocketSecurityConfig
    // above would still be counted.
    B.Mark();
    B.Read(Namespace, 0, 1);
    std::vector<std::string> Reads = B.AttributeReadsSinceMark();
    EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "SgxFactoryReset"), 0) << Namespace;
    EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "SgxEpoch0"), 0) << Namespace;
  }
}

}  // namespace
}  // namespace reservemem::test
