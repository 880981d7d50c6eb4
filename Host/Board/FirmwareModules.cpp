// The firmware services' sections as board modules: their keys, their decode into the
// board's configuration, and what each builds on a board.
#include "Board/FirmwareModules.h"

#include "Board/Board.h"
#include "Board/PlatformProtocols.h"

namespace reservemem {

namespace {

// Turns the firmware, cpu, pcds and hobs sections of a scenario into board state in two steps. The
// decode functions check a section's shape and write it into BoardConfig; the attach functions
// read that configuration back and set up the Board from it. The BoardModule constants at the end
// tie a section's key table, its decoder and, where there is one, its attach step together. A
// setting that is absent leaves its BoardConfig field as it was, so the defaults live there. The
// hobs section has no attach step of its own, because AttachFirmware has the board build the HOB
// list.
void DecodeFirmware(const Setting &Value, BoardConfig &Board) {
  Value.ExpectObject(
      {"systemTableRevision", "consoleOut", "configurationTable", "dxeServices", "hii", "pcdProtocol", "tpl"});
  auto &F = Board.Firmware;
  if (Value.Has("systemTableRevision"))
    F.SystemTableRevision = static_cast<uint32_t>(Value["systemTableRevision"].Number(UINT32_MAX));
  if (Value.Has("consoleOut")) F.ConsoleOut = Value["consoleOut"].Bool();
  if (Value.Has("configurationTable")) F.ConfigurationTable = Value["configurationTable"].Bool();
  if (Value.Has("dxeServices")) F.DxeServices = Value["dxeServices"].Bool();
  if (Value.Has("hii")) F.Hii = Value["hii"].Bool();
  if (Value.Has("pcdProtocol")) F.PcdProtocol = Value["pcdProtocol"].Bool();
  if (Value.Has("tpl")) F.Tpl = Value["tpl"].Number(TPL_HIGH_LEVEL);
}

// The system table and its services, the image's handle, the HOB list (the namespaces',
// the silicon kit's and the scenario's own GUID HOBs) and the HII protocols.
void AttachFirmware(Board &B) {
  B.SetTpl(B.Config().Firmware.Tpl);
  B.BuildFirmwareTables();
  B.BuildHobList();
  if (B.Config().Firmware.Hii) InstallHiiProtocols(B);
}

void DecodeCpu(const Setting &Value, BoardConfig &Board) {
  // The limit given to Number and KeyNumber below is the width of the 32-bit target, so the casts
  // drop no bits. MSR values are read without a limit because they use the full 64 bits.
  Value.ExpectObject({"cpuidEax", "bsp", "msrs"});
  if (Value.Has("cpuidEax")) Board.Cpu.CpuidEax = static_cast<uint32_t>(Value["cpuidEax"].Number(UINT32_MAX));
  if (Value.Has("bsp")) Board.Cpu.Bsp = Value["bsp"].Bool();
  if (Value.Has("msrs")) {
    const Setting Msrs = Value["msrs"];
    if (!Msrs.IsObject()) Msrs.Fail("expected an object of MSR -> value");
    for (const Setting &Entry : Msrs.Entries()) {
      Board.Cpu.Msrs[static_cast<uint32_t>(Entry.KeyNumber(UINT32_MAX))] = Entry.Number();
    }
  }
}

void AttachCpu(Board &B) {
  const BoardConfig &Config = B.Config();
  // The four values are EAX, EBX, ECX and EDX. EAX = 1 makes leaf 1 the highest basic leaf, and
  // the vendor string reads in the order EBX, EDX, ECX.
  B.Processor().SetCpuid(0, {1, 0x756E6547, 0x6C65746E, 0x49656E69});  // "GenuineIntel"
  // Only the signature in EAX comes from the scenario; the feature bits in ECX and EDX read as
  // zero.
  B.Processor().SetCpuid(1, {Config.Cpu.CpuidEax, 0, 0, 0});
  // IA32_APIC_BASE: enabled, at 0xFEE00000, with the BSP flag of this processor.
  B.Processor().SetMsr(0x1B, Config.Cpu.Bsp ? 0xFEE00900ull : 0xFEE00800ull);
  // The scenario's MSRs go in after the default for 0x1B, so that an entry for that register is
  // applied last.
  for (const auto &[Index, Value] : Config.Cpu.Msrs) {
    B.Processor().SetMsr(Index, Value);
  }
}

void DecodePcds(const Setting &Value, BoardConfig &Board) {
  if (!Value.IsObject()) Value.Fail("expected an object of \"<token-space GUID>:<token>\" -> value");
  for (const Setting &Entry : Value.Entries()) {
    const std::string &Key = Entry.Key();
    // A GUID has no colon in it, so the first one ends the GUID and the rest of the key is the
    // token.
    size_t Colon = Key.find(':');
    if (Colon == std::string::npos) Entry.Fail("expected \"<token-space GUID>:<token>\"");
    PcdKey Pcd;
    if (!ParseGuid(Key.substr(0, Colon), &Pcd.TokenSpace)) {
      Entry.Fail("expected a GUID such as \"B87AA73F-DCB3-4533-8398-6C1284272840\"");
    }
    // KeyNumber parses a setting's key, so a temporary Setting is made with the token text as its
    // key. It keeps the entry's path, which lets an error still point at the entry.
    Pcd.Token = Setting(Entry.Raw(), Entry.Path(), Key.substr(Colon + 1)).KeyNumber(UINT32_MAX);
    // The map is keyed by the parsed pair, so two spellings of one token, such as 16 and 0x10,
    // share an entry and the later one wins.
    Board.Pcds[Pcd] = Entry.Number();
  }
}

void AttachPcds(Board &B) {
  for (const auto &[Key, Value] : B.Config().Pcds) {
    // The last argument is false for values from the scenario; PcdSet in the PCD protocol passes
    // true for writes by the image.
    B.Pcds().Set(Key, Value, false);
  }
}

void DecodeHobs(const Setting &Value, BoardConfig &Board) {
  if (!Value.IsArray()) Value.Fail("expected a list of {guid, data}");
  for (const Setting &Item : Value.Items()) {
    Item.ExpectObject({"guid", "data"});
    Item.Require({"guid"});
    GuidHobConfig Hob;
    Hob.Guid = Item["guid"].Guid();
    if (Item.Has("data")) Hob.Data = Item["data"].Bytes();
    if (Hob.Data.size() > 0xFFF8 - 24) Item["data"].Fail("too long for a HOB");
    // This is a list and not a map, so the scenario's order is kept and two HOBs may carry the
    // same GUID.
    Board.Hobs.push_back(std::move(Hob));
  }
}

// The columns are the key, its type, its limits, its default and its meaning. The names must stay
// in step with those DecodeFirmware accepts in ExpectObject.
constexpr ScenarioKey kFirmwareKeys[] = {
    {"firmware", KeyType::Object, "", "", "the system table and the services the image gets"},
    {"firmware.systemTableRevision", KeyType::Number, "32 bits", "0x00020046 (2.70)", "the system table's revision"},
    {"firmware.consoleOut", KeyType::Bool, "", "true", "whether the system table has a console output handle"},
    {"firmware.configurationTable", KeyType::Bool, "", "true",
     "whether the configuration table has entries (the HOB list, the DXE services table)"},
    {"firmware.dxeServices", KeyType::Bool, "", "true", "whether the DXE services table is there"},
    {"firmware.hii", KeyType::Bool, "", "true", "whether the HII protocols are there"},
    {"firmware.pcdProtocol", KeyType::Bool, "", "true", "whether the PCD protocols are there"},
    {"firmware.tpl", KeyType::Number, "at most `TPL_HIGH_LEVEL`", "`TPL_APPLICATION`",
     "the TPL at which the image is started"},
};
constexpr ScenarioKey kCpuKeys[] = {
    {"cpu", KeyType::Object, "", "", "the processor the image runs on"},
    {"cpu.cpuidEax", KeyType::Number, "32 bits", "0x000806F8", "CPUID leaf 1 EAX"},
    {"cpu.bsp", KeyType::Bool, "", "true", "whether it is the bootstrap processor (IA32_APIC_BASE bit 8)"},
    {"cpu.msrs", KeyType::Map, "MSR 32 bits, value 64 bits", "none (unknown MSRs read 0)", "MSR number -> value",
     SpeltKeys::Number, "MSR"},
};
constexpr ScenarioKey kPcdsKeys[] = {
    {"pcds", KeyType::Map, "token 32 bits, value 64 bits", "none (every token reads 0)",
     "`\"<token-space GUID>:<token>\"` -> value, the token in decimal or `0x` hex", SpeltKeys::Pcd, "PCD"},
};
constexpr ScenarioKey kHobsKeys[] = {
    {"hobs", KeyType::List, "", "none", "extra GUID HOBs (the debug-mask HOB, for instance)"},
    {"hobs[].guid", KeyType::Guid, "", "", "the HOB's name"},
    {"hobs[].data", KeyType::Bytes, "at most 65496 bytes", "empty", "its data"},
};
constexpr std::string_view kPcdsReportFields[] = {"pcds"};

}  // namespace

// A const object at namespace scope has internal linkage by default; the extern declarations in
// the included header are what make these modules visible to other files.
const BoardModule kFirmwareModule = {.Key = "firmware",
                                     .Keys = kFirmwareKeys,
                                     .Decode = DecodeFirmware,
                                     .Attach = AttachFirmware};
const BoardModule kCpuModule = {.Key = "cpu", .Keys = kCpuKeys, .Decode = DecodeCpu, .Attach = AttachCpu};
const BoardModule kPcdsModule = {
    .Key = "pcds", .Keys = kPcdsKeys, .Decode = DecodePcds, .Attach = AttachPcds, .ReportFields = kPcdsReportFields};
const BoardModule kHobsModule = {.Key = "hobs", .Keys = kHobsKeys, .Decode = DecodeHobs};

}  // namespace reservemem
