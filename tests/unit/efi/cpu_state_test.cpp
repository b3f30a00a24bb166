/*
 * Tests how the stub records the processor state on entry and on exit, and how it turns away a
 * processor that an LPAE kernel cannot run on. A test sets the register values of the double,
 * calls check_entry_cpu_state() and compares the printed text, the registers read, the firmware
 * calls and the record behind cpu_state_table. record_exit_cpu_state() comes second, because it
 * fills in the record that a successful entry check has left in place. The fixture resets the
 * shared pointer and the double before a test starts.
 */
#include "efi/cpu_state.h"
#include "tests/unit/efi/cpu_registers_double.h"
#include "tests/unit/efi/stub_test.h"

#include <cstring>

namespace {

using cpu_registers_double::reads;
using cpu_registers_double::values;
using fake::service;

constexpr uint32_t SVC = 0x600001D3; // flags, A, I and F masked, supervisor mode
// The low five bits hold the mode: 0x1A in 0x1DA is HYP and 0x1F in 0x11F is system mode.
constexpr uint32_t HYP = 0x000001DA;
constexpr uint32_t SYSTEM = 0x0000011F;
// Bit 0 enables the MMU; the ON values of both registers also set bits 2 and 12. All four
// constants differ, so a recorded value shows which register it came from.
constexpr uint32_t SCTLR_OFF = 0x00C50878, SCTLR_ON = 0x00C5187D;
constexpr uint32_t HSCTLR_OFF = 0x30C50838, HSCTLR_ON = 0x30C5183D;
constexpr uint32_t LPAE = 0x10101105; // VMSA field 5

class cpu_state_test : public stub_test {
  protected:
    cpu_state_test() {
        cpu_state_table = nullptr;
        values = {SVC, SCTLR_OFF, HSCTLR_OFF, LPAE};
        reads.clear();
    }
    // Runs while the inherited fw still exists, so it can check that the test gave everything
    // back: no allocation held and no configuration table installed.
    ~cpu_state_test() override {
        cpu_state_table = nullptr;
        EXPECT_EQ(fw.leaks(), "");
        EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
    }

    EFI_BOOT_SERVICES* bs = fw.system_table()->BootServices;

    // After an accepted entry the record is the one block held and the one table installed;
    // the test then takes it away for the leak check.
    void expect_only_the_record_kept() {
        ASSERT_NE(cpu_state_table, nullptr);
        EXPECT_EQ(fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID), cpu_state_table);
        EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 1u);
        ASSERT_EQ(fw.pool_blocks().size(), 1u);
        EXPECT_EQ(fw.pool_blocks()[0].address, reinterpret_cast<uintptr_t>(cpu_state_table));
        // Four fields of four bytes: the CPSR and control register at entry, and the same pair at
        // exit.
        EXPECT_EQ(fw.pool_blocks()[0].size, 16u);
        EXPECT_EQ(fw.pool_blocks()[0].type, EfiLoaderData);
        // The table entry goes first, so that the firmware does not list a record that has already
        // been freed.
        bs->InstallConfigurationTable(&QUARN_CPU_STATE_TABLE_GUID, nullptr);
        bs->FreePool(cpu_state_table);
    }

    std::vector<service> service_calls() const {
        std::vector<service> calls;
        // Printing is left out so that an expected call list does not depend on how many
        // OutputString calls a message takes.
        for (service s : fw.call_log())
            if (s != service::OutputString) calls.push_back(s);
        return calls;
    }
};

TEST(cpu_state_record, guid_and_layout) {
    EXPECT_EQ(QUARN_CPU_STATE_TABLE_GUID.Data1, 0xEF79E4AAu);
    EXPECT_EQ(QUARN_CPU_STATE_TABLE_GUID.Data2, 0x3C3D);
    EXPECT_EQ(QUARN_CPU_STATE_TABLE_GUID.Data3, 0x4989);
    const uint8_t data4[8] = {0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2};
    EXPECT_EQ(std::memcmp(QUARN_CPU_STATE_TABLE_GUID.Data4, data4, 8), 0);
}

