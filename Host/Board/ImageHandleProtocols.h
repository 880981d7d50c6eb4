// The imageHandleProtocols module: protocols already on the driver's image handle.
#pragma once

#include "Board/Module.h"

namespace reservemem {

extern const BoardModule kImageHandleProtocolsModule;

}  // namespace reservemem
