/*
 * Builds a board's debug output hardware from the scenario and reports what each output received.
 * A static initialiser registers the section decoders, the board extension and the report fields.
 * The extension decodes the board settings into one config, creates and attaches the devices, and
 * stores their pointers in a registry keyed by the board. The report functions look the devices up
 * there, so they need a board whose devices have been built. The board owns the devices, and its
 * registry entry goes when its Registration object is destroyed.
 */
#include "Board/Devices/DebugOutputDevices.h"

#include <map>

#include "Board/Board.h"
#include "Board/Devices/LogWindowFormat.h"
#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Scenario/Extensions.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

struct UartConfig {
  bool Present = true;
  Uart16550::Setup Setup;
};

struct LogWindowConfig {
  bool Present = true;
  bool FirmwareConfigured = false;
  uint32_t Index = 0;
  uint32_t PresenceWord = 0;
};

struct UsbSerialConfig {
  bool Present = true;
  std::vector<SerialIoHandles::Instance> Before;
  std::vector<SerialIoHandles::Instance> After;
  EFI_STATUS WriteStatus = EFI_SUCCESS;
};

// Absent keys take these values: 115200 baud, a mask of DEBUG_ERROR | DEBUG_WARN |
// DEBUG_INFO, both UARTs behind an inactive Super I/O, the log window on an
// unconfigured path, the USB adapter alone among serial I/O handles.
struct DebugOutputConfig {
  // Bytes not set here start at 0, because the empty braces value-initialise the array. DecodeCmos
  // later overwrites just the indices the scenario names.
  std::array<uint8_t, 128> CmosBytes = [] {
    std::array<uint8_t, 128> Bytes{};
    Bytes[0x7A] = 0x42;
    Bytes[0x7D] = 0x80;
    return Bytes;
  }();
  bool SuperIoPresent = true;
  SuperIo::UartDevice SuperIoCom1{false, 0x3F8, 4};
  SuperIo::UartDevice SuperIoCom2{false, 0x2F8, 3};
  UartConfig Com1;
  UartConfig Com2;
  uint8_t Pci00FC = 0;
  LogWindowConfig Window;
  UsbSerialConfig UsbSerial;
};

std::string Join(const std::string &Path, const std::string &Key) { return Path + "." + Key; }

void DecodeCmos(const json &Value, const std::string &Path, DebugOutputConfig &C) {
  if (!Value.is_object()) {
    throw ScenarioError(Path + ": expected an object of CMOS index -> byte");
  }
  for (const auto &[Key, Byte] : Value.items()) {
    // JSON object keys are strings, so the key is wrapped as a JSON value to go through the same
    // number parser as the byte. The limit 0x7F keeps the index inside the 128-byte array.
    uint64_t Index = ScenarioNumber(json(Key), ScenarioKeyPath(Path, Key), 0x7F);
    C.CmosBytes[Index] = static_cast<uint8_t>(ScenarioNumber(Byte, ScenarioKeyPath(Path, Key), 0xFF));
  }
}

// Overwrites just the fields the scenario gives, so an entry with only a base keeps the active
// flag and IRQ that D came with. Each contains test must come before its lookup, because indexing
// a const JSON object with a missing key is undefined behaviour.
void DecodeSuperIoUart(const json &Value, const std::string &Path, SuperIo::UartDevice &D) {
  ScenarioExpectObject(Value, Path, {"active", "base", "irq"});
  if (Value.contains("active")) D.Active = ScenarioBool(Value["active"], Join(Path, "active"));
  // The limit 0xFFF8 leaves room for the eight UART ports: Base + 7 is then at most 0xFFFF, which
  // still fits in 16 bits.
  if (Value.contains("base")) D.Base = static_cast<uint16_t>(ScenarioNumber(Value["base"], Join(Path, "base"), 0xFFF8));
  if (Value.contains("irq")) D.Irq = static_cast<uint8_t>(ScenarioNumber(Value["irq"], Join(Path, "irq"), 15));
}

void DecodeSuperIo(const json &Value, const std::string &Path, DebugOutputConfig &C) {
  ScenarioExpectObject(Value, Path, {"present", "com1", "com2"});
  if (Value.contains("present")) C.SuperIoPresent = ScenarioBool(Value["present"], Join(Path, "present"));
  if (Value.contains("com1")) DecodeSuperIoUart(Value["com1"], Join(Path, "com1"), C.SuperIoCom1);
  if (Value.contains("com2")) DecodeSuperIoUart(Value["com2"], Join(Path, "com2"), C.SuperIoCom2);
}

