// A boot's trace for people and programs: one JSON object a line (sequence, clock, kind,
// the access or the call with its decoded arguments and result, GUIDs by name, where the
// processor was), or folded text; both through a filter by kind, device and address range.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board/Trace.h"

namespace reservemem {

class Image;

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
  // Kinds: io, mmio, pci, msr, cpuid, call (services and protocol members), breakpoint,
  // halt. Devices: a glob over the device that answered ("com1.*", "pci 00:1f.2 *").
  // Ranges (hex): START..END (END included) or START+LEN, over the port, the physical
  // address (a PCI access's in the PCI Express window), the MSR or the CPUID leaf.
  // Throws TraceFilterError.
  static TraceFilter Parse(const std::string &Text);
  bool Keeps(const Trace &Events, const TraceEntry &Entry) const;

 private:
  std::vector<TraceKind> mKinds;
  std::vector<std::string> mDevices;
  struct Range {
    uint64_t First;
    uint64_t Last;
  };
  std::vector<Range> mRanges;
};

// One boot's trace with what a writer needs to know of it.
struct TracedBoot {
  uint64_t Boot = 1;  // from 1
  const Trace &Events;
  const Image &Driver;  // names the places in its code
  // Events of the boot itself; those after belong to the scenario's reads, which start at
  // these entries.
  size_t BootEvents = 0;
  std::vector<size_t> ReadStarts;
};

// What an event is, as the JSON trace names it: "io", "mmio", "pci", "msr", "cpuid",
// "call", "breakpoint", "halt" (the filter's kinds).
const char *TraceFilterKind(TraceKind Kind);

// Writes the kept events of a boot as JSON Lines:
//   {"seq": 7, "boot": 1, "clock": 7, "kind": "io.read", "port": "0x3fd", "width": 1,
//    "value": "0x60", "device": "com1.lsr"}
//   {"seq": 9, ..., "kind": "service", "name": "LocateProtocol",
//    "arguments": {"protocol": {"guid": "...", "name": "PcdProtocol"}, ...},
//    "status": {"name": "EFI_SUCCESS", "value": "0x0"}}
// with "read": N on the events of the scenario's read N (from 0), and under emulation
// "rip" and "symbol" (function+offset). Returns the number of lines written.
uint64_t WriteTraceLines(std::ostream &Out, const TracedBoot &Boot, const TraceFilter &Filter);

// The kept events of a boot as text, a run of identical lines folded into one
// ("com1.lsr read ×87 → 0x60").
std::string FoldedTraceText(const TracedBoot &Boot, const TraceFilter &Filter);

}  // namespace reservemem
