// The HSIO expander transaction as the port trace shows it, the field reader, socket
// presence, and the expander's failure paths with SMIs always given back.
#include <gtest/gtest.h>

#include "Handlers/HandlerBoard.h"
#include "Views/BootReport.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Port 9 lies in the dword at 0x0008, in byte lane 1. A presence byte of 0xCF therefore shows up
// in the 32-bit data register as 0000cf00, the form the port traces below expect.
constexpr uint64_t kPresencePort = 0x0009;

// Wraps the expander settings in the scenario path board.hsiox. With no settings the model keeps
// its defaults, under which the presence port reads 0xCF.
json Expander(const json &Settings = json::object()) { return {{"board", {{"hsiox", Settings}}}}; }

// Pins the complete port sequence of a successful read, so an added, dropped or reordered access
// fails here even if the byte still comes out right.
TEST(CpuPresence, ReadHoldsSmisOffAndAddressesTheDwordThroughTheLatches) {
  HandlerBoard B(Expander({{"presence", "0xCF"}}));
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  // Bit 0 of port 0x530 is cleared first (03 to 02) and put back last. In between come the
  // configuration check, one look at the pending bit 0x40 (clear in 0x90), the address latches,
  // and the two ready polls. The scan poll goes from busy 01 to ready 80, then the 0x81 command
  // starts the move, whose poll goes from 81 to 90. The data register is read after that, since it
  // holds the new dword only once the move has ended.
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Byte, 0xCF);
  // The boot's own reads left the expander with its data ready (0x90). One busy status
  // read each for the scan and the data move.
  EXPECT_EQ(PortAccesses(B.TraceSinceMark()),
            "r530=03 r530=03 w530=02 r22a=07 r22b=34 r228=90 w228=10 w200=ff w201=08 w228=80 w202=80 "
            "r228=01 r228=80 w228=81 r228=81 r228=90 r208=0000cf00 w530=03");
  EXPECT_NE(B.OutputSinceMark().find("(!) IOXCFG1 and IOXCFG2 are correct.\n"), std::string::npos);
  EXPECT_NE(B.OutputSinceMark().find("(!) HsioxReadPortByte(0x0009) = 0xCF\n"), std::string::npos);
}

struct AddressCase {
  // The port as the caller passes it, before bit 15 is dropped from the address.
  uint64_t Port;
  // Matched as one substring, so the command write between the two latch writes must stay in its
  // place. Low latch: bits 2 to 7 of the port with the lane bits cleared. High latch: bits 8 to 14
  // with 0x80 set. For 0x1234 that gives 34, then 0x12 | 0x80 = 92.
  const char *AddressWrites;  // the address low and high writes
  uint8_t Expected;
};

class CpuPresenceAddressing : public testing::TestWithParam<AddressCase> {};

// The two lowest port bits must not reach the latches. They pick the byte out of the dword
// instead: 0x0008, 0x0009 and 0x000A give identical address writes but return 0x11, 0x3C and 0x22.
TEST_P(CpuPresenceAddressing, SplitsThePortIntoDwordAndLane) {
  const AddressCase &Case = GetParam();
  // Neighbouring lanes hold different values, so a wrong shift returns a wrong byte instead of
  // passing by luck. The dword at 0x0008 has 0x11, 0x3C (the presence byte) and 0x22 in lanes 0 to
  // 2, and the one at 0x7FFC has 0x70 in lane 0 and 0x77 in lane 3.
  HandlerBoard B(Expander({{"presence", "0x3C"},
                           {"registers",
                            {{"0x0008", "0x11"},
                             {"0x000A", "0x22"},
                             {"0x1234", "0x44"},
                             {"0x0102", "0x66"},
                             {"0x7FFF", "0x77"},
                             {"0x7FFC", "0x70"}}}}));
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {Case.Port});
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Byte, Case.Expected);
  EXPECT_NE(PortAccesses(B.TraceSinceMark()).find(Case.AddressWrites), std::string::npos)
      << PortAccesses(B.TraceSinceMark());
  // The longest text built here is 37 characters plus the NUL, so 64 bytes leave room to spare.
  char Message[64];
  std::snprintf(Message, sizeof(Message), "(!) HsioxReadPortByte(0x%04llX) = 0x%02X\n",
                static_cast<unsigned long long>(Case.Port), Case.Expected);
  // The message carries the port unmasked: 0x8009 is read from the same latches as 0x0009 but must
  // be logged as 0x8009.
  EXPECT_NE(B.OutputSinceMark().find(Message), std::string::npos) << B.OutputSinceMark();
}

