// Attribute services whose every answer the input decides (status, reported length, bytes
// copied, the secondary service's buffer), driven through the six attribute operations
// with arbitrary names, values, lengths and buffers. Each result is checked against what
// the operation must make of the answers it was given.
#include <cstring>

#include "Hardening/Harness/DriverVocabulary.h"
#include "Hardening/Harness/FuzzInput.h"
#include "Hardening/Harness/FuzzTargets.h"
#include "Hardening/Harness/GuardBands.h"
#include "Hardening/Harness/PoolGuards.h"
#include "Protocol/AttributeService.h"
#include "Protocol/SecondaryAttributeService.h"
#include "Text/FirmwareText.h"

namespace reservemem::hardening {

namespace {

constexpr size_t kMaxOperations = 24;
constexpr uint64_t kBand = 32;
// The value 1 has no error bit, so IsError takes it for a success: the operations must turn it
// into EFI_SUCCESS, and the services below hand over data with it.
const EFI_STATUS kAnswers[] = {EFI_SUCCESS,           EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND,     EFI_DEVICE_ERROR,
                               EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, 1 /* a warning */, EFI_UNSUPPORTED};

// One answer of a service, as it gave it.
struct Answer {
  std::string Member;
  EFI_STATUS Status = EFI_SUCCESS;
  uint16_t CapacityIn = 0;
  uint16_t SizeOut = 0;
  std::vector<uint8_t> Copied;  // what went into the caller's buffer
  uint8_t *Buffer = nullptr;    // the secondary service's pool buffer
  uint16_t WriteSize = 0;
  std::vector<uint8_t> Written;  // SetAttribute's data
  uint64_t Flags = 0;
};

// Service functions are plain function pointers with no context of their own, so the input, the
// board and the answers reach them through one global. RunAttributeServiceInput fills it before
// the first call; answers are appended in call order, which lets a check find its own by index.
struct Script {
  FuzzInput *In = nullptr;
  Board *B = nullptr;
  std::vector<Answer> Answers;
};
Script gScript;

// A byte below 160 (160 of 256 values) gives EFI_SUCCESS at once; the rest pick from the table,
// which holds EFI_SUCCESS again. Success is therefore the commonest answer, so the paths behind it
// get exercised.
EFI_STATUS PickStatus(FuzzInput &In) { return In.Byte() < 160 ? EFI_SUCCESS : In.PickFrom(kAnswers); }

// Draws in a fixed order: status, value, reported length. The status and the length are drawn
// separately, so a success may come with a wrong length and an error with a plausible one.
EFI_STATUS EFIAPI GetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *, CONST EFI_GUID *, CONST CHAR16 *, UINTN Flags,
                               UINT16 *Size, VOID *Buffer) {
  FuzzInput &In = *gScript.In;
  Answer A;
  A.Member = "GetAttribute";
  A.Flags = Flags;
  A.CapacityIn = *Size;
  A.Status = PickStatus(In);
  // A service that keeps its contract copies at most the capacity; what it reports is
  // up to it (a value too long, a lie).
  std::vector<uint8_t> Value = In.Bytes(In.Bool() ? 80 : 300);
  // A 50-byte value offered to a 32-byte buffer copies 32; bytes past the capacity would be the
  // service's overrun, not the driver's.
  size_t Copy = std::min<size_t>(Value.size(), A.CapacityIn);
  if ((A.Status == EFI_SUCCESS || A.Status == 1) && Copy != 0) {
    std::memcpy(Buffer, Value.data(), Copy);
    A.Copied.assign(Value.begin(), Value.begin() + static_cast<long>(Copy));
  }
  // With capacity 32 and a drawn byte of 4, case 3 reports 37. The sum is cut to 16 bits, so a
  // capacity of 0xFFFF with byte 0 reports 0. The default leaves the caller's own capacity as the
  // length.
  switch (In.Pick(5)) {
    case 0: A.SizeOut = static_cast<uint16_t>(Value.size()); break;
    case 1: A.SizeOut = static_cast<uint16_t>(Copy); break;
    case 2: A.SizeOut = In.U16(); break;
    case 3: A.SizeOut = static_cast<uint16_t>(A.CapacityIn + 1 + In.Byte()); break;  // more than there was room for
    default: A.SizeOut = *Size; break;
  }
  *Size = A.SizeOut;
  gScript.Answers.push_back(A);
  return A.Status;
}

EFI_STATUS EFIAPI SetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *, CONST EFI_GUID *, CONST CHAR16 *, UINTN Flags, UINT16 Size,
                               CONST VOID *Data) {
  Answer A;
  A.Member = "SetAttribute";
  A.Flags = Flags;
  A.WriteSize = Size;
  A.Written.assign(static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + Size);
  A.Status = PickStatus(*gScript.In);
  gScript.Answers.push_back(A);
  return A.Status;
}

