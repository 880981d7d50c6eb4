// The board's memory services behave as firmware does: the three allocation types, failures
// that leave nothing allocated, and pool accounting per owner.
#include <gtest/gtest.h>

#include "Board/Board.h"
#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// Drives the board's page and pool services through the boot services table, as the image would,
// and checks both the returned status and the board's own books. Each test gets a new board with
// the same small memory map, so addresses in the tests are fixed and no allocation carries over.
// Page tests look at the map's list of image allocations, pool tests at the count of outstanding
// buffers per owner.
class FirmwareMemory : public ::testing::Test {
 protected:
  // The map has free memory at 0x1000000 to 0x1FFFFFF, 0x3000000 to 0x3FFFFFF and from 0x70000000.
  // Used memory ends right below the first range, reserved memory starts right above it, and
  // 0x2010000 to 0x2FFFFFF is a hole. The expected addresses in the tests follow from these edges.
  FirmwareMemory()
      : mScenario(ScenarioFromJson({{"extends", "bare"},
                                    {"memory",
                                     {{{"base", "0x100000"}, {"pages", "0xF00"}, {"type", "used"}},
                                      {{"base", "0x1000000"}, {"pages", "0x1000"}, {"type", "free"}},
                                      {{"base", "0x2000000"}, {"pages", "0x10"}, {"type", "reserved"}},
                                      {{"base", "0x3000000"}, {"pages", "0x1000"}, {"type", "free"}},
                                      {{"base", "0x70000000"}, {"pages", "0x8000"}, {"type", "free"}}}}})),
        mBoard(mScenario.Board, mVariables),
        mBs(mBoard.SystemTable()->BootServices) {}

  // Both base and page count must match one entry exactly; a larger allocation that covers the
  // range does not count.
  bool Allocated(uint64_t Base, uint64_t Pages) {
    for (const MemoryRange &R : mBoard.Map().ImageAllocations()) {
      if (R.Base == Base && R.Pages == Pages) return true;
    }
    return false;
  }

  // Members are built in the order declared here: the board takes the scenario and the variable
  // store, and mBs comes from the board. Moving them would use one before it is built.
  Scenario mScenario;
  VariableStore mVariables;
  Board mBoard;
  EFI_BOOT_SERVICES *mBs;
};

TEST_F(FirmwareMemory, AllocateAddressTakesExactlyThePagesAskedFor) {
  EFI_PHYSICAL_ADDRESS Address = 0x1004000;
  ASSERT_EQ(mBs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 2, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, 0x1004000u);
  EXPECT_TRUE(Allocated(0x1004000, 2));
  // The same pages cannot be had twice, nor a range that overlaps them by one page.
  EXPECT_EQ(mBs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Address), EFI_NOT_FOUND);
  // Two pages from 0x1003000 take in 0x1004000, which is already allocated.
  Address = 0x1003000;
  EXPECT_EQ(mBs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 2, &Address), EFI_NOT_FOUND);
  Address = 0x1003000;
  // The page below was free all along, so this also shows that the refused two-page request kept
  // no part of it.
  EXPECT_EQ(mBs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Address), EFI_SUCCESS);
}

TEST_F(FirmwareMemory, AllocateAddressFailuresLeaveNothingAllocated) {
  struct Case {
    const char *What;
    uint64_t Address;
    uint64_t Pages;
  } Cases[] = {
      {"partly past the end of free memory", 0x1FFF000, 2},
      {"in firmware-used memory", 0x200000, 1},
      {"in reserved memory", 0x2000000, 1},
      {"in a hole of the map", 0x2800000, 1},
      {"not page-aligned", 0x1000800, 1},
      {"wrapping around 2^64", 0xFFFFFFFFFFFFF000ull, 2},
  };
  // In the first case page 0x1FFF000 is free but the next one, 0x2000000, is reserved, so the
  // request must fail as a whole. In the last, the end wraps to 0x1000, below the start, which a
  // check of the end address alone would miss.
  for (const Case &C : Cases) {
    EFI_PHYSICAL_ADDRESS Address = C.Address;
    EXPECT_EQ(mBs->AllocatePages(AllocateAddress, EfiReservedMemoryType, C.Pages, &Address), EFI_NOT_FOUND) << C.What;
  }
  // One look after the loop covers all cases, since nothing is freed in between.
  EXPECT_TRUE(mBoard.Map().ImageAllocations().empty());
}

