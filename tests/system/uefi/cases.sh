# The image on the UEFI road under real firmware: EDK2 for 32-bit ARM on QEMU's
# virt machine, the image started directly as a UEFI application (QEMU's
# -kernel, -append and -initrd) or by the launcher (tests/system/launcher) from
# a FAT volume. The probe kernel inside the image reports what the stub handed
# over; the stub's console reaches the serial port, in the same report.

# uefi_boot ARGS...: boot under the firmware; the console's line ends lose
# their carriage returns.
uefi_boot() {
  boot --uefi "$@"
  sed -i 's/\r$//' "$report"
}

# launcher_volume LINE...: the folder "volume" with the launcher as the
# firmware's boot file, the image, and a config of these lines.
launcher_volume() {
  mkdir -p volume/EFI/BOOT
  cp "$launcher" volume/EFI/BOOT/BOOTARM.EFI
  cp "$image" volume/quarn.img
  printf '%s\n' "$@" >volume/launcher.cfg
}

# expect_console TEXT...: the console showed each text (within a line).
expect_console() {
  local text
  for text in "$@"; do
    grep -Fq -- "$text" "$report" || assert_fail "the console did not show '$text'"
  done
}
expect_no_console() {
  grep -Fq -- "$1" "$report" && assert_fail "the console showed '$1'"
}

# What every boot to the kernel through the stub shows: the probe saw a UEFI
# hand-over (run address 0x8000 above a 2 MiB boundary and the reservation,
# memory map, configuration tables) and passed its checks, the kernel runs in
# the firmware's mode with the MMU and data cache off.
expect_uefi_boot() {
  expect_probe_ok
  expect start=uefi r0=0x00000000 r1=0xffffffff mode=svc mmu=off dcache=off reservation=claimed \
    uefi_mmap_desc_ver=0x00000001 uefi_memreserve=zero uefi_entry_mode=svc uefi_entry_mmu=on \
    uefi_exit_mode=svc uefi_exit_mmu=on "dtb=$(field r2)"
}

hex() { printf '0x%08x' "$1"; }