// The values cover three lanes of one dword, a nonzero high part, a zero low latch (0x0102), and
// both ends of the last dword, where the low latch reaches fc and the high one ff.
INSTANTIATE_TEST_SUITE_P(CpuPresence, CpuPresenceAddressing,
                         testing::Values(AddressCase{0x0009, "w200=ff w201=08 w228=80 w202=80", 0x3C},
                                         // Bit 15 is ignored for the address but shown in the message.
                                         AddressCase{0x8009, "w200=ff w201=08 w228=80 w202=80", 0x3C},
                                         AddressCase{0x0008, "w200=ff w201=08 w228=80 w202=80", 0x11},
                                         AddressCase{0x000A, "w200=ff w201=08 w228=80 w202=80", 0x22},
                                         AddressCase{0x1234, "w200=ff w201=34 w228=80 w202=92", 0x44},
                                         AddressCase{0x0102, "w200=ff w201=00 w228=80 w202=81", 0x66},
                                         AddressCase{0x7FFF, "w200=ff w201=fc w228=80 w202=ff", 0x77},
                                         AddressCase{0xFFFC, "w200=ff w201=fc w228=80 w202=ff", 0x70}),
                         [](const testing::TestParamInfo<AddressCase> &Info) {
                           // "Port" and four hex digits take 9 bytes with the NUL. GoogleTest
                           // needs each generated name to be unique and made of letters, digits or
                           // underscores, which the port number gives as long as no port is listed
                           // twice.
                           char Name[16];
                           std::snprintf(Name, sizeof(Name), "Port%04llX",
                                         static_cast<unsigned long long>(Info.param.Port));
                           return std::string(Name);
                         });

// A field is accepted when it starts at bit 0 to 7 and ends no later than bit 7. Width 0 is
// allowed inside that range and gives 0, but a start bit of 8 is refused even with width 0.
struct FieldCase {
  uint64_t StartBit;
  uint64_t Width;
  EFI_STATUS Status;
  uint8_t Value;  // the out byte afterwards (0x5A: untouched)
};

class CpuPresenceField : public testing::TestWithParam<FieldCase> {};

// The range check has to come before the transaction. A refused call must leave the port trace
// empty, which means that not even the SMI enable byte is read.
TEST_P(CpuPresenceField, ExtractsTheFieldOrRefusesItBeforeTouchingTheExpander) {
  const FieldCase &Case = GetParam();
  HandlerBoard B(Expander({{"presence", "0xA6"}}));
  // The arguments stop before the out pointer because CallWithByteOut supplies it. The byte it
  // points to starts as 0x5A, so an unwanted write on a refused call is seen.
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortField", {kPresencePort, Case.StartBit, Case.Width});
  EXPECT_EQ(Status, Case.Status);
  EXPECT_EQ(Byte, Case.Value);
  EXPECT_EQ(ExpanderTransactions(B.TraceSinceMark()), Case.Status == EFI_SUCCESS ? 1u : 0u);
  if (Case.Status != EFI_SUCCESS) {
    // A count of zero transactions could still hide stray accesses, so the refused cases also
    // demand an empty trace.
    EXPECT_EQ(PortAccesses(B.TraceSinceMark()), "");
  }
}

// With 0xA6 (binary 10100110), start 1 and width 3 give (0xA6 >> 1) & 7 = 0x53 & 7 = 3. Start 255
// with width 1 guards the bounds check against wrapping: added in 8 bits, 255 + 1 is 0 and would
// look like a field that fits.
INSTANTIATE_TEST_SUITE_P(
    CpuPresence, CpuPresenceField,
    testing::Values(FieldCase{0, 8, EFI_SUCCESS, 0xA6}, FieldCase{4, 4, EFI_SUCCESS, 0x0A},
                    FieldCase{0, 4, EFI_SUCCESS, 0x06}, FieldCase{1, 3, EFI_SUCCESS, 0x03},
                    FieldCase{7, 1, EFI_SUCCESS, 0x01}, FieldCase{3, 0, EFI_SUCCESS, 0x00},
                    FieldCase{7, 2, EFI_INVALID_PARAMETER, 0x5A}, FieldCase{8, 0, EFI_INVALID_PARAMETER, 0x5A},
                    FieldCase{0, 9, EFI_INVALID_PARAMETER, 0x5A}, FieldCase{255, 1, EFI_INVALID_PARAMETER, 0x5A}),
    [](const testing::TestParamInfo<FieldCase> &Info) {
      return "Start" + std::to_string(Info.param.StartBit) + "Width" + std::to_string(Info.param.Width);
    });

