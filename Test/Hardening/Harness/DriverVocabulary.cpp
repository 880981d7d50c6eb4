/*
 * Collects words from a binary file by looking for runs of 16-bit units whose high byte is zero
 * and which end in a zero unit. The file is read whole, scanned from even and then odd offsets,
 * and the words are sorted and freed of duplicates. The result is kept by path, so later calls
 * neither read nor scan again.
 */
#include "Hardening/Harness/DriverVocabulary.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "Image/PeImage.h"

namespace reservemem::hardening {

namespace {

bool WordCharacter(uint8_t C) { return std::isalnum(C) || C == '_' || C == '.' || C == '-'; }

std::vector<std::string> ScanUcs2Words(const std::vector<uint8_t> &File) {
  std::vector<std::string> Words;
  // Literals are 2-byte aligned in the image; try both phases so none is missed.
  for (size_t Phase = 0; Phase < 2; Phase++) {
    std::string Word;
    for (size_t Offset = Phase; Offset + 1 < File.size(); Offset += 2) {
      uint8_t Low = File[Offset], High = File[Offset + 1];
      if (High == 0 && WordCharacter(Low)) {
        Word += static_cast<char>(Low);
        continue;
      }
      // A run counts only when a zero unit ends it. Another character just clears Word, so "two
      // words" yields "words" alone.
      if (High == 0 && Low == 0 && Word.size() >= 1 && Word.size() <= 40) {
        Words.push_back(Word);
      }
      Word.clear();
    }
  }
  std::sort(Words.begin(), Words.end());
  Words.erase(std::unique(Words.begin(), Words.end()), Words.end());
  return Words;
}

// The file in one read (a sanitizer build's image is megabytes).
std::vector<uint8_t> ImageFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary | std::ios::ate);
  if (!File) return ReadFileBytes(Path);  // which says why it cannot
  std::vector<uint8_t> Bytes(static_cast<size_t>(File.tellg()));
  File.seekg(0);
  File.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return Bytes;
}

}  // namespace

const std::vector<std::string> &DriverVocabulary(const std::string &ImagePath) {
  // References handed out stay valid, because a map does not move its elements on insertion.
  static std::map<std::string, std::vector<std::string>> Cache;
  auto It = Cache.find(ImagePath);
  if (It == Cache.end()) {
    It = Cache.emplace(ImagePath, ScanUcs2Words(ImageFile(ImagePath))).first;
  }
  return It->second;
}

}  // namespace reservemem::hardening