void DecodeUart(const json &Value, const std::string &Path, UartConfig &U) {
  ScenarioExpectObject(Value, Path,
                       {"present", "chip", "lineControl", "divisor", "fifoControl", "interruptEnable", "modemControl",
                        "modemStatus", "transmitterStuck", "clearToSendAfterMicroseconds"});
  if (Value.contains("present")) U.Present = ScenarioBool(Value["present"], Join(Path, "present"));
  if (Value.contains("chip")) {
    static const std::map<std::string, Uart16550::Chip> Chips = {{"16450", Uart16550::Chip::Uart16450},
                                                                 {"16550", Uart16550::Chip::Uart16550},
                                                                 {"16550A", Uart16550::Chip::Uart16550A}};
    // A value that is not a string goes straight to the end iterator, so it gets the same
    // ScenarioError as an unknown name instead of the JSON library's own type exception.
    auto It = Value["chip"].is_string() ? Chips.find(Value["chip"].get<std::string>()) : Chips.end();
    if (It == Chips.end()) {
      throw ScenarioError(Join(Path, "chip") + ": expected \"16450\", \"16550\" or \"16550A\"");
    }
    U.Setup.Model = It->second;
  }
  if (Value.contains("lineControl"))
    U.Setup.LineControl = static_cast<uint8_t>(ScenarioNumber(Value["lineControl"], Join(Path, "lineControl"), 0xFF));
  if (Value.contains("divisor"))
    U.Setup.Divisor = static_cast<uint16_t>(ScenarioNumber(Value["divisor"], Join(Path, "divisor"), 0xFFFF));
  if (Value.contains("fifoControl"))
    U.Setup.FifoControl = static_cast<uint8_t>(ScenarioNumber(Value["fifoControl"], Join(Path, "fifoControl"), 0xFF));
  // The limits 0x0F here and 0x1F for the modem control cover the bits a 16550 defines in those
  // registers.
  if (Value.contains("interruptEnable"))
    U.Setup.InterruptEnable =
        static_cast<uint8_t>(ScenarioNumber(Value["interruptEnable"], Join(Path, "interruptEnable"), 0x0F));
  if (Value.contains("modemControl"))
    U.Setup.ModemControl =
        static_cast<uint8_t>(ScenarioNumber(Value["modemControl"], Join(Path, "modemControl"), 0x1F));
  if (Value.contains("modemStatus"))
    U.Setup.ModemStatus = static_cast<uint8_t>(ScenarioNumber(Value["modemStatus"], Join(Path, "modemStatus"), 0xFF));
  if (Value.contains("transmitterStuck"))
    U.Setup.TransmitterStuck = ScenarioBool(Value["transmitterStuck"], Join(Path, "transmitterStuck"));
  if (Value.contains("clearToSendAfterMicroseconds")) {
    // An hour of board time is far past any boot.
    constexpr uint64_t kHourInMicroseconds = 3600'000'000;
    // Converts microseconds to nanoseconds, so 250 becomes 250000. At the limit the product is
    // 3.6e12, far below what 64 bits hold.
    U.Setup.ClearToSendFromNanoseconds =
        ScenarioNumber(Value["clearToSendAfterMicroseconds"], Join(Path, "clearToSendAfterMicroseconds"),
                       kHourInMicroseconds) *
        1000;
  }
}

void DecodeUarts(const json &Value, const std::string &Path, DebugOutputConfig &C) {
  ScenarioExpectObject(Value, Path, {"com1", "com2"});
  if (Value.contains("com1")) DecodeUart(Value["com1"], Join(Path, "com1"), C.Com1);
  if (Value.contains("com2")) DecodeUart(Value["com2"], Join(Path, "com2"), C.Com2);
}

void DecodePci00FC(const json &Value, const std::string &Path, DebugOutputConfig &C) {
  C.Pci00FC = static_cast<uint8_t>(ScenarioNumber(Value, Path, 0xFF));
}

