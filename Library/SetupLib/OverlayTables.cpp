// The overlay's tables: which option bytes each namespace always receives, and which
// BIOS attribute values become which option bytes. Their invariants are checked below.
#include "OverlayTables.h"

#include "Guid/SetupVariable.h"
#include "Library/SetupNamespaces.h"

// clang-format off
#define DEFAULT8(Offset, Value) {(Offset), 1, (Value)}
#define DEFAULT16(Offset, Value) {(Offset), 2, (Value)}
#define DEFAULT32(Offset, Value) {(Offset), 4, (Value)}

// The first entry of a run names the attribute; the rest of the run compares against the
// same fetched value.
#define ATTRIBUTE(Name, ValueName, Offset, Value) {(Name), (ValueName), (Offset), 1, (Value)}
// The null name marks the entry as a continuation, so putting an ATTRIBUTE line inside a run hands
// the entries after it to another attribute.
#define VALUE(ValueName, Offset, Value) {nullptr, (ValueName), (Offset), 1, (Value)}
// Eight bytes are needed from 4G up: 0x100000000 has 33 bits and no longer fits in four.
#define ATTRIBUTE64(Name, ValueName, Offset, Value) {(Name), (ValueName), (Offset), 8, (Value)}
#define VALUE64(ValueName, Offset, Value) {nullptr, (ValueName), (Offset), 8, (Value)}
// clang-format on

