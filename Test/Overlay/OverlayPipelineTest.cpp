// The overlay pipeline as a read runs it: the order of its steps, the platform map's
// statuses and bad records, and the CorrEccSmi, DMA-protection and boot-mode rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"
#include "Library/SetupLib/RuleHandlers.h"
#include "Overlay/OverlayFixture.h"
#include "Text/FirmwareText.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

// The search resumes one character after each hit, so overlapping matches count too. The console
// keeps the output of earlier reads, so callers that want one step's messages compare counts or
// cut off the older text.
size_t Occurrences(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) Count++;
  return Count;
}

// Builds one entry of the scenario's "staticOverrides" map: a namespace with its records, kept in
// the order given.
json Override(const std::string &Namespace, const std::vector<json> &Records) {
  return {{"namespace", Namespace}, {"records", json(Records)}};
}
json Record(uint64_t Offset, uint64_t Size, uint64_t Value) {
  return {{"offset", Offset}, {"size", Size}, {"value", Value}};
}

// Follows single bytes through the pipeline, static defaults first, then the platform map, the
// attribute map and the rule handlers, and checks that the last step to write a byte decides it.
// SocketMpLinkConfig 24 shows it best: "2-Way" alone gives 2, and with SdpmMfgOn added a handler
// puts it back to 0.
TEST(OverlayPipeline, LaterStepsWinOverEarlierOnes) {
  struct Case {
    const char *Label;
    json Attributes;  // over every mapped attribute set to "Unset"
    const char *Namespace;
    uint64_t Offset;
    std::vector<uint8_t> Expected;
  };
  const Case Cases[] = {
      {"static default over the HOB's bytes", json::object(), "Setup", 223, {0x20, 0, 0, 0}},
      {"platform override over the static default", json::object(), "Setup", 101, {7}},
      {"attribute map over the platform override", {{"LogicalProc", "Enabled"}}, "SocketProcessorCoreConfig", 1, {0}},
      {"attribute map alone", {{"SubNumaCluster", "2-Way"}}, "SocketMpLinkConfig", 24, {2}},
      {"handler over the attribute map",
       {{"SubNumaCluster", "2-Way"}, {"SdpmMfgMode", "SdpmMfgOn"}},
       "SocketMpLinkConfig",
       24,
       {0}},
      {"handler over the platform override", json::object(), "SocketMemoryConfig", 380, {1}},
  };
  // The placed bytes differ from what the later steps write, so a step that did not run would
  // show. At Setup 101 the HOB holds ee and the override 7; at SocketMemoryConfig 380 the
  // override's 5 must give way to a handler's 1.
  OverlayBoard B(BareWith({{"namespaces", {{"Setup", {{"bytes", {{"223", "ff ff ff ff"}, {"101", "ee"}}}}}}},
                           {"staticOverrides",
                            {{"status", 0},
                             {"map", json::array({Override("Setup", {Record(101, 1, 7)}),
                                                  Override("SocketProcessorCoreConfig", {Record(1, 1, 9)}),
                                                  Override("SocketMemoryConfig", {Record(380, 1, 5)})})}}}}));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    // One board serves the whole table, so the attributes of the case before must go first. The
    // "Unset" fill is needed because a missing attribute ends the map pass before it applies
    // anything.
    B.Primary().Values.clear();
    B.SetEveryMappedAttribute("Unset");
    for (const auto &[Name, Value] : C.Attributes.items()) B.SetAttribute(Name, Value);
    EXPECT_EQ(B.Read(C.Namespace, C.Offset, C.Expected.size()), C.Expected);
  }
}

// The overlay run by hand on Setup's bytes, with the store's own callback.
EFI_STATUS RunOverlayOnSetup(OverlayBoard &B) {
  // The cache itself is passed, not a copy, so callers find the result in B.Cache("Setup").
  return B.Call("ApplyAttributeOverlay", {B.NamespaceGuid("Setup"), reinterpret_cast<uint64_t>(B.Cache("Setup")),
                                          B.Booted().Driver().Symbol(image::kGetPlatformNamespaceMap)});
}