EFI_STATUS EFIAPI GetAttributeBuffer(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *, CONST EFI_GUID *, CONST CHAR16 *,
                                     UINT16 *Size, VOID **Buffer) {
  FuzzInput &In = *gScript.In;
  Answer A;
  A.Member = "GetAttributeBuffer";
  A.Status = PickStatus(In);
  std::vector<uint8_t> Value = In.Bytes(In.Bool() ? 80 : 300);
  // The buffer holds exactly the length reported; a failing service may hand one over too.
  if ((A.Status == EFI_SUCCESS || A.Status == 1 || In.Bool()) && !(Value.empty() && In.Bool())) {
    // The buffer is taken from the board's pool and is the driver's to release; RunOne checks the
    // pool after the operation. An empty value can still ask for an allocation of size zero, and
    // the copy is then skipped.
    A.Buffer = static_cast<uint8_t *>(gScript.B->Pool().Allocate(Value.size(), "image"));
    if (!Value.empty()) std::memcpy(A.Buffer, Value.data(), Value.size());
    A.Copied = Value;
  }
  // Without a buffer the length is either 0 or an arbitrary 16-bit number, so a success can report
  // 200 bytes and hand over NULL.
  A.SizeOut = static_cast<uint16_t>(A.Buffer != nullptr ? Value.size() : In.Bool() ? In.U16() : 0);
  *Size = A.SizeOut;
  *Buffer = A.Buffer;
  gScript.Answers.push_back(A);
  return A.Status;
}

// UEFI errors have the top bit set; a warning does not and counts as a success here.
bool IsError(EFI_STATUS Status) { return (Status & MAX_BIT) != 0; }

// Each operation draws its arguments, calls the image, and compares what came back with the
// answers that gScript recorded during that call. Mismatches are collected as findings, not
// thrown, so one input can report several. Set mPrimary and mSecondary to what the board really
// has before the first RunOne.
class Operations {
 public:
  Operations(Board &B, PoolGuards &Guards, Image &I, FuzzInput &In, const std::vector<std::string> &Words,
             Findings &Found)
      : mB(B), mGuards(Guards), mI(I), mIn(In), mWords(Words), mFound(Found) {}

  // First is the number of answers recorded so far, so whatever lies at or after it belongs to
  // this operation. The answers of earlier operations stay in the list.
  void RunOne() {
    size_t First = gScript.Answers.size();
    switch (mIn.Pick(6)) {
      case 0: GetData(First); break;
      case 1: GetString(First); break;
      case 2: Compare(First, false); break;
      case 3: Compare(First, true); break;
      case 4: SetString(First); break;
      default: SetData(First); break;
    }
    CheckNoPoolLeft(mB, mLast + ": ", mFound);
  }

 private:
  // A halted call becomes a finding and returns 0, which callers read as EFI_SUCCESS or FALSE, so
  // further findings may follow from the same halt. mLast must already name the operation.
  uint64_t Call(const char *Name, std::initializer_list<uint64_t> Arguments) {
    std::optional<uint64_t> Result = mB.CallImage(mI, Name, Arguments);
    if (!Result.has_value()) {
      mFound.push_back(mLast + ": the call halted");
      return 0;
    }
    return *Result;
  }

