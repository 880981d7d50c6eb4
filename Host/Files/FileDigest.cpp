// SHA-256 through OpenSSL's libcrypto.
#include "Files/FileDigest.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Files/FileReading.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

// Every boot's report names its image by digest; hashing a large host image once per boot
// costs more than the boot itself, so a digest is kept while its file is unchanged.
class KnownDigests {
 public:
  std::optional<std::string> Find(const FileIdentity &Identity) {
    std::lock_guard<std::mutex> Guard(mLock);
    auto Found = mKnown.find(Identity);
    if (Found == mKnown.end()) return std::nullopt;
    return Found->second;
  }
  void Keep(const FileIdentity &Identity, const std::string &Digest) {
    std::lock_guard<std::mutex> Guard(mLock);
    mKnown.emplace(Identity, Digest);
  }

 private:
  std::mutex mLock;
  std::map<FileIdentity, std::string> mKnown;
};

KnownDigests &Known() {
  static KnownDigests Digests;
  return Digests;
}

}  // namespace

std::string Sha256Hex(const void *Data, size_t Size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(Context.get(), Data, Size) != 1 || EVP_DigestFinal_ex(Context.get(), Digest, &Length) != 1) {
    throw std::runtime_error("SHA-256 failed in libcrypto");
  }
  return HexBytes(Digest, Length);
}

std::string Sha256Hex(const std::string &Bytes) { return Sha256Hex(Bytes.data(), Bytes.size()); }

std::string ContentsSha256(const FileContents &Contents) {
  if (!Contents.Identity.has_value()) return Sha256Hex(Contents.Bytes);
  if (std::optional<std::string> Digest = Known().Find(*Contents.Identity)) return *Digest;
  std::string Digest = Sha256Hex(Contents.Bytes);
  Known().Keep(*Contents.Identity, Digest);
  return Digest;
}

std::string FileSha256(const std::string &Path) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode)) {
    const FileIdentity Identity{Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim.tv_sec, Info.st_mtim.tv_nsec};
    if (std::optional<std::string> Digest = Known().Find(Identity)) return *Digest;
  }
  return ContentsSha256(ReadFileContents(Path, kBinaryFileLimit));
}

}  // namespace reservemem