namespace {

// clang-format off
constexpr STATIC_DEFAULT mSocketProcessorCoreDefaults[] = {
    DEFAULT8(33, 1), DEFAULT8(225, 1), DEFAULT8(227, 1), DEFAULT8(150, 1), DEFAULT8(36, 0),
};

constexpr STATIC_DEFAULT mSocketPowerManagementDefaults[] = {
    DEFAULT8(15, 0), DEFAULT8(16, 0), DEFAULT8(331, 0), DEFAULT8(332, 3),
};

// The record at 51 is two bytes wide and is the MMIOH size. With four sockets and CpuPaLimit
// enabled, ApplyMmiohSizeSettings puts 4 there in place of 5, which holds only if that rule runs
// after these defaults.
constexpr STATIC_DEFAULT mSocketMpLinkDefaults[] = {
    DEFAULT8(17, 1), DEFAULT8(19, 0), DEFAULT8(20, 0), DEFAULT16(51, 5),
};

// The two 16-bit records cover 36 to 37 and 222 to 223. 0x46F doesn't fit in one byte; in
// little-endian order it puts 0x6F at 222 and 0x04 at 223.
constexpr STATIC_DEFAULT mSocketMemoryDefaults[] = {
    DEFAULT8(59, 1), DEFAULT16(36, 1), DEFAULT8(35, 0), DEFAULT8(616, 1), DEFAULT8(447, 1), DEFAULT8(448, 1),
    DEFAULT8(449, 1), DEFAULT8(9, 2), DEFAULT8(435, 0), DEFAULT8(686, 0), DEFAULT8(63, 0), DEFAULT8(411, 0),
    DEFAULT8(410, 0), DEFAULT8(193, 0), DEFAULT8(377, 1), DEFAULT8(612, 2), DEFAULT8(728, 2), DEFAULT8(64, 1),
    DEFAULT8(401, 1), DEFAULT8(415, 0), DEFAULT8(277, 0), DEFAULT8(441, 0), DEFAULT8(736, 0), DEFAULT8(390, 1),
    DEFAULT8(889, 1), DEFAULT16(222, 0x46F),
};

// The 32-bit records end right before a neighbour: the one at 218 fills 218 to 221, next to 222,
// and the one at 223 fills 223 to 226, next to 227. One record sits at
// CORR_ECC_SMI_DEFAULT_OFFSET; it may move within the list, but dropping or repeating it fails the
// build.
constexpr STATIC_DEFAULT mSetupDefaults[] = {
    DEFAULT8(253, 0), DEFAULT8(101, 1), DEFAULT8(139, 1), DEFAULT8(140, 3), DEFAULT8(142, 0), DEFAULT8(144, 0),
    DEFAULT8(141, 1), DEFAULT8(145, 1), DEFAULT8(146, 0), DEFAULT8(147, 0), DEFAULT8(430, 1), DEFAULT8(429, 0),
    DEFAULT8(148, 1), DEFAULT8(150, 2), DEFAULT8(156, 2), DEFAULT8(153, 0), DEFAULT8(157, 1), DEFAULT8(158, 1),
    DEFAULT8(159, 1), DEFAULT8(163, 1), DEFAULT8(164, 1), DEFAULT8(165, 1), DEFAULT8(166, 1), DEFAULT8(169, 1),
    DEFAULT8(237, 1), DEFAULT8(170, 1), DEFAULT8(171, 1), DEFAULT8(174, 1), DEFAULT8(172, 0), DEFAULT8(175, 1),
    DEFAULT8(250, 0), DEFAULT8(251, 0), DEFAULT8(252, 0), DEFAULT8(176, 1), DEFAULT8(178, 1), DEFAULT8(179, 1),
    DEFAULT8(180, 1), DEFAULT8(181, 1), DEFAULT8(182, 1), DEFAULT8(183, 1), DEFAULT8(185, 0), DEFAULT8(184, 1),
    DEFAULT8(187, 1), DEFAULT8(189, 0), DEFAULT8(195, 1), DEFAULT8(196, 0), DEFAULT8(201, 1), DEFAULT8(239, 1),
    DEFAULT8(240, 1), DEFAULT8(241, 1), DEFAULT8(242, 1), DEFAULT8(244, 1), DEFAULT8(243, 1), DEFAULT8(245, 1),
    DEFAULT8(247, 1), DEFAULT8(246, 1), DEFAULT8(202, 1), DEFAULT8(203, 1), DEFAULT8(204, 1), DEFAULT8(205, 1),
    DEFAULT8(213, 1), DEFAULT8(206, 1), DEFAULT8(207, 1), DEFAULT8(202, 1), DEFAULT8(197, 0), DEFAULT8(199, 1),
    DEFAULT8(198, 0), DEFAULT8(214, 1), DEFAULT8(222, 1), DEFAULT32(223, 32), DEFAULT8(215, 1), DEFAULT8(216, 1),
    DEFAULT8(217, 0), DEFAULT32(218, 0), DEFAULT8(227, 1), DEFAULT8(228, 0), DEFAULT8(229, 1), DEFAULT8(230, 1),
    DEFAULT8(233, 1), DEFAULT8(232, 1), DEFAULT8(231, 0), DEFAULT8(421, 1), DEFAULT8(422, 0), DEFAULT8(423, 0),
    DEFAULT8(424, 1),
};

// Besides 915 and 10093 these are three unbroken runs: 17753 to 17773 and 17810 to 17830, 21 bytes
// each, set to 0, and 8204 to 8219, 16 bytes, set to 1. Together they make the 60 records asserted
// below.
constexpr STATIC_DEFAULT mSocketIioDefaults[] = {
    DEFAULT8(915, 0), DEFAULT8(17753, 0), DEFAULT8(17754, 0), DEFAULT8(17755, 0), DEFAULT8(17756, 0),
    DEFAULT8(17757, 0), DEFAULT8(17758, 0), DEFAULT8(17759, 0), DEFAULT8(17760, 0), DEFAULT8(17761, 0),
    DEFAULT8(17762, 0), DEFAULT8(17763, 0), DEFAULT8(17764, 0), DEFAULT8(17765, 0), DEFAULT8(17766, 0),
    DEFAULT8(17767, 0), DEFAULT8(17768, 0), DEFAULT8(17769, 0), DEFAULT8(17770, 0), DEFAULT8(17771, 0),
    DEFAULT8(17772, 0), DEFAULT8(17773, 0), DEFAULT8(17810, 0), DEFAULT8(17811, 0), DEFAULT8(17812, 0),
    DEFAULT8(17813, 0), DEFAULT8(17814, 0), DEFAULT8(17815, 0), DEFAULT8(17816, 0), DEFAULT8(17817, 0),
    DEFAULT8(17818, 0), DEFAULT8(17819, 0), DEFAULT8(17820, 0), DEFAULT8(17821, 0), DEFAULT8(17822, 0),
    DEFAULT8(17823, 0), DEFAULT8(17824, 0), DEFAULT8(17825, 0), DEFAULT8(17826, 0), DEFAULT8(17827, 0),
    DEFAULT8(17828, 0), DEFAULT8(17829, 0), DEFAULT8(17830, 0), DEFAULT8(8204, 1), DEFAULT8(8205, 1),
    DEFAULT8(8206, 1), DEFAULT8(8207, 1), DEFAULT8(8208, 1), DEFAULT8(8209, 1), DEFAULT8(8210, 1), DEFAULT8(8211, 1),
    DEFAULT8(8212, 1), DEFAULT8(8213, 1), DEFAULT8(8214, 1), DEFAULT8(8215, 1), DEFAULT8(8216, 1), DEFAULT8(8217, 1),
    DEFAULT8(8218, 1), DEFAULT8(8219, 1), DEFAULT8(10093, 1),
};

// The runs starting at 105, 193 and 281 follow directly on the blocks that EmbSata "Off" clears in
// mPchSetupMap, which end at 104, 192 and 280. Moving a run down by a single byte would make the
// two tables collide.
constexpr STATIC_DEFAULT mPchSetupDefaults[] = {
    DEFAULT8(2744, 0), DEFAULT8(2746, 0), DEFAULT8(2754, 0), DEFAULT8(2755, 0), DEFAULT8(10, 0), DEFAULT8(12, 0),
    DEFAULT8(24, 0), DEFAULT8(25, 0), DEFAULT8(11, 0), DEFAULT8(2756, 0), DEFAULT8(2763, 0), DEFAULT8(2757, 0),
    DEFAULT8(2764, 0), DEFAULT8(281, 1), DEFAULT8(282, 1), DEFAULT8(283, 1), DEFAULT8(284, 1), DEFAULT8(285, 1),
    DEFAULT8(286, 1), DEFAULT8(287, 1), DEFAULT8(288, 1), DEFAULT8(105, 1), DEFAULT8(106, 1), DEFAULT8(107, 1),
    DEFAULT8(108, 1), DEFAULT8(109, 1), DEFAULT8(110, 1), DEFAULT8(111, 1), DEFAULT8(112, 1), DEFAULT8(193, 1),
    DEFAULT8(194, 1), DEFAULT8(195, 1), DEFAULT8(196, 1), DEFAULT8(18, 1), DEFAULT8(20, 0), DEFAULT8(2671, 1),
    DEFAULT8(636, 2), DEFAULT8(79, 1), DEFAULT8(2807, 0),
};

// Some bytes run opposite to the attribute's word: LogicalProc and L2RfoPrefetch write 0 for
// "Enabled". IntelTxt "On" matches two entries of its run, for bytes 3 and 4, so a reader has to
// go through the whole run instead of stopping at the first match. ApplyX2ApicAndVtSettings sets
// bytes 2 and 14 just as "Enabled" does here.
constexpr ATTRIBUTE_MAP_ENTRY mSocketProcessorCoreMap[] = {
    ATTRIBUTE(u"LogicalProc", u"Enabled", 1, 0), VALUE(u"Disabled", 1, 1),
    ATTRIBUTE(u"ProcVirtualization", u"Enabled", 2, 1), VALUE(u"Disabled", 2, 0),
    ATTRIBUTE(u"IntelTxt", u"On", 3, 1), VALUE(u"Off", 3, 0), VALUE(u"On", 4, 1), VALUE(u"Off", 4, 0),
    ATTRIBUTE(u"ProcAdjCacheLine", u"Enabled", 9, 1), VALUE(u"Disabled", 9, 0),
    ATTRIBUTE(u"ProcHwPrefetcher", u"Enabled", 8, 1), VALUE(u"Disabled", 8, 0),
    ATTRIBUTE(u"DcuStreamerPrefetcher", u"Enabled", 10, 1), VALUE(u"Disabled", 10, 0),
    ATTRIBUTE(u"DcuIpPrefetcher", u"Enabled", 11, 1), VALUE(u"Disabled", 11, 0),
    ATTRIBUTE(u"ProcX2Apic", u"Enabled", 14, 1), VALUE(u"Disabled", 14, 0),
    ATTRIBUTE(u"L2RfoPrefetch", u"Enabled", 222, 0), VALUE(u"Disabled", 222, 1),
    ATTRIBUTE(u"MadtCoreEnumeration", u"RoundRobin", 232, 1), VALUE(u"Linear", 232, 0),
    ATTRIBUTE(u"ProcAmpPrefetch", u"Disabled", 223, 0), VALUE(u"Enabled", 223, 1),
    ATTRIBUTE(u"ProcHomelessPrefetch", u"Disabled", 230, 0), VALUE(u"Enabled", 230, 1), VALUE(u"Auto", 230, 255),
};

// PrmSize and PrmrrSize are byte counts that double from one name to the next, from 256M =
// 0x10000000 to 512G = 0x8000000000, with 0 for InvalidSize. PrmSize fills 30 to 37 and PrmrrSize
// 38 to 45, right up to the SgxQos byte at 46, so there is no gap to shift either one into.
constexpr ATTRIBUTE_MAP_ENTRY mSocketSecurityMap[] = {
    ATTRIBUTE(u"IntelSgx", u"Off", 28, 0), VALUE(u"On", 28, 1),
    ATTRIBUTE(u"SgxFactoryReset", u"Off", 29, 0), VALUE(u"On", 29, 1),
    ATTRIBUTE(u"SgxPackageInfoInBandAccess", u"Off", 48, 0), VALUE(u"On", 48, 1),
    ATTRIBUTE64(u"PrmrrSize", u"InvalidSize", 38, 0), VALUE64(u"256M", 38, 0x10000000),
    VALUE64(u"512M", 38, 0x20000000), VALUE64(u"1G", 38, 0x40000000), VALUE64(u"2G", 38, 0x80000000),
    VALUE64(u"4G", 38, 0x100000000), VALUE64(u"8G", 38, 0x200000000), VALUE64(u"16G", 38, 0x400000000),
    VALUE64(u"32G", 38, 0x800000000), VALUE64(u"64G", 38, 0x1000000000), VALUE64(u"128G", 38, 0x2000000000),
    VALUE64(u"256G", 38, 0x4000000000), VALUE64(u"512G", 38, 0x8000000000),
    ATTRIBUTE64(u"PrmSize", u"InvalidSize", 30, 0), VALUE64(u"256M", 30, 0x10000000),
    VALUE64(u"512M", 30, 0x20000000), VALUE64(u"1G", 30, 0x40000000), VALUE64(u"2G", 30, 0x80000000),
    VALUE64(u"4G", 30, 0x100000000), VALUE64(u"8G", 30, 0x200000000), VALUE64(u"16G", 30, 0x400000000),
    VALUE64(u"32G", 30, 0x800000000), VALUE64(u"64G", 30, 0x1000000000), VALUE64(u"128G", 30, 0x2000000000),
    VALUE64(u"256G", 30, 0x4000000000), VALUE64(u"512G", 30, 0x8000000000),
    ATTRIBUTE(u"SgxQos", u"Enabled", 46, 1), VALUE(u"Disabled", 46, 0),
    ATTRIBUTE(u"EpochUpdate", u"Activated", 49, 0), VALUE(u"ChangeToNewRandomOwnerEpoch", 49, 1),
    VALUE(u"UserManualEpoch", 49, 2),
    ATTRIBUTE(u"SgxLeWr", u"Disabled", 66, 0), VALUE(u"Enabled", 66, 1),
    ATTRIBUTE(u"SgxAutoRegistrationAgent", u"Disabled", 47, 0), VALUE(u"Enabled", 47, 1),
    ATTRIBUTE(u"EnableTme", u"Enabled", 0, 1), VALUE(u"Disabled", 0, 0),
    ATTRIBUTE(u"EnableMkTme", u"Enabled", 5, 1), VALUE(u"Disabled", 5, 0),
    ATTRIBUTE(u"GlbMemIntegrity", u"Enabled", 6, 1), VALUE(u"Disabled", 6, 0),
    ATTRIBUTE(u"EnableTmeBypass", u"Enabled", 1, 1), VALUE(u"Disabled", 1, 0),
};

// ProcCStates "Autonomous" also writes 1 to byte 59, which belongs to ProcC1E. Its run stands
// after the ProcC1E run, so in list order that 1 replaces the 0 from ProcC1E "Disabled"; swapping
// the runs would reverse this. ProcessorGpssTimer counts in steps of 10 us, so 500us gives 50.
// EnergyEfficientTurbo and DynamicL1 write 0 for "Enabled".
constexpr ATTRIBUTE_MAP_ENTRY mSocketPowerManagementMap[] = {
    ATTRIBUTE(u"ProcessorEist", u"Enabled", 4, 1), VALUE(u"Disabled", 4, 0),
    ATTRIBUTE(u"ProcAvxP1", u"Normal", 14, 0), VALUE(u"Level1", 14, 1), VALUE(u"Level2", 14, 2),
    ATTRIBUTE(u"ProcIssSetting", u"IssOp1", 6, 0), VALUE(u"IssOp2", 6, 3), VALUE(u"IssOp3", 6, 4),
    ATTRIBUTE(u"DynamicIss", u"Enabled", 7, 1), VALUE(u"Disabled", 7, 0),
    ATTRIBUTE(u"ProcessorActivePbf", u"Enabled", 26, 1), VALUE(u"Disabled", 26, 0),
    ATTRIBUTE(u"ProcessorSstCpSetting", u"Enabled", 23, 1), VALUE(u"Disabled", 23, 0),
    ATTRIBUTE(u"ProcC1E", u"Enabled", 59, 1), VALUE(u"Disabled", 59, 0),
    ATTRIBUTE(u"ProcCStates", u"Enabled", 58, 255), VALUE(u"Enabled", 55, 255), VALUE(u"Disabled", 58, 0),
    VALUE(u"Disabled", 55, 0), VALUE(u"Autonomous", 58, 255), VALUE(u"Autonomous", 55, 255),
    VALUE(u"Autonomous", 59, 1),
    ATTRIBUTE(u"AvxIccpPreGrantLicense", u"Enabled", 35, 1), VALUE(u"Disabled", 35, 0),
    ATTRIBUTE(u"AvxIccpPreGrantLevel", u"IccpHeavy128", 36, 1), VALUE(u"IccpLight256", 36, 2),
    VALUE(u"IccpHeavy256", 36, 3), VALUE(u"IccpLight512", 36, 4), VALUE(u"IccpHeavy512", 36, 5),
    ATTRIBUTE(u"MonitorMwait", u"Enabled", 63, 1), VALUE(u"Disabled", 63, 0),
    ATTRIBUTE(u"ProcTurboMode", u"Enabled", 28, 1), VALUE(u"Disabled", 28, 0),
    ATTRIBUTE(u"EnergyEfficientTurbo", u"Enabled", 84, 0), VALUE(u"Disabled", 84, 1),
    ATTRIBUTE(u"ProcessorGpssTimer", u"0us", 5, 0), VALUE(u"50us", 5, 5), VALUE(u"500us", 5, 50),
    ATTRIBUTE(u"ProcessorC1AutoDemotion", u"Disabled", 61, 0), VALUE(u"Enabled", 61, 1),
    ATTRIBUTE(u"ProcessorC1AutoUnDemotion", u"Disabled", 62, 0), VALUE(u"Enabled", 62, 1),
    ATTRIBUTE(u"OsAcpiCx", u"OsCxC2", 60, 0), VALUE(u"OsCxC3", 60, 1),
    ATTRIBUTE(u"WorkloadConfiguration", u"Balance", 89, 0), VALUE(u"IoSensitive", 89, 2),
    ATTRIBUTE(u"DynamicL1", u"Disabled", 54, 1), VALUE(u"Enabled", 54, 0),
    ATTRIBUTE(u"UncoreFrequency", u"MaxUFS", 1, 0), VALUE(u"DynamicUFS", 1, 1),
    ATTRIBUTE(u"ProcUncoreFreqRapl", u"Disabled", 0, 0), VALUE(u"Enabled", 0, 1),
    ATTRIBUTE(u"PwrPerfSwitch", u"Disabled", 88, 0), VALUE(u"Enabled", 88, 1),
    ATTRIBUTE(u"ProcessorApsRocketing", u"Disabled", 21, 0), VALUE(u"Enabled", 21, 1),
    ATTRIBUTE(u"ProcessorScalability", u"Disabled", 22, 0), VALUE(u"Enabled", 22, 1),
};

// Upi3LinkCtrl sets four bytes that lie 12 apart, 266, 278, 290 and 302, and writes 1 for
// "Disabled". CpuInterconnectBusLinkPower keeps its two bytes, 15 and 16, in step. XptPrefetch,
// unlike UpiPrefetch, uses 2 and not 1 for "Enabled".
constexpr ATTRIBUTE_MAP_ENTRY mSocketMpLinkMap[] = {
    ATTRIBUTE(u"CpuInterconnectBusSpeed", u"12GTps", 14, 0), VALUE(u"14GTps", 14, 1), VALUE(u"16GTps", 14, 2),
    VALUE(u"MaxDataRate", 14, 127),
    ATTRIBUTE(u"CpuInterconnectBusLinkPower", u"Enabled", 15, 2), VALUE(u"Enabled", 16, 2),
    VALUE(u"Disabled", 15, 0), VALUE(u"Disabled", 16, 0),
    ATTRIBUTE(u"UpiPrefetch", u"Enabled", 28, 1), VALUE(u"Disabled", 28, 0),
    ATTRIBUTE(u"XptPrefetch", u"Enabled", 27, 2), VALUE(u"Disabled", 27, 0),
    ATTRIBUTE(u"SubNumaCluster", u"2-Way", 24, 2), VALUE(u"4-Way", 24, 4), VALUE(u"Disabled", 24, 0),
    ATTRIBUTE(u"DirectoryMode", u"Enabled", 26, 1), VALUE(u"Disabled", 26, 0),
    ATTRIBUTE(u"CpuPaLimit", u"Enabled", 55, 1), VALUE(u"Disabled", 55, 0),
    ATTRIBUTE(u"Upi3LinkCtrl", u"Disabled", 266, 1), VALUE(u"Disabled", 278, 1), VALUE(u"Disabled", 290, 1),
    VALUE(u"Disabled", 302, 1), VALUE(u"Enabled", 266, 0), VALUE(u"Enabled", 278, 0), VALUE(u"Enabled", 290, 0),
    VALUE(u"Enabled", 302, 0),
};

// A value without an entry writes nothing, so the bytes keep what they held: MemRefreshRate acts
// only on "2x", and MemPatrolScrub "Disabled" sets byte 8 but leaves byte 10. Both fault resilient
// modes write 1 to byte 19 and differ only in byte 20, which is 1 for the NUMA one.
constexpr ATTRIBUTE_MAP_ENTRY mSocketMemoryMap[] = {
    ATTRIBUTE(u"MemRefreshRate", u"2x", 13, 0), VALUE(u"2x", 11, 1),
    ATTRIBUTE(u"MemPatrolScrub", u"Standard", 8, 2), VALUE(u"Standard", 10, 24), VALUE(u"Extended", 8, 2),
    VALUE(u"Extended", 10, 4), VALUE(u"Disabled", 8, 0),
    ATTRIBUTE(u"MemOpMode", u"OptimizerMode", 384, 0), VALUE(u"OptimizerMode", 19, 0),
    VALUE(u"FaultResilientMode", 384, 0), VALUE(u"FaultResilientMode", 19, 1), VALUE(u"FaultResilientMode", 20, 0),
    VALUE(u"NUMAFaultResilientMode", 384, 0), VALUE(u"NUMAFaultResilientMode", 19, 1),
    VALUE(u"NUMAFaultResilientMode", 20, 1),
    ATTRIBUTE(u"MemFrequency", u"MaxPerf", 221, 0), VALUE(u"4400MHz", 221, 28), VALUE(u"4400MHz", 402, 2),
    VALUE(u"MaxReliability", 221, 25), VALUE(u"MaxReliability", 402, 2),
    ATTRIBUTE(u"MemoryTraining", u"MemoryTrainingFast", 192, 1), VALUE(u"MemoryTrainingOnce", 192, 0),
    VALUE(u"MemoryTrainingEnable", 192, 0),
    ATTRIBUTE(u"PmCRQoS", u"NvmQosDisable", 635, 0), VALUE(u"NvmQosProfile1", 635, 1),
    ATTRIBUTE(u"PmNVMPerformanceSetting", u"PmBWOptimized", 409, 0), VALUE(u"PmBalancedProfile", 409, 2),
    ATTRIBUTE(u"NGNFactoryResetClear", u"Disabled", 650, 0), VALUE(u"Enabled", 650, 1),
    ATTRIBUTE(u"AdddcSetting", u"Enabled", 46, 1), VALUE(u"Disabled", 46, 0),
    ATTRIBUTE(u"FastGoConfig", u"0", 615, 0), VALUE(u"1", 615, 1), VALUE(u"2", 615, 2), VALUE(u"3", 615, 3),
    VALUE(u"4", 615, 4), VALUE(u"5", 615, 5), VALUE(u"6", 615, 6),
};

// "Disabled" sets bytes 415 to 417 to 1 and bytes 414 and 420 to 0; "Enabled" reverses these five.
// Byte 419 gets 0 either way.
constexpr ATTRIBUTE_MAP_ENTRY mSetupMap[] = {
    ATTRIBUTE(u"CpuCrashLogControl", u"Disabled", 414, 0), VALUE(u"Disabled", 415, 1), VALUE(u"Disabled", 416, 1),
    VALUE(u"Disabled", 417, 1), VALUE(u"Disabled", 419, 0), VALUE(u"Disabled", 420, 0), VALUE(u"Enabled", 414, 1),
    VALUE(u"Enabled", 415, 0), VALUE(u"Enabled", 416, 0), VALUE(u"Enabled", 417, 0), VALUE(u"Enabled", 419, 0),
    VALUE(u"Enabled", 420, 1),
    ATTRIBUTE(u"LmceEn", u"Disabled", 160, 0), VALUE(u"Enabled", 160, 1),
};

// SnoopHldOff stores the power of two less 2: 256 cycles is 2^8 and gives 6, 128K is 2^17 and
// gives 15. ProcVirtualization sets bytes 0, 3, 7 and 4, the same four as mIioVirtualizationBytes
// in the four-socket rules, so the two lists have to change together. Byte 25 is an opt-out, hence
// 0 for x2APIC "Enabled".
constexpr ATTRIBUTE_MAP_ENTRY mSocketIioMap[] = {
    ATTRIBUTE(u"ProcVirtualization", u"Enabled", 0, 1), VALUE(u"Enabled", 3, 1), VALUE(u"Enabled", 7, 1),
    VALUE(u"Enabled", 4, 1), VALUE(u"Disabled", 0, 0), VALUE(u"Disabled", 3, 0), VALUE(u"Disabled", 7, 0),
    VALUE(u"Disabled", 4, 0),
    ATTRIBUTE(u"SnoopHldOff", u"Roll256Cycles", 917, 6), VALUE(u"Roll512Cycles", 917, 7),
    VALUE(u"Roll1KCycles", 917, 8), VALUE(u"Roll2KCycles", 917, 9), VALUE(u"Roll4KCycles", 917, 10),
    VALUE(u"Roll8KCycles", 917, 11), VALUE(u"Roll16KCycles", 917, 12), VALUE(u"Roll32KCycles", 917, 13),
    VALUE(u"Roll64KCycles", 917, 14), VALUE(u"Roll128KCycles", 917, 15),
    ATTRIBUTE(u"ProcX2Apic", u"Enabled", 25, 0), VALUE(u"Disabled", 25, 1),
};

// MemOpMode appears here as well as in mSocketMemoryMap, since each map serves one namespace; here
// all three modes give 0. NodeInterleave writes 0 for "Enabled".
constexpr ATTRIBUTE_MAP_ENTRY mSocketCommonRcMap[] = {
    ATTRIBUTE(u"NodeInterleave", u"Enabled", 1, 0), VALUE(u"Disabled", 1, 1),
    ATTRIBUTE(u"MemOpMode", u"OptimizerMode", 3, 0), VALUE(u"FaultResilientMode", 3, 0),
    VALUE(u"NUMAFaultResilientMode", 3, 0),
};

// "RaidMode" sets 82 to 0, and 85 to 87 and 400 to 402 to 1. ApplySataRaidSettings gives some of
// these other values, such as 82 = 1 and 401 = 2, which hold only if it runs after this map. "Off"
// clears 82 to 84 and three blocks of eight: 97 to 104, 185 to 192 and 273 to 280.
constexpr ATTRIBUTE_MAP_ENTRY mPchSetupMap[] = {
    ATTRIBUTE(u"EmbSata", u"RaidMode", 82, 0), VALUE(u"RaidMode", 85, 1), VALUE(u"RaidMode", 86, 1),
    VALUE(u"RaidMode", 87, 1), VALUE(u"RaidMode", 400, 1), VALUE(u"RaidMode", 401, 1), VALUE(u"RaidMode", 402, 1),
    VALUE(u"Off", 82, 0), VALUE(u"Off", 83, 0), VALUE(u"Off", 84, 0), VALUE(u"Off", 273, 0), VALUE(u"Off", 274, 0),
    VALUE(u"Off", 275, 0), VALUE(u"Off", 276, 0), VALUE(u"Off", 277, 0), VALUE(u"Off", 278, 0),
    VALUE(u"Off", 279, 0), VALUE(u"Off", 280, 0), VALUE(u"Off", 97, 0), VALUE(u"Off", 98, 0), VALUE(u"Off", 99, 0),
    VALUE(u"Off", 100, 0), VALUE(u"Off", 101, 0), VALUE(u"Off", 102, 0), VALUE(u"Off", 103, 0),
    VALUE(u"Off", 104, 0), VALUE(u"Off", 185, 0), VALUE(u"Off", 186, 0), VALUE(u"Off", 187, 0),
    VALUE(u"Off", 188, 0), VALUE(u"Off", 189, 0), VALUE(u"Off", 190, 0), VALUE(u"Off", 191, 0),
    VALUE(u"Off", 192, 0),
};

// Naming the same attribute three times starts three runs, each with one target byte. "Disabled"
// writes 1 to bytes 7, 112 and 113, the reverse of what the word suggests.
constexpr ATTRIBUTE_MAP_ENTRY mMeRcConfigurationMap[] = {
    ATTRIBUTE(u"InBandManageabilityInterface", u"Disabled", 7, 1), VALUE(u"Enabled", 7, 0),
    ATTRIBUTE(u"InBandManageabilityInterface", u"Disabled", 112, 1), VALUE(u"Enabled", 112, 0),
    ATTRIBUTE(u"InBandManageabilityInterface", u"Disabled", 113, 1), VALUE(u"Enabled", 113, 0),
};
// clang-format on

template <typename T, UINTN N>
constexpr UINTN ArrayCount(CONST T (&)[N]) {
  return N;
}

}  // namespace

