// The board's HSIO expander behind I/O ports 0x200 to 0x22B: a register file reached
// through address latches and a 32-bit data register, with a control and status register
// whose pending, busy and ready bits follow the expander's own state.
//
// Reading a dword: write the read command (0xFF) to 0x200, the address low byte to 0x201,
// arm the scan with 0x80 at 0x228 and write the address high byte with bit 7 (valid) to
// 0x202. The scan runs for a few status reads (busy, bit 0), then reports ready (bit 7).
// 0x81 at 0x228 moves the addressed dword into the data register (busy, then bit 4). 0x10
// at 0x228 starts a new transaction. Bit 6 is set while writes posted before the
// transaction are still draining. A late scan stays busy for 100 status reads and keeps a
// 0x81 written meanwhile for when it is ready; a stuck data move never reports bit 4 and
// leaves the data register as it was. An expander whose ready bits rise before busy falls
// shows each of them, still busy, on the last few busy reads of its phase: a 0x81 written
// then is dropped, and the data register still holds the previous dword.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "Board/Board.h"
#include "Scenario/Extensions.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using nlohmann::json;

constexpr uint16_t kFirstPort = 0x200;
constexpr uint16_t kLastPort = 0x22B;
constexpr uint16_t kCommandPort = 0x200;
constexpr uint16_t kAddressLowPort = 0x201;
constexpr uint16_t kAddressHighPort = 0x202;
constexpr uint16_t kDataPort = 0x208;
constexpr uint16_t kControlStatusPort = 0x228;
constexpr uint16_t kIoxcfg1Port = 0x22A;
constexpr uint16_t kIoxcfg2Port = 0x22B;

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusDataReady = 0x10;
constexpr uint8_t kStatusWritePending = 0x40;
constexpr uint8_t kStatusScanReady = 0x80;

constexpr uint8_t kControlStart = 0x10;
constexpr uint8_t kControlArmScan = 0x80;
constexpr uint8_t kControlReadData = 0x81;
constexpr uint8_t kCommandRead = 0xFF;
constexpr uint8_t kAddressValid = 0x80;

// The socket presence byte: bits 4 to 7 are 0 for a populated socket.
constexpr uint16_t kPresencePort = 0x0009;

// Status reads a late scan stays busy for: as many as one ready poll of the driver makes.
constexpr uint64_t kLateScanReads = 100;

struct HsioExpanderConfig {
  // A machine without the expander (QEMU's q35): its ports read all ones.
  bool Present = true;
  // Sockets 1 and 2 populated, 3 and 4 empty.
  uint8_t Presence = 0xCF;
  uint8_t Ioxcfg1 = 0x07;
  uint8_t Ioxcfg2 = 0x34;
  bool WritePendingStuck = false;
  bool ScanReadyStuck = false;
  bool ScanReadyLate = false;
  bool DataReadyStuck = false;
  // Status reads that find writes still pending when the board comes up.
  uint64_t WritePendingReads = 0;
  // Status reads for which each of the scan and the data move stays busy.
  uint64_t BusyReads = 1;
  // Further busy reads of each phase on which its ready bit already shows.
  uint64_t ReadyWhileBusyReads = 0;
  // Other expander bytes, by expander port (0 to 0x7FFF).
  std::map<uint16_t, uint8_t> Registers;
};

HsioExpanderConfig DecodeHsioExpander(const json &Value, const std::string &Path) {
  ScenarioExpectObject(Value, Path,
                       {"present", "presence", "ioxcfg1", "ioxcfg2", "writePendingStuck", "scanReadyStuck",
                        "scanReadyLate", "dataReadyStuck", "writePendingReads", "busyReads", "readyWhileBusyReads",
                        "registers"});
  HsioExpanderConfig Config;
  auto Byte = [&](const char *Key, uint8_t &Field) {
    if (Value.contains(Key)) Field = static_cast<uint8_t>(ScenarioNumber(Value[Key], Path + "." + Key, 0xFF));
  };
  Byte("presence", Config.Presence);
  Byte("ioxcfg1", Config.Ioxcfg1);
  Byte("ioxcfg2", Config.Ioxcfg2);
  auto Switch = [&](const char *Key, bool &Field) {
    if (Value.contains(Key)) Field = ScenarioBool(Value[Key], Path + "." + Key);
  };
  Switch("present", Config.Present);
  Switch("writePendingStuck", Config.WritePendingStuck);
  Switch("scanReadyStuck", Config.ScanReadyStuck);
  Switch("scanReadyLate", Config.ScanReadyLate);
  Switch("dataReadyStuck", Config.DataReadyStuck);
  if (Value.contains("writePendingReads"))
    Config.WritePendingReads = ScenarioNumber(Value["writePendingReads"], Path + ".writePendingReads", 1000);
  if (Value.contains("busyReads"))
    Config.BusyReads = ScenarioNumber(Value["busyReads"], Path + ".busyReads", 1000);
  if (Value.contains("readyWhileBusyReads"))
    Config.ReadyWhileBusyReads = ScenarioNumber(Value["readyWhileBusyReads"], Path + ".readyWhileBusyReads", 1000);
  if (Value.contains("registers")) {
    const json &Registers = Value["registers"];
    if (!Registers.is_object()) throw ScenarioError(Path + ".registers: expected an object of expander port -> byte");
    for (const auto &[Key, Item] : Registers.items()) {
      std::string KeyPath = Path + ".registers." + Key;
      uint16_t Port = static_cast<uint16_t>(ScenarioNumber(json(Key), KeyPath, 0x7FFF));
      Config.Registers[Port] = static_cast<uint8_t>(ScenarioNumber(Item, KeyPath, 0xFF));
    }
  }
  return Config;
}

