/*
 * Checks JSON values against stored files, or rewrites those files when the environment asks for
 * it. CheckGoldenFile and CheckGoldenEntry both load through ReadStored and leave the wording of a
 * failure to Mismatch, which calls UnifiedDiff; that puts both texts in temporary files and runs
 * the diff command on them. An entry update reads the whole file, sets one key and writes
 * everything back, so processes updating the same file must take turns.
 */
#include "Support/Golden.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Files/FileDigest.h"

namespace reservemem::test {

namespace {

using json = nlohmann::json;

std::string GoldenPath(const std::string &Name) { return std::string(RESERVEMEM_SOURCE_DIR) + "/Test/Golden/" + Name; }

// A file that cannot be opened gives null, which Mismatch reports as missing. Bad JSON does not
// throw but gives a discarded value, which is neither null nor an object.
json ReadStored(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) return json();
  return json::parse(In, nullptr, false);
}

void WriteStored(const std::string &Path, const json &Value) {
  std::ofstream Out(Path, std::ios::trunc);
  Out << Value.dump(2) << "\n";
}

// Null stands for "nothing stored", both for an absent file and for an absent key.
std::string Mismatch(const std::string &Path, const json &Stored, const json &Actual) {
  if (Stored.is_null()) return Path + " is missing; run scripts/update-golden and review what it writes";
  if (Stored == Actual) return {};
  return Path + " differs:\n" + UnifiedDiff("stored", Stored, "produced", Actual);
}

// A temporary file holding Text, removed when it goes.
class TextFile {
 public:
  explicit TextFile(const std::string &Text) {
    std::string Template = (std::filesystem::temp_directory_path() / "golden-XXXXXX").string();
    int Descriptor = mkstemp(Template.data());
    // On failure mPath stays empty, so the destructor removes nothing and diff is given an empty
    // name.
    if (Descriptor < 0) return;
    close(Descriptor);
    mPath = Template;
    std::ofstream(mPath, std::ios::trunc) << Text;
  }
  ~TextFile() {
    if (!mPath.empty()) std::filesystem::remove(mPath);
  }
  const std::string &Path() const { return mPath; }

 private:
  std::string mPath;
};

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string &Text) {
  std::string Result = "'";
  for (char C : Text) Result += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Result + "'";
}

}  // namespace

json ComparableReport(const json &Report) {
  static const std::array<const char *, 3> kHowMade = {"image", "scenario", "stats"};
  json Result = Report;
  // Erasing by key throws on anything but an object, so other values are returned as they are.
  if (!Result.is_object()) return Result;
  for (const char *Key : kHowMade) Result.erase(Key);
  if (Result.contains("boots") && Result["boots"].is_array()) {
    for (json &Boot : Result["boots"]) {
      if (Boot.is_object()) Boot.erase("stats");
    }
  }
  return Result;
}

std::string UnifiedDiff(const std::string &FromName, const json &From, const std::string &ToName, const json &To) {
  const std::string FromText = From.dump(2) + "\n", ToText = To.dump(2) + "\n";
  // Compares the printed text, which is also what diff would see.
  if (FromText == ToText) return {};
  // diffutils' own unified format, so a reviewer reads it as any patch.
  TextFile FromFile(FromText), ToFile(ToText);
  const std::string Command = "diff -u --label " + ShellQuoted(FromName) + " --label " + ShellQuoted(ToName) + " " +
                              ShellQuoted(FromFile.Path()) + " " + ShellQuoted(ToFile.Path());
  std::string Output;
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    std::array<char, 4096> Chunk;
    for (size_t Read; (Read = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0;) Output.append(Chunk.data(), Read);
    pclose(Pipe);
  }
  // The texts are known to differ here, so no output means that diff or its input files could not
  // be used. Both texts are then given whole, so the failure still shows what changed.
  if (Output.empty()) {
    return "(diff could not be run)\n--- " + FromName + "\n" + FromText + "+++ " + ToName + "\n" + ToText;
  }
  return Output;
}

bool UpdatingGolden() {
  const char *Flag = std::getenv("RESERVEMEM_UPDATE_GOLDEN");
  return Flag != nullptr && std::string(Flag) == "1";
}

std::string CheckGoldenFile(const std::string &Name, const json &Actual) {
  const std::string Path = GoldenPath(Name);
  if (UpdatingGolden()) {
    WriteStored(Path, Actual);
    return {};
  }
  return Mismatch(Path, ReadStored(Path), Actual);
}

std::string CheckGoldenEntry(const std::string &Name, const std::string &Key, const json &Actual) {
  const std::string Path = GoldenPath(Name);
  // Read even when updating, so that the file's other entries survive the rewrite. A missing or
  // unreadable store starts again as an empty object.
  json Stored = ReadStored(Path);
  if (UpdatingGolden()) {
    if (!Stored.is_object()) Stored = json::object();
    Stored[Key] = Actual;
    WriteStored(Path, Stored);
    return {};
  }
  return Mismatch(Path + " [" + Key + "]", Stored.is_object() && Stored.contains(Key) ? Stored[Key] : json(), Actual);
}

json TraceDigests(const std::vector<std::string> &Traces) {
  json Digests = json::array();
  for (const std::string &Trace : Traces) Digests.push_back(Sha256Hex(Trace));
  return Digests;
}

}  // namespace reservemem::test
