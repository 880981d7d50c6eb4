// PrintLib: AsciiSPrint, AsciiVSPrint and AsciiBSPrint as the driver's messages use them,
// called through the image interface. One table of cases; every case runs through the
// variadic form, a VA_LIST and a BASE_LIST, and must give the same text and count each
// time, with the buffer NUL-terminated and nothing written past BufferSize.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Image/Image.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

// One argument of a case. Strings and GUIDs are placed in the call's memory when the case
// runs, so the table holds no addresses.
struct Arg {
  // Tells which of the fields below holds the argument; the others stay empty. Print switches on
  // it to build the call's slot.
  enum class Kind { Value, Ascii, Wide, Bytes };
  Kind What = Kind::Value;
  // The whole 64-bit slot as the image receives it, so a case can put bits above the low 32 and
  // check that %d or %x drops them.
  uint64_t Value = 0;
  std::string Ascii;
  std::u16string Wide;
  // Placed exactly as given, with no terminator added.
  std::vector<uint8_t> Bytes;
};

// These helpers fill Arg by position, so a field added to or moved within the struct must be
// matched in each of them.
Arg V(uint64_t Value) { return {Arg::Kind::Value, Value, {}, {}, {}}; }
Arg A(std::string Text) { return {Arg::Kind::Ascii, 0, std::move(Text), {}, {}}; }
Arg W(std::u16string Text) { return {Arg::Kind::Wide, 0, {}, std::move(Text), {}}; }
// Used for %g, whose argument points at a GUID in memory. The first three GUID fields are
// little-endian there, so B87AA73F is given as 3F A7 7A B8.
Arg B(std::vector<uint8_t> Bytes) { return {Arg::Kind::Bytes, 0, {}, {}, std::move(Bytes)}; }
// A zero slot is a NULL pointer to %a, %s and %g, which print a placeholder text for it.
Arg Null() { return V(0); }
// A 32-bit int argument as a caller passes it: only the slot's low 32 bits are meaningful.
Arg I(int32_t Value) { return V(static_cast<uint32_t>(Value)); }

// One row of the table. The last two fields have defaults, so most rows stop at Count;
// {"ExactFit", "abc", {}, "abc", 3, 4} sets BufferSize to 4.
struct PrintCase {
  // Becomes part of the googletest name, so it must be unique in the table and use only letters,
  // digits and underscores.
  std::string Label;
  std::optional<std::string> Format;  // nullopt: a NULL format pointer
  // A '*' in the format takes a slot of its own before the value, so "[%*a]" uses two. I(-6) fills
  // its slot with 0xFFFFFFFA, which the image must read as a signed 32-bit width to left-justify.
  std::vector<Arg> Arguments;         // at most five (eight call arguments in all)
  // The text that ends up in the buffer, already cut to fit, not what an unlimited buffer would
  // hold.
  std::string Expected;
  // The return value: characters stored, without the NUL. A cut text returns its cut length, so
  // "abc" into 3 bytes gives 2.
  uint64_t Count;
  // Counts the NUL as well, so the default leaves room for 255 characters.
  uint64_t BufferSize = 256;
  // Passes NULL as the buffer while BufferSize keeps its value, to show that the size alone does
  // not cause a write.
  bool NullBuffer = false;
};

// Googletest finds this by argument-dependent lookup, so it must stay in PrintCase's namespace.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const PrintCase &Case, std::ostream *Out) { *Out << Case.Label; }

// Builds the long formats and texts of the bounded-buffer cases; zero Times gives an empty string.
std::string Repeat(const std::string &Text, size_t Times) {
  std::string Result;
  for (size_t Index = 0; Index < Times; Index++) {
    Result += Text;
  }
  return Result;
}

// gEfiReserveMemFlagGuid B87AA73F-DCB3-4533-8398-6C1284272840 as its 16 bytes.
const std::vector<uint8_t> kFlagGuid = {0x3F, 0xA7, 0x7A, 0xB8, 0xB3, 0xDC, 0x33, 0x45,
                                        0x83, 0x98, 0x6C, 0x12, 0x84, 0x27, 0x28, 0x40};

