# One call per folder of image code: quarn_component(NAME SOURCES ... [VISIBILITY v]
# [UNRELOCATED] [IMAGE_ONLY] [NO_HOST] [HOST_SOURCES ...]) builds the same sources as
#   NAME_image      objects for the image
#   NAME_unit       a library for the unit tests under qemu-arm
#   NAME_host       a native library (benchmarks)
#   NAME_host_asan  a native library with address and undefined-behaviour sanitizers
# VISIBILITY default makes globals go through the global offset table (the
# decompressor and the XZ decoder); everything else is hidden and reaches its
# data relative to the PC. UNRELOCATED code runs before any relocation: the
# build refuses its objects when they carry an absolute relocation.
# IMAGE_ONLY builds only NAME_image; NO_HOST leaves out the native libraries;
# HOST_SOURCES names the sources of the native libraries where they differ;
# COMPILE_OPTIONS are added to the image and unit-test builds.

include_guard(GLOBAL)

set_property(GLOBAL PROPERTY QUARN_IMAGE_COMPONENTS "")
set_property(GLOBAL PROPERTY QUARN_IMAGE_CHECKS "")

function(quarn_component)
  cmake_parse_arguments(C "UNRELOCATED;IMAGE_ONLY;NO_HOST" "NAME;VISIBILITY" "SOURCES;HOST_SOURCES;COMPILE_OPTIONS" ${ARGN})
  if(NOT C_VISIBILITY)
    set(C_VISIBILITY hidden)
  endif()
  set(vis -fvisibility=${C_VISIBILITY} ${C_COMPILE_OPTIONS})

  add_library(${C_NAME}_image OBJECT ${C_SOURCES})
  target_compile_options(${C_NAME}_image PRIVATE ${QUARN_IMAGE_FLAGS} ${vis})
  target_include_directories(${C_NAME}_image PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QUARN_IMAGE_COMPONENTS ${C_NAME}_image)

  if(C_UNRELOCATED)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${C_NAME}.relocations-checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${PROJECT_SOURCE_DIR}/tools/check-relocations $<TARGET_OBJECTS:${C_NAME}_image>
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${C_NAME}_image $<TARGET_OBJECTS:${C_NAME}_image> ${PROJECT_SOURCE_DIR}/tools/check-relocations
      COMMAND_EXPAND_LISTS
      COMMENT "checking ${C_NAME} for absolute relocations")
    add_custom_target(${C_NAME}_relocations ALL DEPENDS ${stamp})
    set_property(GLOBAL APPEND PROPERTY QUARN_IMAGE_CHECKS ${C_NAME}_relocations)
  endif()
  if(C_IMAGE_ONLY)
    return()
  endif()

  add_library(${C_NAME}_unit STATIC ${C_SOURCES})
  target_compile_options(${C_NAME}_unit PRIVATE ${QUARN_UNIT_CODE_FLAGS} ${vis})
  target_include_directories(${C_NAME}_unit PUBLIC ${PROJECT_SOURCE_DIR})

  if(NOT C_NO_HOST)
    if(NOT C_HOST_SOURCES)
      set(C_HOST_SOURCES ${C_SOURCES})
    endif()
    add_library(${C_NAME}_host STATIC ${C_HOST_SOURCES})
    target_compile_options(${C_NAME}_host PRIVATE ${QUARN_HOST_FLAGS} -fno-exceptions -fno-rtti)
    target_include_directories(${C_NAME}_host PUBLIC ${PROJECT_SOURCE_DIR})
    add_library(${C_NAME}_host_asan STATIC ${C_HOST_SOURCES})
    target_compile_options(${C_NAME}_host_asan PRIVATE ${QUARN_HOST_FLAGS} ${QUARN_SANITIZE} -fsanitize=fuzzer-no-link)
    target_include_directories(${C_NAME}_host_asan PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
