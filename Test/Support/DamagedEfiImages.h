// Ways to damage ReserveMem.efi that its loader must refuse, each with words of the
// refusal: the loader's suite and the tools' suite take the same table.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace reservemem::test {

// Where the fields a damage changes lie in the file.
struct EfiImageLayout {
  uint32_t Coff;
  uint32_t Optional;
  uint32_t Sections;
  uint32_t RelocationBlock;  // file offset of the first relocation block
};

struct EfiImageDamage {
  const char *Name;
  std::function<void(std::vector<uint8_t> &File, const EfiImageLayout &L)> Apply;
  const char *Message;  // the refusal says this
};

inline void PrintTo(const EfiImageDamage &Damage, std::ostream *Out) { *Out << Damage.Name; }

const std::vector<EfiImageDamage> &EfiImageDamages();

// The build's ReserveMem.efi with the damage done, written to Directory/ReserveMem.efi with
// the build's map beside it; returns the image's path.
std::string WriteDamagedEfiImage(const EfiImageDamage &Damage, const std::string &Directory);

}  // namespace reservemem::test
