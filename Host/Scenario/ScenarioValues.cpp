// The number, status, switch and byte-string rules of scenario files, and the messages
// that name a bad key's path.
#include "Scenario/ScenarioValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

// Turns single JSON values into the numbers, statuses, switches and bytes a scenario means, and
// refuses anything else with a ScenarioError that opens with the path the caller passed in.
// ScenarioStatus hands what is not a name on to ScenarioNumber, so both accept the same spellings
// of a number. Wrong names, whether keys or statuses, go through DidYouMean to ClosestName, which
// lowercases both sides and ranks the candidates by EditDistance. No state is kept between calls.
std::string Lower(const std::string &Text) {
  std::string Result = Text;
  for (char &C : Result) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Result;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) between A and B, kept
// in three rows of B's length rather than a matrix of both.
size_t EditDistance(const std::string &A, const std::string &B) {
  std::vector<size_t> TwoBack(B.size() + 1), Previous(B.size() + 1), Row(B.size() + 1);
  // The row for an empty prefix of A: reaching the first J characters of B takes J insertions.
  for (size_t J = 0; J <= B.size(); J++) Previous[J] = J;
  for (size_t I = 1; I <= A.size(); I++) {
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); J++) {
      size_t Cost = A[I - 1] == B[J - 1] ? 0 : 1;
      Row[J] = std::min({Previous[J] + 1, Row[J - 1] + 1, Previous[J - 1] + Cost});
      // Two neighbours swapped count as one edit, built on the row two back: "ab" against "ba"
      // costs 1 here, where substitutions alone would cost 2.
      if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1]) Row[J] = std::min(Row[J], TwoBack[J - 2] + 1);
    }
    // Rotates the rows: the finished one becomes Previous, the one before it TwoBack, and the
    // oldest is reused as Row. The answer is therefore in Previous after the loop, also when A is
    // empty and the loop did not run.
    std::swap(TwoBack, Previous);
    std::swap(Previous, Row);
  }
  return Previous[B.size()];
}

std::string OutOfRange(const std::string &Path, const std::string &Shown, uint64_t Max, bool Hex) {
  char Limit[24];
  std::snprintf(Limit, sizeof(Limit), Hex ? "0x%llx" : "%llu", static_cast<unsigned long long>(Max));
  return Path + ": " + Shown + " is out of range (at most " + Limit + ")";
}

}  // namespace

std::optional<std::string> ClosestName(const std::string &Name, const std::vector<std::string> &Known) {
  // A name this long is no near miss of any key: the file was not written by hand.
  if (Name.size() > kShownNameLength) return std::nullopt;
  std::optional<std::string> Best;
  size_t BestDistance = SIZE_MAX;
  for (const std::string &Candidate : Known) {
    size_t Distance = EditDistance(Lower(Name), Lower(Candidate));
    // Strictly less, so of equally close candidates the first in Known wins.
    if (Distance < BestDistance) {
      Best = Candidate;
      BestDistance = Distance;
    }
  }
  // Only a near miss is worth suggesting: a third of the shorter name, at least one edit.
  size_t Allowed = Best ? std::max<size_t>(1, std::min(Name.size(), Best->size()) / 3) : 0;
  // "bots" against "boots" is one edit and max(1, 4 / 3) = 1 is allowed, so it is suggested. With
  // Known empty there is no Best and nothing is returned.
  return Best && BestDistance <= Allowed ? Best : std::nullopt;
}

std::string DidYouMean(const std::string &Name, const std::vector<std::string> &Known) {
  std::optional<std::string> Closest = ClosestName(Name, Known);
  return Closest ? " (did you mean \"" + *Closest + "\"?)" : "";
}

// At the top level Path is empty and the key stands alone, without a leading dot.
std::string ScenarioKeyPath(const std::string &Path, const std::string &Key) {
  return Path.empty() ? ShownName(Key) : Path + "." + ShownName(Key);
}

