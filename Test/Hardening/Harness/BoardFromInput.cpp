/*
 * Turns a byte string into one boot case: a scenario in JSON, with a list of probe reads, that
 * starts from a base board and is changed by one edit after another. The bytes before the marker
 * "LATE" choose the base board and the main edits; those after it choose a second set of edits,
 * applied last. Edits write into the same scenario, so one can replace what an earlier one set.
 * What a byte means depends on the draws before it, so a changed draw shifts the meaning of the
 * rest of its part.
 */
#include "Hardening/Harness/BoardFromInput.h"

#include <algorithm>
#include <cstring>

#include "Board/Namespaces.h"
#include "Hardening/Harness/FuzzInput.h"
#include "Text/FirmwareText.h"

namespace reservemem::hardening {

// Run puts both epochs whole on every board before the edits; an edit can shorten, pad or fail
// them, or drop the service, but does not put in different leading bytes.
const std::vector<uint8_t> kGeneratedEpoch0 = {0x88, 0x97, 0xa6, 0xb5, 0xc4, 0xd3, 0xe2, 0xf1};
const std::vector<uint8_t> kGeneratedEpoch1 = {0x9e, 0x3b, 0x7c, 0x51, 0xd6, 0x2f, 0xa4, 0x68};

namespace {

using json = nlohmann::json;

const char *const kPcds[] = {
    "A9F8D54E-1107-4F0A-ADD0-4587E7A4A735:2",          "FCDD2EFC-6CA8-4D0B-9D00-6F9CFA578F98:68",
    "3DF141BA-47EB-45B3-98C2-3041AF59DA19:0x50000024", "A1AFF049-FDEB-442A-B320-13AB4CB72BBC:0x3000E",
    "3DF141BA-47EB-45B3-98C2-3041AF59DA19:0x50000029",
};
const uint64_t kBoardIds[] = {130, 131, 163, 178, 179, 182, 183, 184, 185, 0, 0xFFFF};
// Error codes with the top bit set, a warning (1), and the error bit alone with code 0, which
// tells code that tests the bit from code that tests the rest.
const uint64_t kStatuses[] = {0x800000000000000Eull, 0x8000000000000005ull,
                              0x8000000000000007ull, 0x8000000000000002ull,
                              0x8000000000000003ull, 0x8000000000000009ull,
                              0x8000000000000012ull, 1,
                              0x8000000000000000ull};
const uint32_t kMsrs[] = {0x1B, 0x606, 0x614};
const uint32_t kCpuids[] = {0x000806F8, 0x000A06D1, 0x000A06E0, 0x000A06F3, 0x000B0660, 0x000C06F2, 0x00060FB1};
// GUID HOBs worth doubling or damaging: the mask HOB, the ACPI timer frequency, the kit's
// host-data and pointer-table HOBs, and a namespace's.
const char *const kHobGuids[] = {
    "59D1C24F-50F1-401A-B101-F33E0DAED443", "3FCA54F6-E1A2-4B20-BE76-926B4B48BFAA",
    "3C1526FF-D33E-4BA8-970D-4B9F289250A5", "7080648F-430E-430C-BC7A-6625D4583B74",
    "AC45D3D6-A36E-43A6-AD17-0A45BB47BED6", "A6A8D25B-FAB2-411A-9877-FE9FE407C7BA",
    "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "4402CA38-808F-4279-BCEC-5BAF8D59092F",
};
const char *const kSerialIoTypes[] = {"none", "A8154B55-2021-4D40-AE81-2E23A02DCC46",
                                      "BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"};
const char *const kUartChips[] = {"16450", "16550", "16550A"};
// Memory maps: the default, TAGEC's first choice taken, both taken, very little memory.
// Each gives the firmware region's RAM (0x70000000, 0x8000 pages), which the board needs.
const char *const kMemoryMaps[] = {
    R"([{"base": "0x100000", "pages": "0xF00", "type": "used"}, {"base": "0x1000000", "pages": "0x6F000", "type": "free"}, {"base": "0x70000000", "pages": "0x8000", "type": "free"}])",
    R"([{"base": "0x1000000", "pages": "0xE000", "type": "free"}, {"base": "0xF000000", "pages": "0x1000", "type": "used"}, {"base": "0x70000000", "pages": "0x8000", "type": "free"}])",
    R"([{"base": "0x1000000", "pages": "0x1000", "type": "reserved"}, {"base": "0xF000000", "pages": "0x1000", "type": "used"}, {"base": "0x70000000", "pages": "0x8000", "type": "free"}])",
    R"([{"base": "0x10000", "pages": "0x10", "type": "free"}, {"base": "0x70000000", "pages": "0x8000", "type": "free"}])",
    R"([{"base": "0x100000", "pages": "0xF00", "type": "used"}, {"base": "0x70000000", "pages": "0x8000", "type": "free"}, {"base": "0x80000000", "pages": "0x80000", "type": "reserved"}, {"base": "0x100000000", "pages": "0x1000000", "type": "free"}])",
};

constexpr size_t kMaxReads = 8;
constexpr uint64_t kMaxBoots = 3;

// Keys added after the committed corpus was recorded are drawn from the bytes after the
// first "LATE" in an input, so that every input without it decodes to the board it did.
constexpr uint32_t kLaterKeysMarker = 0x4554414C;  // "LATE" in memory order
const uint32_t kSerialIoRevisions[] = {0x00010000, 0x00010001, 0x00020000};
constexpr size_t kMaxSerialIoHandles = 4;
// Protocols another image may have left on the driver's handle: the debug mask protocol
// (whose installation by the driver then fails) and two the driver never installs.
const char *const kImageHandleProtocols[] = {"4C8A2451-C207-405B-9694-99EA13251341",
                                             "BC62157E-3E33-4FEC-9920-2D3B36D750DF",
                                             "0E1AD94A-DCF4-11DB-9705-00E08161165F"};

std::string Hex(const std::vector<uint8_t> &Bytes) { return HexBytes(Bytes.data(), Bytes.size()); }

// Fields are drawn in separate statements, which fixes the order in which the 16 bytes are used.
std::string Guid(FuzzInput &In) {
  EFI_GUID G;
  G.Data1 = In.U32();
  G.Data2 = In.U16();
  G.Data3 = In.U16();
  for (uint8_t &B : G.Data4) B = In.Byte();
  return GuidToString(G);
}

class Generator {
 public:
  Generator(FuzzInput &In, FuzzInput &Later, const std::vector<std::string> &Words)
      : mIn(In), mLater(Later), mWords(Words) {}