# No options: the firmware's tree, the runtime services packed from
# 0x20000000, and the kernel 0x8000 above a 2 MiB boundary of RAM, on each
# RAM size and processor.
params_no_options=(128M:cortex-a15 1024M:cortex-a15 3070M:cortex-a15 1024M:cortex-a7)
case_no_options() {
  local mem=${1%%:*} cpu=${1#*:}
  uefi_boot --image "$image" --mem "$mem" --cpu "$cpu"
  expect_uefi_boot
  expect model=linux,dummy-virt uefi_runtime_map=packed random_seed=none tpm_log=none \
    framebuffer=none "memory=0x40000000 $(hex "$((${mem%M} << 20))")"
  expect_absent bootargs
  expect_absent initrd
  expect_console "EFI stub: Booting Quarn Kernel..."
  # The firmware's pointer to its configuration table went virtual with the
  # runtime services; the probe found the tables through the map.
  [ -n "$(field uefi_config_table_physical)" ] ||
    assert_fail "the configuration table's address $(field uefi_config_table) is not virtual"
  local base=$(($(field kernel_base)))
  [ "$base" -ge $((0x40000000)) ] && [ $((base + 0x2003000)) -le $((0x40000000 + (${mem%M} << 20))) ] ||
    assert_fail "the reservation at kernel_base $(field kernel_base) is not inside the RAM"
}

# The load options become "bootargs" as they were given: quotes, "=" inside
# values. QEMU's -append reaches the firmware as 8-bit text, so text beyond
# ASCII goes through the launcher, which passes UTF-16 as firmware does.
case_options() {
  local text='console=ttyAMA0 say="two words" key=a=b efi=nochunk --'
  uefi_boot --image "$image" --append "$text"
  expect_uefi_boot
  expect "bootargs=$text"
}
case_options_beyond_ascii() {
  launcher_volume 'options name=café city=Zürich sign=€ clef=𝄞'
  uefi_boot --volume volume
  expect_uefi_boot
  expect 'bootargs=name=caf\xc3\xa9 city=Z\xc3\xbcrich sign=\xe2\x82\xac clef=\xf0\x9d\x84\x9e'
}

# A command line longer than 1023 bytes is cut at its last white space
# before that: of 80 arguments of 17 bytes, 56 and their spaces (1007 bytes)
# remain.
case_long_command_line() {
  local i all=() kept=()
  for i in $(seq 100 179); do all+=("arg$i=xxxxxxxxxx"); done
  kept=("${all[@]:0:56}")
  uefi_boot --image "$image" --append "${all[*]}"
  expect_uefi_boot
  expect "bootargs=${kept[*]}"
}

# "quiet" keeps only errors; "efi=debug" adds the debug lines, whose run
# address is where the probe runs.
case_quiet() {
  uefi_boot --image "$image" --append quiet
  expect_uefi_boot
  expect bootargs=quiet
  expect_no_console "EFI stub: Booting Quarn Kernel..."
  expect_no_console "EFI stub: DEBUG:"
}
case_efi_debug() {
  uefi_boot --image "$image" --append efi=debug
  expect_uefi_boot
  expect_console "EFI stub: Booting Quarn Kernel..." "EFI stub: DEBUG: image addr == "
  local shown
  shown=$(sed -n 's/.*EFI stub: DEBUG: image addr == \(0x[0-9a-f]*\),.*/\1/p' "$report" | head -n 1)
  [ -n "$shown" ] && [ "$((shown))" = "$(($(field entry)))" ] ||
    assert_fail "the stub's run address '$shown' is not the probe's entry $(field entry)"
}

# "efi=novamap": no virtual map; the runtime descriptors keep their physical
# addresses.
case_novamap() {
  uefi_boot --image "$image" --append efi=novamap
  expect_uefi_boot
  expect uefi_runtime_map=physical
  expect_absent uefi_config_table_physical
}

# A "dtb=" file is the tree the kernel gets: under -kernel the image's volume
# holds the -initrd file as "initrd" (the firmware also offers it as the
# initial RAM disk, and names it in the load options).
case_dtb_under_kernel() {
  uefi_boot --image "$image" --initrd "$uefi_test_tree" --append dtb=initrd
  expect_uefi_boot
  expect model=quarn,uefi-test-tree dtb_reservations=0x00000000 "bootargs=dtb=initrd initrd=initrd" \
    "initrd_checksum=$("$probe_checksum" "$uefi_test_tree")"
  expect_console "EFI stub: Using DTB from command line"
}

# From a sub-folder of a FAT boot volume, with "/" or "\" separators, alone
# or followed by a second file (loaded behind the tree).
params_dtb_from_volume=(slashes backslashes two_files)
case_dtb_from_volume() {
  local options
  case $1 in
    slashes) options='dtb=/trees/test.dtb' ;;
    backslashes) options='dtb=\trees\test.dtb' ;;
    two_files) options='dtb=trees/test.dtb dtb=\trees\more.bin' ;;
  esac
  launcher_volume "options $options"
  mkdir volume/trees
  cp "$uefi_test_tree" volume/trees/test.dtb
  head -c 5000 "$probe" >volume/trees/more.bin
  uefi_boot --volume volume
  expect_uefi_boot
  expect model=quarn,uefi-test-tree "bootargs=${options//\\/\\\\}"
}

# A missing file fails the start: the stub's messages, EFI_NOT_FOUND to the
# launcher, which got control back.
case_dtb_missing() {
  launcher_volume 'options dtb=\trees\missing.dtb'
  uefi_boot --volume volume
  expect_console "EFI stub: ERROR: Failed to open file: trees\\missing.dtb" \
    "EFI stub: ERROR: Failed to load device tree!" "launcher: image returned 0x8000000e"
  [ "$boot_status" = 3 ] || assert_fail "exit status $boot_status, not the launcher's 3"
  expect_no_console "probe: "
}