TEST_F(FirmwareMemory, AnyPagesAndMaxAddressAllocateTopDownWithinTheLimit) {
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(mBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &Any), EFI_SUCCESS);
  // Expects 0x3FFC000, the top of the free range at 0x3000000, and not pages from the higher range
  // at 0x70000000.
  EXPECT_EQ(Any, 0x4000000u - 4 * EFI_PAGE_SIZE);

  // The limit is the last usable byte, not the first one beyond. Three pages that end at 0x1FFFFFF
  // start at 0x1FFD000.
  EFI_PHYSICAL_ADDRESS Max = 0x1FFFFFF;
  ASSERT_EQ(mBs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, 3, &Max), EFI_SUCCESS);
  EXPECT_EQ(Max, 0x2000000u - 3 * EFI_PAGE_SIZE);

  // A limit in the middle of a free range cuts it.
  EFI_PHYSICAL_ADDRESS Cut = 0x1800FFF;
  ASSERT_EQ(mBs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, 1, &Cut), EFI_SUCCESS);
  // Page 0x1800000 ends exactly at the limit 0x1800FFF and so still fits.
  EXPECT_EQ(Cut, 0x1800000u);

  // This limit admits just the first byte of the free range, and what lies below is in use, so no
  // page fits.
  EFI_PHYSICAL_ADDRESS TooLow = 0x1000000;
  EXPECT_EQ(mBs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, 2, &TooLow), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS Huge = 0;
  // 0x100000 pages are 4 GiB, while the three free ranges together hold 0xA000 pages.
  EXPECT_EQ(mBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0x100000, &Huge), EFI_OUT_OF_RESOURCES);
}

TEST_F(FirmwareMemory, FreePagesReturnsPagesAndRefusesWhatWasNeverAllocated) {
  EFI_PHYSICAL_ADDRESS Address = 0x1010000;
  ASSERT_EQ(mBs->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &Address), EFI_SUCCESS);
  EXPECT_EQ(mBs->FreePages(0x1010000, 4), EFI_SUCCESS);
  EXPECT_TRUE(mBoard.Map().ImageAllocations().empty());
  EXPECT_EQ(mBs->FreePages(0x1010000, 4), EFI_NOT_FOUND);
  EXPECT_EQ(mBs->FreePages(0x200000, 1), EFI_NOT_FOUND) << "memory the firmware itself uses";
  // A misaligned address is an invalid parameter here, whereas AllocatePages with AllocateAddress
  // reports one as not found.
  EXPECT_EQ(mBs->FreePages(0x1010800, 1), EFI_INVALID_PARAMETER);
  ASSERT_EQ(mBs->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &Address), EFI_SUCCESS)
      << "freed pages can be allocated again";
}

// A range may end at 2^64: its last pages are allocated, freed and merged again like any
// others (a sum that wraps to 0 at the top would lose them).
TEST(FirmwareMemoryAtTheTop, TheLastPagesOfTheAddressSpaceAreAllocatedAndFreed) {
  Scenario S = ScenarioFromJson({{"extends", "bare"},
                                 {"memory",
                                  {{{"base", "0x70000000"}, {"pages", "0x8000"}, {"type", "free"}},
                                   {{"base", "0xFFFFFFFFFFF00000"}, {"pages", "0x100"}, {"type", "free"}}}}});
  VariableStore Variables;
  Board B(S.Board, Variables);
  EFI_BOOT_SERVICES *Bs = B.SystemTable()->BootServices;
  const auto Last = [&] { return B.Map().Ranges().back(); };
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFFFFFF000ull;
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Address), EFI_SUCCESS);
  EXPECT_EQ(Last().Base, 0xFFFFFFFFFFFFF000ull);
  EXPECT_EQ(Last().Type, EfiReservedMemoryType);
  Address = 0xFFFFFFFFFFFFE000ull;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 2, &Address), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(0xFFFFFFFFFFFFF000ull, 1), EFI_SUCCESS);
  EXPECT_EQ(Last().Base, 0xFFFFFFFFFFF00000ull) << "the freed page joins the free range under it";
  EXPECT_EQ(Last().Pages, 0x100u);
  Address = 0xFFFFFFFFFFF00000ull;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 0x100, &Address), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(0xFFFFFFFFFFF00000ull, 0x101), EFI_NOT_FOUND) << "one page past 2^64";
}