  // A NUL-terminated UCS-2 string in board memory, or (rarely) NULL.
  CHAR16 *Text(std::vector<char16_t> *Chars = nullptr) {
    // 8 of 256 byte values give NULL; Chars is then left as it was, so callers test the pointer
    // and not the size.
    if (mIn.Byte() < 8) return nullptr;
    std::u16string Value;
    if (mIn.Byte() < 40) {
      // A zero byte becomes 'x': a NUL inside the text would end it early for the driver while
      // Value.size() still counted the rest.
      for (uint8_t C : mIn.Bytes(mIn.Bool() ? 40 : 600)) Value += static_cast<char16_t>(C == 0 ? 'x' : C);
    } else if (!mWords.empty()) {
      for (char C : mIn.PickFrom(mWords)) Value += static_cast<char16_t>(C);
    }
    auto *Copy = static_cast<CHAR16 *>(mB.FirmwareAllocate((Value.size() + 1) * sizeof(CHAR16), 8));
    std::memcpy(Copy, Value.data(), Value.size() * sizeof(CHAR16));
    Copy[Value.size()] = 0;
    if (Chars != nullptr) Chars->assign(Value.begin(), Value.end());
    return Copy;
  }

  uint64_t Address(const void *P) { return reinterpret_cast<uint64_t>(P); }

  void Expect(bool Holds, const std::string &What) {
    if (!Holds) mFound.push_back(mLast + ": " + What);
  }

  // Gives the first answer of this operation, or null when the service was not asked. Having none
  // is no finding here, because with a NULL argument or no service that is the wanted result. The
  // pointer goes into gScript.Answers, so it holds only until another answer is added.
  const Answer *OnlyAnswer(size_t First, const char *Member) {
    size_t Count = gScript.Answers.size() - First;
    Expect(Count <= 1, "the service was called " + std::to_string(Count) + " times");
    if (Count == 0) return nullptr;
    const Answer &A = gScript.Answers[First];
    Expect(A.Member == Member, "called " + A.Member + " instead of " + Member);
    return &A;
  }

  void GetData(size_t First) {
    mLast = "GetAttributeData";
    CHAR16 *Name = Text();
    uint16_t Capacity = mIn.Bool() ? mIn.Byte() : mIn.U16() % 2048;
    bool NullBuffer = mIn.Byte() < 8, NullSize = mIn.Byte() < 8;
    // The guard band starts right behind the capacity the driver is told: with capacity 100 it
    // covers bytes 100 to 131, so a write one byte too far changes it.
    auto *Area = static_cast<uint8_t *>(mB.FirmwareAllocate(Capacity + kBand, 8));
    ArmBand(Area + Capacity, kBand);
    auto *Size = mB.FirmwareNew<UINT16>();
    *Size = Capacity;
    EFI_STATUS Status =
        Call("GetAttributeData", {Address(Name), NullBuffer ? 0 : Address(Area), NullSize ? 0 : Address(Size)});
    Expect(DisarmBand(Area + Capacity, kBand) == kBand, "wrote past the caller's buffer");
    const Answer *A = OnlyAnswer(First, "GetAttribute");
    if (Name == nullptr || NullBuffer || NullSize || !mPrimary) {
      Expect(A == nullptr, "called the service with a NULL argument or no service");
      // A NULL argument outranks a missing service: with both, EFI_INVALID_PARAMETER is wanted and
      // not EFI_NOT_FOUND.
      Expect(Status == (Name == nullptr || NullBuffer || NullSize ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND),
             "returned " + StatusName(Status) + " with a NULL argument or no service");
      return;
    }
    if (A == nullptr) return;
    Expect(A->Flags == ATTRIBUTE_SERVICE_READ_FLAGS && A->CapacityIn == Capacity, "did not pass the caller's capacity");
    Expect(Status == (IsError(A->Status) ? A->Status : EFI_SUCCESS),
           "returned " + StatusName(Status) + " for the service's " + StatusName(A->Status));
    // The length must come back whatever the status, even when it exceeds the capacity, as that is
    // how a caller learns the size it needs.
    Expect(*Size == A->SizeOut, "did not hand back the length the service reported");
  }