class HsioExpander : public IoDevice {
 public:
  explicit HsioExpander(const HsioExpanderConfig &Config)
      : mIoxcfg1(Config.Ioxcfg1),
        mIoxcfg2(Config.Ioxcfg2),
        mWritePendingStuck(Config.WritePendingStuck),
        mScanReadyStuck(Config.ScanReadyStuck),
        mScanReadyLate(Config.ScanReadyLate),
        mDataReadyStuck(Config.DataReadyStuck),
        mWritePendingReads(Config.WritePendingReads),
        mBusyReads(Config.BusyReads),
        mReadyWhileBusyReads(Config.ReadyWhileBusyReads) {
    for (const auto &[Port, Byte] : Config.Registers) {
      mRegisters[Port] = Byte;
    }
    mRegisters[kPresencePort] = Config.Presence;
  }

  uint32_t IoRead(uint16_t Port, uint32_t Width) override {
    if (Port >= kDataPort && Port < kDataPort + 4) {
      return mData >> (8 * (Port - kDataPort));
    }
    switch (Port) {
      case kControlStatusPort:
        return ReadStatus();
      case kIoxcfg1Port:
        return mIoxcfg1;
      case kIoxcfg2Port:
        return mIoxcfg2;
      case kCommandPort:
        return mCommand;
      case kAddressLowPort:
        return mAddressLow;
      case kAddressHighPort:
        return mAddressHigh;
      default:
        (void)Width;
        return 0;
    }
  }

  std::string AccessName(uint64_t Address, bool) const override {
    if (Address >= kDataPort && Address < kDataPort + 4) return "hsiox.data";
    switch (Address) {
      case kCommandPort: return "hsiox.command";
      case kAddressLowPort: return "hsiox.address.low";
      case kAddressHighPort: return "hsiox.address.high";
      case kControlStatusPort: return "hsiox.status";
      case kIoxcfg1Port: return "hsiox.ioxcfg1";
      case kIoxcfg2Port: return "hsiox.ioxcfg2";
      default: return "hsiox";
    }
  }

  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override {
    (void)Width;
    uint8_t Byte = static_cast<uint8_t>(Value);
    switch (Port) {
      case kCommandPort:
        mCommand = Byte;
        break;
      case kAddressLowPort:
        mAddressLow = Byte;
        break;
      case kAddressHighPort:
        mAddressHigh = Byte;
        if ((Byte & kAddressValid) != 0 && mCommand == kCommandRead && mPhase == Phase::Armed) {
          mTransactions++;
          StartPhase(Phase::Scanning);
          if (mScanReadyLate) mBusyLeft = kLateScanReads;
        }
        break;
      case kControlStatusPort:
        WriteControl(Byte);
        break;
      case kIoxcfg1Port:
        mIoxcfg1 = Byte;
        break;
      case kIoxcfg2Port:
        mIoxcfg2 = Byte;
        break;
      default:
        break;
    }
  }

  uint64_t Transactions() const { return mTransactions; }
  uint8_t Ioxcfg1() const { return mIoxcfg1; }
  uint8_t Ioxcfg2() const { return mIoxcfg2; }

 private:
  enum class Phase { Idle, Armed, Scanning, ScanReady, Moving, DataReady };

  void StartPhase(Phase Next) {
    mPhase = Next;
    mBusyLeft = mBusyReads + mReadyWhileBusyReads;
  }

