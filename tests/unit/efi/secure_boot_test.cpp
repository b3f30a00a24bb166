/*
 * Feeds query_secure_boot_state one set of firmware variables per row and checks the state, the
 * printed line and the exact sequence of variable reads. A wrapper in the GetVariable slot notes
 * each read and passes it on to the fake firmware. The slot takes a plain function pointer, so the
 * log and the saved original are shared at file level, and one variable_firmware may be in use at
 * a time.
 */
#include "efi/secure_boot.h"
#include "tests/unit/efi/stub_test.h"

namespace {

using fake::service;

// The top bit marks an error in a 32-bit EFI_STATUS; the rest is the error's number, 7.
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;
// The attribute bits are 1 for non-volatile, 2 for boot service access and 4 for runtime access,
// so 7 and 6 differ only in being non-volatile.
constexpr uint32_t NV_BS_RT = 7, BS_RT = 6;

// Every GetVariable call: the name, whether it was the global or the MOK vendor, whether the
// attributes were asked for, and the data size offered.
struct variable_read {
    std::u16string name;
    char vendor; // 'G' global, 'M' MOK, '?' other
    bool attributes;
    UINTN size;
    // Lets whole lists of reads be compared with a single EXPECT_EQ.
    bool operator==(const variable_read&) const = default;
};
std::vector<variable_read> variable_reads;
EFI_STATUS (*real_get_variable)(const CHAR16*, const EFI_GUID*, uint32_t*, UINTN*, void*);

EFI_STATUS recording_get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                                  UINTN* size, void* data) {
    char which = fake::same_guid(*vendor, EFI_GLOBAL_VARIABLE)        ? 'G'
                 : fake::same_guid(*vendor, MOK_VARIABLE_VENDOR_GUID) ? 'M'
                                                                      : '?';
    // Logged before the call, since GetVariable overwrites the size with that of the variable. A
    // read that then fails is in the log as well.
    variable_reads.push_back({name, which, attributes != nullptr, *size});
    return real_get_variable(name, vendor, attributes, size, data);
}

// Each case runs against a firmware of its own, with the recorder in its GetVariable slot.
class variable_firmware {
  public:
    variable_firmware() {
        // Done here and again in the destructor, so that neither the next row nor a later test
        // starts from globals that this one changed.
        write_stub_globals(globals_at_load);
        system_table = fw.system_table();
        variable_reads.clear();
        // The original has to be saved before the slot is overwritten; otherwise the recorder
        // would save itself and call itself without end.
        real_get_variable = fw.system_table()->RuntimeServices->GetVariable;
        fw.system_table()->RuntimeServices->GetVariable = recording_get_variable;
    }
    ~variable_firmware() {
        // The fw member is destroyed after this body, so the checks still see a live firmware. The
        // query must leave no allocation and no configuration table behind.
        EXPECT_EQ(fw.leaks(), "");
        EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
        write_stub_globals(globals_at_load);
    }
    fake::firmware fw;
};

// The query offers one byte for each variable, so a 2-byte value does not fit and counts as a
// failed read. Attributes are asked for with MokSBStateRT alone, because its effect depends on
// them.
const variable_read SECURE_BOOT = {u"SecureBoot", 'G', false, 1};
const variable_read SETUP_MODE = {u"SetupMode", 'G', false, 1};
const variable_read MOK_STATE = {u"MokSBStateRT", 'M', true, 1};

constexpr const char* ENABLED = "EFI stub: UEFI Secure Boot is enabled.\r\n";
constexpr const char* UNKNOWN = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