  void GetString(size_t First) {
    mLast = "GetAttributeString";
    CHAR16 *Name = Text();
    bool NullValue = mIn.Byte() < 8;
    // Starts as 0x1, so a driver that stores NULL can be told from one that leaves the variable
    // alone.
    auto *Value = mB.FirmwareNew<CHAR16 *>();
    *Value = reinterpret_cast<CHAR16 *>(0x1);
    EFI_STATUS Status = Call("GetAttributeString", {Address(Name), NullValue ? 0 : Address(Value)});
    size_t Calls = gScript.Answers.size() - First;
    if (Name == nullptr || NullValue) {
      Expect(Status == EFI_INVALID_PARAMETER && Calls == 0, "a NULL argument did not give EFI_INVALID_PARAMETER alone");
      return;
    }
    if (!mPrimary) {
      Expect(Status == EFI_NOT_FOUND && *Value == nullptr, "no service did not give EFI_NOT_FOUND and a NULL value");
      return;
    }
    Expect(Calls >= 1 && Calls <= 2, "called the service " + std::to_string(Calls) + " times");
    if (Calls == 0) return;
    const Answer &Last = gScript.Answers.back();
    const Answer &Opening = gScript.Answers[First];
    Expect(Opening.CapacityIn == 32, "the first read's capacity was not 32");
    // Only EFI_BUFFER_TOO_SMALL earns a second read. If the first answer asks for 80 bytes, the
    // second call must offer exactly 80; a second EFI_BUFFER_TOO_SMALL is then final and must be
    // returned as the error.
    bool Retried = Opening.Status == EFI_BUFFER_TOO_SMALL;
    Expect(Calls == (Retried ? 2u : 1u), "retried when it should not, or did not when it should");
    if (Retried && Calls == 2) {
      Expect(Last.CapacityIn == Opening.SizeOut, "the retry's capacity was not the length the service asked for");
    }
    EFI_STATUS Wanted = IsError(Last.Status) ? Last.Status : EFI_SUCCESS;
    Expect(Status == Wanted, "returned " + StatusName(Status) + " for the service's " + StatusName(Last.Status));
    if (Status != EFI_SUCCESS) {
      Expect(*Value == nullptr, "a failed read left a value");
      return;
    }
    CHAR16 *String = *Value;
    if (String == nullptr || !mB.Pool().IsBuffer(String)) {
      Expect(false, "a successful read gave no pool string");
      return;
    }
    size_t Length = std::min<size_t>(Last.SizeOut, Last.CapacityIn);
    // Whole characters only: the NUL goes at character Length / 2, over an odd last byte.
    size_t Whole = std::min(Length / 2 * 2, Last.Copied.size());
    Expect(Whole == 0 || std::memcmp(String, Last.Copied.data(), Whole) == 0,
           "the string does not hold the bytes the service gave (" + std::to_string(Last.Copied.size()) + " bytes, " +
               std::to_string(Last.SizeOut) + " reported, capacity " + std::to_string(Last.CapacityIn) + ", " +
               std::to_string(Calls) + " calls)");
    Expect(String[Length / 2] == 0, "the string is not ended where the value ends");
    // The string is the caller's to free; left alone, it would still be in the pool when RunOne
    // checks for leftovers.
    mGuards.Free(String);
  }