// Runs the overlay against four answers of the static-override protocol. Only success applies the
// map, and only an error other than EFI_NOT_FOUND is returned and logged; the attribute map runs
// in each case.
TEST(OverlayPipeline, PlatformMapStatusesAreReportedButNeverStopTheRead) {
  struct Case {
    const char *Label;
    json StaticOverrides;
    bool Applied;  // Setup 101 = 7
    bool Error;
  };
  const json Map = json::array({Override("Setup", {Record(101, 1, 7)})});
  // The two failing rows still supply a usable map, so a 7 at Setup 101 would show that the status
  // had been ignored.
  const Case Cases[] = {
      {"no static-override protocol", nullptr, false, false},
      {"EFI_NOT_FOUND: no overrides", {{"status", "0x800000000000000E"}, {"map", Map}}, false, false},
      {"EFI_DEVICE_ERROR: reported", {{"status", "0x8000000000000007"}, {"map", Map}}, false, true},
      {"EFI_SUCCESS", {{"status", 0}, {"map", Map}}, true, false},
  };
  const std::string Message = "GetPlatformMap() Call Back returned Device Error, instead of Success or Not Found.";
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    OverlayBoard B(BareWith({{"staticOverrides", C.StaticOverrides}}));
    B.SetEveryMappedAttribute("Unset");
    B.SetAttribute("LmceEn", "Enabled");
    // Cleared so that the 1 expected below can only come from this run, where the attribute map
    // turns LmceEn "Enabled" into Setup 160 = 1.
    B.Cache("Setup")[160] = 0;
    // The boot's own reads have already been through the callback and may have logged the same
    // message, so only the increase counts.
    size_t Before = Occurrences(B.Console(), Message);

    EFI_STATUS Status = RunOverlayOnSetup(B);

    EXPECT_EQ(EFI_ERROR(Status), C.Error) << HexString(Status);
    // Where the platform map is not applied, 1 is what the static default leaves at this offset.
    EXPECT_EQ(B.Cache("Setup")[101], C.Applied ? 7 : 1);
    EXPECT_EQ(B.Cache("Setup")[160], 1) << "the attribute map still ran";
    EXPECT_EQ(Occurrences(B.Console(), Message) - Before, C.Error ? 1u : 0u);
  }
}

TEST(OverlayPipeline, OnlyTheFirstMapEntryOfANamespaceApplies) {
  // The PchSetup entry in front shows that the search passes over other namespaces. The second
  // Setup entry changes one byte the first also sets and one it does not, so both replacing and
  // merging would be seen.
  OverlayBoard B(
      BareWith({{"staticOverrides",
                 {{"status", 0},
                  {"map", json::array({Override("PchSetup", {Record(0, 1, 3)}), Override("Setup", {Record(101, 1, 7)}),
                                       Override("Setup", {Record(101, 1, 9), Record(139, 1, 5)})})}}}}));
  EXPECT_EQ(B.Read("Setup", 101, 1), std::vector<uint8_t>{7});
  EXPECT_EQ(B.Read("Setup", 139, 1), std::vector<uint8_t>{1}) << "the static default, not the second entry";
}

