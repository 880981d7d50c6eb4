/*
 * Keeps the table of setup namespaces and turns the scenario's "namespaces" object into
 * per-namespace settings on the BoardConfig. Lookups by GUID or by name walk the same table, and
 * the decoding path wraps them so that an unknown name is refused at its place in the scenario.
 * The table's sizes also bound the decoded lengths, offsets and byte runs. Nothing is built on a
 * board here: the result is configuration alone.
 */
#include "Board/Namespaces.h"

#include "Board/Board.h"
#include "Board/Services.h"
#include "Guid/SetupVariable.h"

namespace reservemem {

const std::vector<NamespaceInfo> &SetupNamespaces() {
  // Built on the first call and kept for the life of the process, so the pointers and references
  // the lookups return into it stay valid.
  static const std::vector<NamespaceInfo> Namespaces = {
      {"SocketIioConfig", SOCKET_IIO_CONFIG_GUID, 22247},
      {"SocketCommonRcConfig", SOCKET_COMMONRC_CONFIG_GUID, 184},
      {"SocketMpLinkConfig", SOCKET_MP_LINK_CONFIG_GUID, 371},
      {"SocketMemoryConfig", SOCKET_MEMORY_CONFIG_GUID, 1408},
      {"SocketPowerManagementConfig", SOCKET_POWERMANAGEMENT_CONFIG_GUID, 524},
      {"SocketProcessorCoreConfig", SOCKET_PROCESSORCORE_CONFIG_GUID, 358},
      {"SocketSecurityConfig", SOCKET_SECURITY_CONFIG_GUID, 224},
      {"Setup", SETUP_VARIABLE_GUID, 1826},
      {"PchSetup", PCH_SETUP_GUID, 3082},
      {"MemBootHealthConfig", MEM_BOOT_HEALTH_CONFIG_GUID, 20},
      {"MeRcConfiguration", ME_RC_CONFIGURATION_GUID, 267},
  };
  return Namespaces;
}

const NamespaceInfo *FindNamespace(const EFI_GUID &Guid) {
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    if (GuidEqual(Info.Guid, Guid)) {
      return &Info;
    }
  }
  return nullptr;
}

// The text is tried as a GUID first; only if it doesn't parse as one is it compared with the
// names, exactly and with case.
const NamespaceInfo *FindNamespace(const std::string &NameOrGuid) {
  EFI_GUID Guid;
  if (ParseGuid(NameOrGuid, &Guid)) {
    return FindNamespace(Guid);
  }
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    if (NameOrGuid == Info.Name) {
      return &Info;
    }
  }
  return nullptr;
}

namespace {

// Name as the namespace it names, or a refusal at Where's path.
const NamespaceInfo &NamedNamespace(const std::string &Name, const Setting &Where) {
  const NamespaceInfo *Info = FindNamespace(Name);
  if (Info == nullptr) {
    std::vector<std::string> Names;
    for (const NamespaceInfo &Known : SetupNamespaces()) Names.push_back(Known.Name);
    Where.Fail("unknown namespace \"" + ShownName(Name) + "\"" + DidYouMean(Name, Names));
  }
  // Relies on Fail throwing: Info is null on the path above.
  return *Info;
}

}  // namespace

const NamespaceInfo &DecodeNamespace(const Setting &Value) {
  if (!Value.IsString()) Value.Fail("expected a namespace name or GUID");
  return NamedNamespace(Value.Text(), Value);
}

namespace {

NamespaceConfig DecodeOneNamespace(const Setting &Ns, const NamespaceInfo &Info) {
  Ns.ExpectObject({"bytes", "missing", "length"});
  NamespaceConfig Config;
  if (Ns.Has("missing")) Config.Missing = Ns["missing"].Bool();
  if (Ns.Has("length")) Config.Length = Ns["length"].Number(Info.Size);
  if (Ns.Has("bytes")) {
    const Setting Bytes = Ns["bytes"];
    if (!Bytes.IsObject()) Bytes.Fail("expected an object of offset -> hex bytes");
    for (const Setting &Entry : Bytes.Entries()) {
      // With the last offset inside the namespace as the limit, the subtraction below can't wrap.
      // For Setup (1826 bytes), offset 1824 leaves room for 2 bytes, and a third is refused.
      uint64_t Offset = Entry.KeyNumber(Info.Size - 1);
      std::vector<uint8_t> Data = Entry.Bytes();
      if (Data.size() > Info.Size - Offset) {
        Entry.Fail("runs past the end of " + std::string(Info.Name) + " (" + std::to_string(Info.Size) + " bytes)");
      }
      Config.Bytes[Offset] = std::move(Data);
    }
  }
  return Config;
}

void DecodeNamespaces(const Setting &Value, BoardConfig &Board) {
  if (!Value.IsObject()) Value.Fail("expected an object keyed by namespace name or GUID");
  for (const Setting &Entry : Value.Entries()) {
    const NamespaceInfo &Info = NamedNamespace(Entry.Key(), Entry);
    // Stored under the table's own name, so an entry keyed by GUID and one keyed by name reach the
    // same slot.
    Board.Namespaces[Info.Name] = DecodeOneNamespace(Entry, Info);
  }
}

constexpr ScenarioKey kNamespacesKeys[] = {
    {"namespaces", KeyType::Map, "the eleven names or their GUIDs", "every HOB present, all zero",
     "each setup namespace's GUID HOB, by variable name (`Setup`, `SocketMpLinkConfig`, ...) or GUID",
     SpeltKeys::Namespace, "namespace"},
    {"namespaces.*.bytes", KeyType::Map, "offset inside the namespace", "zeros",
     "decimal or hex offset -> hex bytes placed there", SpeltKeys::Number, "offset"},
    {"namespaces.*.missing", KeyType::Bool, "", "false", "true: no HOB"},
    {"namespaces.*.length", KeyType::Number, "at most the namespace's size", "its size",
     "HOB data shorter than the namespace"},
};

}  // namespace

const BoardModule kNamespacesModule = {.Key = "namespaces", .Keys = kNamespacesKeys, .Decode = DecodeNamespaces};

}  // namespace reservemem
