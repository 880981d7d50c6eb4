# A timeline build of the image whose assertion reports end in a dead loop, for the tests of
# a timeline that a halt cuts short; its PE32+ twin is made as every test image's is.
add_reservemem_host_timeline(ReserveMemTimelineDeadLoop _PCD_VALUE_PcdDebugPropertyMask=0x23)
add_dependencies(reservemem-tests ReserveMemTimelineDeadLoop)
target_compile_definitions(reservemem-tests PRIVATE
                           RESERVEMEM_TIMELINE_DEADLOOP_IMAGE="$<TARGET_FILE:ReserveMemTimelineDeadLoop>")