// Setup is 1826 bytes long, so its offsets run from 0 to 1825. A record must lie wholly inside and
// be no wider than the 8 bytes of a value; one that fails is skipped with a message, and the good
// records after it still apply.
TEST(OverlayPipeline, PlatformRecordsOutsideTheNamespaceAreSkippedAndReported) {
  struct Case {
    uint64_t Offset;
    uint64_t Size;
    bool Written;
  };
  // The wrapping row guards the form of the range check: 0xFFFFFFFFFFFFFFFF + 2 overflows to 1 in
  // 64 bits, so comparing that sum with the namespace's size would let the record through.
  const Case Records[] = {
      {1826, 1, false},                   // first byte after Setup: PchSetup's byte 0 in the cache
      {1825, 2, false},                   // runs one byte past the end
      {1700, 9, false},                   // wider than a record's value
      {0xFFFFFFFFFFFFFFFFull, 2, false},  // wraps around
      {1818, 8, true},
      {1825, 1, true},  // the last byte
  };
  std::vector<json> List;
  for (const Case &R : Records) List.push_back(Record(R.Offset, R.Size, 0x42));
  // PchSetup follows Setup in the cache, so its first byte, set to 5a, would show a write past
  // Setup's end.
  OverlayBoard B(BareWith({{"namespaces", {{"PchSetup", {{"bytes", {{"0", "5a"}}}}}}},
                           {"staticOverrides", {{"status", 0}, {"map", json::array({Override("Setup", List)})}}}}));
  // The boot's own reads have already run the map over Setup.
  EXPECT_EQ(B.ReadByte("Setup", 1825), 0x42);
  // The 8-byte record stores 0x42 little-endian, as 42 followed by seven zeros; the last record
  // then puts 42 over the final zero, at 1825.
  EXPECT_EQ(B.Read("Setup", 1818, 8), std::vector<uint8_t>({0x42, 0, 0, 0, 0, 0, 0, 0x42}));
  EXPECT_EQ(B.Cache("PchSetup")[0], 0x5A) << "nothing written past Setup";
  const std::string Console = B.Console();
  for (const Case &R : Records) {
    char Text[128];
    std::snprintf(Text, sizeof(Text), "GetPlatformMap() skipped override of namespace 7 at offset %llu, size %llu.",
                  static_cast<unsigned long long>(R.Offset), static_cast<unsigned long long>(R.Size));
    // Checked both ways: a skipped record must be named in the console, and a written one must not
    // be.
    EXPECT_EQ(Console.find(Text) != std::string::npos, !R.Written) << Text;
  }
}

// A platform map another driver built badly, handed over by a callback of our own.
struct CraftedMap {
  PLATFORM_NAMESPACE_MAP *Map = nullptr;
  UINT32 Count = 0;
};
// The callback has only its two output parameters and no context argument, so each case hands over
// its map through this global.
CraftedMap gCrafted;
EFI_STATUS EFIAPI CraftedCallback(PLATFORM_NAMESPACE_MAP **Map, UINT32 *Count) {
  *Map = gCrafted.Map;
  *Count = gCrafted.Count;
  // Success in each case, so that only the contents of the map decide the outcome.
  return EFI_SUCCESS;
}

