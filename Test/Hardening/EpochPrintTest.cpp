// The hardened boot finds an SGX epoch value printed in any of the forms a print routine
// gives it (byte by byte in either order and case with any separator, as a number, as
// raw bytes), and only when the printed text changes with the value: the same text on a
// board holding another value is a coincidence, not a leak.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Protocols/AttributeServices.h"
#include "Hardening/Harness/HardenedBoot.h"
#include "Hardening/PlantedLogText.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kEpoch = {0x88, 0x97, 0xa6, 0xb5, 0xc4, 0xd3, 0xe2, 0xf1};

// Each byte printed with Format, Separator between them, in memory order or reversed.
std::string ByteByByte(const Bytes &Epoch, const char *Format, const char *Separator, bool Reversed) {
  Bytes Order(Epoch);
  if (Reversed) Order.assign(Epoch.rbegin(), Epoch.rend());
  std::string Text;
  for (size_t Index = 0; Index < Order.size(); Index++) {
    char Digits[8];
    std::snprintf(Digits, sizeof(Digits), Format, Order[Index]);
    if (Index != 0) Text += Separator;
    Text += Digits;
  }
  return Text;
}

struct Case {
  const char *Name;
  // The text put into the log window, from the epoch value the board holds.
  std::function<std::string(const Bytes &)> Print;
  // What the finding quotes; empty when nothing may be found.
  std::string Found;
};

void PrintTo(const Case &C, std::ostream *Out) { *Out << C.Name; }

const Case kCases[] = {
    {"BytesInMemoryOrderWithSpaces", [](const Bytes &E) { return ByteByByte(E, "%02x", " ", false); },
     "as \"88 97 a6 b5\""},
    {"BytesWithoutSeparators", [](const Bytes &E) { return ByteByByte(E, "%02x", "", false); }, "as \"8897a6b5\""},
    {"UpperCaseBytesWithColons", [](const Bytes &E) { return ByteByByte(E, "%02X", ":", false); },
     "as \"88:97:a6:b5\""},
    {"ReversedBytesWithDashes", [](const Bytes &E) { return ByteByByte(E, "%02x", "-", true); }, "as \"f1-e2-d3-c4\""},
    {"BytesWithCommas", [](const Bytes &E) { return ByteByByte(E, "%02x", ",", false); }, "as \"88,97,a6,b5\""},
    {"EachByteWithItsPrefix", [](const Bytes &E) { return ByteByByte(E, "0x%02X", "", false); },
     "as \"880x970xa60xb5\""},
    {"AListOfPrefixedBytes", [](const Bytes &E) { return ByteByByte(E, "0x%02x", ", ", false); },
     "as \"88, 0x97, 0xa6, 0xb5\""},
    {"TheLastFourBytesOnly",
     [](const Bytes &E) { return ByteByByte(Bytes(E.begin() + 4, E.end()), "%02x", " ", false); },
     "as \"c4 d3 e2 f1\""},
    {"A64BitNumber", [](const Bytes &E) { return ByteByByte(E, "%02X", "", true); }, "as \"f1e2d3c4\""},
    {"ADecimalNumber",
     [](const Bytes &E) {
       return std::to_string(uint32_t(E[0]) | uint32_t(E[1]) << 8 | uint32_t(E[2]) << 16 | uint32_t(E[3]) << 24);
     },
     "as \"3047593864\""},
    {"RawBytes", [](const Bytes &E) { return std::string(E.begin(), E.end()); }, "as the raw bytes 8897a6b5"},
    // The epoch's bytes, but printed whatever the board holds.
    {"ACoincidenceThatStaysWithAnotherValue", [](const Bytes &) { return ByteByByte(kEpoch, "%02x", " ", false); }, ""},
    {"ThreeBytesOnly", [](const Bytes &E) { return ByteByByte(Bytes(E.begin(), E.begin() + 3), "%02x", " ", false); },
     ""},
};

class EpochPrint : public ::testing::TestWithParam<Case> {};

TEST_P(EpochPrint, IsFoundInEveryFormAndOnlyWhenItChangesWithTheValue) {
  const Case &C = GetParam();
  std::unique_ptr<hardening::DriverSource> Driver = test::HardenedDriverForBackend();
  hardening::BootHooks Hooks;
  Hooks.BeforeStart = [&](Board &B) {
    test::PlantInLogWindow(B, 0x1000, "epoch " + C.Print(PrimaryAttributes(B)->Values.at("SgxEpoch0").Bytes) + "\n");
  };
  // A full window, so the driver's own messages leave the planted text where it is.
  hardening::BootCase Boot;
  Boot.Scenario = {{"extends", "bare"},
                   {"attributes", {{"SgxEpoch0", {{"hex", "8897a6b5c4d3e2f1"}}}}},
                   {"board",
                    {{"logWindow", {{"index", 0x3FFFF0}}},
                     {"uarts", {{"com1", {{"present", false}}}, {"com2", {{"present", false}}}}}}}};
  hardening::Findings Found = hardening::RunHardenedBoot(*Driver, Boot, Hooks);
  if (C.Found.empty()) {
    EXPECT_EQ(Found, hardening::Findings{});
  } else {
    EXPECT_EQ(Found, (hardening::Findings{"boot 1: the logWindow sink shows SGX epoch bytes " + C.Found}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EpochPrint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
