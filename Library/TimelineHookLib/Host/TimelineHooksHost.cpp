// Entry and return hooks for the host build made for a timeline, whose driver sources are
// compiled with -finstrument-functions and -pg -mfentry: each instrumented function tells
// the board that it was entered, with its argument registers, and that it returned, while
// the board asks for it through the hardware table. This file itself is not instrumented.
#include "HostHardware.h"

extern "C" {

// The compiler declares the hooks itself, with default visibility; bound inside the image,
// they cannot be taken by another object's hooks of the same name (the C library has some).
__asm__(".hidden __cyg_profile_func_enter\n.hidden __cyg_profile_func_exit\n");

// What __fentry__ saw at the first instruction of the function being entered: its return
// address and its four argument registers. The compiler's entry hook, called from the same
// function's prologue with the same return address, takes them.
struct TIMELINE_ENTRY_REGISTERS {
  UINT64 ReturnAddress;
  UINT64 Arguments[4];
};
__attribute__((visibility("hidden"))) TIMELINE_ENTRY_REGISTERS mTimelineEntryRegisters;

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *Function, void *CallSite) {
  // Taken once: a function inlined into this one reports the same return address later.
  BOOLEAN Seen = mTimelineEntryRegisters.ReturnAddress == (UINT64)CallSite;
  mTimelineEntryRegisters.ReturnAddress = 0;
  if (gHostHardware == nullptr || gHostHardware->FunctionEntered == nullptr) {
    return;
  }
  UINT64 Arguments[4];
  for (UINTN Index = 0; Index < 4; Index++) {
    Arguments[Index] = mTimelineEntryRegisters.Arguments[Index];
  }
  gHostHardware->FunctionEntered((UINT64)Function, Seen ? Arguments : nullptr);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *Function, void *CallSite) {
  (void)CallSite;
  if (gHostHardware == nullptr || gHostHardware->FunctionReturned == nullptr) {
    return;
  }
  gHostHardware->FunctionReturned((UINT64)Function);
}

}  // extern "C"

// Called as the first instruction of every instrumented function, before its prologue, so
// the argument registers are still the caller's. It changes no register and no flag.
// [RSP] is the return into the function, [RSP + 8] the function's own return address.
__asm__(
    ".text\n"
    ".globl __fentry__\n"
    ".hidden __fentry__\n"
    ".type __fentry__, @function\n"
    "__fentry__:\n"
    "  pushq %rax\n"
    "  movq 16(%rsp), %rax\n"
    "  movq %rax, mTimelineEntryRegisters(%rip)\n"
    "  movq %rcx, mTimelineEntryRegisters+8(%rip)\n"
    "  movq %rdx, mTimelineEntryRegisters+16(%rip)\n"
    "  movq %r8, mTimelineEntryRegisters+24(%rip)\n"
    "  movq %r9, mTimelineEntryRegisters+32(%rip)\n"
    "  popq %rax\n"
    "  ret\n"
    ".size __fentry__, .-__fentry__\n");
