#include "Scenario/Runner.h"

#include <cstdlib>
#include <cstring>

#include "Board/Memory.h"
#include "Board/Protocols/AttributeServices.h"
#include "Board/Namespaces.h"
#include "Protocol/DebugMask.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

std::string Utf8(const std::u16string &Text) {
  std::string Result;
  for (char16_t C : Text) {
    Result += C < 0x80 ? static_cast<char>(C) : '?';
  }
  return Result;
}

}  // namespace

std::string DefaultHostImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_HOST_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
#ifdef RESERVEMEM_HOST_IMAGE_DEFAULT
  return RESERVEMEM_HOST_IMAGE_DEFAULT;
#else
  return "ReserveMemHost.so";
#endif
}

std::string DefaultEfiImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_EFI_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
#ifdef RESERVEMEM_EFI_IMAGE_DEFAULT
  return RESERVEMEM_EFI_IMAGE_DEFAULT;
#else
  return "ReserveMem.efi";
#endif
}

std::string StatusName(EFI_STATUS Status) {
  static const char *const Errors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",        "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL",  "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES",  "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",     "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",        "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",           "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA"};
  uint64_t Code = Status & ~MAX_BIT;
  if (Status == 0) return Errors[0];
  if ((Status & MAX_BIT) != 0 && Code < sizeof(Errors) / sizeof(Errors[0])) return Errors[Code];
  if ((Status & MAX_BIT) == 0) return "EFI_WARNING_" + std::to_string(Status);
  return "EFI_ERROR_" + std::to_string(Code);
}

std::string HexString(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::string HexBytes(const uint8_t *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (size_t Index = 0; Index < Size; Index++) {
    Text += Digits[Data[Index] >> 4];
    Text += Digits[Data[Index] & 0xF];
  }
  return Text;
}

json StatusJson(EFI_STATUS Status) { return {{"name", StatusName(Status)}, {"value", HexString(Status)}}; }

json BootReport(Board &B, const std::optional<EFI_STATUS> &Status, Image *I) {
  json Boot;
  Boot["status"] = Status.has_value() ? StatusJson(*Status) : json(nullptr);
  json Allocations = json::array();
  for (const MemoryRange &R : B.Map().ImageAllocations()) {
    Allocations.push_back({{"base", HexString(R.Base)}, {"pages", R.Pages}, {"type", MemoryTypeName(R.Type)}});
  }
  Boot["allocations"] = Allocations;
  json Variables = json::array();
  for (const Variable &V : B.Variables().All()) {
    std::string Guid = GuidToString(V.Guid);
    for (char &C : Guid) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    Variables.push_back({{"name", Utf8(V.Name)},
                         {"guid", Guid},
                         {"attributes", V.Attributes},
                         {"data", HexBytes(V.Data.data(), V.Data.size())}});
  }
  Boot["variables"] = Variables;
  Boot["variableWrites"] = B.Variables().Writes();
  Boot["debugMaskProtocol"] = B.Handles().Has(B.ImageHandle(), EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID));
  Boot["breakpoints"] = B.Breakpoints();
  Boot["halted"] = B.Halted();
  if (B.Halted()) Boot["haltReason"] = B.HaltReason();
  Boot["poolOutstanding"] = B.Pool().Outstanding("image");
  for (const auto &[Name, Field] : ReportFields()) {
    (void)Name;
    Field(B, Boot);
  }
  if (I != nullptr) {
    for (const auto &[Name, Field] : ImageReportFields()) {
      (void)Name;
      Field(B, *I, Boot);
    }
  }
  return Boot;
}

json BootStats(const Board &B, const Image &I) {
  const uint64_t Services = B.Count(TraceKind::Service) + B.Count(TraceKind::Protocol);
  const uint64_t Ports = B.Count(TraceKind::IoRead) + B.Count(TraceKind::IoWrite);
  const uint64_t Configuration = B.Count(TraceKind::PciRead) + B.Count(TraceKind::PciWrite);
  std::optional<uint64_t> Instructions = I.Instructions();
  return {{"image", I.Kind()},
          {"instructions", Instructions ? json(*Instructions) : json(nullptr)},
          {"serviceCalls", Services},
          {"portAccesses", Ports},
          {"configurationAccesses", Configuration}};
}

ReadOutcome ReadOption(Board &B, Image &I, const EFI_GUID &Namespace, uint64_t Offset, uint64_t Size) {
  auto *Guid = B.FirmwareNew<EFI_GUID>();
  *Guid = Namespace;
  auto *Buffer = static_cast<uint8_t *>(B.FirmwareAllocate(Size == 0 ? 1 : Size, 16));
  ReadOutcome Outcome;
  std::optional<uint64_t> Status = B.CallImage(I, "ReadSetupOption",
                                               {reinterpret_cast<uint64_t>(Guid), Offset,
                                                reinterpret_cast<uint64_t>(Buffer), Size});
  if (!Status.has_value()) {
    Outcome.Halted = true;
    return Outcome;
  }
  Outcome.Status = *Status;
  if (*Status == EFI_SUCCESS) {
    Outcome.Data.assign(Buffer, Buffer + Size);
  }
  return Outcome;
}


RunResult RunScenario(const Scenario &S, const RunOptions &Options) {
  RunResult Result;
  Result.Report["boots"] = json::array();
  Result.Report["reads"] = json::array();
  VariableStore Variables;
  for (const Variable &V : S.Variables) {
    Variables.Preload(V);
  }
  for (uint64_t Boot = 0; Boot < S.Boots; Boot++) {
    if (Boot != 0) {
      Variables.Reboot();
    }
    Variables.ResetWriteCount();
    Board B(S.Board, Variables, PublisherFor(Options.Kind));
    B.EnableTrace(Options.KeepTrace);
    EmulationOptions Emulation = Options.Emulation;
    Emulation.CountInstructions = Emulation.CountInstructions || Options.Stats;
    std::unique_ptr<Image> I =
        LoadImage(Options.Kind, Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath, B,
                  Emulation);
    std::optional<EFI_STATUS> Status = B.StartImage(*I);
    Result.Report["boots"].push_back(BootReport(B, Status, I.get()));
    if (Options.Stats) {
      Result.Report["boots"].back()["stats"] = BootStats(B, *I);
    }
    bool Last = Boot + 1 == S.Boots;
    if (Last) {
      for (const ReadRequest &Read : S.Reads) {
        if (!Read.Attributes.is_null()) {
          ApplyAttributeChanges(B, Read.Attributes);
        }
        json Entry = {{"namespace", Read.NamespaceName}, {"offset", Read.Offset}, {"size", Read.Size}};
        if (B.Halted()) {
          Entry["status"] = nullptr;
          Entry["halted"] = true;
        } else {
          ReadOutcome Outcome = ReadOption(B, *I, Read.Namespace, Read.Offset, Read.Size);
          Entry["status"] = Outcome.Halted ? json(nullptr) : StatusJson(Outcome.Status);
          Entry["data"] = HexBytes(Outcome.Data.data(), Outcome.Data.size());
          if (Outcome.Halted) Entry["halted"] = true;
        }
        Result.Report["reads"].push_back(Entry);
      }
      if (Options.AfterReads) {
        Options.AfterReads(B, *I);
      }
    }
    if (Options.KeepTrace) {
      Result.Traces.push_back(B.Events().Format());
    }
    I.reset();
  }
  return Result;
}

}  // namespace reservemem