// Shared by all three call forms, so a row added here is tested three times.
const std::vector<PrintCase> &Cases() {
  // Counts include both characters of a line end. HandlerMessage has 14 for "FactoryMemTest", 9
  // for "(): START" and 2 for CR LF, which makes 25. In LongMessageIsCut, "ApplySdpmSetting(3500):
  // " takes 24 of the 255 characters, so 231 of the 280 'y' remain and the line end is lost
  // altogether.
  static const std::vector<PrintCase> kCases = {
      // Plain text and %%.
      {"PlainText", "plain text", {}, "plain text", 10},
      {"EmptyFormat", "", {}, "", 0},
      {"Percent", "100%%", {}, "100%", 4},
      {"UnknownTypePrintsItself", "%q", {}, "q", 1},
      {"PercentAtEndPrintsNothing", "end%", {}, "end", 3},
      {"PercentBeforeLineFeedKeepsTheLineFeed", "100%\n", {}, "100\r\n", 5},

      // %a: ASCII strings.
      {"Ascii", "%a", {A("ReserveMem")}, "ReserveMem", 10},
      {"AsciiNull", "[%a]", {Null()}, "[<null string>]", 15},
      {"AsciiWidth", "[%10a]", {A("abc")}, "[       abc]", 12},
      {"AsciiLeftJustified", "[%-10a]", {A("abc")}, "[abc       ]", 12},
      {"AsciiPrecision", "[%.2a]", {A("abc")}, "[ab]", 4},
      {"AsciiWidthFromArgument", "[%*a]", {I(6), A("ab")}, "[    ab]", 8},
      {"AsciiNegativeWidthLeftJustifies", "[%*a]", {I(-6), A("ab")}, "[ab    ]", 8},
      {"AsciiPrecisionFromArgument", "[%.*a]", {I(1), A("abc")}, "[a]", 3},
      {"HandlerMessage", "%a(): START\n", {A("FactoryMemTest")}, "FactoryMemTest(): START\r\n", 25},

      // %s and %S: CHAR16 strings.
      {"Wide", "%s is on.\n", {W(u"SgxFactoryReset")}, "SgxFactoryReset is on.\r\n", 24},
      {"WideUpperS", "%S", {W(u"Enabled")}, "Enabled", 7},
      {"WideNull", "[%s]", {Null()}, "[<null string>]", 15},
      {"WideNonAsciiIsQuestionMark", "%s", {W(u"caf\u00e9\u4e2d")}, "caf??", 5},
      {"WideWidthAndPrecision", "[%5.2s]", {W(u"abc")}, "[   ab]", 7},
      {"WideAndAsciiTogether",
       "%a: (%r) at getting [%s] attribute..\n",
       {A("ApplySgxNumericSettings"), V(EFI_NOT_FOUND), W(u"SgxFactoryReset")},
       "ApplySgxNumericSettings: (Not Found) at getting [SgxFactoryReset] attribute..\r\n",
       79},

      // %c.
      {"Characters", "%c%c%c", {V('O'), V('K'), V('!')}, "OK!", 3},
      {"CharacterWidth", "[%3c]", {V('x')}, "[  x]", 5},
      {"CharacterNulPrintsNothing", "[%c]", {V(0)}, "[]", 2},

      // %d and %u.
      {"DecimalZero", "%d", {V(0)}, "0", 1},
      {"Decimal", "%d", {V(3500)}, "3500", 4},
      {"DecimalNegative", "%d", {I(-42)}, "-42", 3},
      {"DecimalMaximum", "%d", {V(0x7FFFFFFF)}, "2147483647", 10},
      {"DecimalMinimum", "%d", {V(0x80000000)}, "-2147483648", 11},
      {"DecimalOf64BitValueTakesLow32Bits", "%d", {V(0x100000005ULL)}, "5", 1},
      {"DecimalLong", "%ld", {V(1234567890123ULL)}, "1234567890123", 13},
      {"DecimalLongNegative", "%ld", {V(~0ULL)}, "-1", 2},
      {"DecimalLongMinimum", "%ld", {V(0x8000000000000000ULL)}, "-9223372036854775808", 20},
      {"DecimalUpperL", "%Ld", {V(0x100000000ULL)}, "4294967296", 10},
      {"Unsigned", "%u", {V(0xFFFFFFFF)}, "4294967295", 10},
      {"UnsignedLong", "%lu", {V(~0ULL)}, "18446744073709551615", 20},
      {"DecimalWidth", "[%5d]", {V(42)}, "[   42]", 7},
      {"DecimalLeftJustified", "[%-5d]", {V(42)}, "[42   ]", 7},
      {"DecimalZeroPadded", "%05d", {V(42)}, "00042", 5},
      {"DecimalZeroPaddedNegative", "%05d", {I(-42)}, "-0042", 5},
      {"DecimalZeroIgnoredWhenLeftJustified", "[%-05d]", {V(42)}, "[42   ]", 7},
      {"DecimalPlusSign", "%+d", {V(42)}, "+42", 3},
      {"DecimalBlankSign", "% d", {V(42)}, " 42", 3},
      {"DecimalPrecision", "%.3d", {V(7)}, "007", 3},
      {"DecimalWidthAndPrecision", "[%6.3d]", {V(7)}, "[   007]", 8},
      {"DecimalZeroWithPrecisionZero", "[%.0d]", {V(0)}, "[]", 2},
      {"DecimalCommas", "%,d", {V(1234567)}, "1,234,567", 9},
      {"DecimalCommasShort", "%,d", {V(999)}, "999", 3},
      {"DecimalCommasLongNegative", "%,ld", {V(static_cast<uint64_t>(-1234567890123LL))}, "-1,234,567,890,123", 18},
      {"CountMessage",
       "%a: Factory Memory Test count=%d 0x%X, Status = %r\n",
       {A("VornFactoryMemTest"), V(3), V(3), V(EFI_SUCCESS)},
       "VornFactoryMemTest: Factory Memory Test count=3 0x3, Status = Success\r\n",
       71},

      // %x, %X and %p: upper-case digits for both, as in EDK II; X zero-pads to a width.
      {"HexZero", "%x", {V(0)}, "0", 1},
      {"Hex", "0x%x", {V(0xF000000)}, "0xF000000", 9},
      {"HexAllDigits", "%x", {V(0xDEADBEEF)}, "DEADBEEF", 8},
      {"HexOf64BitValueTakesLow32Bits", "%x", {V(0x123456789ABCDEF0ULL)}, "9ABCDEF0", 8},
      {"HexNegativeInt", "%x", {I(-1)}, "FFFFFFFF", 8},
      {"HexLong", "%lx", {V(0x123456789ABCDEF0ULL)}, "123456789ABCDEF0", 16},
      {"HexLongSmall", "0x%lx", {V(0xFA)}, "0xFA", 4},
      {"HexZeroPadded", "%08x", {V(0x1F)}, "0000001F", 8},
      {"HexZeroPaddedOf64BitValue",
       "%a: OverlayValue:[0x%08x]\n",
       {A("ApplySgxNumericSettings"), V(0x1122334455667788ULL)},
       "ApplySgxNumericSettings: OverlayValue:[0x55667788]\r\n",
       52},
      {"HexLongZeroPadded", "%016lx", {V(0xABC)}, "0000000000000ABC", 16},
      {"HexWidth", "[%8x]", {V(0x1F)}, "[      1F]", 10},
      {"HexLeftJustified", "[%-8x]", {V(0x1F)}, "[1F      ]", 10},
      {"HexWidthAndPrecision", "[%8.4x]", {V(0xA)}, "[    000A]", 10},
      {"HexUpper", "%X", {V(0xbeef)}, "BEEF", 4},
      {"HexUpperWidthPadsWithZeros", "%8X", {V(0x1F)}, "0000001F", 8},
      {"HexUpperLeftJustified", "[%-8X]", {V(0x1F)}, "[1F      ]", 10},
      {"HexUpperTwoDigits", "%02X", {V(5)}, "05", 2},
      {"HexUpperTwoDigitsFull", "%02X", {V(0xAB)}, "AB", 2},
      {"HexUpperTwoDigitsWider", "%02X", {V(0x123)}, "123", 3},
      {"HexUpperPrecision", "%.4X", {V(0x4E)}, "004E", 4},
      {"HexUpperPrecisionWider", "%.4X", {V(0x12345)}, "12345", 5},
      {"HexUpperWidthAndPrecision", "[%8.4X]", {V(0x4E)}, "[    004E]", 10},
      {"HsioxMessage",
       "(!) HsioxReadPortByte(0x%.4X) = 0x%02X\n",
       {V(0x8009), V(0xF0)},
       "(!) HsioxReadPortByte(0x8009) = 0xF0\r\n",
       38},
      {"PlatformIdMessage",
       "Get Platform Namespace Map static overrides for 0x%X, %r.\n",
       {V(0x2A), V(EFI_NOT_FOUND)},
       "Get Platform Namespace Map static overrides for 0x2A, Not Found.\r\n",
       66},
      {"Pointer", "%p", {V(0x7EA4E028)}, "7EA4E028", 8},
      {"PointerIs64Bits", "%p", {V(0x123456789ABULL)}, "123456789AB", 11},
      {"PointerWidthPadsWithZeros", "%16p", {V(0x1000)}, "0000000000001000", 16},

      // %r: standard status names, errors and warnings; unknown codes with their value.
      {"StatusSuccess", "%r", {V(EFI_SUCCESS)}, "Success", 7},
      {"StatusLoadError", "%r", {V(EFI_LOAD_ERROR)}, "Load Error", 10},
      {"StatusInvalidParameter", "%r", {V(EFI_INVALID_PARAMETER)}, "Invalid Parameter", 17},
      {"StatusUnsupported", "%r", {V(EFI_UNSUPPORTED)}, "Unsupported", 11},
      {"StatusBufferTooSmall", "%r", {V(EFI_BUFFER_TOO_SMALL)}, "Buffer Too Small", 16},
      {"StatusDeviceError", "%r", {V(EFI_DEVICE_ERROR)}, "Device Error", 12},
      {"StatusOutOfResources", "%r", {V(EFI_OUT_OF_RESOURCES)}, "Out of Resources", 16},
      {"StatusNotFound", "%r", {V(EFI_NOT_FOUND)}, "Not Found", 9},
      {"StatusAccessDenied", "%r", {V(EFI_ACCESS_DENIED)}, "Access Denied", 13},
      {"StatusTimeout", "%r", {V(EFI_TIMEOUT)}, "Time out", 8},
      {"StatusAlreadyStarted", "%r", {V(EFI_ALREADY_STARTED)}, "Already started", 15},
      {"StatusIncompatibleVersion", "%r", {V(EFI_INCOMPATIBLE_VERSION)}, "Incompatible Version", 20},
      {"StatusSecurityViolation", "%r", {V(EFI_SECURITY_VIOLATION)}, "Security Violation", 18},
      {"StatusEndOfFile", "%r", {V(ENCODE_ERROR(31))}, "End of File", 11},
      {"StatusHttpError", "%r", {V(ENCODE_ERROR(35))}, "HTTP Error", 10},
      {"StatusWarningUnknownGlyph", "%r", {V(ENCODE_WARNING(1))}, "Warning Unknown Glyph", 21},
      {"StatusWarningBufferTooSmall", "%r", {V(ENCODE_WARNING(4))}, "Warning Buffer Too Small", 24},
      {"StatusWarningResetRequired", "%r", {V(ENCODE_WARNING(7))}, "Warning Reset Required", 22},
      {"StatusUnknownError", "%r", {V(ENCODE_ERROR(0x24))}, "Unknown Status 0x8000000000000024", 33},
      {"StatusUnassignedError", "%r", {V(ENCODE_ERROR(29))}, "Unknown Status 0x800000000000001D", 33},
      {"StatusUnknownWarning", "%r", {V(ENCODE_WARNING(8))}, "Unknown Status 0x8", 18},
      {"StatusUnknownWarningOfThreeDigits", "%r", {V(ENCODE_WARNING(0x123))}, "Unknown Status 0x123", 20},
      {"StatusWidth", "[%-12r]", {V(EFI_NOT_FOUND)}, "[Not Found   ]", 14},
      {"AssertEfiError",
       "\nASSERT_EFI_ERROR (Status = %r)\n",
       {V(EFI_OUT_OF_RESOURCES)},
       "\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n",
       48},
      {"AssertReport",
       "ASSERT [%a] %a(%d): %a\n",
       {A("ReserveMem"), A("X"), V(42), A("D")},
       "ASSERT [ReserveMem] X(42): D\r\n",
       30},

      // %g.
      {"Guid", "%g", {B(kFlagGuid)}, "B87AA73F-DCB3-4533-8398-6C1284272840", 36},
      {"GuidNull", "%g", {Null()}, "<null guid>", 11},

      // Line feeds: every one of the format's becomes CR LF, counted as two characters;
      // those inside arguments stay as they are.
      {"LineFeed", "\n", {}, "\r\n", 2},
      {"LineFeedBetweenText", "a\nb", {}, "a\r\nb", 4},
      {"LineFeeds", "a\n\nb\n", {}, "a\r\n\r\nb\r\n", 8},
      {"CarriageReturnLineFeedIsNotDoubled", "a\r\nb", {}, "a\r\nb", 4},
      {"LineFeedCarriageReturnBecomesCrLf", "a\n\rb", {}, "a\r\nb", 4},
      {"LoneCarriageReturn", "a\rb", {}, "a\rb", 3},
      {"LineFeedInAsciiArgumentIsKept", "%a", {A("x\ny")}, "x\ny", 3},
      {"LineFeedInWideArgumentIsKept", "%s", {W(u"x\ny")}, "x\ny", 3},
      {"DisplayListLine",
       "%a(): AdvMemTestRankList[%d] - Data...: 0x%X\n ",
       {A("DisplayMemoryHealthCheckList"), V(0), V(0xFFFFFFFF)},
       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Data...: 0xFFFFFFFF\r\n ",
       78},

      // Bounded buffers: cut to BufferSize - 1 characters and NUL-terminated.
      {"LongArgumentIsCut", "%a", {A(std::string(300, 'x'))}, std::string(255, 'x'), 255},
      {"LongFormatIsCut", Repeat("0123456789", 30), {}, Repeat("0123456789", 30).substr(0, 255), 255},
      {"LongMessageIsCut",
       "%a(%d): %a\n",
       {A("ApplySdpmSetting"), V(3500), A(std::string(280, 'y'))},
       "ApplySdpmSetting(3500): " + std::string(231, 'y'),
       255},
      // 63 lines of "ab\r\n" and "ab" fill 254 characters; the cut comes after 255, so the
      // next line end keeps its CR and loses its LF.
      {"CutAfter255InsideALineEnd", Repeat("ab\n", 100), {}, Repeat("ab\r\n", 63) + "ab\r", 255},
      {"ExactFit", "abc", {}, "abc", 3, 4},
      {"OneShort", "abc", {}, "ab", 2, 3},
      {"BufferSizeOne", "abc", {}, "", 0, 1},
      {"BufferSizeZeroWritesNothing", "abc", {}, "", 0, 0},
      {"NullBuffer", "abc", {}, "", 0, 16, true},
      {"NullFormat", std::nullopt, {}, "", 0},
      {"CrLfFitsExactly", "ab\n", {}, "ab\r\n", 4, 5},
      {"OnlyCrFits", "ab\n", {}, "ab\r", 3, 4},
      {"NothingAfterACutLineEnd", "ab\ncd", {}, "ab\r", 3, 4},
      {"ACarriageReturnLineFeedCutAfterItsCr", "ab\r\ncd", {}, "ab\r", 3, 4},
      {"ALineFeedCarriageReturnCutAfterItsCr", "ab\n\rcd", {}, "ab\r", 3, 4},
      {"CutInsideNumber", "%08x", {V(0x1F)}, "000", 3, 4},
      {"CutInsidePadding", "%10a", {A("x")}, "   ", 3, 4},
      {"CutInsideStatusName", "%r", {V(EFI_NOT_FOUND)}, "Not", 3, 4},
      {"HugeWidthIsCut", "%100000a", {A("x")}, std::string(255, ' '), 255},
  };
  return kCases;
}

