// QEMU's firmware configuration device through its I/O ports: the named files the
// runner hands to the guest (-fw_cfg name=...,file=...).
#pragma once

#include "Uefi.h"

// Finds the file Name; its selector key and size in bytes. FALSE when the device or the
// file is not there.
BOOLEAN FindFwCfgFile(CONST CHAR8 *Name, UINT16 *Key, UINT32 *Size);
// Reads the first Size bytes of the file with selector Key into Buffer.
VOID ReadFwCfgFile(UINT16 Key, VOID *Buffer, UINT32 Size);
