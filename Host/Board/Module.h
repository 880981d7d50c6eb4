// The contract every board module keeps: a device, a protocol provider or a section of the
// firmware services declares the scenario key it owns, the keys under it (name, type,
// range, default, description), how it decodes them into its typed settings (once, when
// the scenario is read) and how it attaches its state to a board built from those
// settings. Host/Board/Machine.cpp lists the modules in the order a board is built.
#pragma once

#include <span>
#include <string_view>

#include "Board/Setting.h"

namespace reservemem {

class Board;
struct BoardConfig;

enum class KeyType {
  Bool,
  Number,
  Bytes,   // hex bytes
  Text,    // a string
  Status,  // a status name or number
  Guid,
  Choice,  // one of the words the description names, or a value as it says
  Object,  // named keys, listed after it
  Map,     // entries under any key; where its entries are objects, their keys follow as "*"
  List,    // items; where they are objects, their keys follow as "[]"
};

// How a map's keys are spelt, where more than one spelling names one entry ("16" and
// "0x10"; a namespace by name or GUID; a PCD's GUID in either case): two spellings in a
// file are a duplicate, and over the base board an entry replaces the base's.
enum class SpeltKeys { AsWritten, Number, Namespace, Pcd };

struct ScenarioKey {
  // The key's whole path ("board.uarts.com1.divisor"); "*" stands for any one entry of a
  // map, "[]" for any item of a list.
  std::string_view Path;
  KeyType Type;
  std::string_view Range;    // the decoder's limit ("at most 0xFF"), empty for none
  std::string_view Default;  // what an absent key means, empty where nothing is built
  std::string_view Description;
  SpeltKeys Spelt = SpeltKeys::AsWritten;  // maps only
  std::string_view EntryName = {};         // what a spelt map's key names, for messages
};

struct BoardModule {
  // The key it owns: a top-level key ("attributes") or one under "board" ("board.uarts").
  std::string_view Key = {};
  std::span<const ScenarioKey> Keys = {};
  // Null for the whole key removes what the module provides (a service), rather than
  // taking the base board's value.
  bool NullRemoves = false;
  // A map whose entries are whole values: an entry over the base's replaces it whole
  // rather than merging into it.
  bool WholeEntries = false;
  // Reads the merged scenario's value at Key into Config; throws SettingsError naming the
  // bad key's path. Called only when the scenario has the key.
  void (*Decode)(const Setting &Value, BoardConfig &Config) = nullptr;
  // Builds the module's state on B from B.Config(); null where another module builds from
  // its settings (a namespace's HOB goes into the firmware's HOB list).
  void (*Attach)(Board &B) = nullptr;
  // The boot report fields it adds (formed in Views/ModuleReports.cpp).
  std::span<const std::string_view> ReportFields = {};
};

// Every module, in the order a board is built.
std::span<const BoardModule *const> MachineModules();

}  // namespace reservemem