void DecodeLogWindowConfig(const json &Value, const std::string &Path, DebugOutputConfig &C) {
  ScenarioExpectObject(Value, Path, {"present", "firmwareConfigured", "index", "presenceWord"});
  LogWindowConfig &W = C.Window;
  if (Value.contains("present")) W.Present = ScenarioBool(Value["present"], Join(Path, "present"));
  if (Value.contains("firmwareConfigured"))
    W.FirmwareConfigured = ScenarioBool(Value["firmwareConfigured"], Join(Path, "firmwareConfigured"));
  if (Value.contains("index")) W.Index = static_cast<uint32_t>(ScenarioNumber(Value["index"], Join(Path, "index"), 0xFFFFFFFF));
  if (Value.contains("presenceWord"))
    W.PresenceWord = static_cast<uint32_t>(ScenarioNumber(Value["presenceWord"], Join(Path, "presenceWord"), 0xFFFFFFFF));
}

// An empty result is a valid answer and means a handle without a device type GUID. The is_string
// test must stay ahead of the get call, which would raise the JSON library's exception for a
// number.
std::optional<EFI_GUID> DecodeDeviceType(const json &Value, const std::string &Path) {
  EFI_GUID Guid;
  if (Value == "none") return std::nullopt;
  if (Value.is_string() && ParseGuid(Value.get<std::string>(), &Guid)) return Guid;
  throw ScenarioError(Path + ": expected \"none\" (no device type GUID) or a GUID");
}

// A handle is its device type, or {deviceType, revision}.
SerialIoHandles::Instance DecodeSerialIoHandle(const json &Value, const std::string &Path) {
  SerialIoHandles::Instance I;
  if (!Value.is_object()) {
    I.DeviceType = DecodeDeviceType(Value, Path);
    // The short form sets the device type alone; the revision keeps the default of Instance.
    return I;
  }
  ScenarioExpectObject(Value, Path, {"deviceType", "revision"});
  if (Value.contains("deviceType")) I.DeviceType = DecodeDeviceType(Value["deviceType"], Join(Path, "deviceType"));
  if (Value.contains("revision"))
    I.Revision = static_cast<uint32_t>(ScenarioNumber(Value["revision"], Join(Path, "revision"), 0xFFFFFFFF));
  return I;
}

std::vector<SerialIoHandles::Instance> DecodeSerialIoList(const json &Value, const std::string &Path) {
  if (!Value.is_array()) {
    throw ScenarioError(Path + ": expected a list of device types (\"none\" or a GUID) or {deviceType, revision}");
  }
  std::vector<SerialIoHandles::Instance> List;
  for (size_t Index = 0; Index < Value.size(); Index++) {
    // The position goes into the path, so an error in the second entry of the before list names
    // board.usbSerial.before[1].
    List.push_back(DecodeSerialIoHandle(Value[Index], Path + "[" + std::to_string(Index) + "]"));
  }
  return List;
}

void DecodeUsbSerial(const json &Value, const std::string &Path, DebugOutputConfig &C) {
  ScenarioExpectObject(Value, Path, {"present", "before", "after", "writeStatus"});
  UsbSerialConfig &U = C.UsbSerial;
  if (Value.contains("present")) U.Present = ScenarioBool(Value["present"], Join(Path, "present"));
  if (Value.contains("before")) U.Before = DecodeSerialIoList(Value["before"], Join(Path, "before"));
  if (Value.contains("after")) U.After = DecodeSerialIoList(Value["after"], Join(Path, "after"));
  if (Value.contains("writeStatus")) U.WriteStatus = ScenarioStatus(Value["writeStatus"], Join(Path, "writeStatus"));
}

using SectionDecoder = void (*)(const json &, const std::string &, DebugOutputConfig &);
// Ties a key under "board" to its decoder. The same table drives the registration of scenario
// sections and DecodeConfig, so a new row takes effect in both.
struct Section {
  const char *Key;
  bool MergeAsMap;
  SectionDecoder Decode;
  ScenarioMapKeys Keys = ScenarioMapKeys::Names;
};
const Section kSections[] = {
    {"cmos", true, DecodeCmos, ScenarioMapKeys::Numbers},
    {"superIo", false, DecodeSuperIo},
    {"uarts", false, DecodeUarts},
    {"pci00FC", false, DecodePci00FC},
    {"logWindow", false, DecodeLogWindowConfig},
    {"usbSerial", false, DecodeUsbSerial},
};

