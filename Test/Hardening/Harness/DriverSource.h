// Where a hardened boot's driver comes from, and the budget that ends a call into the
// host image that runs away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Board/Board.h"
#include "Image/Image.h"

namespace reservemem::hardening {

// Board accesses (ports, MMIO and so configuration space, MSRs, CPUID) that one call into
// the host image may make before it counts as a dead loop. The slowest sound boot known,
// a transmitter that never empties with every message level on, makes about 3.2 million.
constexpr uint64_t kAccessBudget = 8'000'000;
// Why the board halted a call that spent its budget.
inline constexpr const char *kBudgetHalt = "over the dead-loop budget";

// The host hardware table, counting every access and halting the call at the budget.
HOST_HARDWARE_TABLE *BudgetedHardware();
// Starts a new call's count.
void StartBudget();
uint64_t BudgetUsed();

class DriverSource {
 public:
  virtual ~DriverSource() = default;
  // What a board must be built with to run this driver.
  virtual ServiceRegistry::Publisher Publisher() const = 0;
  // The driver on B, as just loaded; valid until Release().
  virtual Image &Load(Board &B) = 0;
  virtual void Release() = 0;
  // Whether the driver runs as host code, so that the sanitizers see its accesses.
  virtual bool Native() const = 0;
};

// One host image, loaded once and put back from its snapshot before every boot.
std::unique_ptr<DriverSource> RestoredHostDriver(const std::string &Path);
// The host image loaded afresh for every boot.
std::unique_ptr<DriverSource> FreshHostDriver(const std::string &Path);
// What the fuzz targets boot: the restored host image, or in a coverage build a fresh one
// (a snapshot would put the image's profile counters back before every boot).
std::unique_ptr<DriverSource> FuzzHostDriver(const std::string &Path);
// ReserveMem.efi under emulation, loaded onto every board.
std::unique_ptr<DriverSource> EmulatedDriver(const std::string &EfiPath);

// The host image a fuzzer boots: $RESERVEMEM_HOST_IMAGE, else ReserveMemHost.so beside the
// running program (where a cluster build puts it), else the one this build made; looked
// for at the first call.
std::string FuzzHostImagePath();

}  // namespace reservemem::hardening
