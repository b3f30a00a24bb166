# The commands behind `make image` (tools/build-image, then the inspector) and
# `make boot UEFI=1` (tools/qemu-boot with the launcher), where what they tell
# the user matters: a kernel too large for the UEFI road, an option that a
# kernel cannot take, an image that returns to the firmware.

build_image=$(dirname "$qemu_boot")/build-image
inspect_image=$build/tools/inspect/inspect-image

# build_image_around KERNEL OUT ARGS...: build-image with the build's objects;
# its output (both streams) and exit status go to build.out and $built.
built=""
build_image_around() {
  local kernel=$1 out=$2
  shift 2
  built=0
  "$build_image" --objects "$build/image/objects.txt" --script "$build/image/image.ld" \
    --kernel "$kernel" --out "$out" "$@" >build.out 2>&1 || built=$?
  cat build.out >>"$report"
}

# The UEFI stub keeps 32 MiB - 0x5000 bytes from the run address for the
# kernel and its zero-initialised end. At that size the image is built and
# inspected without a word; one byte more gets build-image's warning and the
# inspector's note (no broken rule), and the image still boots from a boot
# loader, which takes any size.
params_uefi_kernel_room=(fills_it one_byte_more)
case_uefi_kernel_room() {
  local size zero warning note
  size=$(stat -c %s "$probe")
  zero=$((0x1FFB000 - size))
  [ "$1" = fills_it ] || zero=$((zero + 1))
  : >"$report"
  build_image_around "$probe" sized.img --zero-size "$zero"
  [ "$built" = 0 ] || { assert_fail "build-image failed with $built"; return; }
  local inspected=0
  "$inspect_image" sized.img >inspect.out 2>&1 || inspected=$?
  cat inspect.out >>"$report"
  [ "$inspected" = 0 ] || assert_fail "the inspector exited with $inspected, not 0"
  grep -Fxq "result: every rule holds" inspect.out || assert_fail "a rule is broken"
  warning=$(grep -c '^build-image: warning: ' build.out)
  note=$(grep -c '^note: uefi.kernel_room: ' inspect.out)
  if [ "$1" = fills_it ]; then
    [ "$warning$note" = 00 ] || assert_fail "a kernel that fits got $warning warnings and $note notes"
    return
  fi
  local needs="the kernel needs 0x1ffb001 bytes with its zero-initialised end (payload_size $size + kernel_zero_size $zero), but the UEFI stub reserves only 0x1ffb000 for it; this image can start only from a boot loader"
  grep -Fxq "build-image: warning: $needs" build.out || assert_fail "no warning from build-image"
  grep -Fxq "note: uefi.kernel_room: $needs" inspect.out || assert_fail "no note from the inspector"
  local built_report=$report
  report=boot.txt
  boot --image sized.img
  expect_probe_ok
  cat "$report" >>"$built_report"
  report=$built_report
}

# An ELF kernel's segments give its zero-initialised size: build-image refuses
# --zero-size for it rather than leave the value unused.
case_zero_size_of_an_elf_kernel() {
  : >"$report"
  build_image_around "$build/tests/system/probe/probe.elf" elf.img --zero-size 0x1000
  [ "$built" = 1 ] || assert_fail "build-image exited with $built, not 1"
  grep -Fq "is an ELF file, whose segments give its zero-initialised size" build.out ||
    assert_fail "build-image did not say why"
  [ ! -e elf.img ] || assert_fail "an image was written"
}

# An image that returns to the firmware, as `make boot UEFI=1` starts it
# (through the launcher): the boot ends at once with the status the image
# returned and exit status 3, instead of in the firmware's boot manager.
case_uefi_image_returns() {
  boot --uefi --launcher "$launcher" --image "$image" --append dtb=missing.dtb
  sed -i 's/\r$//' "$report"
  grep -Fxq "EFI stub: ERROR: Failed to open file: missing.dtb" "$report" ||
    assert_fail "the stub did not say what failed"
  local last
  last=$(tail -n 1 "$report")
  [ "$last" = "launcher: image returned 0x8000000e" ] || assert_fail "last line '$last', not the returned status"
  [ "$boot_status" = 3 ] || assert_fail "exit status $boot_status, not the launcher's 3"
}
