// The trace's store: entries, call records and interned texts, and their plain-text form.
#include "Board/Trace.h"

#include <cstdio>

namespace reservemem {

const char *TraceKindName(TraceKind Kind) {
  static const char *const Names[kTraceKindCount] = {"io.read",  "io.write",  "mmio.read",  "mmio.write",
                                                     "pci.read", "pci.write", "msr",        "cpuid",
                                                     "service",  "protocol",  "breakpoint", "halt"};
  return Names[static_cast<size_t>(Kind)];
}

// Fills slot 0 of both tables, so real texts and call records start at 1.
Trace::Trace() {
  mTexts.emplace_back();
  mCalls.emplace_back();
}

uint32_t Trace::Intern(std::string_view Text) {
  if (Text.empty()) return 0;
  // The current size is the index a new text will get; for a known text try_emplace ignores it and
  // returns the stored one. The first two distinct texts get 1 and 2, and repeating the first
  // gives 1 again.
  auto [It, Added] = mTextIndex.try_emplace(std::string(Text), static_cast<uint32_t>(mTexts.size()));
  if (Added) mTexts.emplace_back(Text);
  return It->second;
}

void Trace::Call(TraceKind Kind, std::string_view Name, std::string_view Detail, uint64_t Clock, uint64_t Rip) {
  if (!mEnabled) return;
  TraceEntry Entry{};
  Entry.Kind = Kind;
  Entry.Name = Intern(Name);
  Entry.Detail = Intern(Detail);
  Entry.Clock = Clock;
  Entry.Rip = Rip;
  if (IsCall(Kind) && !mOpen.empty() && mOpen.back() != 0) {
    Entry.Call = static_cast<uint32_t>(mOpen.back());
    // The slot is zeroed, not popped, because CloseCall still removes one slot for each OpenCall.
    mOpen.back() = 0;  // one entry per service call
  }
  mEntries.push_back(Entry);
}

size_t Trace::OpenCall(std::vector<uint64_t> Arguments) {
  mCalls.push_back({std::move(Arguments), false, 0, {}});
  mOpen.push_back(mCalls.size() - 1);
  return mCalls.size() - 1;
}

// Pops the innermost slot whatever Record says, so brackets must close in reverse order of
// opening. A null Result leaves the record marked as not returned.
void Trace::CloseCall(size_t Record, const uint64_t *Result) {
  if (!mOpen.empty()) mOpen.pop_back();
  if (Record < mCalls.size() && Result != nullptr) {
    mCalls[Record].Returned = true;
    mCalls[Record].Result = *Result;
  }
}

void Trace::Release() {
  if (!mOpen.empty()) return;
  mReleased += mEntries.size();
  mEntries.clear();
  mTexts.resize(1);
  mTextIndex.clear();
  mCalls.resize(1);
}

std::vector<std::string> Trace::Calls() const {
  std::vector<std::string> Names;
  for (const TraceEntry &Entry : mEntries) {
    if (IsCall(Entry.Kind)) Names.emplace_back(Name(Entry));
  }
  return Names;
}

std::vector<std::string> Trace::DetailedCalls() const {
  std::vector<std::string> Names;
  for (const TraceEntry &Entry : mEntries) {
    if (!IsCall(Entry.Kind)) continue;
    std::string Text(Name(Entry));
    // Index 0 is the empty text, so a call without a detail gets no trailing space.
    if (Entry.Detail != 0) Text.append(" ").append(Detail(Entry));
    Names.push_back(std::move(Text));
  }
  return Names;
}

std::string Trace::Format() const {
  std::string Text;
  char Line[160];
  for (const TraceEntry &Entry : mEntries) {
    const std::string_view EntryName = Name(Entry), EntryDetail = Detail(Entry);
    if (IsCall(Entry.Kind)) {
      // A string_view need not end in a NUL, so each length is passed as the precision.
      std::snprintf(Line, sizeof(Line), "%-10s %.*s %.*s\n", TraceKindName(Entry.Kind),
                    static_cast<int>(EntryName.size()), EntryName.data(), static_cast<int>(EntryDetail.size()),
                    EntryDetail.data());
    } else {
      std::snprintf(Line, sizeof(Line), "%-10s 0x%llx/%u = 0x%llx\n", TraceKindName(Entry.Kind),
                    static_cast<unsigned long long>(Entry.Address), Entry.Width,
                    static_cast<unsigned long long>(Entry.Value));
    }
    Text += Line;
  }
  return Text;
}

}  // namespace reservemem
