#include "Views/ModuleReports.h"

#include "Board/Board.h"
#include "Board/Devices/HsioExpander.h"
#include "Board/Devices/LogWindowFormat.h"
#include "Board/Devices/SmiEnable.h"
#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

constexpr uint16_t kCom1Port = 0x3F8;
constexpr uint16_t kCom2Port = 0x2F8;

std::string UartConsole(Uart16550 *Uart) { return Uart == nullptr ? std::string() : Uart->Console(); }

json UartReport(Uart16550 *Uart) {
  if (Uart == nullptr) {
    return nullptr;
  }
  return {{"baud", Uart->Baud()},
          {"lineControl", HexString(Uart->LineControl())},
          {"overruns", Uart->Overruns()},
          {"discarded", Uart->Discarded()}};
}

void ReportConsole(Board &B, json &Boot) {
  const DebugOutputDevices &D = B.Machine().DebugOutput;
  std::optional<size_t> Adapter = D.SerialIo->Adapter();
  Boot["console"] = {{"com1", ConsoleUtf8(UartConsole(D.Com1))},
                     {"com2", ConsoleUtf8(UartConsole(D.Com2))},
                     {"usbSerial", ConsoleUtf8(Adapter ? D.SerialIo->Written(*Adapter) : std::string())}};
  Boot["serialPorts"] = {{"com1", UartReport(D.Com1)}, {"com2", UartReport(D.Com2)}};
}

void ReportLogWindow(Board &B, json &Boot) {
  const DebugOutputDevices &D = B.Machine().DebugOutput;
  if (D.Window == nullptr) {
    Boot["logWindow"] = nullptr;
    return;
  }
  LogWindowContents Contents;
  std::string Error;
  json Window = {{"index", D.Window->Index()}, {"presenceWord", HexString(D.Window->PresenceWord())}};
  if (DecodeLogWindow(D.Window->Dump(), &Contents, &Error)) {
    Window["text"] = ConsoleUtf8(Contents.Text);
  } else {
    Window["text"] = "";
    Window["error"] = Error;
  }
  Boot["logWindow"] = Window;
}

// One entry per report the driver signalled, its fields null where neither UART received
// the report's text.
void ReportAssertions(Board &B, json &Boot) {
  const DebugOutputDevices &D = B.Machine().DebugOutput;
  json List = json::array();
  for (const std::optional<AssertionReport> &R : D.Assertions->Reports()) {
    if (R) {
      List.push_back({{"file", ConsoleUtf8(R->File)}, {"line", R->Line}, {"expression", ConsoleUtf8(R->Expression)}});
    } else {
      List.push_back({{"file", nullptr}, {"line", nullptr}, {"expression", nullptr}});
    }
  }
  Boot["assertions"] = List;
  Boot["assertionSignals"] = D.Signals->Signals().size();
}

// Why a sink received nothing, as the board and the image show it. A sink's own state
// comes first (absent, dropped), then what stopped the text before it reached the sink.
enum class Silence { Absent, Dropped, FifoOff, Masked, SwitchOff, NotFound };

json SilenceJson(std::optional<Silence> Why) {
  if (!Why) return nullptr;
  switch (*Why) {
    case Silence::Absent: return "absent";
    case Silence::Dropped: return "dropped";
    case Silence::FifoOff: return "fifoOff";
    case Silence::Masked: return "masked";
    case Silence::SwitchOff: return "switchOff";
    case Silence::NotFound: return "notFound";
  }
  return nullptr;
}

json SinkJson(uint64_t Bytes, std::optional<Silence> Why) {
  return {{"bytes", Bytes}, {"silentBecause", SilenceJson(Bytes == 0 ? Why : std::nullopt)}};
}

// The driver's legacy UARTs, in the order of its mLegacyUartDropped flags.
constexpr uint16_t kLegacyPorts[] = {kCom1Port, kCom2Port};

// Which legacy port a UART answers at now; nothing when it is not there or answers at neither.
std::optional<size_t> LegacyPortOf(const DebugOutputDevices &D, const Uart16550 *Uart, uint8_t LogicalDevice,
                                   size_t FixedPort) {
  if (Uart == nullptr) return std::nullopt;
  if (D.SuperIoChip == nullptr) return FixedPort;
  if (!D.SuperIoChip->Active(LogicalDevice)) return std::nullopt;
  for (size_t Port = 0; Port < std::size(kLegacyPorts); Port++) {
    if (D.SuperIoChip->Base(LogicalDevice) == kLegacyPorts[Port]) return Port;
  }
  return std::nullopt;
}