  BootCase Run() {
    // The first byte picks the base board (bit 2), the error-level mask in CMOS (bits 3-5;
    // 0 keeps the base board's) and which UARTs are there (bits 6-7). A byte sent to a
    // UART that is there waits for its transmitter, so boards without one boot faster. A
    // scenario text that no longer parses starts with '{': the default board with both
    // UARTs and a wide mask, the board that reaches most of the driver.
    static const uint32_t Masks[] = {0,           0x80000000u, 0x00000042u, 0x80000042u,
                                     0x80000000u, 0,           0xFFFFFFFFu, 0x80400042u};
    // For example 0x54 has bit 2 set (the bare board), 2 in bits 3-5 (mask 0x00000042) and 1 in
    // bits 6-7 (the base board's UARTs as they are).
    uint8_t First = mIn.Byte();
    mCase.Scenario = {{"extends", (First & 0x04) != 0 ? "bare" : "default"}};
    if (const unsigned Choice = (First >> 3) % 8; Choice != 0) {
      const uint32_t Mask = Masks[Choice];
      // The mask is stored lowest byte first from CMOS address 0x7A: 0x80400042 gives 0x42, 0x00,
      // 0x40, 0x80 at 0x7A to 0x7D.
      for (unsigned Byte = 0; Byte < 4; Byte++) {
        BoardKey("cmos")[HexString(0x7A + Byte)] = (Mask >> (8 * Byte)) & 0xFF;
      }
    }
    switch (First >> 6) {
      case 0: BoardKey("uarts") = {{"com1", {{"present", false}}}, {"com2", {{"present", false}}}}; break;
      case 1: break;
      case 2: BoardKey("uarts")["com1"]["present"] = false; break;
      default: BoardKey("uarts")["com2"]["present"] = false; break;
    }
    mCase.Scenario["attributes"]["SgxEpoch0"] = {{"hex", Hex(kGeneratedEpoch0)}};
    mCase.Scenario["attributes"]["SgxEpoch1"] = {{"hex", Hex(kGeneratedEpoch1)}};
    while (!mIn.Empty()) {
      Edit();
    }
    // Runs after the main edits, so a serial I/O list that Edit replaces as a whole can no longer
    // wipe out a handle added here.
    while (!mLater.Empty()) {
      LaterEdit();
    }
    return mCase;
  }

