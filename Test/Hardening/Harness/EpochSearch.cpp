#include "Hardening/Harness/EpochSearch.h"

#include <cstdio>
#include <cstring>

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

const std::vector<Form> &FormsOf(const std::vector<std::vector<uint8_t>> &Epochs) {
  // Most boards of a run hold the same values: keep the last set's forms.
  static std::vector<std::vector<uint8_t>> Last;
  static std::vector<Form> Forms;
  if (Epochs != Last || Forms.empty()) {
    Last = Epochs;
    Forms.clear();
    for (const std::vector<uint8_t> &Epoch : Epochs) {
      std::vector<Form> Each = FormsOf(Epoch);
      Forms.insert(Forms.end(), Each.begin(), Each.end());
    }
  }
  return Forms;
}

}  // namespace

std::vector<EpochMatch> FindEpochMatches(const std::vector<std::vector<uint8_t>> &Epochs, Board &B) {
  std::vector<EpochMatch> Matches;
  const std::vector<Form> &Forms = FormsOf(Epochs);
  if (Forms.empty()) return Matches;
  for (const SinkText &Sink : SinkTexts(B, kEpochSearchKeep)) {
    for (const Form &F : Forms) {
      const std::string &Text = F.Raw ? Sink.Bytes : Sink.Text;
      size_t At = Text.find(F.Text);
      if (At == std::string::npos) continue;
      Matches.push_back({Sink.Name, F.Raw, At, F.Text});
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