// In each row the two control registers disagree about the MMU, so reading the wrong one would
// give a wrong message as well as a wrong value.
TEST_F(cpu_state_test, the_entry_mode_and_its_control_register_are_recorded) {
    struct row {
        uint32_t cpsr, sctlr, hsctlr;
        const char* message;
        uint32_t control;
        const char* control_read;
    } rows[] = {
        {SVC, SCTLR_OFF, HSCTLR_ON, "SVC mode with MMU disabled", SCTLR_OFF, "SCTLR"},
        {SVC, SCTLR_ON, HSCTLR_OFF, "SVC mode with MMU enabled", SCTLR_ON, "SCTLR"},
        {HYP, SCTLR_OFF, HSCTLR_ON, "HYP mode with MMU enabled", HSCTLR_ON, "HSCTLR"},
        {HYP, SCTLR_ON, HSCTLR_OFF, "HYP mode with MMU disabled", HSCTLR_OFF, "HSCTLR"},
        // Every other mode counts as supervisor mode.
        {SYSTEM, SCTLR_ON, HSCTLR_OFF, "SVC mode with MMU enabled", SCTLR_ON, "SCTLR"},
        {0x10, SCTLR_OFF, HSCTLR_ON, "SVC mode with MMU disabled", SCTLR_OFF, "SCTLR"},
        {0x1B, SCTLR_OFF, HSCTLR_ON, "SVC mode with MMU disabled", SCTLR_OFF, "SCTLR"},
        {HYP | 0x20, SCTLR_OFF, HSCTLR_ON, "HYP mode with MMU enabled", HSCTLR_ON, "HSCTLR"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "CPSR 0x" << r.cpsr);
        values = {r.cpsr, r.sctlr, r.hsctlr, LPAE};
        reads.clear();
        fw.clear_output();
        // The call log keeps growing across rows, so only the calls after this mark belong to the
        // current one.
        size_t mark = fw.call_log().size();

        ASSERT_EQ(check_entry_cpu_state(), EFI_SUCCESS);
        EXPECT_EQ(fw.output_utf8(), std::string("EFI stub: Entering in ") + r.message + "\r\n");
        EXPECT_EQ(cpu_state_table->entry_cpsr, r.cpsr);
        EXPECT_EQ(cpu_state_table->entry_control, r.control);
        // Each register once: the record takes the values that the message showed.
        EXPECT_EQ(reads, (std::vector<std::string>{"CPSR", r.control_read, "ID_MMFR0"}));
        std::vector<service> calls(fw.call_log().begin() + mark, fw.call_log().end());
        // One printed line takes two OutputString calls, and it comes before the allocation.
        EXPECT_EQ(calls, (std::vector<service>{service::OutputString, service::OutputString,
                                               service::AllocatePool,
                                               service::InstallConfigurationTable}));
        // Comes after the calls have been copied, because the helper makes an install and a free
        // call of its own.
        expect_only_the_record_kept();
    }
}

TEST_F(cpu_state_test, only_a_vmsa_field_of_5_to_7_is_accepted) {
    for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
        SCOPED_TRACE(vmsa);
        bool accepted = vmsa >= 5 && vmsa <= 7;
        values.id_mmfr0 = 0x01234560 | vmsa; // the other fields do not matter
        fw.clear_output();
        size_t mark = fw.call_log().size();

        EFI_STATUS status = check_entry_cpu_state();
        std::string entering = "EFI stub: Entering in SVC mode with MMU disabled\r\n";
        if (accepted) {
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(fw.output_utf8(), entering);
            expect_only_the_record_kept();
            continue;
        }
        EXPECT_EQ(status, EFI_UNSUPPORTED);
        EXPECT_EQ(fw.output_utf8(),
                  entering + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
        std::vector<service> calls(fw.call_log().begin() + mark, fw.call_log().end());
        // By the time the field is checked the record is already installed, so a refusal has to
        // undo that: after the two calls for the error line the table is removed and then the
        // block freed. For example, 0x01234568 has field 8 and is refused, while 0x01234567 has 7
        // and passes.
        EXPECT_EQ(calls,
                  (std::vector<service>{service::OutputString, service::OutputString,
                                        service::AllocatePool, service::InstallConfigurationTable,
                                        service::OutputString, service::OutputString,
                                        service::InstallConfigurationTable, service::FreePool}));
        EXPECT_EQ(fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID), nullptr);
        EXPECT_EQ(fw.leaks(), "");
    }
}

