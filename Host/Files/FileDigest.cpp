// SHA-256 through OpenSSL's libcrypto.
#include "Files/FileDigest.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "Files/FileReading.h"

namespace reservemem {

namespace {

// A file is the same while its identity, size and modification time are.
using FileIdentity = std::tuple<std::string, dev_t, ino_t, off_t, time_t, long>;

}  // namespace

std::string Sha256Hex(const std::string &Bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(Context.get(), Bytes.data(), Bytes.size()) != 1 ||
      EVP_DigestFinal_ex(Context.get(), Digest, &Length) != 1) {
    throw std::runtime_error("SHA-256 failed in libcrypto");
  }
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (unsigned int Index = 0; Index < Length; Index++) {
    Text += Digits[Digest[Index] >> 4];
    Text += Digits[Digest[Index] & 0xF];
  }
  return Text;
}

std::string FileSha256(const std::string &Path) {
  // Every boot's report names its image by digest; hashing a large host image once per boot
  // costs more than the boot itself, so a digest is kept while its file is unchanged.
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return Sha256Hex(ReadWholeFile(Path, kBinaryFileLimit));
  FileIdentity Identity{Path, Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim.tv_sec, Info.st_mtim.tv_nsec};
  static std::mutex Lock;
  static std::map<FileIdentity, std::string> Known;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    auto Found = Known.find(Identity);
    if (Found != Known.end()) return Found->second;
  }
  std::string Digest = Sha256Hex(ReadWholeFile(Path, kBinaryFileLimit));
  std::lock_guard<std::mutex> Guard(Lock);
  Known.emplace(Identity, Digest);
  return Digest;
}

}  // namespace reservemem
