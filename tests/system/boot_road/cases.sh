# The image on the boot-loader road: started by QEMU's own loader and by the
# test loader, in every mode a loader can use, through the UEFI re-entry,
# and on every processor row this build reaches. The probe kernel inside it
# reports how it was entered.

# QEMU's own loader on virt puts the image at RAM + 0x10000: the kernel at
# RAM + 0x8000 overlaps it, so the image moves, with the caches deferred.
case_qemu_loader() {
  boot --image "$image" --append "console=ttyAMA0 quarn.test=qemu-loader"
  expect_probe_ok
  expect r0=0x00000000 r1=0xffffffff entry=0x40008000 mode=svc "dtb=$(field r2)" \
    "memory=0x40000000 0x08000000" "bootargs=console=ttyAMA0 quarn.test=qemu-loader"
}

# The same started in HYP mode: the kernel is entered in HYP mode.
case_qemu_loader_hyp() {
  boot --image "$image" --hyp --append "quarn.test=hyp"
  expect_probe_ok
  expect r1=0xffffffff entry=0x40008000 mode=hyp hyp_mmu=off hyp_dcache=off "dtb=$(field r2)" \
    "bootargs=quarn.test=hyp"
}

# The test loader puts the image 96 MiB above the RAM start: the run address
# lies below the running code, so the caches go on at once, and the kernel
# ends far below the image, which stays where it is.
case_far_above() {
  enter_with_test_loader 0x46000000 0 0x1234 0x4E000000 0x1D3 \
    --load "$image@0x46000000" --load "$trees/ram-256m.dtb@0x4E000000"
  expect_probe_ok
  expect r1=0x00001234 r2=0x4e000000 entry=0x40008000 mode=svc \
    "memory=0x40000000 0x10000000" "bootargs=quarn test loader: ram-256m"
}

# An image above every range of the tree: the RAM-start guess (its address
# rounded down to 128 MiB) is corrected to the lowest described base.
case_tree_corrects_guess() {
  enter_with_test_loader 0x4C000000 0 0x1234 0x4E000000 0x1D3 \
    --load "$image@0x4C000000" --load "$trees/ram-128m-at-1g.dtb@0x4E000000"
  expect_probe_ok
  expect entry=0x40008000 r2=0x4e000000 "memory=0x40000000 0x08000000"
}

# QEMU's own tree of virt with secure=on describes the secure RAM below the
# normal RAM as a disabled memory node. An image above the described RAM
# (128 MiB of the machine's 256) takes the normal RAM's start, not the secure
# RAM's.
case_secure_ram_disabled() {
  enter_with_test_loader 0x4C000000 0 0x1234 0x4E000000 0x1D3 --secure \
    --load "$image@0x4C000000" --load "$trees/virt-secure-128m.dtb@0x4E000000"
  expect_probe_ok
  expect entry=0x40008000 r2=0x4e000000 "memory=0x40000000 0x08000000"
}

# An image far outside the cacheable window whose code crosses a MiB
# boundary (boot_entry below it, the page-directory builder above it): the
# sections of all the running code must stay executable once the MMU is on.
case_code_across_mib() {
  enter_with_test_loader 0x500FEC00 0 0x1234 0x4E000000 0x1D3 --mem 1G \
    --load "$image@0x500FEC00" --load "$trees/ram-128m-at-1g.dtb@0x4E000000"
  expect_probe_ok
  expect entry=0x40008000 r2=0x4e000000 "memory=0x40000000 0x08000000"
}

# A kernel near 256 MiB (the probe zero-padded to 0x0FFF8000 bytes) and the
# image 1 MiB above the RAM start: the caches go on at once, and the kernel
# then forces a move past the end of the flat map's window, where the copy's
# code is not executable with the MMU on.
case_move_past_cache_window() {
  cp "$probe" big-kernel.bin
  truncate -s $((0x0FFF8000)) big-kernel.bin
  "$(dirname "$qemu_boot")/build-image" --objects "$build/image/objects.txt" \
    --script "$build/image/image.ld" --kernel big-kernel.bin --out big.img >/dev/null ||
    { assert_fail "no image around the large kernel"; return; }
  enter_with_test_loader 0x40100000 0 0x1234 0x7F000000 0x1D3 --mem 1G \
    --load "big.img@0x40100000" --load "$trees/ram-256m.dtb@0x7F000000"
  expect_probe_ok
  expect entry=0x40008000 r1=0x00001234 r2=0x7f000000 dtb=0x7f000000
}

# The same image with no tree: r2 = 0 or r2 naming memory without a tree.
# The guess stands, and r2 reaches the kernel as the loader passed it (where
# it names no tree, the probe says so).
params_no_tree=(null zeros)
case_no_tree() {
  local r2=0
  [ "$1" = null ] || r2=0x4D000000
  enter_with_test_loader 0x4C000000 0 0x1234 "$r2" 0x1D3 --load "$image@0x4C000000"
  if [ "$1" = null ]; then
    expect_probe_ok
    expect dtb=none r2=0x00000000
  else
    expect_probe_failed "device tree"
    expect r2=0x4d000000 "dtb_error=no device tree magic"
  fi
  expect entry=0x48008000 r1=0x00001234
}