TEST(secure_boot, the_state_follows_the_three_variables) {
    struct variable {
        std::u16string name;
        EFI_GUID vendor;
        uint32_t attributes;
        std::vector<uint8_t> data;
    };
    struct fault {
        uint32_t nth; // 0: none
        EFI_STATUS status;
    };
    struct row {
        const char* what;
        std::vector<variable> variables;
        fault failing;
        secure_boot_state state;
        const char* output;
        // Shows how far the query went as well as what it asked for: it stops at the first
        // variable that settles the answer.
        std::vector<variable_read> reads;
    };
    const EFI_GUID G = EFI_GLOBAL_VARIABLE, M = MOK_VARIABLE_VENDOR_GUID;
    const std::vector<variable_read> all = {SECURE_BOOT, SETUP_MODE, MOK_STATE};
    const std::vector<variable_read> two = {SECURE_BOOT, SETUP_MODE};
    // A missing SecureBoot means disabled after one read, an unreadable one unknown. A value of 0
    // still costs the SetupMode read. With SecureBoot set, SetupMode turns the answer to disabled
    // only when it is exactly 1, and so does MokSBStateRT, provided it is volatile: 1 with
    // attributes 6 gives disabled, 1 with attributes 7 gives enabled. Failed reads of these two
    // count as if the variable were not set.
    row rows[] = {
        {"no SecureBoot", {}, {}, secure_boot_state::disabled, "", {SECURE_BOOT}},
        {"SecureBoot under another vendor",
         {{u"SecureBoot", M, BS_RT, {1}}},
         {},
         secure_boot_state::disabled,
         "",
         {SECURE_BOOT}},
        {"SecureBoot of 2 bytes",
         {{u"SecureBoot", G, BS_RT, {1, 0}}},
         {},
         secure_boot_state::unknown,
         UNKNOWN,
         {SECURE_BOOT}},
        {"SecureBoot unreadable",
         {{u"SecureBoot", G, BS_RT, {1}}},
         {1, EFI_DEVICE_ERROR},
         secure_boot_state::unknown,
         UNKNOWN,
         {SECURE_BOOT}},
        {"SecureBoot 0, SetupMode 0",
         {{u"SecureBoot", G, BS_RT, {0}}, {u"SetupMode", G, BS_RT, {0}}},
         {},
         secure_boot_state::disabled,
         "",
         two},
        {"SecureBoot 0, no SetupMode",
         {{u"SecureBoot", G, BS_RT, {0}}},
         {},
         secure_boot_state::disabled,
         "",
         two},
        {"setup mode",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"SetupMode", G, BS_RT, {1}}},
         {},
         secure_boot_state::disabled,
         "",
         two},
        {"SecureBoot 1 alone",
         {{u"SecureBoot", G, BS_RT, {1}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"any non-zero SecureBoot, a SetupMode other than 1",
         {{u"SecureBoot", G, BS_RT, {2}}, {u"SetupMode", G, BS_RT, {2}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"SetupMode unreadable counts as 0",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"SetupMode", G, BS_RT, {1}}},
         {2, EFI_DEVICE_ERROR},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"SetupMode of 2 bytes counts as 0",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"SetupMode", G, BS_RT, {1, 1}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"volatile MokSBStateRT 1",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", M, BS_RT, {1}}},
         {},
         secure_boot_state::disabled,
         "",
         all},
        {"non-volatile MokSBStateRT 1",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", M, NV_BS_RT, {1}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"MokSBStateRT 0",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", M, BS_RT, {0}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"MokSBStateRT 2",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", M, BS_RT, {2}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"MokSBStateRT of 2 bytes",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", M, BS_RT, {1, 0}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"MokSBStateRT unreadable",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", M, BS_RT, {1}}},
         {3, EFI_DEVICE_ERROR},
         secure_boot_state::enabled,
         ENABLED,
         all},
        {"MokSBStateRT under the global vendor",
         {{u"SecureBoot", G, BS_RT, {1}}, {u"MokSBStateRT", G, BS_RT, {1}}},
         {},
         secure_boot_state::enabled,
         ENABLED,
         all},
    };
    for (const row& r : rows) {
        // Declared before the firmware and so destroyed after it, which puts the row's name on
        // failures from the firmware's destructor too.
        SCOPED_TRACE(r.what);
        variable_firmware firmware;
        fake::firmware& fw = firmware.fw;
        for (const variable& v : r.variables)
            fw.set_variable(v.name, v.vendor, v.attributes, v.data);
        // Counted from the calls made so far, none in a new firmware, so 2 hits SetupMode and 3
        // hits MokSBStateRT.
        if (r.failing.nth)
            fw.fail_call(service::GetVariable, fw.calls(service::GetVariable) + r.failing.nth,
                         r.failing.status);
        EXPECT_EQ(query_secure_boot_state(), r.state);
        EXPECT_EQ(fw.output_utf8(), r.output);
        EXPECT_EQ(variable_reads, r.reads);
    }
}

} // namespace
