# Compiler flag sets of the three kinds of build: the image (freestanding
# ARMv5TE, position independent), the unit tests (the same code compiled for
# 32-bit ARM Linux and run under qemu-arm) and the host (native, for the
# differential tests, fuzzers and benchmarks).

set(QUARN_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# The freestanding contract: no exceptions, RTTI, unwind tables, static
# constructors, stack protector or floating point; every access aligned,
# because the MMU is off while most of this code runs.
set(QUARN_FREESTANDING
  -marm -mfloat-abi=soft -mno-unaligned-access
  $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -nostdinc++>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffreestanding -fno-stack-protector -fno-unwind-tables -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections -fpic>
  ${QUARN_WARNINGS})

set(QUARN_IMAGE_TARGET --target=arm-none-eabi -march=armv5te)
set(QUARN_IMAGE_FLAGS ${QUARN_IMAGE_TARGET} ${QUARN_FREESTANDING} $<$<COMPILE_LANGUAGE:C,CXX>:-O2 -fomit-frame-pointer>)

# ARMv7-A for the test programs: GoogleTest needs atomic instructions.
set(QUARN_UNIT_TARGET --target=arm-linux-gnueabi -march=armv7-a -marm -mfloat-abi=soft)
set(QUARN_UNIT_CODE_FLAGS ${QUARN_UNIT_TARGET} ${QUARN_FREESTANDING} -O1 -g)
set(QUARN_UNIT_TEST_FLAGS ${QUARN_UNIT_TARGET} -std=c++20 -O1 -g ${QUARN_WARNINGS})
set(QUARN_UNIT_LINK_FLAGS ${QUARN_UNIT_TARGET})
set(QUARN_QEMU_USER qemu-arm -L /usr/arm-linux-gnueabi)

set(QUARN_HOST_FLAGS -std=c++20 -O2 -g ${QUARN_WARNINGS})
set(QUARN_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
