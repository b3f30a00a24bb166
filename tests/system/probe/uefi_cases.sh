# The probe's checks of a UEFI hand-over, without firmware: the test loader
# enters the probe with what make-uefi-handover writes (the architecture
# number 0xFFFFFFFF, a tree whose "/chosen" names a system table and a final
# memory map). A sound hand-over passes; each fault names its check.

make_uefi_handover=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/make-uefi-handover

# enter_uefi_handover FAULT: the probe at 0x40208000 over the hand-over.
enter_uefi_handover() {
  "$make_uefi_handover" . "$1" || { assert_fail "make-uefi-handover $1 failed"; return; }
  enter_with_test_loader 0x40208000 0 0xFFFFFFFF 0x4E000000 0x1D3 --load "$probe@0x40208000" \
    --load tree.dtb@0x4E000000 --load map.bin@0x4E100000 --load tables.bin@0x4E400000
}

case_uefi_handover() {
  enter_uefi_handover none
  expect_probe_ok
  expect start=uefi model=quarn,probe-uefi-handover kernel_base=0x40200000 reservation=claimed \
    uefi_mmap_descriptors=0x00000008 uefi_runtime_descriptors=0x00000004 uefi_runtime_map=packed \
    uefi_config_table=0x24011000 uefi_config_table_physical=0x4e401000 uefi_config_tables=0x00000005 \
    dtb_reservations=0x00000000 uefi_entry_mode=svc uefi_exit_mode=svc uefi_memreserve=zero random_seed_size=0x00000020 \
    tpm_log_format=0x00000002 tpm_log_events=0x00000002 framebuffer_width=0x00000320
}

# Each fault of the hand-over and the check that must name it.
params_uefi_handover_fault=(virtual_address unclaimed memreserve signature exit_mode tpm_log framebuffer
  tree_reservation)
case_uefi_handover_fault() {
  local what
  case $1 in
    virtual_address) what="runtime map" ;;
    unclaimed) what=reservation ;;
    memreserve) what="memreserve table" ;;
    signature) what="system table" ;;
    exit_mode) what="processor state" ;;
    tpm_log) what="tpm log" ;;
    framebuffer) what="framebuffer record" ;;
    tree_reservation) what="memory reservations" ;;
  esac
  enter_uefi_handover "$1"
  expect_probe_failed "$what"
}

# Off a 2 MiB boundary: the same hand-over with the probe 1 MiB higher.
case_uefi_handover_run_address() {
  "$make_uefi_handover" . none || { assert_fail "make-uefi-handover failed"; return; }
  enter_with_test_loader 0x40308000 0 0xFFFFFFFF 0x4E000000 0x1D3 --load "$probe@0x40308000" \
    --load tree.dtb@0x4E000000 --load map.bin@0x4E100000 --load tables.bin@0x4E400000
  expect_probe_failed "run address"
  expect kernel_base=0x40300000
}