 private:
  // JSON operator[] creates a missing key and turns null into an object, so most edits need not
  // check first whether a section exists.
  json &S() { return mCase.Scenario; }
  json &BoardKey(const char *Key) { return S()["board"][Key]; }

  std::string Word() {
    if (mWords.empty() || mIn.Byte() < 16) {
      std::string Text;
      // 0x21 + C % 0x5E lies in 0x21 to 0x7E, printable ASCII without the space: 0x5D gives 0x7E
      // and 0x5E starts again at 0x21. The text may be empty.
      for (uint8_t C : mIn.Bytes(40)) Text += static_cast<char>(0x21 + C % 0x5E);
      return Text;
    }
    return mIn.PickFrom(mWords);
  }
  std::string AttributeName() {
    // An empty name becomes "X" and "SgxEpoch0" becomes "XSgxEpoch0", so an edit that takes its
    // name from here cannot touch the epochs.
    std::string Name = Word();
    // The harness owns the epoch: a board that replaced it could hide a leak.
    return Name.empty() || Name.rfind("SgxEpoch", 0) == 0 ? std::string("X") + Name : Name;
  }

  // Every form the services can hold: a string with or without its NUL, raw bytes (over
  // long ones included), a long repeated string, each possibly failing with a status.
  json AttributeValue() {
    json Value;
    switch (mIn.Pick(5)) {
      case 0: Value = Word(); break;
      case 1: Value = {{"string", Word()}, {"nul", false}}; break;
      case 2: Value = {{"hex", Hex(mIn.Bytes(300))}}; break;
      case 3: {
        std::string Long;
        // One to 40 copies, cut at 600 characters: 40 times a 20-character word is 800, of which
        // 600 remain.
        size_t Repeat = 1 + mIn.Byte() % 40;
        std::string Part = Word();
        for (size_t Index = 0; Index < Repeat; Index++) Long += Part;
        Value = Long.substr(0, 600);
        break;
      }
      default: Value = {{"hex", Hex(mIn.Bytes(8))}}; break;
    }
    if (mIn.Byte() < 24) {
      // A plain JSON string has no keys, so it is wrapped as an object before it can carry a
      // status. The status may be any 64-bit number, success and warnings included.
      if (Value.is_string()) Value = {{"string", Value}};
      Value["status"] = HexString(mIn.Bool() ? mIn.PickFrom(kStatuses) : mIn.U64());
    }
    return Value;
  }

  json EpochForm(const std::vector<uint8_t> &Epoch) {
    std::vector<uint8_t> Bytes = Epoch;
    // The length is 0 to 12 for an epoch of 8 bytes: 5 keeps the first five, 12 adds four bytes of
    // 0x77.
    Bytes.resize(mIn.Byte() % 13, 0x77);
    json Value = {{"hex", Hex(Bytes)}};
    if (mIn.Bool()) Value["status"] = HexString(mIn.PickFrom(kStatuses));
    return Value;
  }