extern "C" {

constexpr STATIC_DEFAULT_TABLE_ENTRY StaticDefaultTable[STATIC_DEFAULT_NAMESPACE_COUNT] = {
    {&gEfiSocketProcessorCoreVarGuid, mSocketProcessorCoreDefaults, ArrayCount(mSocketProcessorCoreDefaults)},
    {&gEfiSocketPowermanagementVarGuid, mSocketPowerManagementDefaults, ArrayCount(mSocketPowerManagementDefaults)},
    {&gEfiSocketMpLinkVariableGuid, mSocketMpLinkDefaults, ArrayCount(mSocketMpLinkDefaults)},
    {&gEfiSocketMemoryVariableGuid, mSocketMemoryDefaults, ArrayCount(mSocketMemoryDefaults)},
    {&gSetupVariableGuid, mSetupDefaults, ArrayCount(mSetupDefaults)},
    {&gEfiSocketIioVariableGuid, mSocketIioDefaults, ArrayCount(mSocketIioDefaults)},
    {&gPchSetupVariableGuid, mPchSetupDefaults, ArrayCount(mPchSetupDefaults)},
};

// Socket security, common RC and ME RC have a map here but no static defaults, so the rows of the
// two tables don't line up and can't share an index.
constexpr NAMESPACE_ATTRIBUTE_MAP_ENTRY NamespaceAttributeMap[ATTRIBUTE_MAP_NAMESPACE_COUNT] = {
    {&gEfiSocketProcessorCoreVarGuid, mSocketProcessorCoreMap, ArrayCount(mSocketProcessorCoreMap)},
    {&gEfiSocketSecurityVariableGuid, mSocketSecurityMap, ArrayCount(mSocketSecurityMap)},
    {&gEfiSocketPowermanagementVarGuid, mSocketPowerManagementMap, ArrayCount(mSocketPowerManagementMap)},
    {&gEfiSocketMpLinkVariableGuid, mSocketMpLinkMap, ArrayCount(mSocketMpLinkMap)},
    {&gEfiSocketMemoryVariableGuid, mSocketMemoryMap, ArrayCount(mSocketMemoryMap)},
    {&gSetupVariableGuid, mSetupMap, ArrayCount(mSetupMap)},
    {&gEfiSocketIioVariableGuid, mSocketIioMap, ArrayCount(mSocketIioMap)},
    {&gEfiSocketCommonRcVariableGuid, mSocketCommonRcMap, ArrayCount(mSocketCommonRcMap)},
    {&gPchSetupVariableGuid, mPchSetupMap, ArrayCount(mPchSetupMap)},
    {&gEfiMeRcVariableGuid, mMeRcConfigurationMap, ArrayCount(mMeRcConfigurationMap)},
};
}  // extern "C"