uint64_t ScenarioNumber(const nlohmann::json &Value, const std::string &Path, uint64_t Max) {
  uint64_t Number = 0;
  bool Hex = false;
  std::string Shown =
      Value.is_string() ? "\"" + ShownName(Value.get_ref<const std::string &>()) + "\"" : ShownName(Value.dump());
  if (Value.is_number_unsigned()) {
    Number = Value.get<uint64_t>();
  } else if (Value.is_number_integer()) {
    // A number made in code from a signed int is a signed JSON value even when it is positive, so
    // the sign is tested rather than the type.
    if (Value.get<int64_t>() < 0) {
      throw ScenarioError(Path + ": must not be negative");
    }
    Number = static_cast<uint64_t>(Value.get<int64_t>());
  } else if (Value.is_number_float()) {
    // JSON keeps integers too long for 64 bits as doubles: those are out of range, any
    // other double is written with a fraction or an exponent.
    double Real = Value.get<double>();
    // The bound is 2^64, the first value that does not fit. Below it a whole double such as 1e3 is
    // still refused, as not an integer.
    if (Real == std::floor(Real) && Real >= 18446744073709551616.0) {
      throw ScenarioError(OutOfRange(Path, Shown, Max, false));
    }
    if (Real < 0) throw ScenarioError(Path + ": must not be negative");
    throw ScenarioError(Path + ": " + Shown + " is not an integer");
  } else if (Value.is_string()) {
    const std::string Text = Value.get<std::string>();
    Hex = Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const char *First = Text.data() + (Hex ? 2 : 0);
    const char *Last = Text.data() + Text.size();
    // from_chars takes no minus sign for an unsigned type and would call "-5" not an integer; this
    // gives it the same message as the JSON number -5. A lone "-" falls through.
    if (!Hex && First != Last && *First == '-' && Last - First > 1 &&
        std::all_of(First + 1, Last, [](char C) { return std::isdigit(static_cast<unsigned char>(C)) != 0; })) {
      throw ScenarioError(Path + ": must not be negative");
    }
    auto [End, Error] = std::from_chars(First, Last, Number, Hex ? 16 : 10);
    // Comes before the overflow test because from_chars steps over all the digits even when they
    // overflow: twenty nines are out of range, twenty nines and a "z" are not an integer. First ==
    // Last covers "" and "0x".
    if (First == Last || Error == std::errc::invalid_argument || End != Last) {
      throw ScenarioError(Path + ": " + Shown + " is not an integer");
    }
    if (Error == std::errc::result_out_of_range) {
      throw ScenarioError(OutOfRange(Path, Shown, Max, Hex));
    }
  } else {
    throw ScenarioError(Path + ": expected a number or a numeric string");
  }
  if (Number > Max) {
    // The limit is printed in the base the value was written in, so the two can be compared by
    // eye.
    throw ScenarioError(OutOfRange(Path, Hex ? Shown : std::to_string(Number), Max, Hex));
  }
  return Number;
}

uint64_t ScenarioStatus(const nlohmann::json &Value, const std::string &Path) {
  if (Value.is_string()) {
    const std::string Name = Value.get<std::string>();
    // A name's position is its code: success at 0, then ENCODE_ERROR(1) to ENCODE_ERROR(63). The
    // lookup below relies on that order.
    std::vector<std::string> Names = {StatusName(EFI_SUCCESS)};
    for (uint64_t Code = 1; Code < 64; Code++) {
      Names.push_back(StatusName(ENCODE_ERROR(Code)));
    }
    for (size_t Index = 0; Index < Names.size(); Index++) {
      if (Names[Index] == Name) return Index == 0 ? EFI_SUCCESS : ENCODE_ERROR(Index);
    }
    // A string that is empty or starts with a digit is left to ScenarioNumber, which reads "0x10"
    // and words the error for the rest.
    if (!Name.empty() && !std::isdigit(static_cast<unsigned char>(Name[0]))) {
      std::string Suggestion = DidYouMean(Name, Names);
      throw ScenarioError(Path + ": \"" + ShownName(Name) + "\" is not a status name" +
                          (Suggestion.empty() ? std::string(" such as \"EFI_NOT_FOUND\"") : Suggestion));
    }
  }
  return ScenarioNumber(Value, Path);
}

bool ScenarioBool(const nlohmann::json &Value, const std::string &Path) {
  if (!Value.is_boolean()) {
    throw ScenarioError(Path + ": expected true or false");
  }
  return Value.get<bool>();
}

std::vector<uint8_t> ScenarioBytes(const nlohmann::json &Value, const std::string &Path) {
  if (!Value.is_string()) {
    throw ScenarioError(Path + ": expected a hex byte string such as \"01 00 ff\"");
  }
  const std::string &Text = Value.get_ref<const std::string &>();
  std::string Digits;
  for (size_t At = 0; At < Text.size(); At++) {
    const char C = Text[At];
    // Spaces are dropped wherever they stand, even inside a pair: "0 1 00" reads as 01 00.
    if (C == ' ') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(C))) {
      // The whole character, not the first byte of its UTF-8 form.
      size_t Length = 1;
      while (At + Length < Text.size() && (static_cast<uint8_t>(Text[At + Length]) & 0xC0) == 0x80) Length++;
      throw ScenarioError(Path + ": '" + Text.substr(At, Length) + "' is not a hex digit");
    }
    Digits += C;
  }
  // Must hold before the loop below, which takes two digits at a time: "01 00 ff" becomes "0100ff"
  // and gives three bytes. An empty string gives no bytes and is accepted.
  if (Digits.size() % 2 != 0) {
    throw ScenarioError(Path + ": odd number of hex digits");
  }
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
  }
  return Bytes;
}

void ScenarioExpectObject(const nlohmann::json &Value, const std::string &Path,
                          const std::vector<std::string> &AllowedKeys) {
  if (!Value.is_object()) {
    throw ScenarioError(Path + ": expected an object");
  }
  // Stops at the first unknown key, in the sorted order nlohmann::json keeps its objects in, not
  // the order of the file.
  for (const auto &[Key, Item] : Value.items()) {
    (void)Item;
    bool Known = false;
    for (const std::string &Allowed : AllowedKeys) {
      Known = Known || Allowed == Key;
    }
    if (!Known) {
      throw ScenarioError(ScenarioKeyPath(Path, Key) + ": unknown key" + DidYouMean(Key, AllowedKeys));
    }
  }
}

}  // namespace reservemem
