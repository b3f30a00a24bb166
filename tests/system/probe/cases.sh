# The probe kernel on its own, booted without the image: a sound start must
# pass all its checks, and each kind of fault must name itself in the report
# and make QEMU exit with status 1.

# A command line with the characters that a shell or QEMU's option parser
# would take for syntax; the probe shows a backslash doubled.
tricky_append='console=ttyAMA0 say="two words", $(false) `false`; a|b & c\d'
tricky_bootargs='console=ttyAMA0 say="two words", $(false) `false`; a|b & c\\d'

# QEMU's own loader on virt: at RAM + 0x10000 with r0 = 0, r1 = 0xFFFFFFFF
# and its device tree, which carries the command line and an initial RAM disk.
case_qemu_loader() {
  head -c 70001 "$probe" >initrd.bin
  boot --image "$probe" --append "$tricky_append" --initrd initrd.bin
  expect_probe_ok
  expect r0=0x00000000 r1=0xffffffff entry=0x40010000 mode=svc irq=masked fiq=masked \
    mmu=off dcache=off "dtb=$(field r2)" "memory=0x40000000 0x08000000" \
    "bootargs=$tricky_bootargs" "initrd_checksum=$("$probe_checksum" initrd.bin)"
  local bounds
  read -ra bounds <<<"$(field initrd)"
  [ "$((bounds[1] - bounds[0]))" = 70001 ] || assert_fail "initrd bounds ${bounds[*]} are not 70001 bytes apart"
}

# The same in HYP mode.
case_qemu_loader_hyp() {
  boot --image "$probe" --hyp
  expect_probe_ok
  expect mode=hyp hyp_mmu=off hyp_dcache=off mmu=off dcache=off "dtb=$(field r2)"
  expect_absent bootargs
}

# The probe's bytes as the build sealed them, one byte changed in the padding.
case_wrong_checksum() {
  cp "$probe" broken.bin
  local at=3000000 byte
  byte=$(od -An -tu1 -j "$at" -N 1 broken.bin)
  put_bytes broken.bin "$at" $((byte ^ 0x41))
  boot --image broken.bin
  expect_probe_failed checksum
  [ -n "$(field checksum_expected)" ] || assert_fail "no checksum_expected line"
}

# Entries through the test loader, far from the tree: r0 and the processor
# state as each case gives them.
enter_probe() {
  enter_with_test_loader 0x4C000000 "$1" 0x1234 0x4E000000 "$2" \
    --load "$probe@0x4C000000" --load "$trees/ram-256m.dtb@0x4E000000"
}

case_through_loader() {
  enter_probe 0 0x1D3
  expect_probe_ok
  expect r1=0x00001234 r2=0x4e000000 entry=0x4c000000 dtb=0x4e000000 \
    "memory=0x40000000 0x10000000" "bootargs=quarn test loader: ram-256m"
}

case_wrong_r0() {
  enter_probe 1 0x1D3
  expect_probe_failed r0
  expect r0=0x00000001
}

# Starts in a state that the road never hands over: the CPSR at the entry
# and the check that must fail.
params_wrong_state=(system_mode user_mode irq_enabled fiq_enabled)
case_wrong_state() {
  local cpsr what=mode
  case $1 in
    system_mode) cpsr=0x1DF ;;
    user_mode) cpsr=0x1D0 ;;
    irq_enabled) cpsr=0x153 what="interrupt masks" ;;
    fiq_enabled) cpsr=0x193 what="interrupt masks" ;;
  esac
  enter_probe 0 "$cpsr"
  expect_probe_failed "$what"
}

# Trees with one damaged header field: its offset, the value written there
# (big-endian) and the fault that the probe must name.
params_broken_tree=(total_size version structure_unterminated structure_bounds)
case_broken_tree() {
  local offset value what
  case $1 in
    total_size) offset=4 value=0x10 what="total size" ;;
    version) offset=20 value=0x10 what=version ;;
    structure_unterminated) offset=36 value=0x8 what="structure block unterminated" ;;
    structure_bounds) offset=8 value=0x1 what="structure block bounds" ;;
  esac
  cp "$trees/ram-256m.dtb" broken.dtb
  put_bytes broken.dtb "$offset" $((value >> 24)) $((value >> 16)) $((value >> 8)) "$value"
  enter_with_test_loader 0x4C000000 0 0 0x4E000000 0x1D3 \
    --load "$probe@0x4C000000" --load "broken.dtb@0x4E000000"
  expect_probe_failed "device tree"
  expect "dtb_error=$what"
}

case_misaligned_tree() {
  enter_with_test_loader 0x4C000000 0 0 0x4E000004 0x1D3 \
    --load "$probe@0x4C000000" --load "$trees/ram-256m.dtb@0x4E000004"
  expect_probe_failed "device tree"
  expect "dtb_error=not 8-byte aligned"
}

# r2 = 0 hands over no tree: the probe says so and passes. Any other r2 names
# the tree the kernel was handed; memory that holds none there (zeros) is a
# failure, as a tree overwritten on the way would be.
params_no_tree=(null zeros)
case_no_tree() {
  local r2=0
  [ "$1" = null ] || r2=0x4D000000
  enter_with_test_loader 0x4C000000 0 0 "$r2" 0x1D3 --load "$probe@0x4C000000"
  if [ "$1" = null ]; then
    expect_probe_ok
    expect dtb=none
  else
    expect_probe_failed "device tree"
    expect dtb=0x4d000000 "dtb_error=no device tree magic"
  fi
}
