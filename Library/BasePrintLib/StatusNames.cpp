// The text that %r prints: the standard names of the UEFI status codes.
#include "PrintLibInternal.h"

namespace {

// Warnings: the status value itself is the index (0 is success).
constexpr CONST CHAR8 *mWarningNames[] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // 1
    "Warning Delete Failure",    // 2
    "Warning Write Failure",     // 3
    "Warning Buffer Too Small",  // 4
    "Warning Stale Data",        // 5
    "Warning File System",       // 6
    "Warning Reset Required",    // 7
};

// Errors: the status value without its top bit is the index. Codes 29 and 30 have
// no name in UEFI; they print as unknown.
constexpr CONST CHAR8 *mErrorNames[] = {
    nullptr,                 // 0 (not an error code)
    "Load Error",            // 1
    "Invalid Parameter",     // 2
    "Unsupported",           // 3
    "Bad Buffer Size",       // 4
    "Buffer Too Small",      // 5
    "Not Ready",             // 6
    "Device Error",          // 7
    "Write Protected",       // 8
    "Out of Resources",      // 9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No mapping",            // 17
    "Time out",              // 18
    "Not started",           // 19
    "Already started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    nullptr,                 // 29
    nullptr,                 // 30
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
    "IP Address Conflict",   // 34
    "HTTP Error",            // 35
};

static_assert(ARRAY_SIZE(mWarningNames) == 8, "EFI_WARN_* codes 1 to 7 and success");
static_assert(ARRAY_SIZE(mErrorNames) == 36, "EFI error codes up to EFI_HTTP_ERROR (35)");

}  // namespace

CONST CHAR8 *PrintLibStatusName(RETURN_STATUS Status) {
  if ((Status & MAX_BIT) == 0) {
    return Status < ARRAY_SIZE(mWarningNames) ? mWarningNames[Status] : nullptr;
  }
  UINT64 Code = Status & ~MAX_BIT;
  return Code < ARRAY_SIZE(mErrorNames) ? mErrorNames[Code] : nullptr;
}