// The last argument of each call is the null out pointer. The port and the field (start 0, width
// 8) are valid, so the pointer alone can cause the refusal, and it must be found before the SMI
// enable byte or the expander is touched.
TEST(CpuPresence, NullOutputPointersAreRefusedWithoutPortAccess) {
  HandlerBoard B(Expander());
  EXPECT_EQ(B.Call("HsioxReadPortByte", {kPresencePort, 0}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("HsioxReadPortField", {kPresencePort, 0, 8, 0}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("ReadSmiEnable", {0}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PortAccesses(B.TraceSinceMark()), "");
}

// The presence bits are active low: a set bit means an empty socket. The upper nibble is returned
// in place, not shifted down, so 0x3F becomes 0x30.
struct PresenceCase {
  const char *Presence;
  uint8_t CpuPresence;
  // True when bits 6 and 7 are both clear. 0x7F has bit 6 set and 0xBF has bit 7 set, so one empty
  // socket of the pair is enough for false.
  bool ThirdAndFourth;
};

class CpuPresenceSockets : public testing::TestWithParam<PresenceCase> {};

TEST_P(CpuPresenceSockets, ReportsTheUpperNibbleAndBothUpperSockets) {
  const PresenceCase &Case = GetParam();
  HandlerBoard B(Expander({{"presence", Case.Presence}}));
  // Call hands back a full-width value while the result is one byte, so the upper bits are masked
  // off before the comparison. The next check does the same for the boolean.
  EXPECT_EQ(B.Call("GetCpuPresence") & 0xFF, Case.CpuPresence);
  EXPECT_EQ((B.Call("Is3rd4thCPU") & 0xFF) != 0, Case.ThirdAndFourth);
  // Nothing is cached: each query is a transaction of its own.
  EXPECT_EQ(ExpanderTransactions(B.TraceSinceMark()), 2u);
}

// The lower nibble is F in five of the six values and must not leak into the result: 0xFF has to
// come back as 0xF0. 0x00 covers the opposite end, with a clear lower nibble.
INSTANTIATE_TEST_SUITE_P(CpuPresence, CpuPresenceSockets,
                         testing::Values(PresenceCase{"0x3F", 0x30, true}, PresenceCase{"0x00", 0x00, true},
                                         PresenceCase{"0x7F", 0x70, false}, PresenceCase{"0xBF", 0xB0, false},
                                         PresenceCase{"0xCF", 0xC0, false}, PresenceCase{"0xFF", 0xF0, false}),
                         [](const testing::TestParamInfo<PresenceCase> &Info) {
                           // Skips the "0x" prefix, so "0x3F" yields the test name Presence3F. The
                           // setting must therefore keep that prefix.
                           return std::string("Presence") + &Info.param.Presence[2];
                         });

// Every way a transaction can end: the SMI enable byte is cleared for its duration and
// the saved byte written back at its end.
struct SmiCase {
  const char *Name;
  // Must be written as 0x and two lowercase hex digits. The test cuts off the prefix and compares
  // the rest with trace text, which is in that form.
  const char *SmiEnable;
  json Expander;
  EFI_STATUS Status;
  // The values written to port 0x530, in order: the saved byte with bit 0 cleared, then the saved
  // byte itself. 0xff gives "fe ff". 0x02, with the bit already off, still gets both writes, as
  // "02 02".
  const char *SmiWrites;
};

class CpuPresenceSmi : public testing::TestWithParam<SmiCase> {};

// Checks that the way out of a transaction makes no difference to the SMI enable byte. A timeout
// that returned early without the second write would leave SMIs off for good.
TEST_P(CpuPresenceSmi, RestoresTheSavedSmiEnableByte) {
  const SmiCase &Case = GetParam();
  json Board = {{"board", {{"smiEnable", Case.SmiEnable}, {"hsiox", Case.Expander}}}};
  HandlerBoard B(Board);
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  (void)Byte;
  EXPECT_EQ(Status, Case.Status);
  std::string SmiWrites;
  for (const TraceEntry &Entry : B.TraceSinceMark()) {
    // Port 0x530 is read as well as written, so the kind is tested along with the address to keep
    // the two saving reads out of the list.
    if (Entry.Kind == TraceKind::IoWrite && Entry.Address == 0x530) {
      // A blank, two hex digits and the NUL need 4 bytes for a byte-sized value.
      char Token[8];
      std::snprintf(Token, sizeof(Token), "%s%02llx", SmiWrites.empty() ? "" : " ",
                    static_cast<unsigned long long>(Entry.Value));
      SmiWrites += Token;
    }
  }
  EXPECT_EQ(SmiWrites, Case.SmiWrites);
  // 15 characters are two "r530=xx" tokens of 7 and the blank between them. Both reads must come
  // first and show the original value, because a byte saved after the clearing write would restore
  // SMIs as off.
  EXPECT_EQ(PortAccesses(B.TraceSinceMark()).substr(0, 15),
            std::string("r530=") + &Case.SmiEnable[2] + " r530=" + &Case.SmiEnable[2])
      << "saved before the first expander access";
}

INSTANTIATE_TEST_SUITE_P(
    CpuPresence, CpuPresenceSmi,
    testing::Values(SmiCase{"Success", "0x03", json::object(), EFI_SUCCESS, "02 03"},
                    SmiCase{"SuccessAlreadyOff", "0x02", json::object(), EFI_SUCCESS, "02 02"},
                    SmiCase{"SuccessAllBits", "0xff", json::object(), EFI_SUCCESS, "fe ff"},
                    SmiCase{"WritePendingTimeout", "0x03", {{"writePendingStuck", true}}, EFI_TIMEOUT, "02 03"},
                    SmiCase{"ScanNeverReady", "0x03", {{"scanReadyStuck", true}}, EFI_TIMEOUT, "02 03"},
                    SmiCase{"Misconfigured", "0x03", {{"ioxcfg1", "0x06"}}, EFI_SUCCESS, "02 03"}),
    [](const testing::TestParamInfo<SmiCase> &Info) { return std::string(Info.param.Name); });

// Follows the failure from the lowest level up: the read times out, the presence query turns that
// into "no CPU", and the four-socket question is answered with no.
TEST(CpuPresence, StuckWritePendingTimesOutAfterOneHundredPollsAndReportsNoSockets) {
  HandlerBoard B(Expander({{"presence", "0x0F"}, {"writePendingStuck", true}}));
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  EXPECT_EQ(Status, EFI_TIMEOUT);
  EXPECT_EQ(Byte, 0x5A) << "the out byte is not written on failure";
  // After the hundredth poll with 0x40 still set, the transaction goes straight to the restoring
  // write. No address latch is written, since the expander has not taken its earlier writes yet.
  std::string Expected = "r530=03 r530=03 w530=02 r22a=07 r22b=34";
  for (int Poll = 0; Poll < 100; Poll++) Expected += " r228=40";
  Expected += " w530=03";
  EXPECT_EQ(PortAccesses(B.TraceSinceMark()), Expected);
  EXPECT_EQ(Occurrences(B.OutputSinceMark(), "(?) HSIOX Write Port Pending timeout.\n"), 1u);

  B.Mark();
  // A presence byte of 0x0F would give 0x00, four populated sockets. The error value is 0xF0, the
  // active-low form of four empty ones, so a failed read cannot be mistaken for a full board.
  EXPECT_EQ(B.Call("GetCpuPresence") & 0xFF, 0xF0u);
  EXPECT_EQ(B.Call("Is3rd4thCPU") & 0xFF, 0u) << "four populated sockets, but the expander cannot be read";
  // Two messages for two calls: Is3rd4thCPU gets its answer through GetCpuPresence and so logs the
  // same error.
  EXPECT_EQ(Occurrences(B.OutputSinceMark(), "GetCpuPresence(): Error, return NO CPU.\n"), 2u);
}

// The two ready polls after the address is written. A late scan is only logged; a data
// move that never ends fails the read, because the data register then holds no fresh byte.
struct ReadyCase {
  const char *Name;
  json Expander;  // over four populated sockets (presence 0x0F)
  EFI_STATUS Status;
  // Both polls together. Each gives up after 100 reads, which bounds the total at 200.
  size_t StatusReads;    // reads of port 0x228 after the address high write
  // The same text is logged for either poll, so a timeout of the data move counts here too and two
  // stuck polls give 2.
  size_t ScanTimeouts;   // "(?) HSIOX SCAN_RDY timeout." lines
  // Belongs to the poll for the end of the data move. A scan that times out does not set it off,
  // as the ScanReadyLate case shows.
  bool SecondLoopCount;  // "(!) LoopCount 2 = 100"
};

class CpuPresenceReadyPolls : public testing::TestWithParam<ReadyCase> {};

// Separates the two timeouts by their effect. After a scan timeout the move is still started and
// can succeed, while a move that does not finish makes the read return EFI_TIMEOUT and leave the
// out byte alone.
TEST_P(CpuPresenceReadyPolls, OnlyTheDataReadyTimeoutFailsTheRead) {
  const ReadyCase &Case = GetParam();
  json Settings = Case.Expander;
  // Set for each case in a copy of its settings, because the parameter object is const. 0x0F has a
  // clear upper nibble, so a successful read means four sockets.
  Settings["presence"] = "0x0F";
  HandlerBoard B(Expander(Settings));
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  bool Succeeds = Case.Status == EFI_SUCCESS;
  EXPECT_EQ(Status, Case.Status);
  // The power-on data register (0) would read as four sockets too: a failed read must not
  // pass it on.
  EXPECT_EQ(Byte, Succeeds ? 0x0F : 0x5A);

  std::string Accesses = PortAccesses(B.TraceSinceMark());
  // Cuts the trace at the address high write, so the status read of the earlier pending poll is
  // not counted. For port 9 that write is always 0x80. If it were absent, substr would throw and
  // fail the test.
  Accesses = Accesses.substr(Accesses.find("w202=80"));
  EXPECT_EQ(Occurrences(Accesses, "r228="), Case.StatusReads) << Accesses;
  EXPECT_EQ(Occurrences(Accesses, "w228=81"), 1u) << "the sequence goes on after a scan timeout";
  EXPECT_EQ(Occurrences(Accesses, "r208="), 1u) << "the data register is read on every path";
  EXPECT_EQ(Accesses.substr(Accesses.size() - 7), "w530=03") << "the SMI enable byte given back last";

  std::string Output = B.OutputSinceMark();
  EXPECT_EQ(Occurrences(Output, "(?) HSIOX SCAN_RDY timeout.\n"), Case.ScanTimeouts) << Output;
  EXPECT_EQ(Occurrences(Output, "(!) LoopCount 2 = 100\n"), Case.SecondLoopCount ? 1u : 0u) << Output;
  // The line with the value appears on success alone. On a timeout the data register is still
  // read, but its content must not be logged as a result.
  EXPECT_EQ(Occurrences(Output, "(!) HsioxReadPortByte(0x0009) = 0x0F\n"), Succeeds ? 1u : 0u) << Output;

  // Success gives 0x00 from 0x0F, and failure gives the error value 0xF0. The opposite results
  // make sure that a timeout cannot pass for a board with four sockets.
  EXPECT_EQ(B.Call("GetCpuPresence") & 0xFF, Succeeds ? 0x00u : 0xF0u);
  EXPECT_EQ(B.Call("Is3rd4thCPU") & 0xFF, Succeeds ? 1u : 0u) << "four sockets read as four, or as none";
}

INSTANTIATE_TEST_SUITE_P(CpuPresence, CpuPresenceReadyPolls,
                         testing::Values(
                             // 100 busy reads, then the latched 0x81 starts the move: ready, busy, data ready.
                             ReadyCase{"ScanReadyLate", {{"scanReadyLate", true}}, EFI_SUCCESS, 103, 1, false},
                             // Busy, ready, then 100 reads of a move that never ends.
                             ReadyCase{"DataReadyStuck", {{"dataReadyStuck", true}}, EFI_TIMEOUT, 102, 1, true},
                             ReadyCase{"ScanReadyStuck", {{"scanReadyStuck", true}}, EFI_TIMEOUT, 200, 2, true}),
                         [](const testing::TestParamInfo<ReadyCase> &Info) { return std::string(Info.param.Name); });

// An expander whose ready bits rise before busy falls: each ready poll must wait for busy
// to clear as well. A 0x81 written while the scan is still busy is dropped, and a data
// register read while the move is still busy holds the previous dword.
struct ReadyWhileBusyCase {
  const char *Name;
  // Status reads that show busy without ready, ahead of the early ready ones.
  uint64_t BusyReads;
  // Status reads that show busy and ready at the same time, in each of the two polls: 0x81 during
  // the scan and 0x91 during the move.
  uint64_t ReadyWhileBusyReads;
};

class CpuPresenceReadyWhileBusy : public testing::TestWithParam<ReadyWhileBusyCase> {};

// A poll that tested just the ready bit would stop at 0x81 or 0x91, too early in both cases. The
// test looks at the bytes returned and also at the last status value seen before each step.
TEST_P(CpuPresenceReadyWhileBusy, MovesAndReadsTheDataOnlyOnceBusyClears) {
  const ReadyWhileBusyCase &Case = GetParam();
  HandlerBoard B(Expander({{"presence", "0x3C"},
                           {"busyReads", Case.BusyReads},
                           {"readyWhileBusyReads", Case.ReadyWhileBusyReads},
                           {"registers", {{"0x1234", "0x44"}}}}));
  // Each read follows one of another dword, so a stale data register shows.
  for (auto [Port, Expected, Other] :
       {std::tuple<uint64_t, uint8_t, uint64_t>{0x1234, 0x44, kPresencePort}, {kPresencePort, 0x3C, 0x1234}}) {
    // Loads the data register with the other dword and discards the result. The mark that follows
    // keeps this read out of the trace and output examined below.
    B.CallWithByteOut("HsioxReadPortByte", {Other});
    B.Mark();
    auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {Port});
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Byte, Expected) << "port " << Port;
    const std::string Output = B.OutputSinceMark();
    EXPECT_EQ(Occurrences(Output, "timeout"), 0u) << Output;

    // The status read just before the 0x81 and just before the data register read: ready,
    // and no longer busy.
    std::string Accesses = PortAccesses(B.TraceSinceMark());
    // Drops the pending poll and the address writes. The search leaves out the value because the
    // two ports latch different high bytes, 0x92 and 0x80.
    Accesses = Accesses.substr(Accesses.find("w202="));
    const size_t Move = Accesses.find("w228=81"), Data = Accesses.find("r208=");
    // Fatal assertions, since the positions found are used below as search limits and substring
    // lengths.
    ASSERT_NE(Move, std::string::npos);
    ASSERT_NE(Data, std::string::npos);
    // Searching backwards from the command finds the last status read before it. It has to be
    // 0x80: ready set and busy, bit 0, clear.
    EXPECT_EQ(Accesses.substr(Accesses.rfind("r228=", Move), 7), "r228=80") << Accesses;
    EXPECT_EQ(Accesses.substr(Accesses.rfind("r228=", Data), 7), "r228=90") << Accesses;
    // Counted up to the command alone, because after it 0x81 is also the plain busy status of the
    // move. The count proves that the poll met the early ready bit and went on, so the case really
    // tested it.
    EXPECT_EQ(Occurrences(Accesses.substr(0, Move), "r228=81"), Case.ReadyWhileBusyReads)
        << "the scan's early ready bit was seen";
    EXPECT_EQ(Occurrences(Accesses, "r228=91"), Case.ReadyWhileBusyReads) << "the move's early ready bit was seen";
  }
}

// EarlyAtOnce has no plain busy read: the first status read already shows ready together with
// busy, which would fool a poll that looks for ready first.
INSTANTIATE_TEST_SUITE_P(CpuPresence, CpuPresenceReadyWhileBusy,
                         testing::Values(ReadyWhileBusyCase{"OneEarlyRead", 1, 1},
                                         ReadyWhileBusyCase{"ThreeEarlyReads", 1, 3},
                                         ReadyWhileBusyCase{"EarlyAtOnce", 0, 2}),
                         [](const testing::TestParamInfo<ReadyWhileBusyCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// QEMU's q35 has no expander: nothing decodes its ports, which read all ones. The
// configuration looks wrong, the scan never reports ready, and no CPU is reported.
TEST(CpuPresence, NoExpanderBehindThePortsTimesOutAndReportsNoCpu) {
  // Turns the expander off in the model, so a read of one of its ports returns 0xFF. In that value
  // the busy bit 0 is set, and the ready polls run out although the ready bits are set too.
  HandlerBoard B(Expander({{"present", false}}));
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  (void)Byte;
  EXPECT_EQ(Status, EFI_TIMEOUT);
  const std::string Accesses = PortAccesses(B.TraceSinceMark());
  // A status of 0xFF also has the pending bit 0x40 set, but the pending poll is not reached: the
  // wrong configuration bytes lead to the three correcting writes instead.
  EXPECT_EQ(Accesses.substr(0, Accesses.find(" w200")),
            "r530=03 r530=03 w530=02 r22a=ff r22b=ff w228=10 w22a=07 w22b=34")
      << Accesses;
  const std::string Output = B.OutputSinceMark();
  EXPECT_NE(Output.find("(?) IOXCFG1: 0xFF or IOXCFG2: 0xFF is incorrect.\n"), std::string::npos) << Output;
  EXPECT_NE(Output.find("(?) HSIOX SCAN_RDY timeout.\n"), std::string::npos) << Output;
  // The boot report leaves out the whole section when the model has no expander.
  EXPECT_FALSE(BootReport(B.Model(), EFI_SUCCESS).contains("hsiox"));
}

TEST(CpuPresence, WrongConfigurationIsReportedAndCorrectedOnce) {
  HandlerBoard B(Expander({{"presence", "0xCF"}, {"ioxcfg1", "0x07"}, {"ioxcfg2", "0x35"}}));
  // The boot's first transaction found and corrected the configuration.
  std::string Boot = B.Console();
  // The values are logged without zero padding, so 0x07 appears as 0x7. Exactly one message shows
  // that later transactions of the boot found the corrected bytes.
  EXPECT_EQ(Occurrences(Boot, "(?) IOXCFG1: 0x7 or IOXCFG2: 0x35 is incorrect.\n"), 1u) << Boot;
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Byte, 0xCF);
  EXPECT_EQ(Occurrences(B.OutputSinceMark(), "is incorrect"), 0u);
  EXPECT_NE(B.OutputSinceMark().find("(!) IOXCFG1 and IOXCFG2 are correct.\n"), std::string::npos);
}

TEST(CpuPresence, WrongConfigurationGetsItsThreeWritesInsteadOfThePendingPoll) {
  HandlerBoard B(Expander());
  // Someone else leaves the expander misconfigured between two reads.
  B.Model().Io().Write(0x22A, 1, 0x01);
  // These writes go through the model's port space directly, before the mark, so they do not show
  // up as accesses of the transaction under test.
  B.Model().Io().Write(0x22B, 1, 0x02);
  B.Mark();
  auto [Status, Byte] = B.CallWithByteOut("HsioxReadPortByte", {kPresencePort});
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Byte, 0xCF);
  std::string Accesses = PortAccesses(B.TraceSinceMark());
  // The part up to the first address write must hold no read of 0x228. The correction is w228=10,
  // w22a=07, w22b=34, after which the sequence goes on as usual and the read succeeds.
  EXPECT_EQ(Accesses.substr(0, Accesses.find(" w200")),
            "r530=03 r530=03 w530=02 r22a=01 r22b=02 w228=10 w22a=07 w22b=34");
  EXPECT_NE(B.OutputSinceMark().find("(?) IOXCFG1: 0x1 or IOXCFG2: 0x2 is incorrect.\n"), std::string::npos);
}

struct SlowCase {
  const char *Name;
  json Expander;
  const char *Message;  // NULL: no loop-count message
};

class CpuPresenceSlowExpander : public testing::TestWithParam<SlowCase> {};

// A loop count is logged from 4 on. 3 pending reads stay silent and 4 are reported, while 99 is
// the longest wait that still ends before the limit of 100.
TEST_P(CpuPresenceSlowExpander, ReportsLoopCountsAboveThree) {
  const SlowCase &Case = GetParam();
  json Settings = Case.Expander;
  HandlerBoard B(Expander(Settings));
  // Pending writes drain during the boot's first transaction.
  std::string Boot = B.Console();
  if (Case.Message != nullptr) {
    // At least once, not exactly once: busy reads recur with each transaction, and the boot may
    // make several.
    EXPECT_GE(Occurrences(Boot, Case.Message), 1u) << Boot;
  } else {
    EXPECT_EQ(Occurrences(Boot, "(!) LoopCount"), 0u) << Boot;
  }
  EXPECT_EQ(Occurrences(Boot, "timeout"), 0u);
}

INSTANTIATE_TEST_SUITE_P(CpuPresence, CpuPresenceSlowExpander,
                         testing::Values(SlowCase{"Pending3", {{"writePendingReads", 3}}, nullptr},
                                         SlowCase{"Pending4", {{"writePendingReads", 4}}, "(!) LoopCount 1 = 4\n"},
                                         SlowCase{"Pending99", {{"writePendingReads", 99}}, "(!) LoopCount 1 = 99\n"},
                                         SlowCase{"Busy3", {{"busyReads", 3}}, nullptr},
                                         SlowCase{"Busy7", {{"busyReads", 7}}, "(!) LoopCount 2 = 7\n"}),
                         [](const testing::TestParamInfo<SlowCase> &Info) { return std::string(Info.param.Name); });

// The report is taken right after the boot, so it reflects the transactions the boot made itself.
// They have already corrected ioxcfg2 from 0x00 to 0x34.
TEST(CpuPresence, BoardReportShowsTransactionsAndTheSmiEnableByteGivenBack) {
  HandlerBoard B(Expander({{"ioxcfg2", "0x00"}}));
  json Report = BootReport(B.Model(), EFI_SUCCESS);
  ASSERT_TRUE(Report.contains("hsiox"));
  EXPECT_GT(Report["hsiox"]["transactions"].get<uint64_t>(), 0u);
  EXPECT_EQ(Report["hsiox"]["ioxcfg2"], "0x34");
  EXPECT_EQ(Report["smiEnable"]["value"], "0x3");
  // A transaction writes the SMI enable byte twice, to clear bit 0 and to restore it. Any other
  // ratio would mean a path that skips one of the writes.
  EXPECT_EQ(Report["smiEnable"]["writes"].get<uint64_t>(), 2 * Report["hsiox"]["transactions"].get<uint64_t>());
}

struct ScenarioErrorCase {
  const char *Name;
  json Board;
  // Entries that stop after the colon pin the path and leave the rest of the wording open.
  const char *Message;  // how the error begins
};

class CpuPresenceScenario : public testing::TestWithParam<ScenarioErrorCase> {};

// Bad settings must be refused while the scenario is parsed, before a board is built. The error
// has to begin with the full path of the offending key.
TEST_P(CpuPresenceScenario, RefusesBadExpanderAndSmiEnableKeysNamingThePath) {
  const ScenarioErrorCase &Case = GetParam();
  try {
    ScenarioFromJson({{"board", Case.Board}});
    // Reached when no exception was thrown, so an accepted scenario fails instead of passing
    // silently.
    ADD_FAILURE() << "accepted";
  } catch (const ScenarioError &Error) {
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(Error.what()).rfind(Case.Message, 0), 0u) << Error.what();
  }
}

