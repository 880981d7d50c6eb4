// The boot report's fields that the board modules add, formed from each module's typed
// state (the board itself holds no report JSON): each module declares the fields it adds
// (BoardModule::ReportFields) and its former here makes them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace reservemem {

class Board;
class Image;

// Adds every module's fields to a boot's report; with the image that booted, the fields
// that read its own state (the sinks' reasons) too.
void AddModuleReportFields(Board &B, Image *I, nlohmann::json &Boot);
// The fields a module (by its key; the keyless one as "") adds, as its former makes them:
// for a check against what the module declares.
std::vector<std::string> ModuleReportFieldsFormed(Board &B, Image *I, const std::string &ModuleKey);
// The primary attribute service's values and the PCDs as a report shows them, for the
// state the reads leave.
nlohmann::json AttributesJson(Board &B);
nlohmann::json PcdsJson(Board &B);

// Console bytes as a JSON string: ASCII as is, other bytes as the characters U+0080..U+00FF.
std::string ConsoleUtf8(const std::string &Bytes);
// The report's form of an attribute's bytes: the string for a NUL-terminated UCS-2 value,
// else {"hex": "..."}.
nlohmann::json AttributeValueJson(const std::vector<uint8_t> &Bytes);

}  // namespace reservemem
