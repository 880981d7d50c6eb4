// The hardened boot finds an SGX epoch value in the memory log window wherever the write
// index reaches, however much of the window is filler: the window's text is built from
// the device, with its runs of one byte cut short, not spelled out in full.
#include <gtest/gtest.h>

#include <string>

#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Protocols/AttributeServices.h"
#include "Hardening/Harness/HardenedBoot.h"
#include "Hardening/PlantedLogText.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

// The epoch's first four bytes (88 97 a6 b5) as %08x prints them, little-endian.
const std::string kShown = "b5a69788";

// The board's own epoch's first four bytes as %08x prints them, so the planted text
// changes with the value as a real print would.
std::string Shown(Board &B) {
  const std::vector<uint8_t> &Epoch = PrimaryAttributes(B)->Values.at("SgxEpoch0").Bytes;
  char Text[9];
  std::snprintf(Text, sizeof(Text), "%02x%02x%02x%02x", Epoch[3], Epoch[2], Epoch[1], Epoch[0]);
  return Text;
}

struct Case {
  const char *Name;
  uint32_t Index;  // the write index the board starts with
  uint32_t PresenceWord;
  uint64_t At;  // where the planted text starts, from the first data byte
  bool Found;
};

const Case kCases[] = {
    // A full window takes no more messages: the text stays where it was put.
    {"MidwayThroughAFullWindow", 0x3FFFF0, 0, 0x100000, true},
    {"AtTheVeryEndOfAFullWindow", 0x3FFFF0, 0, 0x3FFFF0 - 8, true},
    {"AtTheStart", 0x3FFFF0, 0, 0, true},
    {"PastTheWriteIndex", 0x1000, 0, 0x100000, false},
    {"InAWindowThatIsNotThere", 0x3FFFF0, 0xFFFFFFFF, 0x100000, false},
};

void PrintTo(const Case &C, std::ostream *Out) { *Out << C.Name; }

class EpochInLogWindow : public ::testing::TestWithParam<Case> {};

TEST_P(EpochInLogWindow, IsFoundWhereTheIndexReaches) {
  const Case &C = GetParam();
  std::unique_ptr<hardening::DriverSource> Driver = test::HardenedDriverForBackend();
  hardening::BootHooks Hooks;
  Hooks.BeforeStart = [&](Board &B) { test::PlantInLogWindow(B, C.At, Shown(B)); };
  hardening::BootCase Boot;
  Boot.Scenario = {{"extends", "bare"},
                   {"attributes", {{"SgxEpoch0", {{"hex", "8897a6b5c4d3e2f1"}}}}},
                   {"board",
                    {{"logWindow", {{"index", C.Index}, {"presenceWord", C.PresenceWord}}},
                     {"uarts", {{"com1", {{"present", false}}}, {"com2", {{"present", false}}}}}}}};
  hardening::Findings Found = hardening::RunHardenedBoot(*Driver, Boot, Hooks);
  if (C.Found) {
    EXPECT_EQ(Found, (hardening::Findings{"boot 1: the logWindow sink shows SGX epoch bytes as \"" + kShown + "\""}));
  } else {
    EXPECT_EQ(Found, hardening::Findings{});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EpochInLogWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
