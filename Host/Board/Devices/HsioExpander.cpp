// The HSIO expander behind I/O ports 0x200 to 0x22B, and the board.hsiox module.
#include "Board/Devices/HsioExpander.h"

#include "Board/Board.h"

namespace reservemem {

namespace {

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

}  // namespace

HsioExpander::HsioExpander(const HsioExpanderSettings &Config)
    : mIoxcfg1(Config.Ioxcfg1),
      mIoxcfg2(Config.Ioxcfg2),
      mWritePendingStuck(Config.WritePendingStuck),
      mScanReadyStuck(Config.ScanReadyStuck),
      mScanReadyLate(Config.ScanReadyLate),
      mDataReadyStuck(Config.DataReadyStuck),
      mWritePendingReads(Config.WritePendingReads),
      mBusyReads(Config.BusyReads),
      mReadyWhileBusyReads(Config.ReadyWhileBusyReads) {
  // Ports index mRegisters directly, so each must lie in 0 to 0x7FFF; the decoder below holds its
  // keys to that range.
  for (const auto &[Port, Byte] : Config.Registers) {
    mRegisters[Port] = Byte;
  }
  // Stored after the map, so the presence setting wins over an entry for port 9 in Registers.
  mRegisters[kPresencePort] = Config.Presence;
}

uint32_t HsioExpander::IoRead(uint16_t Port, uint32_t Width) {
  if (Port >= kDataPort && Port < kDataPort + 4) {
    // The shift brings the addressed byte lane to the bottom: with mData at 0x0000CF00, a read at
    // 0x209 gives 0xCF. Width is not applied, so a narrow read can still carry higher lanes in the
    // upper bits.
    return mData >> (8 * (Port - kDataPort));
  }
  switch (Port) {
    // The one read here that changes state: it uses up busy counts and can move the phase on.
    case kControlStatusPort: return ReadStatus();
    case kIoxcfg1Port: return mIoxcfg1;
    case kIoxcfg2Port: return mIoxcfg2;
    case kCommandPort: return mCommand;
    case kAddressLowPort: return mAddressLow;
    case kAddressHighPort: return mAddressHigh;
    default: (void)Width; return 0;
  }
}

std::string HsioExpander::AccessName(uint64_t Address, bool) const {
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

void HsioExpander::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  (void)Width;
  // Only the low byte counts, whatever the width: a wide write to 0x200 sets the command and does
  // not spill into the address latches.
  uint8_t Byte = static_cast<uint8_t>(Value);
  switch (Port) {
    case kCommandPort: mCommand = Byte; break;
    case kAddressLowPort: mAddressLow = Byte; break;
    case kAddressHighPort:
      mAddressHigh = Byte;
      // This write starts the scan, so the command 0xFF and the 0x80 arm must already be in place;
      // otherwise the byte is latched and nothing runs. Since the phase leaves Armed here, a
      // repeated write counts no second transaction until the scan is armed again.
      if ((Byte & kAddressValid) != 0 && mCommand == kCommandRead && mPhase == Phase::Armed) {
        mTransactions++;
        StartPhase(Phase::Scanning);
        // Replaces the count StartPhase has just set, so it has to come after that call.
        if (mScanReadyLate) mBusyLeft = kLateScanReads;
      }
      break;
    case kControlStatusPort: WriteControl(Byte); break;
    case kIoxcfg1Port: mIoxcfg1 = Byte; break;
    case kIoxcfg2Port: mIoxcfg2 = Byte; break;
    default: break;
  }
}

// Loads one countdown for both kinds of busy read. With mBusyReads 2 and mReadyWhileBusyReads 3 it
// starts at 5: the reads at 5 and 4 show plain busy, those at 3, 2 and 1 show busy with the ready
// bit, and the sixth read completes the phase.
void HsioExpander::StartPhase(Phase Next) {
  mPhase = Next;
  mBusyLeft = mBusyReads + mReadyWhileBusyReads;
}

void HsioExpander::WriteControl(uint8_t Byte) {
  // Each control write cancels a kept 0x81; the last branch below sets it again if it still
  // applies.
  mMoveLatched = false;
  // 0x10 and 0x80 take effect in every phase and so abandon a running scan or move. The address
  // latches and the data register keep their contents.
  if (Byte == kControlStart) {
    mPhase = Phase::Idle;
  } else if (Byte == kControlArmScan) {
    mPhase = Phase::Armed;
  } else if (Byte == kControlReadData && mPhase == Phase::ScanReady) {
    // ScanReady is reached only inside ReadStatus, so a 0x81 written before a status read has seen
    // the scan finish does not get here, however few busy reads are left.
    StartPhase(Phase::Moving);
  } else if (Byte == kControlReadData && mPhase == Phase::Scanning && mScanReadyLate) {
    mMoveLatched = true;
  }
}

// Status reads are the expander's clock: each one in a busy phase takes one off mBusyLeft, and the
// read that finds it at 0 completes the phase and reports the result at once. With the default of
// one busy read, a scan shows 0x01 and then 0x80.
uint8_t HsioExpander::ReadStatus() {
  uint8_t Status = 0;
  // Counted apart from the phase, so bit 6 can accompany any other status, and idle reads drain it
  // too.
  if (mWritePendingStuck || mWritePendingReads > 0) {
    Status |= kStatusWritePending;
    if (mWritePendingReads > 0) mWritePendingReads--;
  }
  switch (mPhase) {
    case Phase::Scanning:
      // A stuck scan stays busy for good.
      if (mScanReadyStuck || mBusyLeft > 0) {
        Status |= kStatusBusy;
        // Tested before the decrement: with mReadyWhileBusyReads at 1, the last busy read has
        // mBusyLeft 1 and shows the bit, while decrementing first would give 0 and hide it.
        if (ReadyShowsEarly()) Status |= kStatusScanReady;
        if (mBusyLeft > 0) mBusyLeft--;
      } else {
        mPhase = Phase::ScanReady;
        Status |= kStatusScanReady;
        // The kept 0x81 acts as if written right after this read. The caller still sees ready
        // without busy, and the move's own busy reads begin with the next status read.
        if (mMoveLatched) {
          mMoveLatched = false;
          StartPhase(Phase::Moving);
        }
      }
      break;
    case Phase::ScanReady: Status |= kStatusScanReady; break;
    case Phase::Moving:
      Status |= kStatusScanReady;
      // A stuck move stays busy for good and never loads the data register.
      if (mDataReadyStuck || mBusyLeft > 0) {
        Status |= kStatusBusy;
        if (ReadyShowsEarly()) Status |= kStatusDataReady;
        if (mBusyLeft > 0) mBusyLeft--;
      } else {
        // The address latches are used only now, when the move completes, so a change to them
        // since the scan began decides what is loaded. Masking drops the valid bit and aligns to
        // 4: high 0x80 and low 0x09 give dword 0x0008, whose lane 1 is the presence byte, read at
        // port 0x209. The highest dword, 0x7FFC, ends at 0x7FFF, the last entry of mRegisters.
        uint16_t Dword = static_cast<uint16_t>(((mAddressHigh & 0x7F) << 8) | (mAddressLow & 0xFC));
        mData = 0;
        for (uint16_t Lane = 0; Lane < 4; Lane++) {
          mData |= static_cast<uint32_t>(mRegisters[Dword + Lane]) << (8 * Lane);
        }
        mPhase = Phase::DataReady;
        Status |= kStatusDataReady;
      }
      break;
    case Phase::DataReady: Status |= kStatusScanReady | kStatusDataReady; break;
    case Phase::Idle:
    case Phase::Armed: break;
  }
  return Status;
}

namespace {

// Keys left out keep the defaults of HsioExpanderSettings. The names listed here, the lookups
// below and kHsioExpanderKeys describe the same set and have to change together.
void DecodeHsioExpander(const Setting &Value, BoardConfig &Board) {
  Value.ExpectObject({"present", "presence", "ioxcfg1", "ioxcfg2", "writePendingStuck", "scanReadyStuck",
                      "scanReadyLate", "dataReadyStuck", "writePendingReads", "busyReads", "readyWhileBusyReads",
                      "registers"});
  HsioExpanderSettings &Config = Board.Hsiox;
  auto Byte = [&](const char *Key, uint8_t &Field) {
    if (Value.Has(Key)) Field = static_cast<uint8_t>(Value[Key].Number(0xFF));
  };
  Byte("presence", Config.Presence);
  Byte("ioxcfg1", Config.Ioxcfg1);
  Byte("ioxcfg2", Config.Ioxcfg2);
  auto Switch = [&](const char *Key, bool &Field) {
    if (Value.Has(Key)) Field = Value[Key].Bool();
  };
  Switch("present", Config.Present);
  Switch("writePendingStuck", Config.WritePendingStuck);
  Switch("scanReadyStuck", Config.ScanReadyStuck);
  Switch("scanReadyLate", Config.ScanReadyLate);
  Switch("dataReadyStuck", Config.DataReadyStuck);
  if (Value.Has("writePendingReads")) Config.WritePendingReads = Value["writePendingReads"].Number(1000);
  if (Value.Has("busyReads")) Config.BusyReads = Value["busyReads"].Number(1000);
  if (Value.Has("readyWhileBusyReads")) Config.ReadyWhileBusyReads = Value["readyWhileBusyReads"].Number(1000);
  if (Value.Has("registers")) {
    const Setting Registers = Value["registers"];
    if (!Registers.IsObject()) Registers.Fail("expected an object of expander port -> byte");
    for (const Setting &Entry : Registers.Entries()) {
      // The limit keeps the port inside the expander's 0x8000-byte register array, which the
      // constructor indexes without a check.
      const auto Port = static_cast<uint16_t>(Entry.KeyNumber(0x7FFF));
      Config.Registers[Port] = static_cast<uint8_t>(Entry.Number(0xFF));
    }
  }
}

void AttachHsioExpander(Board &B) {
  const HsioExpanderSettings &Config = B.Config().Hsiox;
  // Leaves the ports unclaimed and the machine's Hsiox pointer as it was, so users of that pointer
  // have to allow for a board without the expander.
  if (!Config.Present) return;
  B.Machine().Hsiox = B.AddDevice<HsioExpander>(Config);
  B.Io().Attach(kFirstPort, kLastPort, B.Machine().Hsiox);
}

// The defaults given as text here repeat the initialisers in HsioExpanderSettings, which are the
// ones that take effect; a change to one needs the same change in the other.
constexpr ScenarioKey kHsioExpanderKeys[] = {
    {"board.hsiox", KeyType::Object, "", "", "the HSIO expander behind ports 0x200 to 0x22B"},
    {"board.hsiox.present", KeyType::Bool, "", "true",
     "false: no expander behind the ports, which read all ones (as on QEMU's q35)"},
    {"board.hsiox.presence", KeyType::Number, "at most 0xFF", "0xCF",
     "the socket presence byte at expander port 9 (bits 4 to 7 clear for a populated socket)"},
    {"board.hsiox.ioxcfg1", KeyType::Number, "at most 0xFF", "0x07", "the byte at port 0x22A"},
    {"board.hsiox.ioxcfg2", KeyType::Number, "at most 0xFF", "0x34", "the byte at port 0x22B"},
    {"board.hsiox.registers", KeyType::Map, "port at most 0x7FFF, byte at most 0xFF", "",
     "other expander ports -> byte"},
    {"board.hsiox.writePendingStuck", KeyType::Bool, "", "false", "the status keeps showing writes pending (bit 6)"},
    {"board.hsiox.scanReadyStuck", KeyType::Bool, "", "false",
     "the scan stays busy: neither ready poll of a read ever succeeds"},
    {"board.hsiox.scanReadyLate", KeyType::Bool, "", "false",
     "the scan's ready bit (bit 7 with bits 6 and 0 clear) comes only after 100 status reads; a 0x81 written before "
     "that is kept and starts the data move once the scan is ready"},
    {"board.hsiox.dataReadyStuck", KeyType::Bool, "", "false",
     "the data move never ends (bit 4 never comes) and the data register keeps the previous dword"},
    {"board.hsiox.writePendingReads", KeyType::Number, "at most 1000", "0",
     "status reads that find writes still pending when the board comes up"},
    {"board.hsiox.busyReads", KeyType::Number, "at most 1000", "1",
     "status reads for which each of the scan and the data move stays busy"},
    {"board.hsiox.readyWhileBusyReads", KeyType::Number, "at most 1000", "0",
     "status reads of each of the scan and the data move, after its `busyReads`, that show its ready bit (7 or 4) "
     "while busy (bit 0) is still set; a 0x81 written then is dropped and the data register still holds the "
     "previous dword"},
};

constexpr std::string_view kHsioExpanderReportFields[] = {"hsiox"};

}  // namespace

const BoardModule kHsioExpanderModule = {.Key = "board.hsiox",
                                         .Keys = kHsioExpanderKeys,
                                         .Decode = DecodeHsioExpander,
                                         .Attach = AttachHsioExpander,
                                         .ReportFields = kHsioExpanderReportFields};

}  // namespace reservemem