// Memory for one call: the format, string arguments, the BASE_LIST and the output buffer.
// Everything the image reads or writes is placed here, in board memory, where an
// emulated image can reach it too.
class CallMemory {
 public:
  // Keeps only a reference, so the board must outlive this object.
  explicit CallMemory(Board &B) : mBoard(B) {}
  // Returns a 16-byte aligned block with its first Size bytes set to Fill. A request for zero
  // bytes still asks the board for one, so that the caller gets a block of its own.
  uint8_t *Reserve(size_t Size, uint8_t Fill) {
    auto *Block = static_cast<uint8_t *>(mBoard.FirmwareAllocate(Size == 0 ? 1 : Size, 16));
    std::memset(Block, Fill, Size);
    return Block;
  }
  // Copies host data into board memory and returns the address in the form of an argument slot.
  // The copy is what the image sees; later changes to Data do not reach it.
  uint64_t Place(const void *Data, size_t Size) {
    uint8_t *Block = Reserve(Size, 0);
    std::memcpy(Block, Data, Size);
    return reinterpret_cast<uint64_t>(Block);
  }
  // The extra byte copies the terminator. An empty string therefore gets a real address that holds
  // a NUL, which is a different case from a NULL pointer.
  uint64_t PlaceAscii(const std::string &Text) { return Place(Text.c_str(), Text.size() + 1); }
  // Sizes are in bytes and the terminator is a full CHAR16: "SgxFactoryReset" has 15 characters
  // and takes 32 bytes.
  uint64_t PlaceWide(const std::u16string &Text) { return Place(Text.c_str(), (Text.size() + 1) * sizeof(char16_t)); }

