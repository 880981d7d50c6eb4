#include "Hardening/Harness/EpochSearch.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "Hardening/Harness/SinkTexts.h"

namespace reservemem::hardening {

namespace {

// Fewer bytes than this turn up in any log by chance.
constexpr size_t kWindow = 4;
constexpr size_t kMostMatches = 32;
// Between bytes: what %02x loops print with their separators, and "0x%02x" ones.
const char *const kSeparators[] = {"", " ", "-", ":", ",", "0x", " 0x", ", ", ",0x", ", 0x"};

struct Form {
  std::string Text;
  bool Raw;
};

// Every form of every window of kWindow consecutive bytes, in both orders. Readable
// forms are lower case, as SinkTexts gives the text.
std::vector<Form> FormsOf(const std::vector<uint8_t> &Epoch) {
  std::vector<Form> Forms;
  for (bool Reversed : {false, true}) {
    std::vector<uint8_t> Bytes(Epoch);
    if (Reversed) Bytes.assign(Epoch.rbegin(), Epoch.rend());
    for (size_t Start = 0; Start + kWindow <= Bytes.size(); Start++) {
      const uint8_t *Window = Bytes.data() + Start;
      for (const char *Separator : kSeparators) {
        std::string Text;
        for (size_t Index = 0; Index < kWindow; Index++) {
          char Digits[3];
          std::snprintf(Digits, sizeof(Digits), "%02x", Window[Index]);
          if (Index != 0) Text += Separator;
          Text += Digits;
        }
        Forms.push_back({Text, false});
      }
      // As %u prints the little-endian 32-bit number; numbers of fewer digits would turn
      // up in any log.
      uint32_t Number = 0;
      std::memcpy(&Number, Window, sizeof(Number));
      if (Number >= 10000000u) Forms.push_back({std::to_string(Number), false});
      Forms.push_back({std::string(reinterpret_cast<const char *>(Window), kWindow), true});
    }
  }
  return Forms;
}

// Every form is at least kWindow characters long, so each text is scanned once and only
// the forms that begin with the two characters at a place are compared there.
uint16_t Pair(const char *At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(At[0]) << 8 | static_cast<uint8_t>(At[1]));
}

// The forms of a set of epoch values, indexed by their first two characters.
class FormSet {
 public:
  explicit FormSet(const std::vector<std::vector<uint8_t>> &Epochs) {
    for (const std::vector<uint8_t> &Epoch : Epochs) {
      std::vector<Form> Each = FormsOf(Epoch);
      mForms.insert(mForms.end(), Each.begin(), Each.end());
    }
    for (size_t Index = 0; Index < mForms.size(); Index++) {
      const bool Raw = mForms[Index].Raw;
      mByPair[Raw].emplace_back(Pair(mForms[Index].Text.data()), Index);
      mStarts[Raw].set(Pair(mForms[Index].Text.data()));
    }
    for (auto &Index : mByPair) std::sort(Index.begin(), Index.end());
  }

  bool Empty() const { return mForms.empty(); }
  const Form &operator[](size_t Index) const { return mForms[Index]; }

  // Where each form first shows in Text (npos where it does not), for the readable forms
  // or the raw ones.
  void FirstPlaces(const std::string &Text, bool Raw, std::vector<size_t> &Places) const {
    Places.assign(mForms.size(), std::string::npos);
    const std::vector<std::pair<uint16_t, size_t>> &Index = mByPair[Raw];
    size_t Left = Index.size();
    const std::bitset<65536> &Starts = mStarts[Raw];
    for (size_t At = 0; At + kWindow <= Text.size() && Left != 0; At++) {
      const uint16_t Here = Pair(Text.data() + At);
      if (!Starts.test(Here)) continue;
      auto It = std::lower_bound(Index.begin(), Index.end(), std::make_pair(Here, size_t{0}));
      for (; It != Index.end() && It->first == Here; ++It) {
        const std::string &Wanted = mForms[It->second].Text;
        if (Places[It->second] == std::string::npos && Text.compare(At, Wanted.size(), Wanted) == 0) {
          Places[It->second] = At;
          Left--;
        }
      }
    }
  }

 private:
  std::vector<Form> mForms;
  std::vector<std::pair<uint16_t, size_t>> mByPair[2];  // readable, raw: (first two, form)
  std::bitset<65536> mStarts[2];                        // the first twos that begin a form
};

// The forms of the first few sets of values a process sees (the generated boards all hold
// one, the default board another), kept for every later board that holds them. A set
// seen after those is worked out for its call alone: a cache that kept taking new sets
// would leave one input's allocations behind for the next, and libFuzzer runs again every
// input that ends with more allocated than it began with.
const FormSet &CachedForms(const std::vector<std::vector<uint8_t>> &Epochs, std::optional<FormSet> &Uncached) {
  constexpr size_t kSetsKept = 8;
  using Values = std::vector<std::vector<uint8_t>>;
  static std::vector<std::pair<Values, std::unique_ptr<const FormSet>>> Kept;
  for (const auto &[Held, Forms] : Kept) {
    if (Held == Epochs) return *Forms;
  }
  if (Kept.size() < kSetsKept) {
    Kept.emplace_back(Epochs, std::make_unique<const FormSet>(Epochs));
    return *Kept.back().second;
  }
  return Uncached.emplace(Epochs);
}

}  // namespace

std::vector<EpochMatch> FindEpochMatches(const std::vector<std::vector<uint8_t>> &Epochs, Board &B) {
  std::optional<FormSet> Uncached;
  const FormSet &Forms = CachedForms(Epochs, Uncached);

  std::vector<EpochMatch> Matches;
  if (Forms.Empty()) return Matches;
  std::vector<size_t> InText, InBytes;
  for (const SinkText &Sink : SinkTexts(B, kEpochSearchKeep)) {
    Forms.FirstPlaces(Sink.Text, false, InText);
    Forms.FirstPlaces(Sink.Bytes, true, InBytes);
    for (size_t Index = 0; Index < InText.size(); Index++) {
      const size_t At = Forms[Index].Raw ? InBytes[Index] : InText[Index];
      if (At == std::string::npos) continue;
      Matches.push_back({Sink.Name, Forms[Index].Raw, At, Forms[Index].Text});
      if (Matches.size() == kMostMatches) return Matches;
    }
  }
  return Matches;
}

std::string TextAtMatch(Board &B, const EpochMatch &Match) {
  for (const SinkText &Sink : SinkTexts(B, kEpochSearchKeep)) {
    if (Sink.Name != Match.Sink) continue;
    const std::string &Text = Match.Raw ? Sink.Bytes : Sink.Text;
    return Match.At < Text.size() ? Text.substr(Match.At, Match.Text.size()) : std::string();
  }
  return std::string();
}

std::vector<uint8_t> OtherEpochValue(const std::vector<uint8_t> &Epoch) {
  std::vector<uint8_t> Other(Epoch);
  for (uint8_t &Byte : Other) Byte ^= 0x5A;
  return Other;
}

}  // namespace reservemem::hardening