// Whether the driver's last look at a reference UART's FIFO state stopped its write: FIFOs
// off, or, in strict mode, not fully on.
bool FifoStateStopped(const DebugOutputDevices &D) {
  for (const Uart16550 *Uart : {D.Com1, D.Com2}) {
    if (Uart == nullptr || !Uart->FifoStateRead()) continue;
    uint8_t Bits = *Uart->FifoStateRead();
    if (Bits == 0 || (D.Host->Strict() && Bits != 0xC0)) return true;
  }
  return false;
}

std::optional<Silence> LegacyUartSilence(const DebugOutputDevices &D, const BOOLEAN *Dropped,
                                         std::optional<size_t> Port) {
  if (!Port) return Silence::Absent;
  if (Dropped[*Port]) return Silence::Dropped;
  if (FifoStateStopped(D)) return Silence::FifoOff;
  if (D.Host->StrictModeReads() == 0) {
    // Every serial write that has a reference UART reads the strict-mode byte first, and
    // reports pass no mask: a report without one means no reference UART was found.
    return D.Assertions->Reports().empty() ? Silence::Masked : Silence::Absent;
  }
  // A write began and stopped before its first byte at a reference UART the board does not
  // report on (one a test build finds on PCI): at its FIFO check.
  return Silence::FifoOff;
}

std::optional<Silence> UsbSerialSilence(Board &B, Image &I, const DebugOutputDevices &D) {
  if (!D.SerialIo->Adapter()) return Silence::NotFound;
  const bool Checked = *image::Find(I, image::kUsbSerialDebugChecked) != FALSE;
  const bool Enabled = *image::Find(I, image::kUsbSerialDebugEnabled) != FALSE;
  // Without a console output handle the library never reads the switch.
  if ((Checked && !Enabled) || B.SystemTable()->ConsoleOutHandle == nullptr) return Silence::SwitchOff;
  // The switch is read on the first message that passes the mask.
  if (!Checked) return Silence::Masked;
  return Silence::NotFound;
}

std::optional<Silence> LogWindowSilence(const DebugOutputDevices &D) {
  if (D.Window == nullptr || D.Window->PresenceWord() == 0xFFFFFFFF) return Silence::Absent;
  if (D.Window->Full()) return Silence::Dropped;
  // No message at an error, warning or info level reached it (an image on an application
  // processor leaves the window alone).
  return Silence::Masked;
}

// What each sink received this boot, and for a silent one why.
void ReportSinks(Board &B, Image &I, json &Boot) {
  const DebugOutputDevices &D = B.Machine().DebugOutput;
  const BOOLEAN *Dropped = image::Find(I, image::kLegacyUartDropped);
  std::optional<size_t> Adapter = D.SerialIo->Adapter();
  Boot["sinks"] = {{"com1", SinkJson(UartConsole(D.Com1).size(),
                                     LegacyUartSilence(D, Dropped, LegacyPortOf(D, D.Com1, SuperIo::kCom1Device, 0)))},
                   {"com2", SinkJson(UartConsole(D.Com2).size(),
                                     LegacyUartSilence(D, Dropped, LegacyPortOf(D, D.Com2, SuperIo::kCom2Device, 1)))},
                   {"usbSerial",
                    SinkJson(Adapter ? D.SerialIo->Written(*Adapter).size() : 0, UsbSerialSilence(B, I, D))},
                   {"logWindow",
                    SinkJson(D.Window != nullptr ? D.Window->DataBytesWritten() : 0, LogWindowSilence(D))}};
}

void ReportHsiox(Board &B, json &Report) {
  if (const HsioExpander *Expander = B.Machine().Hsiox) {
    Report["hsiox"] = {{"transactions", Expander->Transactions()},
                       {"ioxcfg1", HexString(Expander->Ioxcfg1())},
                       {"ioxcfg2", HexString(Expander->Ioxcfg2())}};
  }
}

void ReportSmiEnable(Board &B, json &Report) {
  if (const SmiEnableRegister *Register = B.Machine().SmiEnable) {
    // Writes that left the global enable off: one per expander transaction.
    uint64_t Cleared = 0;
    for (uint32_t Written : Register->Writes()) {
      Cleared += (Written & 1) == 0 ? 1 : 0;
    }
    Report["smiEnable"] = {{"value", HexString(Register->Value())},
                           {"writes", Register->Writes().size()},
                           {"globalEnableCleared", Cleared}};
  }
}

