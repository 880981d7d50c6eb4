// A stored ReserveMemFlag that reads back no byte at all holds no flag: the boot writes the
// flag, instead of taking the untouched read buffer for a stored 0.
#include <gtest/gtest.h>

#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

constexpr EFI_GUID kFlagGuid = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};

struct StoredFlag {
  const char *Name;
  const char *Data;  // the variable's bytes before the boot
  uint64_t Writes;   // ReserveMemFlag writes the boot makes (the page is off: the flag is 0)
};

class ReserveMemFlagRead : public ::testing::TestWithParam<StoredFlag> {};

TEST_P(ReserveMemFlagRead, WritesTheFlagUnlessTheStoredByteIsIt) {
  const StoredFlag &Case = GetParam();
  test::BootedBoard Booted({{"extends", "bare"},
                            {"variables",
                             {{{"name", "ReserveMemFlag"},
                               {"guid", "B87AA73F-DCB3-4533-8398-6C1284272840"},
                               {"attributes", 3},
                               {"data", Case.Data}}}}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_EQ(Booted.Variables().Writes(), Case.Writes);
  const Variable *Flag = Booted.Variables().Find(u"ReserveMemFlag", kFlagGuid);
  ASSERT_NE(Flag, nullptr);
  EXPECT_EQ(Flag->Data, std::vector<uint8_t>{0});
}

INSTANTIATE_TEST_SUITE_P(Table, ReserveMemFlagRead,
                         ::testing::Values(StoredFlag{"NoBytes", "", 1}, StoredFlag{"TheFlag", "00", 0},
                                           StoredFlag{"TheOtherValue", "01", 1}, StoredFlag{"TwoBytes", "00 00", 1}),
                         [](const ::testing::TestParamInfo<StoredFlag> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
