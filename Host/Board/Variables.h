// The variable store: survives the boots of one scenario.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Board/Module.h"
#include "Uefi.h"

namespace reservemem {

struct Variable {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

class VariableStore {
 public:
  EFI_STATUS Get(const std::u16string &Name, const EFI_GUID &Guid, uint32_t *Attributes, uint64_t *DataSize,
                 void *Data) const;
  EFI_STATUS Set(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes, uint64_t DataSize,
                 const void *Data);
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  std::vector<Variable> All() const;
  // A reboot keeps only the non-volatile variables.
  void Reboot();
  // Places a variable as if an earlier boot had written it (no write is counted).
  void Preload(Variable V) { mVariables.push_back(std::move(V)); }
  // Writes made through SetVariable since the counter was last reset.
  uint64_t Writes() const { return mWrites; }
  // SetVariable calls naming Name since the counter was last reset, whatever they did.
  uint64_t SetCalls(const std::u16string &Name) const;
  // Every name SetVariable was called with since the counter was last reset, with its calls.
  const std::map<std::u16string, uint64_t> &AllSetCalls() const { return mSetCalls; }
  void NoteSetCall(const std::u16string &Name) { mSetCalls[Name]++; }
  void ResetWriteCount() {
    mWrites = 0;
    mSetCalls.clear();
  }

 private:
  std::vector<Variable> mVariables;
  uint64_t mWrites = 0;
  std::map<std::u16string, uint64_t> mSetCalls;
};

// The variables module: variables present before the first boot (the runner preloads the
// store with them; it outlives each board).
extern const BoardModule kVariablesModule;

}  // namespace reservemem
