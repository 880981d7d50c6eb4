// The HSIO expander's register map: its I/O-port window, the control and status bits the
// read transaction drives and tests, and where the CPU presence byte lies.
#pragma once

#include "Uefi.h"

// The expander's I/O window.
#define HSIOX_COMMAND_PORT 0x200
#define HSIOX_ADDRESS_LOW_PORT 0x201
#define HSIOX_ADDRESS_HIGH_PORT 0x202
#define HSIOX_DATA_PORT 0x208
#define HSIOX_CONTROL_STATUS_PORT 0x228
#define HSIOX_IOXCFG1_PORT 0x22A
#define HSIOX_IOXCFG2_PORT 0x22B

#define HSIOX_IOXCFG1_VALUE 0x07
#define HSIOX_IOXCFG2_VALUE 0x34

// Control and status register bits, as the read sequence tests them.
#define HSIOX_STATUS_BUSY BIT0
#define HSIOX_STATUS_SCAN_DONE BIT4
#define HSIOX_STATUS_WRITE_PENDING BIT6
#define HSIOX_STATUS_SCAN_READY BIT7

// Values written to the control and status, command and address high registers.
#define HSIOX_CONTROL_START 0x10
#define HSIOX_CONTROL_SCAN 0x80
#define HSIOX_CONTROL_SCAN_READ 0x81
#define HSIOX_COMMAND_READ 0xFF
#define HSIOX_ADDRESS_HIGH_VALID 0x80

// An expander port: bits 2 to 14 select a dword, bits 0 and 1 a byte lane of it; bit 15 is
// ignored.
#define HSIOX_PORT_DWORD_MASK 0x7FFC
#define HSIOX_PORT_LANE_MASK 0x3

// The presence byte: bits 4 to 7, one per socket, 0 when populated.
#define HSIOX_CPU_PRESENCE_PORT 0x0009
#define CPU_PRESENCE_MASK 0xF0
#define CPU_PRESENCE_3RD_4TH 0xC0
