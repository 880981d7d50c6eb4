// The overlay's tables as reads show them: attribute settings and the option bytes they
// give, the fixed defaults, and how often a read asks the attribute service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Board/Namespaces.h"
#include "Overlay/OverlayFixture.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

// Laid over the cached bytes before each read, so a byte that still holds it afterwards was
// written by no table or rule. None of the expected values below is 0xAA, so a real write cannot
// be mistaken for an untouched byte.
constexpr uint8_t kUntouched = 0xAA;

// One read to check: with Attributes in the service, the bytes of Namespace from Offset on must
// equal Expected.
struct BytesCase {
  const char *Label;
  json Attributes;  // over every mapped attribute set to "Unset"
  const char *Namespace;
  uint64_t Offset;
  // The length also sets how many bytes are filled beforehand and how many are read, so a row can
  // show a gap by listing U between written bytes.
  std::vector<uint8_t> Expected;  // kUntouched: the byte keeps what was there
};

TEST(OverlayTables, AttributeSettingsGiveTheseOptionBytes) {
  const uint8_t U = kUntouched;
  const BytesCase Cases[] = {
      {"LogicalProc Enabled: the byte is the inverse",
       {{"LogicalProc", "Enabled"}},
       "SocketProcessorCoreConfig",
       1,
       {0}},
      {"LogicalProc Disabled", {{"LogicalProc", "Disabled"}}, "SocketProcessorCoreConfig", 1, {1}},
      {"IntelTxt On writes both bytes", {{"IntelTxt", "On"}}, "SocketProcessorCoreConfig", 3, {1, 1}},
      {"ProcHomelessPrefetch Auto", {{"ProcHomelessPrefetch", "Auto"}}, "SocketProcessorCoreConfig", 230, {255}},
      {"SubNumaCluster 2-Way", {{"SubNumaCluster", "2-Way"}}, "SocketMpLinkConfig", 24, {2}},
      {"SubNumaCluster 4-Way", {{"SubNumaCluster", "4-Way"}}, "SocketMpLinkConfig", 24, {4}},
      {"SubNumaCluster Disabled", {{"SubNumaCluster", "Disabled"}}, "SocketMpLinkConfig", 24, {0}},
      {"SubNumaCluster unlisted value", {{"SubNumaCluster", "1-Way"}}, "SocketMpLinkConfig", 24, {U}},
      {"SubNumaCluster compares case-sensitively", {{"SubNumaCluster", "2-way"}}, "SocketMpLinkConfig", 24, {U}},
      {"Upi3LinkCtrl Disabled, last link", {{"Upi3LinkCtrl", "Disabled"}}, "SocketMpLinkConfig", 302, {1}},
      {"PrmrrSize 4G, eight bytes", {{"PrmrrSize", "4G"}}, "SocketSecurityConfig", 38, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"PrmSize 512G", {{"PrmSize", "512G"}}, "SocketSecurityConfig", 30, {0, 0, 0, 0, 0x80, 0, 0, 0}},
      {"PrmrrSize InvalidSize", {{"PrmrrSize", "InvalidSize"}}, "SocketSecurityConfig", 38, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"EpochUpdate UserManualEpoch", {{"EpochUpdate", "UserManualEpoch"}}, "SocketSecurityConfig", 49, {2}},
      {"C-states Autonomous after C1E: the C-state value wins",
       {{"ProcCStates", "Autonomous"}, {"ProcC1E", "Disabled"}},
       "SocketPowerManagementConfig",
       55,
       {255, U, U, 255, 1}},
      {"C-states Disabled, C1E Enabled",
       {{"ProcCStates", "Disabled"}, {"ProcC1E", "Enabled"}},
       "SocketPowerManagementConfig",
       55,
       {0, U, U, 0, 1}},
      {"ProcessorGpssTimer 500us", {{"ProcessorGpssTimer", "500us"}}, "SocketPowerManagementConfig", 5, {50}},
      {"MemRefreshRate 2x", {{"MemRefreshRate", "2x"}}, "SocketMemoryConfig", 11, {1, U, 0}},
      {"MemRefreshRate other: nothing written", {{"MemRefreshRate", "1x"}}, "SocketMemoryConfig", 11, {U, U, U}},
      {"MemOpMode NUMAFaultResilientMode", {{"MemOpMode", "NUMAFaultResilientMode"}}, "SocketMemoryConfig", 19, {1, 1}},
      {"MemOpMode in SocketCommonRcConfig", {{"MemOpMode", "NUMAFaultResilientMode"}}, "SocketCommonRcConfig", 3, {0}},
      {"FastGoConfig 4", {{"FastGoConfig", "4"}}, "SocketMemoryConfig", 615, {4}},
      {"CpuCrashLogControl Enabled", {{"CpuCrashLogControl", "Enabled"}}, "Setup", 414, {1, 0, 0, 0, U, 0, 1}},
      {"LmceEn Enabled", {{"LmceEn", "Enabled"}}, "Setup", 160, {1}},
      {"ProcVirtualization Enabled; the DMA rule clears byte 2",
       {{"ProcVirtualization", "Enabled"}},
       "SocketIioConfig",
       0,
       {1, U, 0, 1, 1, U, U, 1}},
      {"SnoopHldOff Roll128KCycles", {{"SnoopHldOff", "Roll128KCycles"}}, "SocketIioConfig", 917, {15}},
      {"ProcX2Apic Disabled in SocketIioConfig", {{"ProcX2Apic", "Disabled"}}, "SocketIioConfig", 25, {1}},
      {"NodeInterleave Disabled", {{"NodeInterleave", "Disabled"}}, "SocketCommonRcConfig", 1, {1}},
      {"EmbSata Off", {{"EmbSata", "Off"}}, "PchSetup", 82, {0, 0, 0, U, U, U}},
      {"EmbSata Off, second range", {{"EmbSata", "Off"}}, "PchSetup", 97, std::vector<uint8_t>(8, 0)},
      {"EmbSata Off, third range", {{"EmbSata", "Off"}}, "PchSetup", 185, std::vector<uint8_t>(8, 0)},
      {"EmbSata Off, fourth range", {{"EmbSata", "Off"}}, "PchSetup", 273, std::vector<uint8_t>(8, 0)},
      {"EmbSata RaidMode", {{"EmbSata", "RaidMode"}}, "PchSetup", 82, {0, U, U, 1, 1, 1}},
      {"InBandManageabilityInterface Disabled, all three runs",
       {{"InBandManageabilityInterface", "Disabled"}},
       "MeRcConfiguration",
       112,
       {1, 1}},
      {"InBandManageabilityInterface Enabled",
       {{"InBandManageabilityInterface", "Enabled"}},
       "MeRcConfiguration",
       7,
       {0}},
      // Fixed defaults, whatever the attributes say.
      {"Setup 223, four bytes", json::object(), "Setup", 223, {0x20, 0, 0, 0}},
      {"Setup 202, listed twice", json::object(), "Setup", 202, {1}},
      {"SocketMpLinkConfig 51, two bytes", json::object(), "SocketMpLinkConfig", 51, {5, 0}},
      {"SocketMemoryConfig 222, two bytes", json::object(), "SocketMemoryConfig", 222, {0x6F, 0x04}},
      {"SocketIioConfig 8204..8219", json::object(), "SocketIioConfig", 8204, std::vector<uint8_t>(16, 1)},
      {"SocketIioConfig 17773 and the gap after it", json::object(), "SocketIioConfig", 17773, {0, U}},
      {"PchSetup 2807", json::object(), "PchSetup", 2807, {0}},
      {"SocketPowerManagementConfig 332", json::object(), "SocketPowerManagementConfig", 332, {3}},
  };
  OverlayBoard B(BareWith(json::object()));
  for (const BytesCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    B.Primary().Values.clear();
    B.SetEveryMappedAttribute("Unset");
    for (const auto &[Name, Value] : C.Attributes.items()) B.SetAttribute(Name, Value);
    std::memset(B.Cache(C.Namespace) + C.Offset, kUntouched, C.Expected.size());
    EXPECT_EQ(B.Read(C.Namespace, C.Offset, C.Expected.size()), C.Expected);
  }
}