TEST_F(cpu_state_test, a_failing_service_leaves_no_table_and_no_record) {
    struct row {
        service s;
        EFI_STATUS status;
        const char* message;
        std::vector<service> calls;
    } rows[] = {
        {service::AllocatePool,
         EFI_OUT_OF_RESOURCES,
         "ERROR: allocate_pool() failed",
         {service::AllocatePool}},
        {service::InstallConfigurationTable,
         EFI_OUT_OF_RESOURCES,
         "ERROR: install_configuration_table() failed",
         {service::AllocatePool, service::InstallConfigurationTable, service::FreePool}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        fw.clear_faults();
        fw.clear_output();
        reads.clear();
        // fail_call counts calls from the start of the fixture, so one more than the number made
        // so far hits the next call.
        fw.fail_call(r.s, fw.calls(r.s) + 1, r.status);
        size_t mark = service_calls().size();

        EXPECT_EQ(check_entry_cpu_state(), r.status);
        EXPECT_EQ(fw.output_utf8(), std::string("EFI stub: Entering in SVC mode with MMU "
                                                "disabled\r\nEFI stub: ") +
                                        r.message + "\r\n");
        std::vector<service> calls = service_calls();
        EXPECT_EQ(std::vector<service>(calls.begin() + mark, calls.end()), r.calls);
        EXPECT_EQ(reads, (std::vector<std::string>{"CPSR", "SCTLR"})); // no processor check
        EXPECT_EQ(fw.leaks(), "");
        EXPECT_EQ(fw.configuration_table(QUARN_CPU_STATE_TABLE_GUID), nullptr);
    }
}

TEST_F(cpu_state_test, the_exit_state_completes_the_record_without_a_service_call) {
    struct row {
        uint32_t entry_cpsr, exit_cpsr;
        uint32_t entry_control, exit_control;
        const char* exit_read;
    } rows[] = {
        {HYP, HYP, HSCTLR_ON, HSCTLR_ON, "HSCTLR"}, // both control fields from HSCTLR
        {SVC, SVC, SCTLR_ON, SCTLR_ON, "SCTLR"},
        {HYP, SVC | 0x100, HSCTLR_ON, SCTLR_ON, "SCTLR"}, // the mode is looked at afresh
        {SYSTEM, HYP, SCTLR_ON, HSCTLR_ON, "HSCTLR"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry_cpsr << " then " << r.exit_cpsr);
        values = {r.entry_cpsr, SCTLR_ON, HSCTLR_ON, LPAE};
        ASSERT_EQ(check_entry_cpu_state(), EFI_SUCCESS);
        // Only the CPSR may change between entry and exit here. The two control registers keep
        // their values, and these differ, so exit_control tells which one was read.
        values.cpsr = r.exit_cpsr;
        reads.clear();
        // Compared before the clean-up helper runs, since that makes service calls of its own.
        size_t calls = fw.call_log().size();

        record_exit_cpu_state();
        EXPECT_EQ(fw.call_log().size(), calls);
        EXPECT_EQ(reads, (std::vector<std::string>{"CPSR", r.exit_read}));
        EXPECT_EQ(cpu_state_table->entry_cpsr, r.entry_cpsr);
        EXPECT_EQ(cpu_state_table->entry_control, r.entry_control);
        EXPECT_EQ(cpu_state_table->exit_cpsr, r.exit_cpsr);
        EXPECT_EQ(cpu_state_table->exit_control, r.exit_control);
        expect_only_the_record_kept();
    }
}

} // namespace