// The first entry for the namespace decides, whatever it holds; an entry without a
// namespace matches nothing and is reported, and other namespaces' entries are not looked
// into.
TEST(OverlayPipeline, TheFirstMatchingMapEntryDecides) {
  OverlayBoard B(BareWith(json::object()));
  auto *SetupGuid = reinterpret_cast<EFI_GUID *>(B.NamespaceGuid("Setup"));
  auto *OtherGuid = reinterpret_cast<EFI_GUID *>(B.NamespaceGuid("SocketIioConfig"));
  // Both records write the same byte with different values, so the result tells which entry was
  // applied: 7 for this one, 9 for the other.
  auto *Seven = B.Model().FirmwareNew<STATIC_DEFAULT>();
  *Seven = {101, 1, 7};
  auto *Nine = B.Model().FirmwareNew<STATIC_DEFAULT>();
  *Nine = {101, 1, 9};
  // Room for three entries, though the cases fill at most two. What an earlier case left behind
  // the current count must not be read.
  auto *Entries = static_cast<PLATFORM_NAMESPACE_MAP *>(B.Model().FirmwareAllocate(3 * sizeof(PLATFORM_NAMESPACE_MAP)));
  const uint64_t Callback = reinterpret_cast<uint64_t>(
      B.Model().Registry().Publish<PLATFORM_MAP_CALLBACK>("Test.PlatformMapCallback", CraftedCallback));
  const uint64_t Data = B.Buffer(1826);

  struct Case {
    const char *Label;
    std::vector<PLATFORM_NAMESPACE_MAP> Map;  // empty: no map at all, with a count of 3
    uint8_t Byte101;
    std::vector<unsigned> Reported;  // entries named by the warning
  };
  // Reported holds zero-based positions in the map. A match with a count of 2 but no records is
  // reported, while a match with a count of 0 is simply empty and stays silent; both end the
  // search, so the 7 behind them is not applied.
  const Case Cases[] = {
      {"no map, whatever the count says", {}, 0, {}},
      {"an entry without a namespace is passed over for the next", {{nullptr, Seven, 1}, {SetupGuid, Nine, 1}}, 9, {0}},
      {"a match without its records applies nothing and ends the search",
       {{SetupGuid, nullptr, 2}, {SetupGuid, Seven, 1}},
       0,
       {0}},
      {"an empty match applies nothing and ends the search", {{SetupGuid, nullptr, 0}, {SetupGuid, Seven, 1}}, 0, {}},
      {"another namespace's entry without records is passed over in silence",
       {{OtherGuid, nullptr, 2}, {SetupGuid, Seven, 1}},
       7,
       {}},
      {"a second entry for the namespace is never applied", {{SetupGuid, Seven, 1}, {SetupGuid, Nine, 1}}, 7, {}},
      {"entries after the match are never looked at", {{SetupGuid, Seven, 1}, {nullptr, Nine, 1}}, 7, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    std::copy(C.Map.begin(), C.Map.end(), Entries);
    // With no map the count is still 3, so the image has to test the pointer before it trusts the
    // count.
    gCrafted = {C.Map.empty() ? nullptr : Entries, C.Map.empty() ? 3u : static_cast<UINT32>(C.Map.size())};
    // Starting from zero lets a 0 at byte 101 mean that no record was applied.
    std::memset(reinterpret_cast<void *>(Data), 0, 1826);
    size_t ConsoleBefore = B.Console().size();

    // Entries that are skipped do not turn into an error status.
    EXPECT_EQ(B.Call("GetPlatformMap", {reinterpret_cast<uint64_t>(SetupGuid), Data, Callback}), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Data)[101], C.Byte101);
    const std::string Console = B.Console().substr(ConsoleBefore);
    // The number of messages is compared as well, so a warning about an entry that is not listed
    // fails the case.
    EXPECT_EQ(Occurrences(Console, "GetPlatformMap() skipped map entry"), C.Reported.size()) << Console;
    for (unsigned Entry : C.Reported) {
      EXPECT_NE(Console.find("GetPlatformMap() skipped map entry " + std::to_string(Entry) +
                             ": no namespace or no records."),
                std::string::npos)
          << Console;
    }
  }
  // The global outlives the test, so it must not keep pointers into this board's memory.
  gCrafted = {};
}

// The steps depend on their order and share one board, because the switched-off default outlasts
// the read that caused it. After "Disabled", setting "Enabled" again still writes CorErrLogging =
// "Enabled", yet byte 175 stays 0.
TEST(OverlayPipeline, CorrEccSmiDisabledTurnsTheDefaultOffForGood) {
  OverlayBoard B(BareWith(json::object()));
  struct Step {
    json CorrEccSmi;  // null: missing
    uint8_t Byte175;
    const char *Written;  // CorErrLogging written on this read, or none
  };
  // clang-format off
  const Step Steps[] = {
      {nullptr, 1, nullptr},
      {"Enabled", 1, "Enabled"},
      {"Auto", 1, nullptr},
      {"Disabled", 0, "Disabled"},
      {"Enabled", 0, "Enabled"},  // the default stays 0 once "Disabled" was seen
      {nullptr, 0, nullptr},
  };
  // clang-format on
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.CorrEccSmi.dump());
    if (S.CorrEccSmi.is_null()) {
      B.RemoveAttribute("CorrEccSmi");
    } else {
      B.SetAttribute("CorrEccSmi", S.CorrEccSmi);
    }
    B.Cache("Setup")[175] = 0xAA;  // so that the read shows what was written, not what was left
    size_t Writes = B.Primary().Writes.size();

    EXPECT_EQ(B.ReadByte("Setup", 175), S.Byte175);

    if (S.Written == nullptr) {
      EXPECT_EQ(B.Primary().Writes.size(), Writes);
    } else {
      // Fatal, because back() below needs a write to look at; the exact count also rules out a
      // second one.
      ASSERT_EQ(B.Primary().Writes.size(), Writes + 1);
      EXPECT_EQ(B.Primary().Writes.back().Name, "CorErrLogging");
      EXPECT_EQ(B.Primary().Writes.back().Data, AttributeString(S.Written));
    }
  }
}