  ProbeRead Read() {
    ProbeRead R;
    const auto &All = SetupNamespaces();
    // One choice more than there are namespaces: the last means a GUID drawn from the input, for
    // which Size stays 0.
    size_t Choice = mIn.Pick(All.size() + 1);
    uint64_t Size = 0;
    if (Choice < All.size()) {
      R.Namespace = All[Choice].Guid;
      Size = All[Choice].Size;
    } else {
      ParseGuid(Guid(mIn), &R.Namespace);
    }
    // clang-format off
    switch (mIn.Pick(4)) {
      // The offset lies inside the namespace but the size does not depend on it, so a read may
      // start inside and end outside.
      case 0: R.Offset = Size == 0 ? 0 : mIn.U16() % Size; R.Size = mIn.Byte(); break;
      // For a 100-byte namespace, offset 98 with size 3 ends one byte past it. With Size 0 the
      // subtraction can wrap, giving offsets just below 2^64.
      case 1: R.Offset = Size - (mIn.Byte() % 4); R.Size = mIn.Byte() % 4; break;  // at the end
      case 2: R.Offset = mIn.U64(); R.Size = mIn.U64(); break;                      // wrapping sums
      // One byte short, exact, or one byte over; with Size 0 the short form wraps to the largest
      // 64-bit number.
      default: R.Offset = 0; R.Size = Size + mIn.Byte() % 3 - 1; break;            // the whole namespace
    }
    // clang-format on
    if (mIn.Byte() < 32) {
      R.Attributes[AttributeName()] = mIn.Bool() ? json(nullptr) : AttributeValue();
    }
    return R;
  }