TEST(OverlayTables, EachAttributeIsFetchedOncePerRunOfEntries) {
  // Runs per namespace, as the tables give them (MeRcConfiguration names its one
  // attribute three times).
  const std::map<std::string, size_t> RunsPerNamespace = {{"SocketProcessorCoreConfig", 12},
                                                          {"SocketSecurityConfig", 13},
                                                          {"SocketPowerManagementConfig", 24},
                                                          {"SocketMpLinkConfig", 8},
                                                          {"SocketMemoryConfig", 10},
                                                          {"Setup", 2},
                                                          {"SocketIioConfig", 3},
                                                          {"SocketCommonRcConfig", 2},
                                                          {"PchSetup", 1},
                                                          {"MeRcConfiguration", 3}};
  OverlayBoard B(BareWith(json::object()));
  B.SetEveryMappedAttribute("Unset");
  std::map<std::string, std::vector<std::string>> Runs;
  for (const auto &[Namespace, Name] : MappedAttributeRuns(B.Booted().Driver())) Runs[Namespace].push_back(Name);

  for (const auto &[Namespace, Count] : RunsPerNamespace) {
    SCOPED_TRACE(Namespace);
    ASSERT_EQ(Runs[Namespace].size(), Count);
    const NamespaceInfo *Info = FindNamespace(Namespace);
    const uint64_t Copy = B.Buffer(Info->Size);
    size_t First = B.Primary().Calls.size();

    EXPECT_EQ(B.Call("ApplyAttributeMap", {B.NamespaceGuid(Namespace), Copy}), EFI_SUCCESS);

    // The string reads offer 32 bytes; the rules' comparisons after the list offer 62.
    std::vector<std::string> Fetched;
    for (size_t Call = First; Call < B.Primary().Calls.size(); Call++) {
      if (B.Primary().Calls[Call].SizeIn == 32) Fetched.push_back(B.Primary().Calls[Call].Name);
    }
    EXPECT_EQ(Fetched, Runs[Namespace]);
  }
}