// One row of the DMA-protection table: the PCD before and after a read, and bytes 2 and 8 of
// SocketIioConfig. Byte 2 is 1 while protection applies, and byte 8 then follows bit 0 of the PCD.
// Without protection the PCD and both bytes become 0.
struct DmaCase {
  const char *Label;
  json Attributes;
  uint64_t PcdBefore;
  uint64_t PcdAfter;
  uint8_t Byte2;
  uint8_t Byte8;
};

TEST(OverlayPipeline, DmaProtectionRuleFollowsVtBootModeAndKernelDmaProtection) {
  const json Protected = {{"ProcVirtualization", "Enabled"}, {"BootMode", "Uefi"}, {"KernelDmaProtection", "Enabled"}};
  // Starts from the fully protected settings and replaces or adds only the named ones, so each row
  // shows just what makes it different.
  auto With = [&](const json &Changes) {
    json All = Protected;
    All.update(Changes);
    return All;
  };
  // With TXT off the rule sets bit 1 only if it is clear: 1 becomes 3, 0 becomes 2, and 2 stays 2.
  // With TXT on, the 1 is kept.
  const DmaCase Cases[] = {
      {"protected, TXT off: bit 1 set", With({{"IntelTxt", "Off"}}), 1, 3, 1, 1},
      {"protected, TXT on: PCD kept", With({{"IntelTxt", "On"}}), 1, 1, 1, 1},
      {"protected, bit 0 clear", With({{"IntelTxt", "Off"}}), 2, 2, 1, 0},
      {"protected, TXT missing counts as off", With(json::object()), 0, 2, 1, 0},
      {"kernel DMA protection disabled", With({{"KernelDmaProtection", "Disabled"}, {"IntelTxt", "Off"}}), 1, 0, 0, 0},
      {"legacy boot", With({{"BootMode", "Bios"}}), 3, 0, 0, 0},
      {"VT disabled", With({{"ProcVirtualization", "Disabled"}}), 3, 0, 0, 0},
  };
  OverlayBoard B(BareWith(json::object()));
  for (const DmaCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    B.Primary().Values.clear();
    B.SetEveryMappedAttribute("Unset");
    for (const auto &[Name, Value] : C.Attributes.items()) B.SetAttribute(Name, Value);
    B.SetPcd(kDmaPcdSpace, kDmaPcdToken, C.PcdBefore);
    // Both bytes start at FF, which no row expects, so even an expected 0 has to be written by the
    // read.
    B.Cache("SocketIioConfig")[2] = 0xFF;
    B.Cache("SocketIioConfig")[8] = 0xFF;

    // Nine bytes from 0 take in offsets 2 and 8 together, so both come from the same read, started
    // with PcdBefore.
    std::vector<uint8_t> Bytes = B.Read("SocketIioConfig", 0, 9);

    EXPECT_EQ(Bytes[2], C.Byte2);
    EXPECT_EQ(Bytes[8], C.Byte8);
    EXPECT_EQ(B.Pcd(kDmaPcdSpace, kDmaPcdToken), C.PcdAfter);
  }
}

TEST(OverlayPipeline, BootModeBiosSetsTheBooleanPcdOnEveryMappedNamespace) {
  OverlayBoard B(BareWith(json::object()));
  B.SetEveryMappedAttribute("Unset");
  // Taken from the image's own table, with repeated names collapsed by the set. The count below
  // keeps an empty or shortened table from weakening the loop unnoticed.
  std::set<std::string> Mapped;
  for (const auto &[Namespace, Name] : MappedAttributeRuns(B.Booted().Driver())) Mapped.insert(Namespace);
  ASSERT_EQ(Mapped.size(), 10u);
  for (const char *Mode : {"Bios", "Uefi"}) {
    B.SetAttribute("BootMode", Mode);
    for (const NamespaceInfo &Info : SetupNamespaces()) {
      SCOPED_TRACE(std::string(Mode) + " " + Info.Name);
      // Cleared before each read, so a 1 found afterwards was set by that read and not by the
      // namespace before it.
      B.SetPcd(kBootModePcdSpace, kBootModePcdToken, 0);
      B.Read(Info.Name, 0, 1);
      // The rule belongs to the map pass, so a namespace without a map leaves the PCD at 0 even in
      // "Bios" mode.
      bool Set = std::string(Mode) == "Bios" && Mapped.count(Info.Name) != 0;
      EXPECT_EQ(B.Pcd(kBootModePcdSpace, kBootModePcdToken), Set ? 1u : 0u);
    }
  }
}

