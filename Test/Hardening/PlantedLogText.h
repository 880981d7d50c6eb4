// What the epoch tests share: the backend under test as a hardened boot's driver, and text
// put into the memory log window as if the driver had written it there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Board/Board.h"
#include "Hardening/Harness/DriverSource.h"

namespace reservemem::test {

// The host image loaded afresh for each boot, or ReserveMem.efi under emulation.
std::unique_ptr<hardening::DriverSource> HardenedDriverForBackend();

// Writes Text at window offset At, scrambled as the debug library stores it.
void PlantInLogWindow(Board &B, uint64_t At, const std::string &Text);

}  // namespace reservemem::test
