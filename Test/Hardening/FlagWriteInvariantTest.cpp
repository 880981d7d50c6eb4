// The hardened boot's ReserveMemFlag invariant is kept by the board's own counts, not by
// its trace: a boot that writes the flag twice is found with no trace kept at all.
#include <gtest/gtest.h>

#include <string>

#include "Hardening/Harness/HardenedBoot.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

EFI_SET_VARIABLE gFirmwareSetVariable = nullptr;

// A planted fault: every write of the flag is made twice.
EFI_STATUS EFIAPI SetFlagTwice(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  EFI_STATUS Status = gFirmwareSetVariable(Name, Guid, Attributes, Size, Data);
  if (Name != nullptr && std::u16string(Name) == u"ReserveMemFlag") {
    gFirmwareSetVariable(Name, Guid, Attributes, Size, Data);
  }
  return Status;
}

TEST(FlagWriteInvariant, ADoubleWriteIsFoundWithNoTraceKept) {
  if (test::Backend() != ImageKind::Host) GTEST_SKIP() << "the planted service is host code";
  std::unique_ptr<hardening::DriverSource> Driver = hardening::FreshHostDriver(test::ImagePath());
  hardening::BootHooks Hooks;
  Hooks.BeforeStart = [](Board &B) {
    gFirmwareSetVariable = B.SystemTable()->RuntimeServices->SetVariable;
    B.SystemTable()->RuntimeServices->SetVariable = SetFlagTwice;
  };
  bool TraceKept = true;
  Hooks.AfterReads = [&](Board &B, Image &, hardening::Findings &) { TraceKept = !B.Events().Entries().empty(); };

  hardening::BootCase Case;
  Case.Scenario = {{"extends", "bare"}};
  hardening::Findings Found = hardening::RunHardenedBoot(*Driver, Case, Hooks);
  EXPECT_FALSE(TraceKept);
  EXPECT_EQ(Found, (hardening::Findings{"boot 1: ReserveMemFlag was written 2 times"}));
}

}  // namespace
}  // namespace reservemem