  // One draw picks among 26 edits; two of the numbers add a probe read, which gives reads a double
  // chance. The count and order are part of how recorded inputs decode, so new edits belong in
  // LaterEdit.
  void Edit() {
    const auto &Namespaces = SetupNamespaces();
    switch (mIn.Pick(26)) {
      case 0: {
        const NamespaceInfo &Ns = mIn.PickFrom(Namespaces);
        uint64_t Offset = mIn.U16() % Ns.Size;
        // Stops at the namespace's end: offset 90 of 100 allows at most 10 bytes.
        std::vector<uint8_t> Bytes = mIn.Bytes(std::min<uint64_t>(64, Ns.Size - Offset));
        if (!Bytes.empty()) S()["namespaces"][Ns.Name]["bytes"][std::to_string(Offset)] = Hex(Bytes);
        break;
      }
      case 1: S()["namespaces"][mIn.PickFrom(Namespaces).Name]["missing"] = mIn.Bool(); break;
      case 2: {
        const NamespaceInfo &Ns = mIn.PickFrom(Namespaces);
        S()["namespaces"][Ns.Name]["length"] = mIn.U16() % (Ns.Size + 1);
        break;
      }
      case 3: S()["attributes"][AttributeName()] = AttributeValue(); break;
      case 4: S()["secondaryAttributes"][AttributeName()] = AttributeValue(); break;
      case 5: {
        // No primary service at all, or the epoch in another form.
        switch (mIn.Pick(3)) {
          // A later attribute edit turns this null back into an object, which then holds that
          // attribute but not the epochs.
          case 0: S()["attributes"] = nullptr; break;
          case 1: S()["attributes"]["SgxEpoch0"] = EpochForm(kGeneratedEpoch0); break;
          default: S()["attributes"]["SgxEpoch1"] = EpochForm(kGeneratedEpoch1); break;
        }
        break;
      }
      case 6: {
        std::string Key = mIn.PickFrom(kPcds);
        // Either a listed board id, whichever key was picked, or a number drawn with a width of 1
        // to 8, so the value may not suit the setting it is put in.
        uint64_t Value = mIn.Bool() ? mIn.PickFrom(kBoardIds) : mIn.Number(1 + mIn.Byte() % 8);
        S()["pcds"][Key] = HexString(Value);
        break;
      }
      case 7: {
        switch (mIn.Pick(3)) {
          case 0: S()["platformId"] = nullptr; break;
          case 1: S()["platformId"] = "noRecord"; break;
          default: S()["platformId"] = mIn.U16(); break;
        }
        break;
      }
      case 8: StaticOverride(); break;
      case 9: BoardKey("cmos")[HexString(mIn.Byte() % 0x80)] = mIn.Byte(); break;
      case 10: Expander(); break;
      case 11: Uart(); break;
      case 12: {
        json &SuperIo = BoardKey("superIo");
        switch (mIn.Pick(4)) {
          case 0: SuperIo["present"] = mIn.Bool(); break;
          case 1: SuperIo[mIn.Bool() ? "com1" : "com2"]["active"] = mIn.Bool(); break;
          // The base is at most 0xFFF8, so that eight consecutive ports still end at 0xFFFF.
          case 2: SuperIo[mIn.Bool() ? "com1" : "com2"]["base"] = mIn.U16() % 0xFFF9; break;
          default: SuperIo[mIn.Bool() ? "com1" : "com2"]["irq"] = mIn.Byte() % 16; break;
        }
        break;
      }
      case 13: {
        uint32_t Msr = mIn.Bool() ? mIn.PickFrom(kMsrs) : mIn.U32();
        S()["cpu"]["msrs"][HexString(Msr)] = HexString(mIn.U64());
        break;
      }
      case 14: {
        if (mIn.Bool()) {
          S()["cpu"]["cpuidEax"] = HexString(mIn.Bool() ? mIn.PickFrom(kCpuids) : mIn.U32());
        } else {
          S()["cpu"]["bsp"] = mIn.Bool();
        }
        break;
      }
      case 15: {
        json &Window = BoardKey("logWindow");
        switch (mIn.Pick(4)) {
          case 0: Window["present"] = mIn.Bool(); break;
          case 1: Window["firmwareConfigured"] = mIn.Bool(); break;
          // Either 0x3FFFE9 to 0x3FFFFF, a few bytes on both sides of 0x3FFFF0, or any 32-bit
          // number.
          case 2: Window["index"] = mIn.Bool() ? 0x3FFFF0 - mIn.Byte() % 8 + mIn.Byte() % 16 : mIn.U32(); break;
          default: Window["presenceWord"] = mIn.Bool() ? 0xFFFFFFFFu : mIn.U32(); break;
        }
        break;
      }
      case 16: BoardKey(mIn.Bool() ? "pci00FC" : "smiEnable") = mIn.Byte(); break;
      case 17: {
        json &Usb = BoardKey("usbSerial");
        switch (mIn.Pick(3)) {
          case 0: Usb["present"] = mIn.Bool(); break;
          case 1: Usb["writeStatus"] = HexString(mIn.PickFrom(kStatuses)); break;
          default: {
            json List = json::array();
            for (size_t Count = mIn.Byte() % 4; Count > 0; Count--) List.push_back(mIn.PickFrom(kSerialIoTypes));
            Usb[mIn.Bool() ? "before" : "after"] = List;
            break;
          }
        }
        break;
      }
      case 18: {
        static const char *const Switches[] = {"hbm",          "hostDataProtocol",   "hostDataHob0",   "hostDataHob1",
                                               "hostDataHob2", "systemInfoProtocol", "pointerTableHob"};
        if (mIn.Byte() < 32) {
          S()["silicon"]["acpiTimerFrequency"] = mIn.U32();
        } else {
          S()["silicon"][mIn.PickFrom(Switches)] = mIn.Bool();
        }
        break;
      }
      case 19: S()["memory"] = json::parse(mIn.PickFrom(kMemoryMaps)); break;
      case 20: {
        static const uint32_t Attributes[] = {1, 2, 3, 6, 7};
        bool Flag = mIn.Bool();
        json V = {{"name", Flag ? "ReserveMemFlag" : "EFIDebug"},
                  {"guid", Flag ? "B87AA73F-DCB3-4533-8398-6C1284272840" : "59D1C24F-50F1-401A-B101-F33E0DAED443"},
                  {"attributes", mIn.PickFrom(Attributes)},
                  {"data", Hex(mIn.Bytes(Flag ? 3 : 12))}};
        // Variables are appended without a limit or a check for duplicates, so one name may occur
        // more than once.
        if (!S().contains("variables")) S()["variables"] = json::array();
        S()["variables"].push_back(V);
        break;
      }
      case 21: {
        if (!S().contains("hobs")) S()["hobs"] = json::array();
        // When the list is full nothing more is drawn, so the next bytes choose the next edit.
        if (S()["hobs"].size() < 8) {
          std::string HobGuid = mIn.Byte() < 32 ? Guid(mIn) : std::string(mIn.PickFrom(kHobGuids));
          S()["hobs"].push_back({{"guid", HobGuid}, {"data", Hex(mIn.Bytes(mIn.Bool() ? 40 : 1000))}});
        }
        break;
      }
      case 22:
      case 23:
        if (mCase.Reads.size() < kMaxReads) mCase.Reads.push_back(Read());
        break;
      case 24: {
        json &F = S()["firmware"];
        switch (mIn.Pick(7)) {
          case 0: F["tpl"] = mIn.Byte() % 32; break;
          case 1: F["consoleOut"] = mIn.Bool(); break;
          case 2: F["pcdProtocol"] = mIn.Bool(); break;
          case 3: F["hii"] = mIn.Bool(); break;
          case 4: F["dxeServices"] = mIn.Bool(); break;
          case 5: F["configurationTable"] = mIn.Bool(); break;
          default: F["systemTableRevision"] = mIn.U32(); break;
        }
        break;
      }
      default: S()["boots"] = 1 + mIn.Byte() % kMaxBoots; break;
    }
  }

