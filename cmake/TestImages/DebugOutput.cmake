# Host builds of the image with other debug output settings, for the DebugOutput tests.
# Each is named to the tests as RESERVEMEM_DEBUG_<KEY>_IMAGE.
function(add_debug_output_variant KEY NAME)
  add_reservemem_host(${NAME} ${ARGN})
  add_dependencies(reservemem-tests ${NAME})
  target_compile_definitions(reservemem-tests PRIVATE RESERVEMEM_DEBUG_${KEY}_IMAGE="$<TARGET_FILE:${NAME}>")
endfunction()

# A PCI UART at 0:1C.0 -> bus 1 device 0, its power-management register at 0x44.
set(DEBUG_OUTPUT_PCI_UART_PATH
  "_PCD_VALUE_PcdSerialPciDeviceInfo={0x1C,0x00,0x0000},{0x00,0x00,0x0044},{0xFF,0x00,0x0000}")

add_debug_output_variant(DEADLOOP ReserveMemDebugDeadLoop _PCD_VALUE_PcdDebugPropertyMask=0x23)
add_debug_output_variant(ASSERT_RETURNS ReserveMemDebugAssertReturns _PCD_VALUE_PcdDebugPropertyMask=0x03)
add_debug_output_variant(BUILD_MASK ReserveMemDebugBuildMask _PCD_VALUE_PcdDebugPrintErrorLevel=0x80000000)
add_debug_output_variant(EARLY_MASK ReserveMemDebugEarlyMask _PCD_VALUE_EarlyErrorLevelMask=0x8000000000000002ULL)
add_debug_output_variant(PCI_MMIO32_UART ReserveMemDebugPciMmio32Uart
  _PCD_VALUE_PcdSerialUseMmio=TRUE _PCD_VALUE_PcdSerialRegisterAccessWidth=32 _PCD_VALUE_PcdSerialRegisterStride=4
  _PCD_VALUE_PcdSerialRegisterBase=0x90001000 ${DEBUG_OUTPUT_PCI_UART_PATH})
add_debug_output_variant(PCI_MMIO8_UART ReserveMemDebugPciMmio8Uart
  _PCD_VALUE_PcdSerialUseMmio=TRUE _PCD_VALUE_PcdSerialRegisterBase=0x90001000 ${DEBUG_OUTPUT_PCI_UART_PATH})
add_debug_output_variant(PCI_IO_UART ReserveMemDebugPciIoUart
  _PCD_VALUE_PcdSerialRegisterBase=0x3000 ${DEBUG_OUTPUT_PCI_UART_PATH})
add_debug_output_variant(FLOW_CONTROL ReserveMemDebugFlowControl _PCD_VALUE_PcdSerialUseHardwareFlowControl=TRUE)
add_debug_output_variant(FLOW_CONTROL_CABLE ReserveMemDebugFlowControlCable
  _PCD_VALUE_PcdSerialUseHardwareFlowControl=TRUE _PCD_VALUE_PcdSerialDetectCable=TRUE)

add_dependencies(reservemem-tests logwindow-decode)
target_compile_definitions(reservemem-tests PRIVATE RESERVEMEM_LOGWINDOW_DECODE="$<TARGET_FILE:logwindow-decode>")
