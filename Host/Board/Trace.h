// Every access and call the image makes, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reservemem {

struct TraceEntry {
  // "io.read", "io.write", "mmio.read", "mmio.write", "pci.read", "pci.write", "msr",
  // "cpuid", "service", "protocol", "breakpoint", "halt".
  std::string Kind;
  // The service or protocol member ("AllocatePages", "PcdProtocol.Get8"), else empty.
  std::string Name;
  uint64_t Address = 0;  // port, physical address, PCI address (bus<<20|dev<<15|fn<<12|reg), MSR, leaf
  uint32_t Width = 0;    // bytes, for accesses
  uint64_t Value = 0;    // value read or written
  // For calls: the protocol GUID, variable name or allocation asked for.
  std::string Detail = {};
};

class Trace {
 public:
  void Add(TraceEntry Entry) { mEntries.push_back(std::move(Entry)); }
  void Service(const std::string &Name, std::string Detail = {}) { Add({"service", Name, 0, 0, 0, std::move(Detail)}); }
  void Protocol(const std::string &Name) { Add({"protocol", Name, 0, 0, 0}); }
  const std::vector<TraceEntry> &Entries() const { return mEntries; }
  // The names of the service and protocol calls, in order.
  std::vector<std::string> Calls() const;
  // The same, as "Name Detail" where a call has a detail.
  std::vector<std::string> DetailedCalls() const;
  // One line per entry, for people.
  std::string Format() const;

 private:
  std::vector<TraceEntry> mEntries;
};

}  // namespace reservemem
