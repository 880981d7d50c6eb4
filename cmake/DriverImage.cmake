# The driver is one freestanding source tree built twice: a host shared object that the
# board model loads, and ReserveMem.efi. Instance folders named Host/ are host-only,
# folders named Intrinsic/ are the shipping image's only; everything else is common.

set(DRIVER_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/Include)
file(GLOB_RECURSE DRIVER_ALL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Library/*.cpp
  ${CMAKE_SOURCE_DIR}/Silicon/*.cpp
  ${CMAKE_SOURCE_DIR}/Platform/*.cpp)
set(DRIVER_COMMON_SOURCES ${DRIVER_ALL_SOURCES})
list(FILTER DRIVER_COMMON_SOURCES EXCLUDE REGEX "/(Host|Intrinsic)/")
set(DRIVER_HOST_SOURCES ${DRIVER_ALL_SOURCES})
list(FILTER DRIVER_HOST_SOURCES INCLUDE REGEX "/Host/")
# The timeline build's entry and return hooks belong to that build alone.
set(DRIVER_TIMELINE_HOOK_SOURCES ${DRIVER_HOST_SOURCES})
list(FILTER DRIVER_TIMELINE_HOOK_SOURCES INCLUDE REGEX "/TimelineHookLib/")
list(FILTER DRIVER_HOST_SOURCES EXCLUDE REGEX "/TimelineHookLib/")
set(DRIVER_EFI_SOURCES ${DRIVER_ALL_SOURCES})
list(FILTER DRIVER_EFI_SOURCES INCLUDE REGEX "/Intrinsic/")

# Both builds see the same source paths in __FILE__, so assertion reports match.
set(DRIVER_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# add_reservemem_host(NAME [DEFINITIONS ...]): the driver as a shared object for the host.
function(add_reservemem_host NAME)
  add_library(${NAME} SHARED ${DRIVER_COMMON_SOURCES} ${DRIVER_HOST_SOURCES})
  target_include_directories(${NAME} PRIVATE ${DRIVER_INCLUDE_DIR})
  target_compile_definitions(${NAME} PRIVATE RESERVEMEM_DRIVER ${ARGN})
  # No unique symbols, so that dlclose really unloads and the next boot starts from
  # zeroed globals.
  target_compile_options(${NAME} PRIVATE ${DRIVER_COMMON_FLAGS} $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  set_target_properties(${NAME} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET default)
endfunction()

# add_reservemem_host_timeline(NAME [DEFINITIONS ...]): the same shared object with every driver function
# reporting its entry (with its argument registers) and its return to the board, for a
# timeline. The hot low-level libraries, whose functions no timeline shows, stay as they
# are, and so does the shipping host image: nothing is paid where no timeline is asked for.
set(DRIVER_UNINSTRUMENTED_REGEX "/Library/(BaseIoLib|BaseLib|BaseMemoryLib|BasePrintLib|BasePciLibPciExpress)/")
function(add_reservemem_host_timeline NAME)
  set(instrumented ${DRIVER_COMMON_SOURCES})
  list(FILTER instrumented EXCLUDE REGEX "${DRIVER_UNINSTRUMENTED_REGEX}")
  set(plain ${DRIVER_COMMON_SOURCES})
  list(FILTER plain INCLUDE REGEX "${DRIVER_UNINSTRUMENTED_REGEX}")
  add_library(${NAME}Instrumented OBJECT ${instrumented})
  target_include_directories(${NAME}Instrumented PRIVATE ${DRIVER_INCLUDE_DIR})
  target_compile_definitions(${NAME}Instrumented PRIVATE RESERVEMEM_DRIVER ${ARGN})
  # -pg -mfentry makes the first instruction of each function a call to __fentry__, which
  # sees the argument registers before the prologue (or a sanitizer's frame set-up) moves
  # them; -finstrument-functions gives the entry and return hooks.
  target_compile_options(${NAME}Instrumented PRIVATE ${DRIVER_COMMON_FLAGS} -finstrument-functions -pg -mfentry
                         $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  set_target_properties(${NAME}Instrumented PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET default)
  add_library(${NAME} SHARED ${plain} ${DRIVER_HOST_SOURCES} ${DRIVER_TIMELINE_HOOK_SOURCES}
                             $<TARGET_OBJECTS:${NAME}Instrumented>)
  target_include_directories(${NAME} PRIVATE ${DRIVER_INCLUDE_DIR})
  target_compile_definitions(${NAME} PRIVATE RESERVEMEM_DRIVER ${ARGN})
  target_compile_options(${NAME} PRIVATE ${DRIVER_COMMON_FLAGS} $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  set_target_properties(${NAME} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET default)
endfunction()

find_program(EFI_CXX NAMES clang++ clang++-14)
find_program(EFI_LINK NAMES lld-link lld-link-14)

# Optimised for size: the image must stay within 64 KiB, which CI checks with
# efi-image-check --max-size; the host build keeps its build type's optimisation.
set(EFI_CXX_FLAGS
  --target=x86_64-pc-windows-msvc -std=c++20 -Os -g0
  ${DRIVER_COMMON_FLAGS} -fno-stack-protector -mno-stack-arg-probe -fno-asynchronous-unwind-tables
  -Wall -Wextra -Werror -Wglobal-constructors -Wexit-time-destructors
  -DRESERVEMEM_DRIVER -I${DRIVER_INCLUDE_DIR})

# add_reservemem_efi(NAME [DEFINITIONS ...]): NAME.efi and NAME.map, PE32+ boot service driver.
function(add_reservemem_efi NAME)
  if(NOT EFI_CXX OR NOT EFI_LINK)
    message(FATAL_ERROR "clang++ and lld-link are needed for ${NAME}.efi")
  endif()
  set(defines)
  foreach(definition ${ARGN})
    list(APPEND defines -D${definition})
  endforeach()
  set(objects)
  foreach(source ${DRIVER_COMMON_SOURCES} ${DRIVER_EFI_SOURCES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.objs/${relative}.obj)
    get_filename_component(object_dir ${object} DIRECTORY)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${EFI_CXX} ${EFI_CXX_FLAGS} ${defines} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "EFI ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${image} ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.map
    COMMAND ${EFI_LINK} /nologo /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint
            /nodefaultlib /dynamicbase /opt:ref /Brepro /debug:none
            /map:${CMAKE_CURRENT_BINARY_DIR}/${NAME}.map /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}Efi ALL DEPENDS ${image})
endfunction()