# A "dtb=" name that leads to a folder (one holding a tree, an empty one, or
# "." for the volume's root) is refused as a name that names no file: the
# firmware would open and list it as a file.
params_dtb_folder=(with_tree empty root)
case_dtb_folder() {
  local name
  case $1 in
    with_tree) name=trees ;;
    empty) name=empty ;;
    root) name=. ;;
  esac
  launcher_volume "options dtb=\\$name"
  mkdir volume/trees volume/empty
  cp "$uefi_test_tree" volume/trees/test.dtb
  uefi_boot --volume volume
  expect_console "EFI stub: ERROR: Failed to open file: $name" \
    "EFI stub: ERROR: Failed to load device tree!" "launcher: image returned 0x8000000e"
  [ "$boot_status" = 3 ] || assert_fail "exit status $boot_status, not the launcher's 3"
  expect_no_console "probe: "
}

# A "dtb=" file that is no device tree fails the hand-over tree: the stub
# gives everything back and returns EFI_LOAD_ERROR to the launcher.
case_dtb_invalid() {
  launcher_volume 'options dtb=not-a-tree.dtb'
  head -c 3000 "$probe" >volume/not-a-tree.dtb
  uefi_boot --volume volume
  expect_console "EFI stub: ERROR: Device Tree header not valid!" \
    "EFI stub: ERROR: Unable to construct new device tree." \
    "EFI stub: ERROR: Failed to update FDT and exit boot services" \
    "launcher: image returned 0x80000001"
  [ "$boot_status" = 3 ] || assert_fail "exit status $boot_status, not the launcher's 3"
}

# The kernel may fill the reservation from its run address on, 32 MiB less
# 0x5000: the probe zero-padded to 0x1FF8FFF bytes and a zero-initialised end
# of 0x2001 bytes boot (no byte of either size is 0, so that each counts).
# One byte more is refused before anything is claimed, and the launcher gets
# EFI_LOAD_ERROR back (the launcher starts both, so that a refusal ends the
# boot at once).
params_kernel_size=(fills_the_reservation one_byte_more)
case_kernel_size() {
  local zero=0x2001
  [ "$1" = fills_the_reservation ] || zero=0x2002
  cp "$probe" sized-kernel.bin
  truncate -s $((0x1FF8FFF)) sized-kernel.bin
  "$(dirname "$qemu_boot")/build-image" --objects "$build/image/objects.txt" \
    --script "$build/image/image.ld" --kernel sized-kernel.bin --zero-size "$zero" \
    --out sized.img >/dev/null || { assert_fail "no image around the padded probe"; return; }
  launcher_volume 'image \sized.img'
  cp sized.img volume/
  uefi_boot --volume volume
  if [ "$1" = fills_the_reservation ]; then
    expect_uefi_boot
    return
  fi
  expect_console "EFI stub: ERROR: Kernel needs 0x1ffb001 bytes but only 0x1ffb000 are reserved for it; this image can start only from a boot loader" \
    "EFI stub: ERROR: Failed to relocate kernel" "launcher: image returned 0x80000001"
  [ "$boot_status" = 3 ] || assert_fail "exit status $boot_status, not the launcher's 3"
  expect_no_console "probe: "
}

# Secure Boot on, with keys made here and enrolled into a copy of the
# variable store by the launcher in setup mode: an unsigned image is refused,
# and the signed image ignores "dtb=".
make_secure_boot_keys() {
  local name owner=5e9b7b2c-8a1d-4e51-9f3c-2a6b0d4e7f11
  mkdir -p enroll/keys
  for name in PK KEK db; do
    openssl req -new -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quarn test $name/" \
      -keyout "$name.key" -out "$name.crt" 2>/dev/null
    cert-to-efi-sig-list -g "$owner" "$name.crt" "$name.esl" >/dev/null
  done
  sign-efi-sig-list -k PK.key -c PK.crt PK PK.esl enroll/keys/PK.auth >/dev/null
  sign-efi-sig-list -k PK.key -c PK.crt KEK KEK.esl enroll/keys/KEK.auth >/dev/null
  sign-efi-sig-list -k KEK.key -c KEK.crt db db.esl enroll/keys/db.auth >/dev/null
}
case_secure_boot() {
  make_secure_boot_keys
  mkdir -p enroll/EFI/BOOT
  cp "$launcher" enroll/EFI/BOOT/BOOTARM.EFI
  echo 'enroll \keys' >enroll/launcher.cfg
  cp /usr/share/AAVMF/AAVMF32_VARS.fd vars.fd
  uefi_boot --volume enroll --vars vars.fd --keep-vars
  expect_console "launcher: Secure Boot keys enrolled"
  [ "$boot_status" = 0 ] || assert_fail "the enrollment ended with status $boot_status"

  launcher_volume 'options dtb=\trees\test.dtb'
  mkdir volume/trees
  cp "$uefi_test_tree" volume/trees/test.dtb
  sbsign --key db.key --cert db.crt --output volume/EFI/BOOT/BOOTARM.EFI "$launcher" 2>/dev/null
  uefi_boot --volume volume --vars vars.fd
  expect_console "launcher: LoadImage failed: 0x8000000f"

  sbsign --key db.key --cert db.crt --output volume/quarn.img "$image" 2>/dev/null
  uefi_boot --volume volume --vars vars.fd
  expect_uefi_boot
  expect model=linux,dummy-virt 'bootargs=dtb=\\trees\\test.dtb'
  expect_console "EFI stub: UEFI Secure Boot is enabled." \
    "EFI stub: ERROR: Ignoring DTB from command line."
}

