/*
 * Gathers what a board holds about a boot into JSON. BootReport puts together the outcome, memory,
 * variables, halt and breakpoints from the smaller builders here, then passes the object on to
 * AddModuleReportFields; BootStats separately sums the board's event counts by kind. Addresses and
 * status values go out as hex strings, counts as JSON numbers.
 */
#include "Views/BootReport.h"

#include <algorithm>

#include "Board/Memory.h"
#include "Protocol/DebugMask.h"
#include "Run/CodeSites.h"
#include "Text/FirmwareText.h"
#include "Views/ModuleReports.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

}  // namespace

json StatusJson(EFI_STATUS Status) { return {{"name", StatusName(Status)}, {"value", HexString(Status)}}; }

json VariablesJson(Board &B) {
  // Made an array from the start, so a board without variables reports [] and not null.
  json Variables = json::array();
  for (const Variable &V : B.Variables().All()) {
    Variables.push_back({{"name", Ucs2ToAscii(V.Name)},
                         {"guid", GuidToLowerString(V.Guid)},
                         {"attributes", V.Attributes},
                         {"data", HexBytes(V.Data.data(), V.Data.size())}});
  }
  return Variables;
}

json MemoryMapJson(const MemoryMap &Map) {
  json Ranges = json::array();
  for (const MemoryRange &R : Map.Ranges()) {
    Ranges.push_back(
        {{"base", HexString(R.Base)}, {"pages", R.Pages}, {"type", MemoryTypeName(R.Type)}, {"image", R.Image}});
  }
  return Ranges;
}

json BootReport(Board &B, const std::optional<EFI_STATUS> &Status, Image *I) {
  json Boot;
  // The key is present even without a status, as null; json(nullptr) gives both arms of the choice
  // one type.
  Boot["status"] = Status.has_value() ? StatusJson(*Status) : json(nullptr);
  json Allocations = json::array();
  for (const MemoryRange &R : B.Map().ImageAllocations()) {
    Allocations.push_back({{"base", HexString(R.Base)}, {"pages", R.Pages}, {"type", MemoryTypeName(R.Type)}});
  }
  Boot["allocations"] = Allocations;
  Boot["memoryMap"] = MemoryMapJson(B.Map());
  Boot["variables"] = VariablesJson(B);
  Boot["variableWrites"] = B.Variables().Writes();
  Boot["debugMaskProtocol"] = B.Handles().Has(B.ImageHandle(), EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID));
  Boot["breakpoints"] = B.Breakpoints();
  Boot["halted"] = B.Halted();
  if (B.Halted()) Boot["haltReason"] = B.HaltReason();
  // Without an image no site can be resolved, so haltSite and breakpointSites are then absent, not
  // empty; the plain breakpoints and halted fields do not depend on it.
  if (I != nullptr) {
    if (B.Halted()) {
      if (std::optional<json> Site = CodeSiteJson(B.HaltSite(), *I)) Boot["haltSite"] = *Site;
    }
    json Breakpoints = json::array();
    for (const Board::SiteCount &Seen : B.BreakpointSites()) {
      // A site that CodeSiteJson cannot place still gets an entry, with null function and offset.
      // It has no address key, so it is never merged with another.
      json Site = CodeSiteJson(Seen.Site, *I).value_or(json{{"function", nullptr}, {"offset", nullptr}});
      // Sites the board told apart may name the same place (the same call, by another path).
      auto Same = std::find_if(Breakpoints.begin(), Breakpoints.end(), [&](json &Known) {
        // The null test comes first because a Known entry without an address yields null here too,
        // and two unplaced sites would otherwise compare equal.
        return Site.contains("address") && !Site["address"].is_null() &&
               Known.value("address", json()) == Site["address"];
      });
      // Counts at one address are added up: 3 and then 2 leave a single entry with 5, in the
      // position where the address was first seen.
      if (Same != Breakpoints.end()) {
        (*Same)["count"] = (*Same)["count"].get<uint64_t>() + Seen.Count;
      } else {
        Site["count"] = Seen.Count;
        Breakpoints.push_back(Site);
      }
    }
    Boot["breakpointSites"] = Breakpoints;
  }
  Boot["poolOutstanding"] = B.Pool().Outstanding("image");
  AddModuleReportFields(B, I, Boot);
  return Boot;
}

json BootStats(const Board &B, const Image &I) {
  // Service and protocol calls share one figure: 5 and 2 are reported as 7.
  const uint64_t Services = B.Count(TraceKind::Service) + B.Count(TraceKind::Protocol);
  const uint64_t Ports = B.Count(TraceKind::IoRead) + B.Count(TraceKind::IoWrite);
  const uint64_t Configuration = B.Count(TraceKind::PciRead) + B.Count(TraceKind::PciWrite);
  const uint64_t Mmio = B.Count(TraceKind::MmioRead) + B.Count(TraceKind::MmioWrite);
  // An empty result becomes null below, which keeps an unknown count apart from a count of 0.
  std::optional<uint64_t> Instructions = I.Instructions();
  return {{"image", I.Kind()},
          {"instructions", Instructions ? json(*Instructions) : json(nullptr)},
          {"serviceCalls", Services},
          {"portAccesses", Ports},
          {"configurationAccesses", Configuration},
          {"mmioAccesses", Mmio},
          {"msrReads", B.Count(TraceKind::Msr)},
          {"cpuidCalls", B.Count(TraceKind::Cpuid)}};
}

}  // namespace reservemem
