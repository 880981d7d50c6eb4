// The checks of a probing ReadSetupOption call each find their fault: an image whose read
// is planted with one fault (a byte changed in the setup cache outside the namespace, a
// refused read that writes into the buffer, a byte past the buffer, the wrong bytes or
// status) gives exactly the finding for it, and a sound read gives none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Board/Namespaces.h"
#include "Hardening/Harness/HardenedBoot.h"
#include "Image/ImageInterface.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

constexpr size_t kCacheSize = 30511;
constexpr uint64_t kWhole = ~0ull;

enum class Fault { None, CacheOutside, CacheLastByte, RefusedWrites, PastTheEnd, WrongBytes, WrongStatus };
Fault gFault = Fault::None;
uint8_t gCache[kCacheSize];

// ReadSetupOption as the driver keeps it, but for the planted fault.
EFI_STATUS EFIAPI FakeReadSetupOption(EFI_GUID *Guid, UINTN Offset, VOID *Buffer, UINTN Size) {
  auto *Out = static_cast<uint8_t *>(Buffer);
  uint64_t Start = 0;
  const NamespaceInfo *Info = nullptr;
  for (const NamespaceInfo &N : SetupNamespaces()) {
    if (std::memcmp(&N.Guid, Guid, sizeof(EFI_GUID)) == 0) {
      Info = &N;
      break;
    }
    Start += N.Size;
  }
  if (Size == 0 || Info == nullptr || Offset > Info->Size || Size > Info->Size - Offset) {
    if (gFault == Fault::RefusedWrites && Size != 0) Out[Size - 1] = 0;
    return Size == 0 || Info != nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  if (gFault == Fault::WrongStatus) return EFI_DEVICE_ERROR;
  std::memcpy(Out, gCache + Start + Offset, Size);
  switch (gFault) {
    case Fault::CacheOutside: gCache[Start + Info->Size] ^= 1; break;
    case Fault::CacheLastByte: gCache[kCacheSize - 1] ^= 1; break;
    case Fault::PastTheEnd: Out[Size] = 0; break;
    case Fault::WrongBytes: Out[Size - 1] ^= 1; break;
    default: break;
  }
  return EFI_SUCCESS;
}

class FakeImage final : public Image {
 public:
  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) override {
    return CallMsAbi(Address, Arguments);
  }
  uint64_t Symbol(const std::string &Name) override {
    if (Name == image::kSetupCache.Name) return reinterpret_cast<uint64_t>(gCache);
    if (Name == "ReadSetupOption") return reinterpret_cast<uint64_t>(&FakeReadSetupOption);
    throw ImageError("no symbol " + Name);
  }
  std::string Kind() const override { return "host"; }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Case {
  const char *Name;
  Fault Planted;
  uint64_t Size;        // of a read at offset 4 of the namespace after Setup (kWhole: all of it, 4 too many)
  std::string Finding;  // after the call's own text; empty: none
};

const Case kCases[] = {
    {"SoundRead", Fault::None, 8, ""},
    {"SoundRefusal", Fault::None, 0, ""},
    {"CacheChangedBehindTheNamespace", Fault::CacheOutside, 8,
     "changed setup cache byte @, outside the namespace read"},
    {"CacheChangedAtItsLastByte", Fault::CacheLastByte, 8,
     "changed setup cache byte 30510, outside the namespace read"},
    {"RefusedReadWritesItsLastByte", Fault::RefusedWrites, kWhole, "a refused read wrote into the caller's buffer"},
    {"ByteWrittenPastTheBuffer", Fault::PastTheEnd, 8, "wrote 0 bytes past the end of the caller's buffer"},
    {"WrongBytesReturned", Fault::WrongBytes, 8, "the bytes returned are not the namespace's cached bytes"},
    {"WrongStatus", Fault::WrongStatus, 8, "returned EFI_DEVICE_ERROR instead of EFI_SUCCESS"},
};

void PrintTo(const Case &C, std::ostream *Out) { *Out << C.Name; }

class ProbingReadChecks : public ::testing::TestWithParam<Case> {};

TEST_P(ProbingReadChecks, FindThePlantedFault) {
  if (test::Backend() != ImageKind::Host) GTEST_SKIP() << "the image is a fake, the same on both backends";
  const Case &C = GetParam();
  // The guard band behind the buffer is poisoned: AddressSanitizer stops the write itself.
  if (kAddressSanitizer && C.Planted == Fault::PastTheEnd) {
    GTEST_SKIP() << "AddressSanitizer reports the write at the guard band";
  }
  for (size_t Index = 0; Index < kCacheSize; Index++) gCache[Index] = static_cast<uint8_t>(Index * 7);
  gFault = C.Planted;

  Scenario S = ScenarioFromJson({{"extends", "bare"}});
  VariableStore Variables;
  Board B(S.Board, Variables);
  FakeImage I;
  const NamespaceInfo &Probed = SetupNamespaces()[1];
  uint64_t ProbedEnd = SetupNamespaces()[0].Size + Probed.Size;
  hardening::ProbeRead Read;
  Read.Namespace = Probed.Guid;
  Read.Offset = 4;
  Read.Size = C.Size == kWhole ? Probed.Size : C.Size;
  hardening::Findings Found;
  ASSERT_TRUE(hardening::ProbeOneRead(B, I, Read, Found));

  if (C.Finding.empty()) {
    EXPECT_EQ(Found, hardening::Findings{});
  } else {
    std::string Expected = C.Finding;
    if (size_t At = Expected.find('@'); At != std::string::npos) Expected.replace(At, 1, std::to_string(ProbedEnd));
    ASSERT_EQ(Found.size(), 1u) << testing::PrintToString(Found);
    EXPECT_NE(Found[0].find(": " + Expected), std::string::npos) << Found[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbingReadChecks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
