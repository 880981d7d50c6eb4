// A boot's trace for people and programs, written as it happens: one JSON object a line
// (sequence, clock, kind, the access or the call with its decoded arguments and result,
// GUIDs by name, where the processor was), or folded text; both through a filter by kind,
// device and address range.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board/Trace.h"

namespace reservemem {

class Image;
class HandleDatabase;

// A filter term that cannot be used; the message names the term.
class TraceFilterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "kind=io,kind=call,device=com1.*,range=0x3f8..0x3ff,range=0x80+1": an event is kept when,
// for each sort of term given (kind, device, range), it matches one term of that sort.
class TraceFilter {
 public:
  // Keeps everything.
  TraceFilter() = default;
  // Kinds: the trace's own (io.read, io.write, mmio.read, mmio.write, pci.read, pci.write,
  // msr, cpuid, service, protocol, breakpoint, halt), a family of them (io, mmio, pci,
  // call: services and protocol members), or read and write (every read or write access;
  // MSR and CPUID reads are reads). Devices: a glob over the device that answered, in any
  // case ("com1.*", "pci 00:1f.2 *"). Ranges (hex): START..END (END included) or
  // START+LEN, over the port, the physical address (a PCI access's in the PCI Express
  // window), the MSR or the CPUID leaf. Throws TraceFilterError.
  static TraceFilter Parse(const std::string &Text);
  bool Keeps(const Trace &Events, const TraceEntry &Entry) const;
  // Whether any term was given.
  bool Filters() const { return !mKinds.empty() || !mDevices.empty() || !mRanges.empty(); }

 private:
  std::vector<TraceKind> mKinds;
  std::vector<std::string> mDevices;
  struct Range {
    uint64_t First;
    uint64_t Last;
  };
  std::vector<Range> mRanges;
};

// A stretch of one boot's trace, handed to the writers as soon as it is done: the boot
// itself, or one of the scenario's reads after it. The board and the image are still
// alive, so the writers name what the events' words are on that board.
struct TraceStretch {
  uint64_t Boot = 1;  // from 1
  // The scenario's read the stretch is (from 0); nothing for the boot itself.
  std::optional<size_t> Read;
  const Trace &Events;
  const Image &Driver;            // names the places in its code and data
  const HandleDatabase *Handles;  // numbers the board's handles (NULL: none known)
  size_t From = 0;                // the stretch's first entry in Events.Entries()
};

// What an event is, as the filter's coarse kinds name it: "io", "mmio", "pci", "msr",
// "cpuid", "call", "breakpoint", "halt".
const char *TraceFilterKind(TraceKind Kind);

// How a call's arguments are named, the same way for every writer: a board address as it
// is; a place in the image by its image-relative address ("image+0x4020"); one of the
// board's handles by its number ("handle 2"); anything else the caller's own memory (the
// host image's stack or data) as "caller's buffer N", numbered in the order first seen
// in the boot, so that two runs print the same and two calls that share a buffer say so.
class TraceNames {
 public:
  // At a boot's first stretch the numbering starts again.
  void Begin(const TraceStretch &Stretch);
  std::string Pointer(uint64_t Word);
  std::string Handle(uint64_t Word);
  // "IoRead8+0x5" for an address in the image's code; empty where no symbol covers it.
  const std::string &Symbol(uint64_t Address);
  // Numbers the buffers of a call that a filter drops, so the numbers do not hang on the filter.
  void NoteCall(const Trace &Events, const TraceEntry &Entry);

 private:
  const Image *mDriver = nullptr;
  const HandleDatabase *mHandles = nullptr;
  bool mHostMemory = false;  // the image runs in the host process and can pass its memory
  std::map<uint64_t, uint64_t> mBuffers;
  std::map<uint64_t, std::string> mSymbols;
};

// What both writers share: the stream they write into, the filter, how they name words,
// and how many events they kept.
class TraceWriter {
 public:
  // Events kept so far.
  uint64_t Kept() const { return mKept; }

 protected:
  TraceWriter(std::ostream &Out, const TraceFilter &Filter) : mOut(Out), mFilter(Filter) {}
  // Whether the filter keeps the entry, counted; a call it drops still numbers its buffers.
  bool Keep(const TraceStretch &Stretch, const TraceEntry &Entry);
  // Writes Text into the stream and empties it.
  void Emit(std::string &Text);

  TraceNames mNames;

 private:
  std::ostream &mOut;
  const TraceFilter &mFilter;
  uint64_t mKept = 0;
};

// Writes the kept events as JSON Lines, stretch by stretch:
//   {"seq": 7, "boot": 1, "clock": 7, "kind": "io.read", "port": "0x3fd", "width": 1,
//    "value": "0x60", "device": "com1.lsr"}
//   {"seq": 9, ..., "kind": "service", "name": "LocateProtocol",
//    "arguments": {"protocol": {"guid": "...", "name": "PcdProtocol"}, ...},
//    "status": {"name": "EFI_SUCCESS", "value": "0x0"}}
// with "read": N on the events of the scenario's read N (from 0), and under emulation
// "rip" and "symbol" (function+offset).
class TraceLineWriter : public TraceWriter {
 public:
  TraceLineWriter(std::ostream &Out, const TraceFilter &Filter) : TraceWriter(Out, Filter) {}
  void Write(const TraceStretch &Stretch);
};

// Writes the kept events as text, a run of identical lines folded into one, each line with
// its sequence number and clock (a run's first and last) and, for an access, its port,
// address, MSR or leaf with the width:
//   #8-94 @8-94 port 0x3fd/1 com1.lsr read ×87 → 0x60
// each boot under "==== trace of boot N ====" and each read under "---- read N ----".
class TraceTextWriter : public TraceWriter {
 public:
  TraceTextWriter(std::ostream &Out, const TraceFilter &Filter) : TraceWriter(Out, Filter) {}
  void Write(const TraceStretch &Stretch);
};

}  // namespace reservemem
