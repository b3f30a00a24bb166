/*
 * Takes a snapshot of the processor's mode and control register at entry, publishes it as a
 * configuration table and then decides whether the processor can run the kernel. The record is
 * shared through cpu_state_table, so record_exit_cpu_state can fill in its second half later
 * without asking the firmware for anything. It therefore needs an earlier successful
 * check_entry_cpu_state.
 */
#include "efi/cpu_state.h"

#include "boot/cp15.h"
#include "boot/psr.h"
#include "efi/console.h"
#include "efi/cpu_registers.h"
#include "efi/shared_state.h"

// Initialised data: the stub runs before anything could clear it.
cpu_state_record* cpu_state_table = nullptr;

namespace {

// The kernel of the payload needs the long-descriptor translation tables.
constexpr int32_t LPAE_VMSA = 5;

bool in_hyp_mode(uint32_t cpsr) {
    return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP;
}

// HSCTLR is read only once the CPSR has shown HYP mode; every other mode uses SCTLR.
uint32_t read_control(uint32_t cpsr) {
    return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

} // namespace

EFI_STATUS check_entry_cpu_state() {
    uint32_t cpsr = read_cpsr();
    uint32_t control = read_control(cpsr);
    stub_log(STUB_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
             control & SCTLR_M ? "en" : "dis");

    void* block;
    EFI_STATUS status =
        boot_services()->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &block);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    auto* record = static_cast<cpu_state_record*>(block);
    cpu_state_table = record;
    record->entry_cpsr = cpsr;
    record->entry_control = control;

    status = boot_services()->InstallConfigurationTable(&QUARN_CPU_STATE_TABLE_GUID, record);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_ERROR "ERROR: install_configuration_table() failed\n");
        // The firmware did not take the record, so it is still ours to free.
        boot_services()->FreePool(record);
        return status;
    }

    // The VMSA field is signed: 8 to 15 read as negative.
    int32_t vmsa = static_cast<int32_t>(read_id_mmfr0() << 28) >> 28;
    // Shifting up and back sign-extends the lowest four bits: 5 stays 5 and passes, while 8
    // becomes -8 and is refused.
    if (vmsa < LPAE_VMSA) {
        stub_log(STUB_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
        // Installing null under the same GUID removes the table, which must happen before the
        // record it points to is freed.
        boot_services()->InstallConfigurationTable(&QUARN_CPU_STATE_TABLE_GUID, nullptr);
        boot_services()->FreePool(record);
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

void record_exit_cpu_state() {
    uint32_t cpsr = read_cpsr();
    cpu_state_table->exit_cpsr = cpsr;
    cpu_state_table->exit_control = read_control(cpsr);
}