void ReportAttributes(Board &B, json &Boot) {
  AttributeStore *Store = PrimaryAttributes(B);
  json Values = json::object();
  json Writes = json::array();
  if (Store != nullptr) {
    for (const auto &[Name, Value] : Store->Values) {
      Values[Name] = AttributeValueJson(Value.Bytes);
    }
    for (const AttributeWrite &Write : Store->Writes) {
      Writes.push_back({{"name", Write.Name}, {"value", AttributeValueJson(Write.Data)}});
    }
  }
  Boot["attributes"] = Values;
  Boot["attributeWrites"] = Writes;
}

void ReportPcds(Board &B, json &Boot) { Boot["pcds"] = PcdsJson(B); }

// Each module's former, by its key; the fields that read the image come after those that
// do not, as they need the image.
struct ModuleReport {
  const char *Module;
  void (*Field)(Board &B, json &Boot);
  void (*ImageField)(Board &B, Image &I, json &Boot);
};
const ModuleReport kModuleReports[] = {
    {"board.uarts", ReportConsole, nullptr},
    {"board.logWindow", ReportLogWindow, nullptr},
    {"", ReportAssertions, nullptr},
    {"board.hsiox", ReportHsiox, nullptr},
    {"board.smiEnable", ReportSmiEnable, nullptr},
    {"attributes", ReportAttributes, nullptr},
    {"pcds", ReportPcds, nullptr},
    {"board.usbSerial", nullptr, ReportSinks},
};

}  // namespace

void AddModuleReportFields(Board &B, Image *I, json &Boot) {
  for (const ModuleReport &Report : kModuleReports) {
    if (Report.Field != nullptr) Report.Field(B, Boot);
  }
  if (I == nullptr) return;
  for (const ModuleReport &Report : kModuleReports) {
    if (Report.ImageField != nullptr) Report.ImageField(B, *I, Boot);
  }
}

std::vector<std::string> ModuleReportFieldsFormed(Board &B, Image *I, const std::string &ModuleKey) {
  std::vector<std::string> Fields;
  for (const ModuleReport &Report : kModuleReports) {
    if (ModuleKey != Report.Module) continue;
    json Boot = json::object();
    if (Report.Field != nullptr) Report.Field(B, Boot);
    if (Report.ImageField != nullptr && I != nullptr) Report.ImageField(B, *I, Boot);
    for (const auto &[Name, Value] : Boot.items()) Fields.push_back(Name);
  }
  return Fields;
}

json AttributesJson(Board &B) {
  json Boot = json::object();
  ReportAttributes(B, Boot);
  return Boot["attributes"];
}

json PcdsJson(Board &B) {
  json Pcds = json::object();
  for (const auto &[Key, Value] : B.Pcds().Values()) {
    Pcds[GuidToLowerString(Key.TokenSpace) + ":" + std::to_string(Key.Token)] = Value;
  }
  return Pcds;
}

std::string ConsoleUtf8(const std::string &Bytes) {
  std::string Text;
  Text.reserve(Bytes.size());
  for (unsigned char C : Bytes) {
    if (C < 0x80) {
      Text += static_cast<char>(C);
    } else {
      Text += static_cast<char>(0xC0 | (C >> 6));
      Text += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Text;
}

json AttributeValueJson(const std::vector<uint8_t> &Bytes) {
  bool IsString = Bytes.size() >= 2 && Bytes.size() % 2 == 0 && Bytes[Bytes.size() - 2] == 0 && Bytes.back() == 0;
  std::string Text;
  for (size_t Index = 0; IsString && Index + 2 < Bytes.size(); Index += 2) {
    uint32_t Code = Bytes[Index] | (Bytes[Index + 1] << 8);
    if (Code == 0) {
      IsString = false;
    } else if (Code < 0x80) {
      Text += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Text += static_cast<char>(0xC0 | (Code >> 6));
      Text += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Text += static_cast<char>(0xE0 | (Code >> 12));
      Text += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Text += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  if (IsString) {
    return Text;
  }
  return {{"hex", HexBytes(Bytes.data(), Bytes.size())}};
}

}  // namespace reservemem
