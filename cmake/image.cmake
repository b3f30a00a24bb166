# The link of the image: every component's image objects, the preprocessed
# linker script and the default kernel go to tools/build-image, which makes
# the payload and links build/quarn.img (and build/quarn.elf). `make image
# KERNEL=...` runs the same script on the same object list.

get_property(components GLOBAL PROPERTY QUARN_IMAGE_COMPONENTS)
get_property(checks GLOBAL PROPERTY QUARN_IMAGE_CHECKS)
set(objects "")
foreach(c ${components})
  list(APPEND objects $<TARGET_OBJECTS:${c}>)
endforeach()

set(QUARN_IMAGE_KIT ${CMAKE_BINARY_DIR}/image)
file(GENERATE OUTPUT ${QUARN_IMAGE_KIT}/objects.txt CONTENT "$<JOIN:${objects},\n>\n")

add_custom_command(OUTPUT ${QUARN_IMAGE_KIT}/image.ld
  COMMAND clang -E -P -x c -I ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/boot/image.ld.S -o ${QUARN_IMAGE_KIT}/image.ld
  DEPENDS ${PROJECT_SOURCE_DIR}/boot/image.ld.S ${PROJECT_SOURCE_DIR}/boot/layout.h)
add_custom_target(image_kit DEPENDS ${QUARN_IMAGE_KIT}/image.ld ${components} ${checks})

# The default kernel: the probe kernel of the system tests (tests/system/probe).
get_property(QUARN_DEFAULT_KERNEL GLOBAL PROPERTY QUARN_PROBE_KERNEL)
add_custom_target(default_kernel DEPENDS probe_kernel)
file(WRITE ${QUARN_IMAGE_KIT}/default-kernel.txt ${QUARN_DEFAULT_KERNEL})

set(QUARN_IMAGE ${CMAKE_BINARY_DIR}/quarn.img)
add_custom_command(OUTPUT ${QUARN_IMAGE} ${CMAKE_BINARY_DIR}/quarn.elf
  COMMAND ${PROJECT_SOURCE_DIR}/tools/build-image --objects ${QUARN_IMAGE_KIT}/objects.txt
          --script ${QUARN_IMAGE_KIT}/image.ld --kernel ${QUARN_DEFAULT_KERNEL} --out ${QUARN_IMAGE}
  # Subsystem 1 runs on its 4 KiB stack: no recursion, and the deepest chain
  # of frames from either entry must fit. Its one call through a register is
  # the decoder adapter's error callback, the halt.
  COMMAND ${PROJECT_SOURCE_DIR}/tools/check-stack ${CMAKE_BINARY_DIR}/quarn.elf 4096
          boot_entry uefi_reentry --indirect xz_decode_payload=halt_with_message
  DEPENDS image_kit ${objects} ${QUARN_IMAGE_KIT}/image.ld ${QUARN_DEFAULT_KERNEL} default_kernel
          ${PROJECT_SOURCE_DIR}/tools/build-image ${PROJECT_SOURCE_DIR}/boot/payload.S
          ${PROJECT_SOURCE_DIR}/tools/check-stack ${PROJECT_SOURCE_DIR}/tools/compress-payload
  COMMAND_EXPAND_LISTS)
add_custom_target(image ALL DEPENDS ${QUARN_IMAGE})