// Counts the LocateProtocol events for one protocol GUID at index From or later. Callers take the
// number of entries before the action and pass it as From, so that lookups made during boot do not
// count. The GUID is matched as text and must keep the spelling the event log uses.
size_t PrimaryLookups(OverlayBoard &B, size_t From) {
  const auto &Entries = B.Model().Events().Entries();
  size_t Count = 0;
  for (size_t Index = From; Index < Entries.size(); Index++) {
    const Trace &Events = B.Model().Events();
    if (Events.Name(Entries[Index]) == "LocateProtocol" &&
        Events.Detail(Entries[Index]) == "85A3C2A8-0B8A-41D9-9153-1447AC375EFF") {
      Count++;
    }
  }
  return Count;
}

// Each plain read or write of an attribute may look the service up once; a comparison must reuse
// what was already found. So the lookups in a read have to equal the calls that are not
// comparisons.
TEST(OverlayTables, ComparisonsInAReadNeverLookTheServiceUpAgain) {
  OverlayBoard B(BareWith(json::object()));
  B.SetEveryMappedAttribute("Unset");
  // These three are the values the DMA-protection rule of SocketIioConfig tests for. With all of
  // them matching, a check that stops at the first mismatch still reaches every comparison.
  B.SetAttribute("ProcVirtualization", "Enabled");
  B.SetAttribute("BootMode", "Uefi");
  B.SetAttribute("KernelDmaProtection", "Enabled");
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    SCOPED_TRACE(Info.Name);
    // Both logs are marked before the read, so the two counts below cover the same stretch of
    // work.
    size_t Trace = B.Model().Events().Entries().size();
    size_t Calls = B.Primary().Calls.size();

    // The returned byte is of no interest; the read is made for the calls and events it leaves
    // behind.
    B.Read(Info.Name, 0, 1);

    // Every lookup belongs to a read or write that is not a comparison (those offer 62).
    size_t Comparisons = 0;
    for (size_t Call = Calls; Call < B.Primary().Calls.size(); Call++) {
      if (B.Primary().Calls[Call].SizeIn == 62) Comparisons++;
    }
    // With 10 new calls of which 3 are comparisons, 7 remain and exactly 7 lookups are expected.
    size_t Others = B.Primary().Calls.size() - Calls - Comparisons;
    EXPECT_EQ(PrimaryLookups(B, Trace), Others);
    // The read must also give back all the pool memory it took, in each namespace.
    EXPECT_EQ(B.PoolOutstanding(), 0u);
  }
}

}  // namespace
}  // namespace reservemem::test