# QEMU's loader on a 16 MiB virt machine puts its tree at RAM + 8 MiB, inside
# the room that the image needs to move above a kernel of the probe's size:
# a place the loader must not choose, and that nothing checks. The road reads
# the tree before the move and boots the kernel, which is handed a tree that
# the moved image has overwritten: the probe must say so rather than pass.
# The premise is checked first: the moved image, from D up to the end of its
# allocation area, reaches the tree.
case_tree_inside_the_move() {
  local size place start end
  size=$(od -An -tu4 -j "$(symbol "$image_elf" payload_size)" -N 4 "$image" | tr -d ' ')
  place=$(( (0x40008000 + size + $(symbol "$image_elf" relocate_margin)) & ~0xFF ))
  start=$(( $(symbol "$image_elf" placement_check) & ~31 ))
  end=$(( place + $(symbol "$image_elf" alloc_area_end) - start ))
  [ "$end" -gt $((0x40800000)) ] ||
    { assert_fail "the moved image ends at $(printf %#x "$end"), below the tree: the case shows nothing"; return; }
  boot --image "$image" --mem 16M
  expect_probe_failed "device tree"
  expect entry=0x40008000 r2=0x40800000
  [ -n "$(field dtb_error)" ] || assert_fail "no dtb_error line"
}

# Entered in every mode that a loader can use, with a tree in r2. FIQ mode
# has r8 to r12 of its own, which must carry nothing of the road's across the
# switch to supervisor mode; in user mode the image asks semihosting for
# supervisor mode (operation 0x17), which the test loader answers. The kernel
# gets the loader's r1 and r2, in supervisor mode, or in HYP mode when the
# image was started in it (on virt with virtualization=on, where the test
# loader itself starts in HYP mode).
params_entry_mode=(fiq irq abt und sys usr svc hyp)
case_entry_mode() {
  local cpsr mode=svc machine=()
  case $1 in
    fiq) cpsr=0x1D1 ;;
    irq) cpsr=0x1D2 ;;
    abt) cpsr=0x1D7 ;;
    und) cpsr=0x1DB ;;
    sys) cpsr=0x1DF ;;
    usr) cpsr=0x1D0 ;;
    svc) cpsr=0x1D3 ;;
    hyp) cpsr=0x1DA mode=hyp machine=(--hyp) ;;
  esac
  enter_with_test_loader 0x4C000000 0 0x1234 0x4E000000 "$cpsr" "${machine[@]}" \
    --load "$image@0x4C000000" --load "$trees/ram-256m.dtb@0x4E000000"
  expect_probe_ok
  expect r0=0x00000000 r1=0x00001234 r2=0x4e000000 dtb=0x4e000000 entry=0x48008000 "mode=$mode" \
    "memory=0x40000000 0x10000000" "bootargs=quarn test loader: ram-256m"
}

# The UEFI stub's re-entry, called by the test loader as the stub would:
# the run address 0x8000 above a 2 MiB boundary, the tree and its size, MMU
# off, supervisor mode. The kernel gets 0xFFFFFFFF for the architecture
# number (the loader fills every other register with 0x5A5A5A5A).
case_uefi_reentry() {
  local reentry size
  reentry=$(symbol "$image_elf" uefi_reentry) || { assert_fail "no uefi_reentry in $image_elf"; return; }
  size=$(stat -c %s "$trees/ram-256m.dtb")
  enter_with_test_loader $((0x44000000 + reentry)) 0x40208000 0x4E000000 "$size" 0x1D3 \
    --load "$image@0x44000000" --load "$trees/ram-256m.dtb@0x4E000000"
  expect_probe_ok
  expect r0=0x00000000 r1=0xffffffff r2=0x4e000000 entry=0x40208000 mode=svc \
    "bootargs=quarn test loader: ram-256m"
}

# One processor per row of the processor table that this build reaches, on
# the machine without devices: RAM at 0, the image at 0 (so it moves),
# r1 = r2 = 0. arm11mpcore is an ARMv6 processor of the CPUID scheme, which
# takes the ARMv7 routines but has no ISB instruction: an undefined
# instruction there would restart the road and lose r1 and r2.
params_processor=(cortex-a15 cortex-a9 cortex-a8 cortex-a7 cortex-r5 arm11mpcore arm1176 arm1136
  arm926 arm946 pxa270)
case_processor() {
  boot --machine none --cpu "$1" --image "$image"
  expect_probe_ok
  expect entry=0x00008000 mode=svc dtb=none r0=0x00000000 r1=0x00000000 r2=0x00000000
}

# File names reach QEMU unchanged, whatever they hold: on virt as the
# image and the device tree of QEMU's loader, on none inside the option list
# of QEMU's generic loader.
params_odd_file_names=(virt none)
case_odd_file_names() {
  local name='an image, named $(false) `false`; "quoted" & more.img'
  local tree='a tree,addr=0x0 $(false).dtb'
  cp "$image" "$name"
  cp "$trees/ram-256m.dtb" "$tree"
  if [ "$1" = virt ]; then
    boot --image "$name" --dtb "$tree" --mem 256M
    expect "bootargs=quarn test loader: ram-256m"
  else
    boot --machine none --cpu cortex-a15 --image "$name"
  fi
  expect_probe_ok
}
