#include "Support/Golden.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace reservemem::test {

namespace {

using json = nlohmann::json;

std::string GoldenPath(const std::string &Name) { return std::string(RESERVEMEM_SOURCE_DIR) + "/Test/Golden/" + Name; }

json ReadStored(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) return json();
  return json::parse(In, nullptr, false);
}

void WriteStored(const std::string &Path, const json &Value) {
  std::ofstream Out(Path, std::ios::trunc);
  Out << Value.dump(2) << "\n";
}

std::string Mismatch(const std::string &Path, const json &Stored, const json &Actual) {
  if (Stored.is_null()) return Path + " is missing; run scripts/update-golden and review what it writes";
  if (Stored == Actual) return {};
  return Path + " differs (stored -> produced): " + json::diff(Stored, Actual).dump();
}

}  // namespace

std::string Sha256Hex(const std::string &Text) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EVP_Digest(Text.data(), Text.size(), Digest, &Length, EVP_sha256(), nullptr);
  static const char Digits[] = "0123456789abcdef";
  std::string Hex;
  for (unsigned int Index = 0; Index < Length; Index++) {
    Hex += Digits[Digest[Index] >> 4];
    Hex += Digits[Digest[Index] & 0xF];
  }
  return Hex;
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
  json Stored = ReadStored(Path);
  if (UpdatingGolden()) {
    if (!Stored.is_object()) Stored = json::object();
    Stored[Key] = Actual;
    WriteStored(Path, Stored);
    return {};
  }
  return Mismatch(Path + " [" + Key + "]", Stored.is_object() && Stored.contains(Key) ? Stored[Key] : json(),
                  Actual);
}

json TraceDigests(const std::vector<std::string> &Traces) {
  json Digests = json::array();
  for (const std::string &Trace : Traces) Digests.push_back(Sha256Hex(Trace));
  return Digests;
}

}  // namespace reservemem::test
