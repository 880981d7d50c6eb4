// Level-filtered messages and assertion reports.
#pragma once

#include "Uefi.h"

// Each level is a single bit, so levels combine with OR into a mask: DEBUG_ERROR | DEBUG_WARN is
// 0x80000002. DEBUG_ERROR is bit 31 and its literal is unsigned, so widening it to a 64-bit UINTN
// leaves the upper half zero.
#define DEBUG_INIT 0x00000001
#define DEBUG_WARN 0x00000002
#define DEBUG_INFO 0x00000040
#define DEBUG_VERBOSE 0x00400000
#define DEBUG_ERROR 0x80000000

extern "C" {

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);
VOID EFIAPI DebugVPrint(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST VaListMarker);
// Takes its arguments as a BASE_LIST where DebugVPrint takes a VA_LIST; the two list types are not
// interchangeable.
VOID EFIAPI DebugBPrint(UINTN ErrorLevel, CONST CHAR8 *Format, BASE_LIST BaseListMarker);
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
BOOLEAN EFIAPI DebugAssertEnabled(VOID);
BOOLEAN EFIAPI DebugPrintEnabled(VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel);

}  // extern "C"

#define _DEBUG_PRINT(PrintLevel, ...)          \
  do {                                         \
    if (DebugPrintLevelEnabled(PrintLevel)) {  \
      DebugPrint((PrintLevel), ##__VA_ARGS__); \
    }                                          \
  } while (FALSE)

#define DEBUG(Expression)      \
  do {                         \
    if (DebugPrintEnabled()) { \
      _DEBUG_PRINT Expression; \
    }                          \
  } while (FALSE)

// The expression is expanded before it is turned into text, so reports show what the
// compiler saw ("HobData != ((void *) 0)").
#define _ASSERT_TEXT(Expression) #Expression
#define _ASSERT_AT(File, Line, Expression)                     \
  do {                                                         \
    if (DebugAssertEnabled()) {                                \
      if (!(Expression)) {                                     \
        DebugAssert((File), (Line), _ASSERT_TEXT(Expression)); \
      }                                                        \
    }                                                          \
  } while (FALSE)

#define _ASSERT_STATUS_AT(File, Line, StatusParameter, Text)    \
  do {                                                          \
    if (DebugAssertEnabled()) {                                 \
      if (RETURN_ERROR(StatusParameter)) {                      \
        DEBUG((DEBUG_ERROR, Text, (StatusParameter)));          \
        _ASSERT_AT(File, Line, !RETURN_ERROR(StatusParameter)); \
      }                                                         \
    }                                                           \
  } while (FALSE)

#define ASSERT(Expression) _ASSERT_AT(__FILE__, __LINE__, Expression)
#define ASSERT_EFI_ERROR(StatusParameter) \
  _ASSERT_STATUS_AT(__FILE__, __LINE__, StatusParameter, "\nASSERT_EFI_ERROR (Status = %r)\n")
#define ASSERT_RETURN_ERROR(StatusParameter) \
  _ASSERT_STATUS_AT(__FILE__, __LINE__, StatusParameter, "\nASSERT_RETURN_ERROR (Status = %r)\n")

// Some reports carry the line numbers by which the platform's tools know them, not the
// line of our source; these forms take that number explicitly.
#define ASSERT_AT_LINE(Line, Expression) _ASSERT_AT(__FILE__, (Line), Expression)
#define ASSERT_EFI_ERROR_AT_LINE(Line, StatusParameter) \
  _ASSERT_STATUS_AT(__FILE__, (Line), StatusParameter, "\nASSERT_EFI_ERROR (Status = %r)\n")
#define ASSERT_RETURN_ERROR_AT_LINE(Line, StatusParameter) \
  _ASSERT_STATUS_AT(__FILE__, (Line), StatusParameter, "\nASSERT_RETURN_ERROR (Status = %r)\n")