# The firmware's load-file-2 provider serves -initrd whole; "noinitrd"
# drops it; a disk larger than the 512 MiB below the limit is left out and
# the boot goes on (EDK2 refuses the allocation with another status than
# EFI_NOT_FOUND, so the stub says so).
params_initrd=(loaded noinitrd too_large)
case_initrd() {
  head -c 300001 "$probe" >initrd.bin
  if [ "$1" = too_large ]; then
    truncate -s 540M initrd.bin
    uefi_boot --image "$image" --initrd initrd.bin --mem 1024M
    expect_uefi_boot
    expect_absent initrd
    expect_console "EFI stub: ERROR: Failed to load initrd!"
  elif [ "$1" = loaded ]; then
    uefi_boot --image "$image" --initrd initrd.bin
    expect_uefi_boot
    expect "initrd_checksum=$("$probe_checksum" initrd.bin)"
    expect_console "EFI stub: Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path"
    local bounds
    read -ra bounds <<<"$(field initrd)"
    [ "$((bounds[1] - bounds[0]))" = 300001 ] || assert_fail "initrd bounds ${bounds[*]} are not 300001 bytes apart"
  else
    uefi_boot --image "$image" --initrd initrd.bin --append noinitrd
    expect_uefi_boot
    expect_absent initrd
  fi
}

# The launcher's providers: one that serves its file, one that fails after
# the size probe (the boot goes on without a disk).
params_initrd_provider=(serving failing)
case_initrd_provider() {
  head -c 70001 "$probe" >initrd.bin
  if [ "$1" = serving ]; then
    launcher_volume 'initrd \initrd.bin'
  else
    launcher_volume 'initrd-fails \initrd.bin'
  fi
  cp initrd.bin volume/
  uefi_boot --volume volume
  expect_uefi_boot
  if [ "$1" = serving ]; then
    expect "initrd_checksum=$("$probe_checksum" initrd.bin)"
  else
    expect_console "EFI stub: ERROR: Failed to load initrd!"
    expect_absent initrd
  fi
}

# With virtio-rng: 32 fresh bytes, followed by an earlier stage's seed when
# the launcher left one.
params_random_seed=(rng earlier_seed)
case_random_seed() {
  if [ "$1" = rng ]; then
    uefi_boot --image "$image" --device virtio-rng-pci
    expect_uefi_boot
    expect random_seed_size=0x00000020
    expect_absent random_seed_earlier_checksum
  else
    launcher_volume 'seed \seed.bin'
    head -c 64 /dev/urandom >volume/seed.bin
    uefi_boot --volume volume --device virtio-rng-pci
    expect_uefi_boot
    expect random_seed_size=0x00000060 \
      "random_seed_earlier_checksum=$("$probe_checksum" volume/seed.bin)"
  fi
}