TEST(OverlayPipeline, MissingAttributeEndsTheMapQuietlyAndTheHandlersStillRun) {
  OverlayBoard B(BareWith(json::object()));
  B.SetEveryMappedAttribute("Unset");
  // One missing attribute is enough to end Setup's map pass. LmceEn and BootMode are set below to
  // values that would leave a mark if the pass had gone on: 1 at Setup 160 and 1 in the PCD.
  B.RemoveAttribute("CpuCrashLogControl");
  B.SetAttribute("LmceEn", "Enabled");
  B.SetAttribute("BootMode", "Bios");
  B.SetPcd(kBootModePcdSpace, kBootModePcdToken, 0);
  B.Cache("Setup")[160] = 0xAA;
  // The pass is called on a copy, so the cache stays as the reference that the copy is compared
  // with afterwards.
  const uint64_t Copy = B.Buffer(1826);
  std::memcpy(reinterpret_cast<void *>(Copy), B.Cache("Setup"), 1826);
  size_t Breakpoints = B.Breakpoints();

  EXPECT_EQ(B.Call("ApplyAttributeMap", {B.NamespaceGuid("Setup"), Copy}), EFI_NOT_FOUND);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(Copy), B.Cache("Setup"), 1826), 0) << "nothing written";
  EXPECT_EQ(B.Pcd(kBootModePcdSpace, kBootModePcdToken), 0u) << "the boot-mode rule did not run";

  size_t Enter = Occurrences(B.Console(), "ApplySdpmSetting(3500): Enter.");
  // The missing attribute does not fail the read: the marker AA comes back, and the handler's
  // entry message appears once more.
  EXPECT_EQ(B.ReadByte("Setup", 160), 0xAA);
  EXPECT_EQ(Occurrences(B.Console(), "ApplySdpmSetting(3500): Enter.") - Enter, 1u) << "the handlers ran";
  EXPECT_EQ(B.Breakpoints(), Breakpoints) << "no assertion";
}

TEST(OverlayPipeline, OtherAttributeErrorsAssertAndEndTheMap) {
  OverlayBoard B(BareWith(json::object()));
  B.SetEveryMappedAttribute("Unset");
  B.SetAttribute("LogicalProc", {{"status", "EFI_DEVICE_ERROR"}});
  B.SetAttribute("ProcVirtualization", "Enabled");  // the run after LogicalProc's
  // A marker: ProcVirtualization "Enabled" would change this byte if the map went on past the
  // failing LogicalProc.
  B.Cache("SocketProcessorCoreConfig")[2] = 0xAA;
  size_t Breakpoints = B.Breakpoints();
  const uint64_t Copy = B.Buffer(358);
  std::memcpy(reinterpret_cast<void *>(Copy), B.Cache("SocketProcessorCoreConfig"), 358);

  // Unlike a missing attribute, a device error is passed back and also asserts.
  EXPECT_EQ(B.Call("ApplyAttributeMap", {B.NamespaceGuid("SocketProcessorCoreConfig"), Copy}), EFI_DEVICE_ERROR);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(Copy)[2], 0xAA);
  const std::string Console = B.Console();
  EXPECT_NE(Console.find("ASSERT_EFI_ERROR (Status = Device Error)"), std::string::npos);
  EXPECT_NE(Console.find("ASSERT [ReserveMem] Library/SetupLib/VornAttributeOverlay.cpp(1966): "
                         "!(((INTN)(RETURN_STATUS)(Status)) < 0)"),
            std::string::npos);
  // Has to be checked before the read below, which runs the map over the same failing attribute
  // again.
  EXPECT_EQ(B.Breakpoints(), Breakpoints + 1);

  // The read goes on and returns the bytes as the pipeline left them.
  EXPECT_EQ(B.ReadByte("SocketProcessorCoreConfig", 2), 0xAA);
}