// Starts from the defaults and lets each section present overwrite its own part. A scenario
// without a board object is no error here and yields the defaults unchanged.
DebugOutputConfig DecodeConfig(const json &Scenario) {
  DebugOutputConfig C;
  if (!Scenario.is_object() || !Scenario.contains("board") || !Scenario["board"].is_object()) {
    return C;
  }
  const json &BoardKeys = Scenario["board"];
  for (const Section &S : kSections) {
    if (BoardKeys.contains(S.Key)) {
      S.Decode(BoardKeys[S.Key], std::string("board.") + S.Key, C);
    }
  }
  return C;
}

// The map is local to the function so that it is built on first use, whatever the order in which
// static objects are initialised. Its entries hold pointers but own nothing.
std::map<const Board *, DebugOutputDevices> &Registry() {
  static std::map<const Board *, DebugOutputDevices> Devices;
  return Devices;
}

// Owned by the board like the devices; forgets the board's entry when it goes.
class Registration : public Device {
 public:
  explicit Registration(const Board *B) : mBoard(B) {}
  // Without this erase the entry would keep pointers to destroyed devices, and a later board at
  // the same address would find them.
  ~Registration() override { Registry().erase(mBoard); }

 private:
  const Board *mBoard;
};

constexpr uint16_t kCom1Port = 0x3F8;
constexpr uint16_t kCom2Port = 0x2F8;

