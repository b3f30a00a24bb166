# The helpers of the system-test cases, sourced by run-system-tests (which
# sets $build). A case is a shell function case_NAME that boots with `boot`
# and asserts on the probe's report; every failed assertion is printed and
# fails the case, and the case goes on to show the others.

# What the build makes, for the cases.
image=$build/quarn.img
image_elf=$build/quarn.elf
probe=$build/tests/system/probe/probe.bin
test_loader=$build/tests/system/loader/test-loader.elf
trees=$build/tests/system/loader
launcher=$build/tests/system/launcher/launcher.efi
uefi_test_tree=$build/tests/system/uefi/test-tree.dtb
probe_checksum=$build/tests/system/probe/probe-checksum
qemu_boot=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/qemu-boot

# Seconds one QEMU run may take before it counts as hung.
boot_timeout=60

case_failures=0
report=report.txt
boot_status=""

assert_fail() {
  echo "assertion failed: $*"
  case_failures=$((case_failures + 1))
}

# run_case NAME or NAME:PARAMETER
run_case() {
  if [[ $1 == *:* ]]; then "case_${1%%:*}" "${1#*:}"; else "case_$1"; fi
  if [ "$case_failures" -eq 0 ]; then
    echo "case passed"
  else
    echo "guest output ($(wc -l <"$report" 2>/dev/null || echo 0) lines, exit status $boot_status):"
    sed 's/^/  | /' "$report" 2>/dev/null
    [ ! -s qemu.err ] || sed 's/^/  ! /' qemu.err
    echo "case failed"
  fi
}

# boot ARGS...: one run of tools/qemu-boot with ARGS; the guest's output goes
# to $report, the exit status to $boot_status.
boot() {
  boot_status=0
  "$qemu_boot" --timeout "$boot_timeout" "$@" >"$report" 2>qemu.err || boot_status=$?
  [ "$boot_status" != 124 ] || assert_fail "QEMU did not finish within $boot_timeout s"
}

# The value of the first report line KEY=..., empty when there is none.
field() { sed -n "s/^$1=//p" "$report" | head -n 1; }

# expect KEY=VALUE...: the report holds each of these lines exactly.
expect() {
  local line
  for line in "$@"; do
    grep -Fxq -- "$line" "$report" || assert_fail "no line '$line' (${line%%=*}=$(field "${line%%=*}"))"
  done
}

# expect_absent KEY: the report has no line KEY=...
expect_absent() { [ -z "$(field "$1")" ] || assert_fail "unexpected line $1=$(field "$1")"; }

expect_probe_ok() {
  local last
  last=$(tail -n 1 "$report")
  [ "$last" = "probe: ok" ] || assert_fail "last line '$last', not 'probe: ok'"
  [ "$boot_status" = 0 ] || assert_fail "exit status $boot_status, not 0"
}

# expect_probe_failed WHAT: the probe found exactly the failures WHAT and QEMU exited with 1.
expect_probe_failed() {
  local last
  last=$(tail -n 1 "$report")
  [ "$last" = "probe: failed: $1" ] || assert_fail "last line '$last', not 'probe: failed: $1'"
  [ "$boot_status" = 1 ] || assert_fail "exit status $boot_status, not 1"
}

# put_bytes FILE OFFSET BYTE...: writes the bytes, given as numbers, at OFFSET of FILE.
put_bytes() {
  local file=$1 offset=$2 b octal=""
  shift 2
  for b in "$@"; do octal+=$(printf '\\%03o' "$((b & 0xFF))"); done
  printf "$octal" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# The address of SYMBOL in the ELF file (as 0x...), for loaders that call into an image.
# awk reads the whole list: leaving early would break the pipe, a failure under pipefail.
symbol() { llvm-nm "$1" | awk -v s="$2" '$3 == s && !found { print "0x" $1; found = 1 } END { exit !found }'; }

# enter_with_test_loader ENTRY R0 R1 R2 CPSR [--load FILE@ADDR]...: boots the
# test loader (tests/system/loader), which enters ENTRY with these registers.
enter_with_test_loader() {
  local params
  params=$(symbol "$test_loader" loader_parameters) || { assert_fail "no loader_parameters"; return; }
  boot --mem 256M --start "$test_loader" \
    --word "$params=$1" --word "$((params + 4))=$2" --word "$((params + 8))=$3" \
    --word "$((params + 12))=$4" --word "$((params + 16))=$5" "${@:6}"
}