  // Whether this busy read already shows the phase's ready bit.
  bool ReadyShowsEarly() const { return mBusyLeft > 0 && mBusyLeft <= mReadyWhileBusyReads; }

  void WriteControl(uint8_t Byte) {
    mMoveLatched = false;
    if (Byte == kControlStart) {
      mPhase = Phase::Idle;
    } else if (Byte == kControlArmScan) {
      mPhase = Phase::Armed;
    } else if (Byte == kControlReadData && mPhase == Phase::ScanReady) {
      StartPhase(Phase::Moving);
    } else if (Byte == kControlReadData && mPhase == Phase::Scanning && mScanReadyLate) {
      mMoveLatched = true;
    }
  }

  uint8_t ReadStatus() {
    uint8_t Status = 0;
    if (mWritePendingStuck || mWritePendingReads > 0) {
      Status |= kStatusWritePending;
      if (mWritePendingReads > 0) mWritePendingReads--;
    }
    switch (mPhase) {
      case Phase::Scanning:
        // A stuck scan stays busy for good.
        if (mScanReadyStuck || mBusyLeft > 0) {
          Status |= kStatusBusy;
          if (ReadyShowsEarly()) Status |= kStatusScanReady;
          if (mBusyLeft > 0) mBusyLeft--;
        } else {
          mPhase = Phase::ScanReady;
          Status |= kStatusScanReady;
          if (mMoveLatched) {
            mMoveLatched = false;
            StartPhase(Phase::Moving);
          }
        }
        break;
      case Phase::ScanReady:
        Status |= kStatusScanReady;
        break;
      case Phase::Moving:
        Status |= kStatusScanReady;
        // A stuck move stays busy for good and never loads the data register.
        if (mDataReadyStuck || mBusyLeft > 0) {
          Status |= kStatusBusy;
          if (ReadyShowsEarly()) Status |= kStatusDataReady;
          if (mBusyLeft > 0) mBusyLeft--;
        } else {
          uint16_t Dword = static_cast<uint16_t>(((mAddressHigh & 0x7F) << 8) | (mAddressLow & 0xFC));
          mData = 0;
          for (uint16_t Lane = 0; Lane < 4; Lane++) {
            mData |= static_cast<uint32_t>(mRegisters[Dword + Lane]) << (8 * Lane);
          }
          mPhase = Phase::DataReady;
          Status |= kStatusDataReady;
        }
        break;
      case Phase::DataReady:
        Status |= kStatusScanReady | kStatusDataReady;
        break;
      case Phase::Idle:
      case Phase::Armed:
        break;
    }
    return Status;
  }

  std::array<uint8_t, 0x8000> mRegisters{};
  uint8_t mIoxcfg1;
  uint8_t mIoxcfg2;
  bool mWritePendingStuck;
  bool mScanReadyStuck;
  bool mScanReadyLate;
  bool mDataReadyStuck;
  uint64_t mWritePendingReads;
  uint64_t mBusyReads;
  uint64_t mReadyWhileBusyReads;

  uint8_t mCommand = 0;
  uint8_t mAddressLow = 0;
  uint8_t mAddressHigh = 0;
  uint32_t mData = 0;
  Phase mPhase = Phase::Idle;
  uint64_t mBusyLeft = 0;
  // A 0x81 written while a late scan was still busy.
  bool mMoveLatched = false;
  uint64_t mTransactions = 0;
};

HsioExpander *Find(Board &B) { return dynamic_cast<HsioExpander *>(B.Io().Find(kFirstPort)); }

[[maybe_unused]] const bool kRegistered = [] {
  RegisterScenarioSection({"board.hsiox", false, [](const json &Value, const std::string &Path) {
                             DecodeHsioExpander(Value, Path);
                           }});
  Board::RegisterExtension("HsioExpander", [](Board &B) {
    const json &Scenario = B.Config().Scenario;
    HsioExpanderConfig Config;
    if (Scenario.contains("board") && Scenario["board"].contains("hsiox")) {
      Config = DecodeHsioExpander(Scenario["board"]["hsiox"], "board.hsiox");
    }
    if (Config.Present) B.Io().Attach(kFirstPort, kLastPort, B.AddDevice<HsioExpander>(Config));
  });
  RegisterReportField("hsiox", [](Board &B, json &Report) {
    if (HsioExpander *Expander = Find(B)) {
      Report["hsiox"] = {{"transactions", Expander->Transactions()},
                         {"ioxcfg1", HexString(Expander->Ioxcfg1())},
                         {"ioxcfg2", HexString(Expander->Ioxcfg2())}};
    }
  });
  return true;
}();

}  // namespace

}  // namespace reservemem