// Creates the devices in order of need: the UARTs first, because the Super I/O, the fixed port
// decoders and the assertion reports take their pointers, and the bridges before the log window,
// which refers to both. An absent device leaves a null pointer in D, which later steps test or
// pass on. D stays local until the last line copies it into the registry, so DebugOutputDevicesOf
// finds no entry for a new board before then.
void BuildDevices(Board &B) {
  DebugOutputConfig C = DecodedSection<DebugOutputConfig>(B.Config(), "DebugOutputDevices",
                                                          [&] { return DecodeConfig(B.Config().Scenario); });
  DebugOutputDevices D;
  if (C.Com1.Present) D.Com1 = B.AddDevice<Uart16550>(B.Clock(), C.Com1.Setup);
  if (C.Com2.Present) D.Com2 = B.AddDevice<Uart16550>(B.Clock(), C.Com2.Setup);
  if (C.SuperIoPresent) {
    D.SuperIoChip = B.AddDevice<SuperIo>(D.Com1, D.Com2, C.SuperIoCom1, C.SuperIoCom2);
    B.Io().Attach(SuperIo::kIndexPort, SuperIo::kDataPort, D.SuperIoChip);
    // Claims eight ports at every base in kUartBases, not just at the configured ones, so the chip
    // sees an access whether or not a UART is currently set to that base.
    for (uint16_t Base : SuperIo::kUartBases) {
      B.Io().Attach(Base, static_cast<uint16_t>(Base + 7), D.SuperIoChip);
    }
  } else {
    // Without the chip, each UART present is decoded at its fixed range, 0x3F8..0x3FF or
    // 0x2F8..0x2FF, and the scenario's superIo base, IRQ and active settings have no effect.
    const std::pair<Uart16550 *, uint16_t> Fixed[] = {{D.Com1, kCom1Port}, {D.Com2, kCom2Port}};
    for (const auto &[Uart, Port] : Fixed) {
      if (Uart != nullptr) {
        B.Io().Attach(Port, static_cast<uint16_t>(Port + 7), B.AddDevice<UartPorts>(Uart, Port));
      }
    }
  }

  D.CmosRam = B.AddDevice<Cmos>(C.CmosBytes);
  B.Io().Attach(Cmos::kIndexPort, Cmos::kDataPort, D.CmosRam);

  D.Host = B.AddDevice<HostBridge>(C.Pci00FC);
  B.Pci().Attach(0, 0, 0, D.Host);

  D.RootBridge = B.AddDevice<PciBridge>(0x8086, 0x1BBE);
  D.SecondBridge = B.AddDevice<PciBridge>(0x8086, 0x1BBF);
  B.Pci().Attach(0, 0x0E, 0, D.RootBridge);
  B.Pci().Attach(1, 0, 0, D.SecondBridge);
  if (C.Window.Present) {
    D.Window = B.AddDevice<LogWindow>(B.Pci(), *D.RootBridge, *D.SecondBridge, C.Window.PresenceWord, C.Window.Index);
    B.Pci().Attach(LogWindow::kEndpointBus, 0, 0, D.Window);
    B.Mmio().Attach(LogWindow::kWindowBase, LogWindow::kWindowSize, D.Window);
  }
  if (C.Window.FirmwareConfigured) {
    // As the firmware's PCI enumeration leaves the path.
    D.RootBridge->Program({0x00020100, 0x00F0, 0x94F09400, 0x94F09400, 0x0007});
    D.SecondBridge->Program({0x00020201, 0x00F0, 0x94F09400, 0x94F09400, 0x0007});
    // The bridges are programmed even when the endpoint is absent, hence this test. The base
    // address register at offset 0x10 is written before the command register at 0x04, so the
    // address is in place when 0x0006 turns on memory decoding and bus mastering.
    if (D.Window != nullptr) {
      D.Window->ConfigWrite(0x10, 4, 0x94000000);
      D.Window->ConfigWrite(0x04, 2, 0x0006);
    }
  }

  D.Signals = B.AddDevice<DebugSignalPorts>();
  B.Io().Attach(DebugSignalPorts::kDelayPort, DebugSignalPorts::kDelayPort, D.Signals);
  B.Io().Attach(DebugSignalPorts::kSignaturePort, DebugSignalPorts::kSignaturePort + 3, D.Signals);
  B.Io().Attach(DebugSignalPorts::kAssertPort, DebugSignalPorts::kAssertPort, D.Signals);
  D.Assertions = B.AddDevice<AssertionReports>(D.Com1, D.Com2);
  // Captures the device pointer by value, because D is a local that ends with this function while
  // the listener stays with the signal ports.
  D.Signals->OnSignal([Assertions = D.Assertions](const DebugSignalPorts::Signal &S) { Assertions->Signalled(S); });

  // The order matters to the scenario: the before handles, then the USB adapter, then the after
  // handles. Two entries in before put the adapter at index 2.
  std::vector<SerialIoHandles::Instance> Handles = C.UsbSerial.Before;
  if (C.UsbSerial.Present) {
    Handles.push_back({kUsbSerialDeviceTypeGuid, C.UsbSerial.WriteStatus});
  }
  Handles.insert(Handles.end(), C.UsbSerial.After.begin(), C.UsbSerial.After.end());
  D.SerialIo = B.AddDevice<SerialIoHandles>(B, Handles);

  // Ties the registry entry's life to the board. Erasing a missing key does nothing, so adding
  // this object ahead of the entry does no harm if storing the entry throws.
  B.AddDevice<Registration>(&B);
  Registry()[&B] = D;
}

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

// An absent UART gives an empty console string, just as a silent one does; serialPorts tells them
// apart by holding null for the absent one.
void ReportConsole(Board &B, json &Boot) {
  DebugOutputDevices &D = DebugOutputDevicesOf(B);
  std::optional<size_t> Adapter = D.SerialIo->Adapter();
  Boot["console"] = {{"com1", ConsoleUtf8(UartConsole(D.Com1))},
                     {"com2", ConsoleUtf8(UartConsole(D.Com2))},
                     {"usbSerial", ConsoleUtf8(Adapter ? D.SerialIo->Written(*Adapter) : std::string())}};
  Boot["serialPorts"] = {{"com1", UartReport(D.Com1)}, {"com2", UartReport(D.Com2)}};
}