// MemBootHealthConfig has neither static defaults nor an attribute map. The two passes are first
// called directly and must do nothing, then a read shows the platform record at work.
TEST(OverlayPipeline, NamespaceWithoutTablesIsChangedOnlyByTheMapAndHandlers) {
  OverlayBoard B(
      BareWith({{"namespaces", {{"MemBootHealthConfig", {{"bytes", {{"0", "11 22 33 44"}}}}}}},
                {"staticOverrides",
                 {{"status", 0}, {"map", json::array({Override("MemBootHealthConfig", {Record(2, 1, 0x99)})})}}}}));
  B.SetEveryMappedAttribute("Unset");
  B.SetAttribute("BootMode", "Bios");
  B.SetPcd(kBootModePcdSpace, kBootModePcdToken, 0);
  const uint64_t Guid = B.NamespaceGuid("MemBootHealthConfig");
  const uint64_t Copy = B.Buffer(20);
  // Counted just before the direct calls and compared before the read, whose handlers may ask for
  // attributes of their own.
  size_t Calls = B.Primary().Calls.size();

  EXPECT_EQ(B.Call("ApplyStaticDefaults", {Guid, Copy}), EFI_SUCCESS);
  EXPECT_EQ(B.Call("ApplyAttributeMap", {Guid, Copy}), EFI_SUCCESS);
  // The buffer began as 20 zero bytes, the size of the namespace, and neither pass may change one.
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(Copy), reinterpret_cast<uint8_t *>(Copy) + 20),
            std::vector<uint8_t>(20, 0));
  EXPECT_EQ(B.Primary().Calls.size(), Calls) << "no attribute read, no rule";
  // The HOB's 11 22 33 44 with the record's 99 at offset 2 gives 11 22 99 44.
  EXPECT_EQ(B.Read("MemBootHealthConfig", 0, 4), std::vector<uint8_t>({0x11, 0x22, 0x99, 0x44}));
  EXPECT_EQ(B.Pcd(kBootModePcdSpace, kBootModePcdToken), 0u);
}

// The order is part of the behaviour: where two handlers write the same byte, the later one
// decides. Changing the table on purpose means changing this list with it.
TEST(OverlayPipeline, HandlersRunInTheImagesTableOrder) {
  OverlayBoard B(BareWith(json::object()));
  const char *Expected[] = {"ApplyFixedMemoryAndPchSettings", "ApplyProcPwrPerfSettings",
                            "ApplyEnergyPerfBiasSettings",    "ApplyFlexRatioOverrideControl",
                            "ApplyNvdimmErrInjSettings",      "ApplyMmiohSizeSettings",
                            "ApplyX2ApicAndVtSettings",       "ApplyFactoryMemTestSettings",
                            "ApplyHbmFactoryMemTestSettings", "ApplyMHCMemTestSettings",
                            "ApplyHbmMemorySettings",         "ApplySgxNumericSettings",
                            "ApplySataRaidSettings",          "ClampPowerLimit",
                            "ApplyWorkloadProfileSettings",   "ApplySdpmSetting",
                            "ApplyWheaErrInjSupportEn",       "ApplyCxlSupportEn"};
  // The loop takes its bound from the image's count, not from the list, so a handler added without
  // a name here stops the build instead of reading past the end.
  static_assert(OVERLAY_RULE_HANDLER_COUNT == 18);
  const auto *Table = B.Booted().Global(image::kOverlayRuleHandlers);
  for (size_t Index = 0; Index < OVERLAY_RULE_HANDLER_COUNT; Index++) {
    SCOPED_TRACE(Expected[Index]);
    EXPECT_STREQ(Table[Index].Name, Expected[Index]);
    // The name is only a label, so the pointer is checked on its own against the symbol's address;
    // two swapped functions under correct names would fail here.
    EXPECT_EQ(reinterpret_cast<uint64_t>(Table[Index].Handler), B.Booted().Driver().Symbol(Expected[Index]))
        << "each slot calls its function";
  }
}

}  // namespace
}  // namespace reservemem::test
