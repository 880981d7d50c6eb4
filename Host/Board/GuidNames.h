// The names of the GUIDs this board defines (its protocols, HOBs, setup namespaces, PCD
// token spaces and variables), for traces that show a GUID by name.
#pragma once

#include <string>
#include <string_view>

#include "Uefi.h"

namespace reservemem {

// "PcdProtocol", "Setup", "ReserveMemFlag", ...; NULL for a GUID the board does not define.
const char *GuidName(const EFI_GUID &Guid);
// The same for a GUID in registry form, either case.
const char *GuidName(std::string_view RegistryForm);

}  // namespace reservemem
