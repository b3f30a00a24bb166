# XZ streams made by the xz tool from kernel-like data, for the driver's tests.
set(STREAMS ${CMAKE_CURRENT_BINARY_DIR}/streams)
set(KERNEL_BIN ${STREAMS}/kernel.bin)
add_custom_command(OUTPUT ${KERNEL_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STREAMS}
  COMMAND kernel-like 200000 7 > ${KERNEL_BIN}
  DEPENDS kernel-like)
set(stream_files "")
foreach(stream
    "payload:--check=crc32 --arm --lzma2=preset=6,dict=32MiB"
    "nocheck:--check=none --lzma2=preset=1"
    "crc64:--check=crc64 --lzma2=preset=1"
    "sha256:--check=sha256 --lzma2=preset=1"
    "x86:--check=crc32 --x86 --lzma2=preset=1"
    "delta:--check=crc32 --delta=dist=4 --lzma2=preset=1")
  string(REPLACE ":" ";" parts "${stream}")
  list(GET parts 0 name)
  list(GET parts 1 options)
  separate_arguments(options)
  add_custom_command(OUTPUT ${STREAMS}/${name}.xz
    COMMAND xz -T1 --format=xz ${options} -c ${KERNEL_BIN} > ${STREAMS}/${name}.xz
    DEPENDS ${KERNEL_BIN})
  list(APPEND stream_files ${STREAMS}/${name}.xz)
endforeach()
add_custom_target(boot_test_streams DEPENDS ${stream_files})
