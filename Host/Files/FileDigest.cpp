// SHA-256 through OpenSSL's libcrypto.
#include "Files/FileDigest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "Files/FileReading.h"

namespace reservemem {

std::string FileSha256(const std::string &Path) {
  std::string Bytes = ReadWholeFile(Path, kBinaryFileLimit);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(Context.get(), Bytes.data(), Bytes.size()) != 1 ||
      EVP_DigestFinal_ex(Context.get(), Digest, &Length) != 1) {
    throw std::runtime_error("SHA-256 of '" + Path + "' failed in libcrypto");
  }
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (unsigned int Index = 0; Index < Length; Index++) {
    Text += Digits[Digest[Index] >> 4];
    Text += Digits[Digest[Index] & 0xF];
  }
  return Text;
}

}  // namespace reservemem