 private:
  Board &mBoard;
};

// Bytes watched behind the buffer. An overrun is noticed if it changes any of these 64.
constexpr size_t kGuardSize = 64;
// Not zero, so a NUL written one byte too far shows as well. The buffer itself starts with this
// value too, so a terminator found in it was written by the call.
constexpr uint8_t kGuardByte = 0xA5;

// The three ways of handing over the same arguments; Print turns each into a call of a different
// image function.
enum class Form { Variadic, VaList, BaseList };

struct Printed {
  std::string Text;
  uint64_t Count = 0;
  bool Terminated = true;   // a NUL right after the text (when there is a buffer)
  bool GuardIntact = true;  // nothing written at or past BufferSize
};

class PrintLib : public testing::TestWithParam<PrintCase> {
 protected:
  // A bare board, never booted: PrintLib needs only memory to read and write.
  static void SetUpTestSuite() { mBooted = std::make_unique<test::BootedBoard>(nlohmann::json{{"extends", "bare"}}); }
  // Takes the board down when the suite ends instead of leaving it to the destruction of static
  // objects at program exit.
  static void TearDownTestSuite() { mBooted.reset(); }

  static Printed Print(Form How, const PrintCase &Case) {
    Image &Driver = mBooted->Driver();
    CallMemory Memory(mBooted->Model());
    std::vector<uint64_t> Values;
    for (const Arg &Argument : Case.Arguments) {
      switch (Argument.What) {
        case Arg::Kind::Value: Values.push_back(Argument.Value); break;
        case Arg::Kind::Ascii: Values.push_back(Memory.PlaceAscii(Argument.Ascii)); break;
        case Arg::Kind::Wide: Values.push_back(Memory.PlaceWide(Argument.Wide)); break;
        case Arg::Kind::Bytes: Values.push_back(Memory.Place(Argument.Bytes.data(), Argument.Bytes.size())); break;
      }
    }
    EXPECT_LE(Values.size(), 5u) << "a call into the image takes at most eight arguments";
    Values.resize(5, 0);  // unused trailing arguments are ignored by the callee

    uint64_t Format = Case.Format ? Memory.PlaceAscii(*Case.Format) : 0;
    uint8_t *Buffer = Memory.Reserve(Case.BufferSize + kGuardSize, kGuardByte);
    uint64_t BufferAddress = Case.NullBuffer ? 0 : reinterpret_cast<uint64_t>(Buffer);
    // The ms_abi VA_LIST is a pointer to consecutive 8-byte slots, like a BASE_LIST.
    uint64_t Slots = Memory.Place(Values.data(), Values.size() * sizeof(uint64_t));

    Printed Result;
    switch (How) {
      case Form::Variadic:
        Result.Count = Driver.Call("AsciiSPrint", {BufferAddress, Case.BufferSize, Format, Values[0], Values[1],
                                                   Values[2], Values[3], Values[4]});
        break;
      case Form::VaList:
        Result.Count = Driver.Call("AsciiVSPrint", {BufferAddress, Case.BufferSize, Format, Slots});
        break;
      case Form::BaseList:
        Result.Count = Driver.Call("AsciiBSPrint", {BufferAddress, Case.BufferSize, Format, Slots});
        break;
    }

    for (size_t Index = Case.BufferSize; Index < Case.BufferSize + kGuardSize; Index++) {
      Result.GuardIntact = Result.GuardIntact && Buffer[Index] == kGuardByte;
    }
    if (Case.NullBuffer || Case.BufferSize == 0) {
      // Nothing may be written at all.
      for (size_t Index = 0; Index < Case.BufferSize; Index++) {
        Result.GuardIntact = Result.GuardIntact && Buffer[Index] == kGuardByte;
      }
      return Result;
    }
    if (Result.Count >= Case.BufferSize) {
      Result.Terminated = false;
      return Result;
    }
    Result.Text.assign(reinterpret_cast<const char *>(Buffer), Result.Count);
    Result.Terminated = Buffer[Result.Count] == 0;
    return Result;
  }