// The numeric cases exceed a byte (0x1FF, 256, 0x100) or the 15-bit port range, whose last port is
// 0x7FFF. The type cases show that there is no conversion: 0 and 1 are not taken for booleans, nor
// true for a number.
INSTANTIATE_TEST_SUITE_P(
    CpuPresence, CpuPresenceScenario,
    testing::Values(
        ScenarioErrorCase{"UnknownKey", {{"hsiox", {{"presense", 1}}}}, "board.hsiox.presense: unknown key"},
        ScenarioErrorCase{"NotAnObject", {{"hsiox", 5}}, "board.hsiox: expected an object"},
        ScenarioErrorCase{"PresenceTooLarge", {{"hsiox", {{"presence", "0x1FF"}}}}, "board.hsiox.presence: "},
        ScenarioErrorCase{"PresentNotBoolean",
                          {{"hsiox", {{"present", "no"}}}},
                          "board.hsiox.present: expected true or false"},
        ScenarioErrorCase{"SwitchNotBoolean",
                          {{"hsiox", {{"writePendingStuck", 1}}}},
                          "board.hsiox.writePendingStuck: expected true or false"},
        ScenarioErrorCase{"LateSwitchNotBoolean",
                          {{"hsiox", {{"scanReadyLate", "yes"}}}},
                          "board.hsiox.scanReadyLate: expected true or false"},
        ScenarioErrorCase{"DataSwitchNotBoolean",
                          {{"hsiox", {{"dataReadyStuck", 0}}}},
                          "board.hsiox.dataReadyStuck: expected true or false"},
        ScenarioErrorCase{"RegisterBeyondTheExpander",
                          {{"hsiox", {{"registers", {{"0x8000", 1}}}}}},
                          "board.hsiox.registers.0x8000: "},
        ScenarioErrorCase{"RegisterNotAByte",
                          {{"hsiox", {{"registers", {{"0x10", 256}}}}}},
                          "board.hsiox.registers.0x10: "},
        ScenarioErrorCase{"SmiEnableTooLarge", {{"smiEnable", "0x100"}}, "board.smiEnable: "},
        ScenarioErrorCase{"SmiEnableNotANumber", {{"smiEnable", true}}, "board.smiEnable: expected a number"}),
    [](const testing::TestParamInfo<ScenarioErrorCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem::test
