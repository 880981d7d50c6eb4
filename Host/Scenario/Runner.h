// Runs a scenario: boots the image on its board as many times as asked, then makes the
// scenario's option reads, and reports what a firmware engineer would want to see.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Scenario/Scenario.h"

namespace reservemem {

struct RunOptions {
  // Which build of the driver boots: the host shared object, or ReserveMem.efi under
  // emulation (with its linker map beside it).
  ImageKind Kind = ImageKind::Host;
  std::string HostImagePath;
  std::string EfiImagePath;
  EmulationOptions Emulation;
  bool KeepTrace = false;
  // Adds each boot's counts ("stats": instructions, service calls, port and configuration
  // accesses) to its report.
  bool Stats = false;
  // Called after the last boot's reads, with the board and image still alive.
  std::function<void(Board &, Image &)> AfterReads;
};

struct RunResult {
  nlohmann::json Report;  // {"boots": [...], "reads": [...]}
  std::vector<std::string> Traces;  // per boot, when asked for
};

// The driver's host image next to the tools, or the one named by RESERVEMEM_HOST_IMAGE.
std::string DefaultHostImagePath();
// ReserveMem.efi of the build, or the one named by RESERVEMEM_EFI_IMAGE.
std::string DefaultEfiImagePath();

RunResult RunScenario(const Scenario &S, const RunOptions &Options);

// A boot's report fields that every boot has (extensions add theirs). With the image that
// booted, the fields that read its own state are there too (RunScenario always gives it).
nlohmann::json BootReport(Board &B, const std::optional<EFI_STATUS> &Status, Image *I = nullptr);
// What a boot did, counted: guest instructions (null for the host image), service and
// protocol calls, port accesses and PCI configuration accesses.
nlohmann::json BootStats(const Board &B, const Image &I);
// "EFI_NOT_FOUND" and the like.
std::string StatusName(EFI_STATUS Status);
nlohmann::json StatusJson(EFI_STATUS Status);
std::string HexString(uint64_t Value);
std::string HexBytes(const uint8_t *Data, size_t Size);

// Makes one ReadSetupOption call in the image: the GUID and the buffer live in board memory.
struct ReadOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Data;
  bool Halted = false;
};
ReadOutcome ReadOption(Board &B, Image &I, const EFI_GUID &Namespace, uint64_t Offset, uint64_t Size);

}  // namespace reservemem