  // The common body of the three tests. It returns void so that it can use ASSERT.
  static void Check(Form How) {
    const PrintCase &Case = GetParam();
    // Both columns are written by hand. If they disagree the row itself is wrong, so the test
    // stops before it calls the image.
    ASSERT_EQ(Case.Count, Case.Expected.size()) << "the table's count and text disagree";
    Printed Result = Print(How, Case);
    // These four checks are EXPECTs, so a failing case reports all that went wrong: a wrong text
    // together with a bad count or an overrun.
    EXPECT_EQ(Result.Text, Case.Expected);
    EXPECT_EQ(Result.Count, Case.Count);
    EXPECT_TRUE(Result.Terminated) << "the text is not followed by a NUL";
    EXPECT_TRUE(Result.GuardIntact) << "bytes written past BufferSize";
  }

  // Static because the suite's set-up and tear-down functions and Print are static. It is null
  // outside the suite's run, so Print may only be called from a test.
  static std::unique_ptr<test::BootedBoard> mBooted;
};

std::unique_ptr<test::BootedBoard> PrintLib::mBooted;

// Passes the values as separate call arguments, the form in which the callee has to collect them
// itself.
TEST_P(PrintLib, AsciiSPrint) { Check(Form::Variadic); }

// Passes the address of the placed slots, so a case that fails only in the variadic form points at
// the collecting of arguments rather than at the formatting.
TEST_P(PrintLib, AsciiVSPrint) { Check(Form::VaList); }

// Gets slots laid out just like those of the VA_LIST test, so any difference in the result comes
// from how the function walks its list.
TEST_P(PrintLib, AsciiBSPrintOverBaseList) { Check(Form::BaseList); }

// Runs each of the three tests above once per row. The lambda names the instances after their
// label, for example Table/PrintLib.AsciiSPrint/ExactFit, so a single row can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Table, PrintLib, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PrintCase> &Info) { return Info.param.Label; });

}  // namespace
}  // namespace reservemem