  void Compare(size_t First, bool Secondary) {
    mLast = Secondary ? "AttributeIsSecondary" : "AttributeIs";
    CHAR16 *Name = Text();
    std::vector<char16_t> ExpectedChars;
    CHAR16 *Expected = Text(&ExpectedChars);
    UINT16 *Length = nullptr;
    // Byte values below 64 pass an explicit byte length; the others pass NULL, which means the
    // whole string with its NUL. For "AB" that is 6 bytes, and a drawn length lies between 0 and
    // 6.
    if (mIn.Byte() < 64) {
      Length = mB.FirmwareNew<UINT16>();
      // A length beyond Expected's own bytes would be the caller's fault: keep within them.
      uint16_t Most = static_cast<uint16_t>((ExpectedChars.size() + 1) * sizeof(CHAR16));
      *Length = Most == 0 ? 0 : static_cast<uint16_t>(mIn.U16() % (Most + 1));
    }
    // A BOOLEAN comes back in the low byte of RAX only.
    uint64_t Result =
        Call(Secondary ? "AttributeIsSecondary" : "AttributeIs", {Address(Name), Address(Expected), Address(Length)}) &
        0xFF;
    const Answer *A = OnlyAnswer(First, Secondary ? "GetAttributeBuffer" : "GetAttribute");
    bool Present = Secondary ? mSecondary : mPrimary;
    if (Name == nullptr || Expected == nullptr || !Present) {
      Expect(Result == 0 && A == nullptr, "answered TRUE, or asked a service, without a name, value or service");
      return;
    }
    if (A == nullptr) return;
    size_t ExpectedSize = Length != nullptr ? *Length : (ExpectedChars.size() + 1) * sizeof(CHAR16);
    if (!Secondary) {
      // The buffer is 62 bytes unless a longer length is given. A 40-character Expected without a
      // length needs 82 bytes, so a service reporting 82 exceeds the buffer and the answer must be
      // FALSE even if the text agrees.
      size_t Capacity = Length != nullptr && *Length > 62 ? *Length : 62;
      Expect(A->CapacityIn == Capacity, "passed a capacity of " + std::to_string(A->CapacityIn));
      if (A->SizeOut > Capacity) {
        Expect(Result == 0, "matched a value longer than its buffer");
        return;
      }
    }
    bool Matches = !IsError(A->Status) && A->SizeOut == ExpectedSize && A->Copied.size() >= ExpectedSize &&
                   (ExpectedSize == 0 || std::memcmp(A->Copied.data(), Expected, ExpectedSize) == 0);
    // If the service reports the expected size but copied less, say 6 reported and 4 given, the
    // last bytes compared are not known here, so either answer is accepted. An error or another
    // size settles it as FALSE.
    bool Decidable = IsError(A->Status) || A->SizeOut != ExpectedSize || A->Copied.size() >= ExpectedSize;
    if (Decidable) {
      Expect((Result != 0) == Matches,
             std::string("answered ") + (Result != 0 ? "TRUE" : "FALSE") + " for " + StatusName(A->Status) + " with " +
                 std::to_string(A->SizeOut) + " bytes reported, " + std::to_string(A->Copied.size()) + " given, " +
                 std::to_string(ExpectedSize) + " expected: " + HexBytes(A->Copied.data(), A->Copied.size()) + " vs " +
                 HexBytes(reinterpret_cast<const uint8_t *>(Expected), ExpectedSize));
    }
  }

  void SetString(size_t First) {
    mLast = "SetAttributeString";
    CHAR16 *Name = Text();
    std::vector<char16_t> Chars;
    CHAR16 *Value = Text(&Chars);
    EFI_STATUS Status = Call("SetAttributeString", {Address(Name), Address(Value)});
    const Answer *A = OnlyAnswer(First, "SetAttribute");
    size_t Bytes = (Chars.size() + 1) * sizeof(CHAR16);
    // The limit counts the NUL: 511 characters make 1024 bytes and pass, 512 make 1026 and must be
    // refused before any service is asked.
    if (Name == nullptr || Value == nullptr || Bytes > 1024 || !mPrimary) {
      Expect(A == nullptr, "wrote with a NULL argument, an over-long value or no service");
      Expect(Status == (Name == nullptr || Value == nullptr || Bytes > 1024 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND),
             "returned " + StatusName(Status));
      return;
    }
    if (A == nullptr) return;
    Expect(A->Flags == ATTRIBUTE_SERVICE_WRITE_FLAGS && A->WriteSize == Bytes && A->Written.size() == Bytes &&
               std::memcmp(A->Written.data(), Value, Bytes) == 0,
           "did not write the string with its NUL");
    Expect(Status == (IsError(A->Status) ? A->Status : EFI_SUCCESS), "returned " + StatusName(Status));
  }