  void StaticOverride() {
    json &Overrides = S()["staticOverrides"];
    // The first edit of this kind creates the section with status 0 and an empty map; later ones
    // keep the entries gathered so far.
    if (!Overrides.is_object()) Overrides = {{"status", 0}, {"map", json::array()}};
    if (mIn.Byte() < 48) {
      Overrides["status"] = HexString(mIn.Bool() ? mIn.PickFrom(kStatuses) : 0);
      return;
    }
    const auto &Namespaces = SetupNamespaces();
    json Entry = {{"namespace", mIn.Byte() < 24 ? Guid(mIn) : std::string(mIn.PickFrom(Namespaces).Name)},
                  {"records", json::array()}};
    for (size_t Count = mIn.Byte() % 9; Count > 0; Count--) {
      // Offset and size each come in a small and a full 64-bit form, so a record can lie within a
      // namespace, beyond it, or have an offset plus size that wraps past 2^64.
      uint64_t Offset = mIn.Bool() ? mIn.U16() : mIn.U64();
      uint64_t Size = mIn.Bool() ? mIn.Byte() % 10 : mIn.U64();
      Entry["records"].push_back(
          {{"offset", HexString(Offset)}, {"size", HexString(Size)}, {"value", HexString(mIn.U64())}});
    }
    // The limit is tested after the entry is drawn, so a 13th entry uses up its bytes and is
    // dropped; the bytes that follow keep their meaning whatever the map holds.
    if (Overrides["map"].size() < 12) Overrides["map"].push_back(Entry);
  }

  void Expander() {
    json &X = BoardKey("hsiox");
    switch (mIn.Pick(7)) {
      case 0: X["presence"] = mIn.Byte(); break;
      case 1: X["ioxcfg1"] = mIn.Byte(); break;
      case 2: X["ioxcfg2"] = mIn.Byte(); break;
      case 3: X["writePendingStuck"] = mIn.Bool(); break;
      case 4: X["scanReadyStuck"] = mIn.Bool(); break;
      case 5: X[mIn.Bool() ? "writePendingReads" : "busyReads"] = mIn.U16() % 1001; break;
      // Register numbers run from 0 to 0x7FFF and are written in decimal as JSON keys, unlike the
      // CMOS addresses, which go through HexString.
      default: X["registers"][std::to_string(mIn.U16() % 0x8000)] = mIn.Byte(); break;
    }
  }

  void Uart() {
    json &U = BoardKey("uarts")[mIn.Bool() ? "com1" : "com2"];
    switch (mIn.Pick(7)) {
      case 0: U["present"] = mIn.Bool(); break;
      case 1: U["chip"] = mIn.PickFrom(kUartChips); break;
      case 2: U["lineControl"] = mIn.Byte(); break;
      case 3: U["divisor"] = mIn.U16(); break;
      case 4: U["fifoControl"] = mIn.Byte(); break;
      case 5: U["modemStatus"] = mIn.Byte(); break;
      default: U["transmitterStuck"] = mIn.Bool(); break;
    }
  }

