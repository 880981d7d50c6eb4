// The compiler emits calls to memset, memcpy and memmove in freestanding code; the
// shipping image has no C library, so it carries its own.
#include "Library/BaseMemoryLib.h"

extern "C" {

void *memset(void *Destination, int Value, size_t Length) {
  void *Cursor = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(Cursor), "+c"(Length) : "a"(Value) : "memory");
  return Destination;
}

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *Cursor = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Cursor), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) { return CopyMem(Destination, Source, Length); }

int memcmp(const void *Left, const void *Right, size_t Length) { return (int)CompareMem(Left, Right, Length); }

}  // extern "C"