  void SetData(size_t First) {
    mLast = "SetAttributeData";
    CHAR16 *Name = Text();
    std::vector<uint8_t> Bytes = mIn.Bytes(300);
    bool NullData = mIn.Byte() < 8;
    auto *Data = static_cast<uint8_t *>(mB.FirmwareAllocate(Bytes.size() + 1, 8));
    if (!Bytes.empty()) std::memcpy(Data, Bytes.data(), Bytes.size());
    EFI_STATUS Status =
        Call("SetAttributeData", {Address(Name), NullData ? 0 : Address(Data), static_cast<uint64_t>(Bytes.size())});
    const Answer *A = OnlyAnswer(First, "SetAttribute");
    // An empty value is not an error: with a valid name and pointer, a size of 0 must still reach
    // the service.
    if (Name == nullptr || NullData || !mPrimary) {
      Expect(A == nullptr, "wrote with a NULL argument or no service");
      Expect(Status == (Name == nullptr || NullData ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND),
             "returned " + StatusName(Status));
      return;
    }
    if (A == nullptr) return;
    Expect(A->Written == Bytes && A->Flags == ATTRIBUTE_SERVICE_WRITE_FLAGS, "did not write the bytes given");
    Expect(Status == (IsError(A->Status) ? A->Status : EFI_SUCCESS), "returned " + StatusName(Status));
  }

 public:
  bool mPrimary = false;
  bool mSecondary = false;

 private:
  Board &mB;
  PoolGuards &mGuards;
  Image &mI;
  FuzzInput &mIn;
  const std::vector<std::string> &mWords;
  Findings &mFound;
  std::string mLast;
};

}  // namespace

// Builds a fresh board, installs the scripted services the input asks for, loads the image and
// runs operations until the input or the limit ends them. The variable store is new for each input
// too, so a result does not depend on variables left by the input before.
Findings RunAttributeServiceInput(DriverSource &Driver, const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  Findings Found;
  // The same board for every input, decoded once.
  static const Scenario S = ScenarioFromJson({{"extends", "bare"}, {"attributes", nullptr}});
  VariableStore Variables;
  Board B(S.Board, Variables, Driver.Publisher());
  PoolGuards Guards(B);
  gScript = {&In, &B, {}};

  // Byte values below 16 leave out the primary service, the rarer case, because without it five of
  // the six operations have no service to ask.
  bool Primary = In.Byte() >= 16, Secondary = In.Bool();
  if (Primary) {
    auto *Service = B.FirmwareNew<ATTRIBUTE_SERVICE_PROTOCOL>();
    Service->GetAttribute = B.Registry().Publish("Scripted.GetAttribute", GetAttribute);
    Service->SetAttribute = B.Registry().Publish("Scripted.SetAttribute", SetAttribute);
    EFI_HANDLE Handle = nullptr;
    B.Handles().Install(&Handle, EFI_GUID(ATTRIBUTE_SERVICE_PROTOCOL_GUID), Service);
  }
  if (Secondary) {
    // The driver finds the secondary service under the all-zero GUID it keeps.
    auto *Service = B.FirmwareNew<SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL>();
    Service->GetAttributeBuffer = B.Registry().Publish("Scripted.GetAttributeBuffer", GetAttributeBuffer);
    EFI_HANDLE Handle = nullptr;
    B.Handles().Install(&Handle, EFI_GUID{}, Service);
  }

  Image &I = Driver.Load(B);
  // Boot services are all the attribute operations need.
  B.CallImage(I, "UefiBootServicesTableLibConstructor",
              {reinterpret_cast<uint64_t>(B.ImageHandle()), reinterpret_cast<uint64_t>(B.SystemTable())});
  Operations Ops(B, Guards, I, In, DriverVocabulary(FuzzHostImagePath()), Found);
  Ops.mPrimary = Primary;
  Ops.mSecondary = Secondary;
  for (size_t Count = 0; Count < kMaxOperations && !In.Empty(); Count++) {
    Ops.RunOne();
  }
  for (const std::string &Overrun : Guards.Overruns()) Found.push_back(Overrun);
  Driver.Release();
  // In and B are locals here, so the global must not keep pointers to them.
  gScript = {};
  return Found;
}

}  // namespace reservemem::hardening
