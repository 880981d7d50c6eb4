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
  std::string HostImagePath;
  bool KeepTrace = false;
  // Called after the last boot's reads, with the board and image still alive.
  std::function<void(Board &, Image &)> AfterReads;
};

struct RunResult {
  nlohmann::json Report;  // {"boots": [...], "reads": [...]}
  std::vector<std::string> Traces;  // per boot, when asked for
};

// The driver's host image next to the tools, or the one named by RESERVEMEM_HOST_IMAGE.
std::string DefaultHostImagePath();

RunResult RunScenario(const Scenario &S, const RunOptions &Options);

// A boot's report fields that every boot has (extensions add theirs).
nlohmann::json BootReport(Board &B, const std::optional<EFI_STATUS> &Status);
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