  // The keys that came after the corpus: a clear-to-send held off for a while (only a
  // build with flow control reads it), a serial I/O handle of any revision, the
  // expander's late, stuck and ready-while-busy handshakes and its absence, a UART's
  // interrupt enable and modem control at power-on, and protocols already on the
  // image's handle. New choices go at the end, so that an input's earlier choices keep
  // their meaning.
  void LaterEdit() {
    switch (mLater.Pick(6)) {
      case 0: {
        const char *Port = mLater.Bool() ? "com1" : "com2";
        BoardKey("uarts")[Port]["clearToSendAfterMicroseconds"] = mLater.U32() % 2'000'001;
        break;
      }
      case 1: {
        json &List = BoardKey("usbSerial")[mLater.Bool() ? "before" : "after"];
        // Edit may already have put plain type strings in this list; the objects added here go
        // behind them, so one list can hold both forms.
        if (!List.is_array()) List = json::array();
        json Handle = {{"deviceType", mLater.PickFrom(kSerialIoTypes)},
                       {"revision", mLater.Bool() ? mLater.PickFrom(kSerialIoRevisions) : mLater.U32()}};
        if (List.size() < kMaxSerialIoHandles) List.push_back(Handle);
        break;
      }
      case 2: {
        json &X = BoardKey("hsiox");
        switch (mLater.Pick(3)) {
          case 0: X["scanReadyLate"] = mLater.Bool(); break;
          case 1: X["dataReadyStuck"] = mLater.Bool(); break;
          default: X["readyWhileBusyReads"] = mLater.U16() % 1001; break;
        }
        break;
      }
      case 3: {
        json &U = BoardKey("uarts")[mLater.Bool() ? "com1" : "com2"];
        if (mLater.Bool()) {
          // Just the low four bits of interrupt enable and the low five of modem control are
          // varied, the ones a 16550 defines.
          U["interruptEnable"] = mLater.Byte() % 0x10;
        } else {
          U["modemControl"] = mLater.Byte() % 0x20;
        }
        break;
      }
      case 4: BoardKey("hsiox")["present"] = mLater.Bool(); break;
      default: {
        // Each at most once: a second installation of one is a board that cannot be built.
        json &List = S()["imageHandleProtocols"];
        if (!List.is_array()) List = json::array();
        const char *Guid = mLater.PickFrom(kImageHandleProtocols);
        if (std::find(List.begin(), List.end(), Guid) == List.end()) List.push_back(Guid);
        break;
      }
    }
  }

  FuzzInput &mIn;
  FuzzInput &mLater;
  const std::vector<std::string> &mWords;
  BootCase mCase;
};

}  // namespace

BootCase BoardFromInput(const uint8_t *Data, size_t Size, const std::vector<std::string> &Words) {
  size_t Edits = Size;
  // The search moves one byte at a time, so the marker is found at any alignment; memcpy keeps the
  // unaligned read defined. An input shorter than four bytes skips the loop.
  for (size_t At = 0; At + sizeof(kLaterKeysMarker) <= Size; At++) {
    uint32_t Word;
    std::memcpy(&Word, Data + At, sizeof(Word));
    if (Word == kLaterKeysMarker) {
      Edits = At;
      break;
    }
  }
  // With 20 bytes and the marker at 7, the main edits get bytes 0 to 6 and the later ones the nine
  // from 11 on; the marker belongs to neither. Without a marker Edits is Size, and the minimum
  // keeps the start from passing the end, leaving an empty second input.
  const size_t LaterStart = std::min(Size, Edits + sizeof(kLaterKeysMarker));
  FuzzInput In(Data, Edits);
  FuzzInput Later(Data + LaterStart, Size - LaterStart);
  return Generator(In, Later, Words).Run();
}

}  // namespace reservemem::hardening