namespace {

// Where the CorrEccSmi rule's record sits in the Setup defaults; the count of such
// records when asked for it.
constexpr UINTN CorrEccSmiRecords(BOOLEAN Count) {
  UINTN Found = 0;
  for (UINTN Index = 0; Index < ArrayCount(mSetupDefaults); Index++) {
    if (mSetupDefaults[Index].Offset == CORR_ECC_SMI_DEFAULT_OFFSET) {
      // Asked for the position, it stops at the first match. Without a match the result would be
      // 0, the same as for a match at the first record; the assertion on
      // CorrEccSmiRecordOnlyInSetup rules that out by demanding exactly one.
      if (!Count) {
        return Index;
      }
      Found++;
    }
  }
  return Found;
}

}  // namespace

extern "C" {

// A copy that can change at run time while the table itself is constant: writing to it leaves
// mSetupDefaults as it is. With constinit it is filled in at compile time, so its value doesn't
// depend on the order of constructors.
constinit STATIC_DEFAULT mCorrEccSmiDefault = mSetupDefaults[CorrEccSmiRecords(FALSE)];

}  // extern "C"

namespace {

constexpr BOOLEAN IsWidth(UINTN Size) { return Size == 1 || Size == 2 || Size == 4 || Size == 8; }

// 0x46F in two bytes passes, as shifting it right by 16 leaves 0; in one byte the shift by 8
// leaves 4 and it fails. Size >= 8 is tested first because shifting a UINT64 by 64 bits is
// undefined. An unknown namespace has size 0, so Offset < NamespaceSize fails for it.
constexpr BOOLEAN WriteIsSound(CONST EFI_GUID *Guid, UINTN Offset, UINTN Size, UINT64 Value) {
  UINTN NamespaceSize = SetupNamespaceSize(Guid);
  BOOLEAN ValueFits = Size >= 8 || (Value >> (8 * Size)) == 0;
  return IsWidth(Size) && ValueFits && Offset < NamespaceSize && Size <= NamespaceSize - Offset;
}

// Works on both tables, since the rows of both have a Guid. It compares the addresses of the
// GUIDs, which is possible at compile time, so rows have to name the shared GUID objects. Each row
// is compared with those before it, which covers every pair once.
template <typename Table>
constexpr BOOLEAN NamespacesKnownAndListedOnce(CONST Table &Entries) {
  for (UINTN Index = 0; Index < ArrayCount(Entries); Index++) {
    if (SetupNamespaceSize(Entries[Index].Guid) == 0) {
      return FALSE;
    }
    for (UINTN Other = 0; Other < Index; Other++) {
      if (Entries[Other].Guid == Entries[Index].Guid) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

constexpr BOOLEAN StaticDefaultWritesAreSound() {
  for (CONST STATIC_DEFAULT_TABLE_ENTRY &Entry : StaticDefaultTable) {
    for (UINTN Index = 0; Index < Entry.Count; Index++) {
      CONST STATIC_DEFAULT &Record = Entry.Records[Index];
      if (!WriteIsSound(Entry.Guid, Record.Offset, Record.Size, Record.Value)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

constexpr BOOLEAN AttributeMapWritesAreSound() {
  for (CONST NAMESPACE_ATTRIBUTE_MAP_ENTRY &Map : NamespaceAttributeMap) {
    for (UINTN Index = 0; Index < Map.Count; Index++) {
      CONST ATTRIBUTE_MAP_ENTRY &Entry = Map.Entries[Index];
      // Every entry needs a value name, since that is what the fetched attribute is compared with;
      // only the attribute name may be null.
      if (Entry.ValueName == nullptr || !WriteIsSound(Map.Guid, Entry.Offset, Entry.Size, Entry.Value)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

// A list that began with VALUE would have no fetched value to compare with. Count is tested first
// so that Entries[0] isn't read from an empty list.
constexpr BOOLEAN FirstMapEntriesNamed() {
  for (CONST NAMESPACE_ATTRIBUTE_MAP_ENTRY &Map : NamespaceAttributeMap) {
    if (Map.Count == 0 || Map.Entries[0].AttributeName == nullptr) {
      return FALSE;
    }
  }
  return TRUE;
}

// The rule watches a record by its offset, so no other namespace may have one there.
constexpr BOOLEAN CorrEccSmiRecordOnlyInSetup() {
  for (CONST STATIC_DEFAULT_TABLE_ENTRY &Entry : StaticDefaultTable) {
    for (UINTN Index = 0; Index < Entry.Count; Index++) {
      if (Entry.Records[Index].Offset == CORR_ECC_SMI_DEFAULT_OFFSET && Entry.Guid != &gSetupVariableGuid) {
        return FALSE;
      }
    }
  }
  // The loop lets matches in the Setup list pass, so their number is checked here.
  return CorrEccSmiRecords(TRUE) == 1;
}

// Both parameters are arrays of fixed length, so a list of counts that is too short is filled up
// with 0 and then differs from the real count. The table type picks between this and the overload
// for the static defaults.
constexpr BOOLEAN CountsAre(CONST NAMESPACE_ATTRIBUTE_MAP_ENTRY (&Maps)[ATTRIBUTE_MAP_NAMESPACE_COUNT],
                            CONST UINTN (&Counts)[ATTRIBUTE_MAP_NAMESPACE_COUNT]) {
  for (UINTN Index = 0; Index < ATTRIBUTE_MAP_NAMESPACE_COUNT; Index++) {
    if (Maps[Index].Count != Counts[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

constexpr BOOLEAN CountsAre(CONST STATIC_DEFAULT_TABLE_ENTRY (&Tables)[STATIC_DEFAULT_NAMESPACE_COUNT],
                            CONST UINTN (&Counts)[STATIC_DEFAULT_NAMESPACE_COUNT]) {
  for (UINTN Index = 0; Index < STATIC_DEFAULT_NAMESPACE_COUNT; Index++) {
    if (Tables[Index].Count != Counts[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

static_assert(NamespacesKnownAndListedOnce(StaticDefaultTable),
              "every static-default namespace is in SetupVariableTable, listed once");
static_assert(NamespacesKnownAndListedOnce(NamespaceAttributeMap),
              "every attribute-map namespace is in SetupVariableTable, listed once");
static_assert(StaticDefaultWritesAreSound(),
              "every static default is 1, 2, 4 or 8 bytes wide, fits its width and lies inside its namespace");
static_assert(AttributeMapWritesAreSound(),
              "every attribute-map entry has a value name, is 1, 2, 4 or 8 bytes wide, fits its width and lies "
              "inside its namespace");
static_assert(FirstMapEntriesNamed(), "the first entry of every attribute-map list names its attribute");
static_assert(CorrEccSmiRecordOnlyInSetup(), "exactly one static default, in Setup, follows CorrEccSmi");
// Adding or removing a record means changing its number here, for example 85 to 86 for one more
// Setup default, so no list changes length unnoticed.
static_assert(CountsAre(StaticDefaultTable, {5, 4, 4, 26, 85, 60, 39}), "static default counts per namespace");
// In the row order of NamespaceAttributeMap. VALUE lines count too: mSocketCommonRcMap has 2
// entries for NodeInterleave and 3 for MemOpMode, hence 5.
static_assert(CountsAre(NamespaceAttributeMap, {27, 49, 59, 27, 38, 14, 20, 5, 34, 6}),
              "attribute-map entry counts per namespace");

}  // namespace