TEST_F(FirmwareMemory, BadAllocationArgumentsAreInvalidParameters) {
  // The page is free, so each refusal below must come from the one bad argument.
  EFI_PHYSICAL_ADDRESS Address = 0x1000000;
  EXPECT_EQ(mBs->AllocatePages(AllocateAddress, EfiConventionalMemory, 1, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mBs->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mBs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER);
  // 0x100 lies above the types UEFI defines and below the ranges it leaves to OEMs and OS loaders.
  EXPECT_EQ(mBs->AllocatePages(AllocateAddress, static_cast<EFI_MEMORY_TYPE>(0x100), 1, &Address),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(mBoard.Map().ImageAllocations().empty());
}

TEST_F(FirmwareMemory, PoolIsAccountedPerOwnerAndRefusesForeignPointers) {
  VOID *First = nullptr;
  VOID *Second = nullptr;
  ASSERT_EQ(mBs->AllocatePool(EfiBootServicesData, 100, &First), EFI_SUCCESS);
  ASSERT_EQ(mBs->AllocatePool(EfiBootServicesData, 1, &Second), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  EXPECT_EQ(reinterpret_cast<uint64_t>(First) % 8, 0u);
  // Allocated straight from the pool under another owner's name, so the image's count must stay at
  // 2.
  void *Firmware = mBoard.Pool().Allocate(32, "firmware");
  EXPECT_EQ(mBoard.Pool().Outstanding("image"), 2u);
  EXPECT_EQ(mBs->FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(mBs->FreePool(First), EFI_INVALID_PARAMETER) << "a second free of the same buffer";
  // The address lies 8 bytes past the start of Second. The refusal must leave Second allocated, as
  // the next free of it succeeds.
  EXPECT_EQ(mBs->FreePool(static_cast<uint8_t *>(Second) + 8), EFI_INVALID_PARAMETER) << "not a buffer's start";
  EXPECT_EQ(mBs->FreePool(Second), EFI_SUCCESS);
  EXPECT_EQ(mBoard.Pool().Outstanding("image"), 0u);
  // Freeing the image's buffers must not touch the count of the other owner.
  EXPECT_EQ(mBoard.Pool().Outstanding("firmware"), 1u);
  mBoard.Pool().Free(Firmware);
  EXPECT_EQ(mBs->AllocatePool(EfiConventionalMemory, 8, &First), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mBs->AllocatePool(EfiBootServicesData, 1ull << 40, &First), EFI_OUT_OF_RESOURCES);
}

TEST_F(FirmwareMemory, PoolBuffersDoNotOverlapAndFreedSpaceIsReused) {
  std::vector<uint8_t *> Buffers;
  for (int Index = 0; Index < 64; Index++) {
    VOID *Buffer = nullptr;
    ASSERT_EQ(mBs->AllocatePool(EfiBootServicesData, 24 + Index, &Buffer), EFI_SUCCESS);
    // Each buffer is filled to its last byte with its own number. The check waits until all 64 are
    // written, since a later fill could spoil an earlier buffer.
    std::memset(Buffer, Index, 24 + Index);
    Buffers.push_back(static_cast<uint8_t *>(Buffer));
  }
  for (int Index = 0; Index < 64; Index++) {
    for (int Byte = 0; Byte < 24 + Index; Byte++) {
      ASSERT_EQ(Buffers[Index][Byte], Index) << "buffer " << Index << " was overwritten";
    }
  }
  // Freeing every second buffer leaves holes between buffers still in use, so freed neighbours
  // cannot merge into one large space.
  for (int Index = 0; Index < 64; Index += 2) {
    ASSERT_EQ(mBs->FreePool(Buffers[Index]), EFI_SUCCESS);
  }
  VOID *Again = nullptr;
  ASSERT_EQ(mBs->AllocatePool(EfiBootServicesData, 24, &Again), EFI_SUCCESS);
  // 24 bytes is the size Buffers[0] had, so the first hole fits exactly and must be used before
  // fresh space.
  EXPECT_EQ(Again, Buffers[0]);
}

}  // namespace
}  // namespace reservemem
