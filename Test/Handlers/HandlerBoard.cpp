/*
 * Boots a simulated board from a JSON scenario and lets tests read options, call driver functions
 * and inspect the side effects. Construction starts the board and then sets the first mark, so
 * boot traffic stays out of later checks. Mark() stores three positions: trace length, COM1 text
 * length and number of primary attribute calls. The SinceMark methods return what was appended
 * after those positions, so a test marks first, triggers a read or call, and inspects last. The
 * free functions turn bytes, port traces and log text into values that are easy to compare.
 */
#include "Handlers/HandlerBoard.h"

#include <cstdio>
#include <cstring>

#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Devices/LogWindowFormat.h"
#include "Board/Protocols/AttributeServices.h"
#include "Run/GuardedOptionRead.h"

namespace reservemem::test {

namespace {

// gEfiGenericVariableGuid carrying the error-level mask 0x80400042.
const nlohmann::json kMaskHob = {{"guid", "59D1C24F-50F1-401A-B101-F33E0DAED443"}, {"data", "42 00 40 80 00 00 00 00"}};

// Drops each CR, not just one in front of an LF, so a lone CR vanishes too.
std::string WithoutCarriageReturns(const std::string &Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (char C : Text) {
    if (C != '\r') Result += C;
  }
  return Result;
}

}  // namespace

std::string BoardIdPcd() { return "A1AFF049-FDEB-442A-B320-13AB4CB72BBC:0x3000E"; }
std::string BoardSataRaidPcd() { return "3DF141BA-47EB-45B3-98C2-3041AF59DA19:0x50000024"; }

nlohmann::json HandlerScenario(const nlohmann::json &Overlay) {
  nlohmann::json Base = {{"hobs", nlohmann::json::array({kMaskHob})}};
  return BareWith(MergeScenario(Base, Overlay));
}

std::string Hex(const std::vector<uint8_t> &Bytes) {
  std::string Text;
  // Two hex digits and the terminator.
  char Digits[3];
  for (uint8_t Byte : Bytes) {
    std::snprintf(Digits, sizeof(Digits), "%02x", Byte);
    Text += Digits;
  }
  return Text;
}

HandlerBoard::HandlerBoard(const nlohmann::json &Overlay) : mBoard(HandlerScenario(Overlay)) {
  std::optional<EFI_STATUS> Status = mBoard.Start();
  // EXPECT is used because ASSERT returns from the enclosing function, which googletest does not
  // allow in a constructor. A halted boot is recorded as a failure and the object still gets
  // built.
  EXPECT_TRUE(Status.has_value()) << "the boot halted";
  Mark();
}

std::vector<uint8_t> HandlerBoard::Read(const std::string &Namespace, uint64_t Offset, uint64_t Size) {
  ReadOutcome Outcome = mBoard.Read(Namespace, Offset, Size);
  EXPECT_FALSE(Outcome.Halted);
  EXPECT_EQ(Outcome.Status, EFI_SUCCESS) << Namespace << ":" << Offset;
  // Forces the requested length even after a failed read, padding with zeros, so that Byte() can
  // index element 0 and callers can slice by offset.
  Outcome.Data.resize(Size);
  return Outcome.Data;
}

uint64_t HandlerBoard::Little(const std::string &Namespace, uint64_t Offset, uint64_t Size) {
  std::vector<uint8_t> Bytes = Read(Namespace, Offset, Size);
  uint64_t Value = 0;
  // Goes from the last byte to the first, so the highest byte is shifted furthest: 00 00 07 00
  // gives 0x70000. Beyond eight bytes the upper ones are shifted out.
  for (size_t Index = Bytes.size(); Index > 0; Index--) {
    Value = Value << 8 | Bytes[Index - 1];
  }
  return Value;
}

// Joins the sinks one after another, so the text is ordered by sink and not by time, and a message
// that reached several sinks appears several times. Counting is better done on OutputSinceMark(),
// which looks at COM1 alone.
std::string HandlerBoard::Output() {
  DebugOutputDevices &Devices = DebugOutputDevicesOf(Model());
  std::string Text;
  for (Uart16550 *Uart : {Devices.Com1, Devices.Com2}) {
    if (Uart != nullptr) Text += Uart->Console();
  }
  if (Devices.SerialIo != nullptr) {
    for (size_t Index = 0; Index < Devices.SerialIo->Count(); Index++) {
      Text += Devices.SerialIo->Written(Index);
    }
  }
  if (Devices.Window != nullptr) {
    LogWindowContents Contents;
    std::string Error;
    // A window that does not decode adds nothing to the text and does not fail the test.
    if (DecodeLogWindow(Devices.Window->Dump(), &Contents, &Error)) {
      Text += Contents.Text;
    }
  }
  return WithoutCarriageReturns(Text);
}

std::string HandlerBoard::Console() {
  DebugOutputDevices &Devices = DebugOutputDevicesOf(Model());
  return Devices.Com1 != nullptr ? WithoutCarriageReturns(Devices.Com1->Console()) : "";
}

std::string HandlerBoard::OutputSinceMark() {
  std::string Text = Console();
  // The clamp keeps substr from throwing if the console text is shorter than it was at the mark;
  // the result is then empty.
  return Text.substr(std::min(mOutputMark, Text.size()));
}

std::vector<TraceEntry> HandlerBoard::TraceSinceMark() const {
  const std::vector<TraceEntry> &All = mBoard.Model().Events().Entries();
  return std::vector<TraceEntry>(All.begin() + static_cast<std::ptrdiff_t>(std::min(mTraceMark, All.size())),
                                 All.end());
}

void HandlerBoard::Mark() {
  mTraceMark = Model().Events().Entries().size();
  // Measured on the text without CRs, the same form OutputSinceMark() cuts. A raw length would be
  // too large and swallow the start of the new output.
  mOutputMark = Console().size();
  AttributeStore *Primary = PrimaryAttributes(Model());
  mAttributeCallMark = Primary != nullptr ? Primary->Calls.size() : 0;
}

std::pair<uint64_t, uint8_t> HandlerBoard::CallWithByteOut(const std::string &Name, std::vector<uint64_t> Arguments,
                                                           uint8_t Fill) {
  // The prefilled byte shows whether the function wrote its result: if Fill comes back, the byte
  // was left alone or set to that same value.
  auto *Out = static_cast<uint8_t *>(Model().FirmwareAllocate(1, 16));
  *Out = Fill;
  Arguments.push_back(reinterpret_cast<uint64_t>(Out));
  std::optional<uint64_t> Status;
  // The length of an initializer list is fixed at compile time, so each supported count is spelled
  // out. With the out pointer included, that means one or three caller arguments; any other number
  // fails the test and leaves Status empty.
  switch (Arguments.size()) {
    case 2: Status = mBoard.Call(Name, {Arguments[0], Arguments[1]}); break;
    case 4: Status = mBoard.Call(Name, {Arguments[0], Arguments[1], Arguments[2], Arguments[3]}); break;
    default: ADD_FAILURE() << "unexpected argument count";
  }
  EXPECT_TRUE(Status.has_value()) << Name << " halted";
  // A halt is returned as 0, the same value as EFI_SUCCESS, so only the expectation above tells
  // the two apart.
  return {Status.value_or(0), *Out};
}

uint64_t HandlerBoard::Call(const std::string &Name, std::initializer_list<uint64_t> Arguments) {
  std::optional<uint64_t> Result = mBoard.Call(Name, Arguments);
  EXPECT_TRUE(Result.has_value()) << Name << " halted";
  return Result.value_or(0);
}

std::vector<std::string> HandlerBoard::AttributeReadsSinceMark() const {
  std::vector<std::string> Names;
  AttributeStore *Primary = PrimaryAttributes(const_cast<BootedBoard &>(mBoard).Model());
  if (Primary == nullptr) return Names;
  for (size_t Index = mAttributeCallMark; Index < Primary->Calls.size(); Index++) {
    // Names stay in call order with repeats kept, so callers can count how often an attribute was
    // requested.
    if (Primary->Calls[Index].Member == "GetAttribute") Names.push_back(Primary->Calls[Index].Name);
  }
  return Names;
}

std::string PortAccesses(const std::vector<TraceEntry> &Trace) {
  std::string Text;
  char Token[32];
  for (const TraceEntry &Entry : Trace) {
    bool Read = Entry.Kind == TraceKind::IoRead;
    if (!Read && Entry.Kind != TraceKind::IoWrite) continue;
    bool Expander = Entry.Address >= 0x200 && Entry.Address <= 0x22B;
    bool SmiEnable = Entry.Address >= 0x530 && Entry.Address <= 0x533;
    if (!Expander && !SmiEnable) continue;
    // Prints two digits per byte of width, so a four-byte read of 0xCF00 at 0x208 becomes
    // r208=0000cf00 and accesses of different width stay distinguishable.
    std::snprintf(Token, sizeof(Token), "%s%03x=%0*llx", Read ? "r" : "w", static_cast<unsigned>(Entry.Address),
                  static_cast<int>(Entry.Width * 2), static_cast<unsigned long long>(Entry.Value));
    if (!Text.empty()) Text += ' ';
    Text += Token;
  }
  return Text;
}

size_t ExpanderTransactions(const std::vector<TraceEntry> &Trace) {
  size_t Count = 0;
  for (const TraceEntry &Entry : Trace) {
    Count += Entry.Kind == TraceKind::IoWrite && Entry.Address == 0x200 && Entry.Value == 0xFF ? 1 : 0;
  }
  return Count;
}

size_t Occurrences(const std::string &Text, const std::string &Needle) {
  size_t Count = 0;
  // Resumes one character after the last hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1)) {
    Count++;
  }
  return Count;
}

}  // namespace reservemem::test