# ramfb: the record describes the current mode (800x600); "video=efifb:"
# lists the modes, or switches by resolution, by mode number or to the
# largest mode; virtio-gpu offers no framebuffer. After the list the stub
# waits for a key on the firmware's console input, here the serial port, or
# for 10 s of the firmware's timer: that case's limit is 10 s longer, since
# the wait takes its 10 s of host time however loaded the machine is.
params_framebuffer=(current list list_waits switch mode_number auto no_framebuffer)
case_framebuffer() {
  case $1 in
    current) uefi_boot --image "$image" --device ramfb ;;
    list)
      uefi_boot --image "$image" --device ramfb --append video=efifb:list \
        --key-after "Press any key to continue"
      grep -Fq "qemu-boot: a key sent" qemu.err || assert_fail "no key was sent"
      ;;
    list_waits)
      local boot_timeout=$((boot_timeout + 10))
      uefi_boot --image "$image" --device ramfb --append video=efifb:list
      ;;
    switch) uefi_boot --image "$image" --device ramfb --append video=efifb:1024x768 ;;
    mode_number) uefi_boot --image "$image" --device ramfb --append video=efifb:mode=0 ;;
    auto) uefi_boot --image "$image" --device ramfb --append video=efifb:auto ;;
    no_framebuffer) uefi_boot --image "$image" --device virtio-gpu-pci ;;
  esac
  expect_uefi_boot
  case $1 in
    current | list | list_waits)
      expect framebuffer_tag=0x00000070 framebuffer_width=0x00000320 framebuffer_height=0x00000258 \
        framebuffer_stride=0x00000c80 framebuffer_bpp=0x00000020 framebuffer_size=0x001d4c00
      ;;
    switch | auto)
      expect framebuffer_width=0x00000400 framebuffer_height=0x00000300 framebuffer_stride=0x00001000
      ;;
    mode_number)
      expect framebuffer_width=0x00000280 framebuffer_height=0x000001e0 framebuffer_stride=0x00000a00
      ;;
    no_framebuffer) expect framebuffer=none ;;
  esac
  [ "${1%_waits}" != list ] || expect_console "Available graphics modes are 0-2" "Resolution 640x480-" \
    "Resolution 800x600-" "Resolution 1024x768-" "Press any key to continue (or wait 10 seconds)"
}

# A TPM: the firmware's crypto-agile event log, copied whole.
case_tpm_log() {
  uefi_boot --image "$image" --tpm
  expect_uefi_boot
  expect tpm_log_format=0x00000002 "tpm_log_first_event=Spec ID Event03"
  [ "$(($(field tpm_log_events)))" -gt 1 ] || assert_fail "the log holds $(field tpm_log_events) events"
}

# A device behind a PCIe root port: "efi=disable_early_pci_dma" clears the
# root port's Bus Master Enable before the kernel starts; without the option
# it stays as the firmware set it.
params_pci_dma=(disabled kept)
case_pci_dma() {
  local append="" master=on
  [ "$1" = kept ] || append=efi=disable_early_pci_dma master=off
  uefi_boot --image "$image" --append "$append" \
    --device pcie-root-port,id=rp1,chassis=1 --device virtio-rng-pci,bus=rp1
  expect_uefi_boot
  local bridge
  bridge=$(field pci_bridge)
  [ "${bridge#* }" = "bus_master=$master" ] || assert_fail "root port '$bridge', not bus_master=$master"
}

# The launcher's properties tables: a runtime-properties table without
# SetVirtualAddressMap and a properties table whose bit 0 asks for a flat
# map both leave the runtime descriptors at their physical addresses; bit 0
# clear keeps the packed map.
params_properties=(rt_without_vamap flat_map packed_map)
case_properties() {
  case $1 in
    rt_without_vamap) launcher_volume 'rt-properties 0x7f' ;;
    flat_map) launcher_volume 'properties 1' ;;
    packed_map) launcher_volume 'properties 0' 'rt-properties 0x3fff' ;;
  esac
  uefi_boot --volume volume
  expect_uefi_boot
  if [ "$1" = packed_map ]; then
    expect uefi_runtime_map=packed
  else
    expect uefi_runtime_map=physical
  fi
}

# File names reach QEMU unchanged, whatever they hold: the image as the
# application, the variable store inside QEMU's option list.
case_odd_file_names() {
  local name='an image, named $(false) `false`; "quoted".img' store='a store,if=none,file=x $(false).fd'
  cp "$image" "$name"
  cp /usr/share/AAVMF/AAVMF32_VARS.fd "$store"
  uefi_boot --image "$name" --vars "$store"
  expect_uefi_boot
}