void ReportLogWindow(Board &B, json &Boot) {
  DebugOutputDevices &D = DebugOutputDevicesOf(B);
  if (D.Window == nullptr) {
    Boot["logWindow"] = nullptr;
    return;
  }
  LogWindowContents Contents;
  std::string Error;
  json Window = {{"index", D.Window->Index()}, {"presenceWord", HexString(D.Window->PresenceWord())}};
  // A dump that cannot be decoded does not fail the report. The text is then an empty string and
  // the error field, present just in this case, says why.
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
  DebugOutputDevices &D = DebugOutputDevicesOf(B);
  json List = json::array();
  for (const std::optional<AssertionReport> &R : D.Assertions->Reports()) {
    if (R) {
      List.push_back({{"file", ConsoleUtf8(R->File)}, {"line", R->Line}, {"expression", ConsoleUtf8(R->Expression)}});
    } else {
      List.push_back({{"file", nullptr}, {"line", nullptr}, {"expression", nullptr}});
    }
  }
  Boot["assertions"] = List;
  // Counts the halt's signal as well, so it can exceed the length of the list: one assertion
  // followed by the halt's signal gives one entry and a count of 2.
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

// The reason survives only when no bytes arrived. A sink that received 10 bytes reports null even
// if Why says it was dropped afterwards.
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
  // The result follows the base in force, not the UART's own number. An active COM2 device with
  // base 0x3F8 yields 0, so the caller tests the first dropped flag instead of the second.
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
    // A state of 0 stops the write in either mode and 0xC0 in neither, while 0x80 stops it just in
    // strict mode. One stopped UART decides the result, whichever port is being asked about.
    if (Bits == 0 || (D.Host->Strict() && Bits != 0xC0)) return true;
  }
  return false;
}

std::optional<Silence> LegacyUartSilence(const DebugOutputDevices &D, const BOOLEAN *Dropped,
                                         std::optional<size_t> Port) {
  // The first cause that fits wins, so the order of these tests is part of the result. This one
  // must also come first because the next line uses the port as an index into Dropped.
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

// Works back from two flags left in the image. Checked without Enabled means the switch was off,
// and Checked with Enabled means the adapter exists but got nothing, reported as NotFound. The
// test for a missing console handle must precede the Masked test, since Checked is false in that
// case too.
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
  // A window whose presence word is 0xFFFFFFFF counts as absent although its device object exists.
  // The null test comes first so that the word is not read through a null pointer.
  if (D.Window == nullptr || D.Window->PresenceWord() == 0xFFFFFFFF) return Silence::Absent;
  if (D.Window->Full()) return Silence::Dropped;
  // No message at an error, warning or info level reached it (an image on an application
  // processor leaves the window alone).
  return Silence::Masked;
}

// What each sink received this boot, and for a silent one why.
void ReportSinks(Board &B, Image &I, json &Boot) {
  // A reason is worked out for each sink, even one that received data; SinkJson then discards it.
  // Byte counts are taken before ConsoleUtf8, so a received 0xE9 counts as 1 although it fills two
  // bytes in the console field.
  DebugOutputDevices &D = DebugOutputDevicesOf(B);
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

// The variable exists to run this code during static initialisation. Each section callback decodes
// into a throwaway config, so its effect is the check: a bad value throws, a good one leaves
// nothing behind. BuildDevices does the decoding that counts.
[[maybe_unused]] const bool kRegistered = [] {
  for (const Section &S : kSections) {
    SectionDecoder Decode = S.Decode;
    RegisterScenarioSection({std::string("board.") + S.Key, S.MergeAsMap,
                             [Decode](const json &Value, const std::string &Path) {
                               DebugOutputConfig Ignored;
                               Decode(Value, Path, Ignored);
                             },
                             S.Keys});
  }
  Board::RegisterExtension("debug-output-devices", BuildDevices);
  RegisterReportField("console", ReportConsole);
  RegisterReportField("logWindow", ReportLogWindow);
  RegisterReportField("assertions", ReportAssertions);
  RegisterImageReportField("sinks", ReportSinks);
  return true;
}();

}  // namespace

// The returned reference points into a std::map, whose entries do not move when other boards are
// added, so it holds until this board's Registration is destroyed.
DebugOutputDevices &DebugOutputDevicesOf(Board &B) {
  auto It = Registry().find(&B);
  if (It == Registry().end()) {
    throw BoardError("the board has no debug output devices");
  }
  return It->second;
}

// Reads each byte as a Latin-1 character, so any input gives valid UTF-8, which the JSON library
// needs by default to write a string out. For 0xE9, the shift gives 3 and the mask 0x29, so the
// output is 0xC3 0xA9.
std::string ConsoleUtf8(const std::string &Bytes) {
  std::string Text;
  Text.reserve(Bytes.size());
  // The unsigned type matters: as a signed char, 0xE9 would be negative, pass the test below and
  // be copied unconverted.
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

}  // namespace reservemem
