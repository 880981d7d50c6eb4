// The hardened boot ends a call into the image that keeps touching hardware without end,
// through the budget its hardware table counts, and says so: a runaway loop is a finding,
// not a hang of the fuzzer.
#include <gtest/gtest.h>

#include "Hardening/Harness/HardenedBoot.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

// A planted fault: the flag's write polls a port that never answers what it waits for,
// as a driver loop over IoRead8 would, through the hardware table the image was given.
EFI_STATUS EFIAPI PollForever(CHAR16 *, EFI_GUID *, UINT32, UINTN, VOID *) {
  HOST_HARDWARE_TABLE *Hardware = hardening::BudgetedHardware();
  while (Hardware->IoRead(0x80, 1) != 0x5A) {
  }
  return EFI_SUCCESS;
}

TEST(AccessBudget, ARunawayPollIsHaltedAtTheBudgetAndReported) {
  if (test::Backend() != ImageKind::Host) GTEST_SKIP() << "the planted service is host code";
  std::unique_ptr<hardening::DriverSource> Driver = hardening::FreshHostDriver(test::ImagePath());
  hardening::BootHooks Hooks;
  Hooks.BeforeStart = [](Board &B) { B.SystemTable()->RuntimeServices->SetVariable = PollForever; };

  hardening::BootCase Case;
  Case.Scenario = {{"extends", "bare"}};
  hardening::Findings Found = hardening::RunHardenedBoot(*Driver, Case, Hooks);
  EXPECT_EQ(Found, (hardening::Findings{"boot 1: the boot halted: over the dead-loop budget"}));
  EXPECT_EQ(hardening::BudgetUsed(), hardening::kAccessBudget + 1);
}

}  // namespace
}  // namespace reservemem
