// The record of every access and call the image makes, in order, kept only when asked for:
// compact typed entries, turned into text only when printed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reservemem {

enum class TraceKind : uint8_t {
  IoRead,
  IoWrite,
  MmioRead,
  MmioWrite,
  PciRead,
  PciWrite,
  Msr,
  Cpuid,
  Service,   // a boot or runtime service
  Protocol,  // a member of another driver's protocol
  Breakpoint,
  Halt,
};
constexpr size_t kTraceKindCount = static_cast<size_t>(TraceKind::Halt) + 1;

// "io.read", "service", ... as printed.
const char *TraceKindName(TraceKind Kind);
inline std::ostream &operator<<(std::ostream &Out, TraceKind Kind) { return Out << TraceKindName(Kind); }
inline bool IsCall(TraceKind Kind) { return Kind == TraceKind::Service || Kind == TraceKind::Protocol; }

struct TraceEntry {
  TraceKind Kind = TraceKind::IoRead;
  uint8_t Width = 0;     // bytes, for accesses
  uint32_t Device = 0;   // accesses: what answered ("com1.lsr"; index into the trace's texts, 0: nothing)
  uint32_t Name = 0;     // calls and halts: index into the trace's texts
  uint64_t Address = 0;  // port, physical address, PCI address (bus<<20|dev<<15|fn<<12|reg), MSR, leaf
  uint64_t Value = 0;    // value read or written
  uint32_t Detail = 0;   // calls: the protocol GUID, variable name or allocation asked for (index; 0: none)
  uint32_t Call = 0;     // calls: their arguments and what they returned (index into Calls(); 0: none)
  uint64_t Rip = 0;      // under emulation, the instruction that made the access or call (0: not known)
  uint64_t Clock = 0;    // the board's clock, in events, once this one was counted
};

// A service's arguments as the image passed them, and what it returned.
struct TraceCall {
  std::vector<uint64_t> Arguments;
  bool Returned = false;
  uint64_t Result = 0;
  // What pointer arguments pointed at when the call was made, as text (a GUID in registry
  // form, a name): argument index -> index into the trace's texts.
  std::vector<std::pair<uint8_t, uint32_t>> Pointees;
};

class Trace {
 public:
  Trace();

  bool Enabled() const { return mEnabled; }
  void Enable(bool On) { mEnabled = On; }

  // Each of these records only while the trace is enabled.
  void Access(const TraceEntry &Entry) {
    if (mEnabled) mEntries.push_back(Entry);
  }
  // A call, or a halt with its reason as the name. A call made inside OpenCall/CloseCall
  // gets that record.
  void Call(TraceKind Kind, std::string_view Name, std::string_view Detail, uint64_t Clock, uint64_t Rip);
  // Around a published service: its arguments before it runs, its result after.
  size_t OpenCall(std::vector<uint64_t> Arguments);
  void CloseCall(size_t Record, const uint64_t *Result);
  // What argument Argument of an open call pointed at, as text.
  void NotePointee(size_t Record, uint8_t Argument, std::string_view Text) {
    if (Record < mCalls.size()) mCalls[Record].Pointees.push_back({Argument, Intern(Text)});
  }
  std::string_view Text(uint32_t Index) const { return mTexts[Index]; }

  // Forgets the entries, call records and texts kept so far, once a writer has them, so a
  // trace that is written as it goes holds one stretch at a time; sequence numbers go on
  // from Released(). Only between calls (an open call's record would be lost).
  void Release();
  // How many entries were recorded before the first one kept now.
  uint64_t Released() const { return mReleased; }

  const std::vector<TraceEntry> &Entries() const { return mEntries; }
  std::string_view Name(const TraceEntry &Entry) const { return mTexts[Entry.Name]; }
  std::string_view Detail(const TraceEntry &Entry) const { return mTexts[Entry.Detail]; }
  std::string_view Device(const TraceEntry &Entry) const { return mTexts[Entry.Device]; }
  // The call record of an entry, or NULL.
  const TraceCall *CallOf(const TraceEntry &Entry) const { return Entry.Call != 0 ? &mCalls[Entry.Call] : nullptr; }
  uint32_t Intern(std::string_view Text);

  // The names of the service and protocol calls, in order.
  std::vector<std::string> Calls() const;
  // The same, as "Name Detail" where a call has a detail.
  std::vector<std::string> DetailedCalls() const;
  // One line per entry, for people.
  std::string Format() const;

 private:
  bool mEnabled = false;
  uint64_t mReleased = 0;
  std::vector<TraceEntry> mEntries;
  // Names and details are stored once each; index 0 is the empty text.
  std::vector<std::string> mTexts;
  std::unordered_map<std::string, uint32_t> mTextIndex;
  // Call records; index 0 is none. Open records wait for the call entry they belong to.
  std::vector<TraceCall> mCalls;
  std::vector<size_t> mOpen;
};

}  // namespace reservemem
