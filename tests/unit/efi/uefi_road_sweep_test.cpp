// The sweep of the UEFI road: every firmware call and every protocol call of a full boot fails in
// turn, then every call on the way out of each failure fails in turn as well; every run is
// checked whole: how the road ended, with which status and messages, what it gave back (each
// block known by its address and pages) and what it left to the kernel.
#include "efi/graphics.h"
#include "fdt/libfdt.h"
#include "tests/unit/efi/road_journal.h"
#include "tests/unit/efi/road_machine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

namespace {

using fake::service;

const std::string HAND_OVER_END =
    "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n";
const std::vector<std::string> HAND_OVER_RELEASES = {"initrd", "file tree", "reservation",
                                                     "framebuffer", "FreePool"};

// The failures that end the road, each known by the last message it prints (and, where the
// callee ends in two ways, by the callee's message). The road returns the status of the first
// failing call that its callee hands back, else a status of the road's or the callee's own; then
// come the releases, in their order. Calls are named as the fake firmware names its services,
// protocol calls by their protocol ("file Read").
struct road_end {
    const char* message;
    const char* callee_message;           // selects this form of the end; null for any
    std::vector<std::string> handed_back; // calls whose failing status the road returns
    std::optional<EFI_STATUS> own;        // when none of them failed
    std::vector<std::string> releases;    // as release_names() names them
};
const road_end ROAD_ENDS[] = {
    {"EFI stub: ERROR: allocate_pool() failed\r\n", nullptr, {"AllocatePool"}, {}, {}},
    {"EFI stub: ERROR: install_configuration_table() failed\r\n",
     nullptr,
     {"InstallConfigurationTable"},
     {},
     {"FreePool"}},
    {"EFI stub: ERROR: Failed to get loaded image protocol\r\n",
     nullptr,
     {"HandleProtocol"},
     {},
     {}},
    {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n",
     nullptr,
     {},
     EFI_OUT_OF_RESOURCES,
     {}},
    {"EFI stub: ERROR: Failed to parse options\r\n", nullptr, {"AllocatePool"}, {}, {"FreePool"}},
    // No fit for the kernel's block is EFI_NOT_FOUND; a map that cannot be read gives its status.
    {"EFI stub: ERROR: Failed to relocate kernel\r\n",
     nullptr,
     {"AllocatePool", "GetMemoryMap"},
     EFI_NOT_FOUND,
     {"framebuffer", "FreePool"}},
    {"EFI stub: ERROR: Failed to load device tree!\r\n",
     nullptr,
     {"HandleProtocol", "AllocatePages", "file OpenVolume", "file Open", "file GetInfo",
      "file Read"},
     {},
     {"reservation", "framebuffer", "FreePool"}},
    {HAND_OVER_END.c_str(),
     "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n",
     {"AllocatePool", "GetMemoryMap"},
     {},
     HAND_OVER_RELEASES},
    {HAND_OVER_END.c_str(), nullptr, {}, EFI_LOAD_ERROR, HAND_OVER_RELEASES},
};
// Releases that a road end makes only when the road obtained the thing.
const std::set<std::string> OPTIONAL_RELEASES = {"initrd", "file tree", "framebuffer"};

// The errors that each service can give, as far as the road could meet them.
std::vector<EFI_STATUS> errors_of(service s) {
    switch (s) {
    case service::AllocatePages:
        return {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::FreePages:
        return {EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::GetMemoryMap:
        return {EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL};
    case service::AllocatePool:
        return {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER};
    case service::FreePool:
        return {EFI_INVALID_PARAMETER};
    case service::CreateEvent:
        return {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER};
    case service::SetTimer:
    case service::CloseEvent:
    case service::ExitBootServices:
        return {EFI_INVALID_PARAMETER};
    case service::WaitForEvent:
        return {EFI_INVALID_PARAMETER, EFI_UNSUPPORTED};
    case service::HandleProtocol:
        return {EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::LocateHandle:
        return {EFI_NOT_FOUND, EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL};
    case service::LocateDevicePath:
    case service::LocateProtocol:
        return {EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::InstallConfigurationTable:
        return {EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::DisconnectController:
        return {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER};
    case service::SetVirtualAddressMap:
        return {EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_INVALID_PARAMETER};
    case service::GetVariable:
        return {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER};
    case service::OutputString:
        return {EFI_DEVICE_ERROR};
    case service::ReadKeyStroke:
        return {EFI_NOT_READY, EFI_DEVICE_ERROR};
    default:
        return {};
    }
}

// The protocol calls that the road makes besides the firmware's services: how many of a kind a
// machine has seen, how to fail the nth, and the errors to fail it with.
struct protocol_call {
    std::string name;
    std::function<size_t(machine&)> made;
    std::function<void(machine&, uint32_t, EFI_STATUS)> fail;
    std::vector<EFI_STATUS> errors;
};

protocol_call file_call(const char* name, fake::file_call c, std::vector<EFI_STATUS> errors) {
    return {std::string("file ") + name,
            [name](machine& m) {
                const std::vector<std::string>& journal = m.files->journal();
                return static_cast<size_t>(
                    std::count_if(journal.begin(), journal.end(), [name](const std::string& e) {
                        return e.substr(0, e.find(' ')) == name;
                    }));
            },
            [c](machine& m, uint32_t nth, EFI_STATUS s) { m.files->fail_call(c, nth, s); },
            std::move(errors)};
}

protocol_call pci_call(const char* name, std::unique_ptr<fake::pci_device> machine::*which,
                       fake::pci_call c) {
    return {name,
            [=](machine& m) { return size_t{(m.*which)->calls(c)}; },
            [=](machine& m, uint32_t nth, EFI_STATUS s) { (m.*which)->fail_call(c, nth, s); },
            {EFI_DEVICE_ERROR}};
}

const std::vector<protocol_call>& protocol_calls() {
    static const std::vector<protocol_call> calls = {
        file_call("OpenVolume", fake::file_call::OpenVolume, {EFI_UNSUPPORTED, EFI_DEVICE_ERROR}),
        file_call("Open", fake::file_call::Open, {EFI_NOT_FOUND, EFI_DEVICE_ERROR}),
        file_call("GetInfo", fake::file_call::GetInfo, {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}),
        file_call("Read", fake::file_call::Read, {EFI_DEVICE_ERROR}),
        file_call("Close", fake::file_call::Close, {EFI_DEVICE_ERROR}),
        {"LoadFile",
         [](machine& m) { return m.disk->calls().size(); },
         [](machine& m, uint32_t nth, EFI_STATUS s) { m.disk->answer_call(nth, s); },
         {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL}},
        {"QueryMode",
         [](machine& m) { return m.display->queries().size(); },
         [](machine& m, uint32_t nth, EFI_STATUS s) {
             m.display->fail_call(fake::graphics_call::QueryMode, nth, s);
         },
         {EFI_DEVICE_ERROR}},
        {"SetMode",
         [](machine& m) { return m.display->set_mode_calls().size(); },
         [](machine& m, uint32_t nth, EFI_STATUS s) {
             m.display->fail_call(fake::graphics_call::SetMode, nth, s);
         },
         {EFI_DEVICE_ERROR, EFI_UNSUPPORTED}},
        {"GetRNG",
         [](machine& m) { return m.rng->calls().size(); },
         [](machine& m, uint32_t nth, EFI_STATUS s) { m.rng->fail_call(nth, s); },
         {EFI_UNSUPPORTED, EFI_DEVICE_ERROR, EFI_NOT_READY}},
        {"GetEventLog",
         [](machine& m) { return m.tpm->requests().size(); },
         [](machine& m, uint32_t nth, EFI_STATUS s) { m.tpm->fail_call(nth, s); },
         {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER}},
        pci_call("bridge Pci.Read", &machine::bridge, fake::pci_call::Read),
        pci_call("bridge Pci.Write", &machine::bridge, fake::pci_call::Write),
        pci_call("bridge GetLocation", &machine::bridge, fake::pci_call::GetLocation),
        pci_call("device Pci.Read", &machine::device, fake::pci_call::Read),
        pci_call("device Pci.Write", &machine::device, fake::pci_call::Write),
        pci_call("device GetLocation", &machine::device, fake::pci_call::GetLocation),
    };
    return calls;
}

// One failing call: a firmware service's nth call, or a protocol call's.
struct injected_fault {
    std::string call;
    service firmware_service = service::count; // count for a protocol call
    const protocol_call* protocol = nullptr;
    uint32_t nth = 0;
    EFI_STATUS status = EFI_SUCCESS;
    size_t position = 0; // firmware calls before it in the run it was chosen from

    void inject(machine& m) const {
        if (protocol)
            protocol->fail(m, nth, status);
        else
            m.fw.fail_call(firmware_service, nth, status);
    }
};

// Which of the kept tables are installed, one bit each in the order of KEPT_TABLES.
uint32_t kept_tables_installed(const fake::firmware& fw) {
    uint32_t bits = 0;
    for (size_t i = 0; i < std::size(KEPT_TABLES); ++i)
        if (fw.configuration_table(KEPT_TABLES[i])) bits |= 1u << i;
    return bits;
}

// One run of the sweep: the machine after the road, the faults it met, the run that they were
// chosen from (whose firmware calls the run repeats up to the last fault), and what was seen on
// the way.
struct sweep_run {
    machine& m;
    const outcome& o;
    const road_journal& journal;
    const std::vector<injected_fault>& faults;
    const std::vector<service>& parent_calls;
    std::vector<EFI_CONFIGURATION_TABLE> firmware_tables;
    uint32_t kept_ever = 0; // kept tables seen installed at any call

    size_t faults_on(service s) const {
        return std::count_if(faults.begin(), faults.end(),
                             [s](const injected_fault& f) { return f.firmware_service == s; });
    }
    bool console_failed() const { return faults_on(service::OutputString) > 0; }
    // Whether the nth call of the service was made to fail.
    bool injected(service s, uint32_t nth) const {
        return std::any_of(faults.begin(), faults.end(), [&](const injected_fault& f) {
            return f.firmware_service == s && f.nth == nth;
        });
    }
    // Whether the framebuffer description's withdrawal was made to fail, which leaves it listed.
    bool withdrawal_failed() const {
        uint32_t installs = 0;
        for (const journal_entry& e : journal.entries())
            if (e.s == service::InstallConfigurationTable &&
                injected(service::InstallConfigurationTable, ++installs) &&
                e.event == "remove framebuffer")
                return true;
        return false;
    }
};

// The blocks of pages that the road obtained, by what they hold: the kernel's reservation (the
// part of its 34 MiB that stays), the initial RAM disk (placed under its limit), a tree loaded
// from a file, and the hand-over tree's 2 MiB.
struct named_block {
    std::string name;
    uint64_t address, pages;
};

std::vector<named_block> obtained_blocks(const sweep_run& r) {
    std::vector<named_block> blocks;
    for (const journal_entry& e : r.journal.entries()) {
        if (e.s != service::AllocatePages || e.status != EFI_SUCCESS) continue;
        if (e.type == AllocateAddress && e.pages == 0x2200)
            blocks.push_back({"reservation", kernel_base_of(e.address) + 0x3000, 0x2000});
        else if (e.type == AllocateMaxAddress && e.max != 0xFFFFFFFF)
            blocks.push_back({"initrd", e.address, e.pages});
        else if (e.type == AllocateMaxAddress && e.pages == 0x200)
            blocks.push_back({"hand-over tree", e.address, e.pages});
        else if (e.type == AllocateMaxAddress)
            blocks.push_back({"file tree", e.address, e.pages});
    }
    return blocks;
}

// The calls after the road's last message, named as releases: FreePages by the block it gives
// back (its address and pages), the framebuffer description's withdrawal and freeing, a FreePool;
// any other call by its event.
std::vector<std::string> release_names(const sweep_run& r) {
    const std::vector<service>& log = r.m.fw.call_log();
    size_t last_output =
        std::find(log.rbegin(), log.rend(), service::OutputString).base() - log.begin();
    // The journal's entry of each firmware call after it.
    std::vector<const journal_entry*> calls;
    for (const journal_entry& e : r.journal.entries())
        if (e.s != service::count && e.position >= last_output) {
            calls.resize(e.position - last_output + 1);
            calls[e.position - last_output] = &e;
        }
    calls.resize(log.size() - last_output);
    std::vector<named_block> blocks = obtained_blocks(r);
    std::vector<std::string> names;
    for (size_t i = 0; i < calls.size(); ++i) {
        const journal_entry* e = calls[i];
        service s = log[last_output + i];
        if (s == service::FreePages) {
            auto block = std::find_if(blocks.begin(), blocks.end(), [&](const named_block& b) {
                return b.address == e->address && b.pages == e->pages;
            });
            names.push_back(block != blocks.end() ? block->name : e->event);
        } else if (e && e->event == "remove framebuffer" && i + 1 < calls.size() &&
                   log[last_output + i + 1] == service::FreePool) {
            names.push_back("framebuffer");
            ++i;
        } else {
            names.push_back(e ? e->event : fake::service_name(s));
        }
    }
    return names;
}

// Whether the releases are those of the road end, in its order, each optional one at most once.
bool releases_match(const std::vector<std::string>& made, const std::vector<std::string>& due) {
    size_t i = 0;
    for (const std::string& name : due) {
        if (i < made.size() && made[i] == name)
            ++i;
        else if (!OPTIONAL_RELEASES.count(name))
            return false;
    }
    return i == made.size();
}

// A block that the road may leave held, known by what it is; each accounts for one block.
using block_role = std::function<bool(const fake::held_block&)>;

std::string describe(const std::vector<fake::held_block>& blocks) {
    std::ostringstream out;
    for (const fake::held_block& b : blocks)
        out << "held: " << std::dec << b.size << " bytes (type " << b.type << ") at 0x" << std::hex
            << b.address << "\n";
    return out.str();
}

// Every held block must be accounted for by a role, except that each release that was made to
// fail leaves its one block, as the firmware would.
void expect_only(const std::vector<fake::held_block>& held, std::vector<block_role> roles,
                 size_t failed_releases) {
    std::vector<fake::held_block> rest;
    for (const fake::held_block& b : held) {
        auto role = std::find_if(roles.begin(), roles.end(),
                                 [&](const block_role& r) { return r && r(b); });
        if (role == roles.end())
            rest.push_back(b);
        else
            *role = nullptr;
    }
    EXPECT_LE(rest.size(), failed_releases) << describe(rest);
}

block_role at(uint64_t address, uint64_t size) {
    return [=](const fake::held_block& b) { return b.address == address && b.size == size; };
}

bool holds(const fake::held_block& b, const void* bytes, size_t size) {
    return b.size >= size &&
           std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(b.address)), bytes,
                       size) == 0;
}

// The reservation record whose installation failed: 16 zero bytes, never freed.
block_role unlisted_reservations(const std::string& out) {
    static const uint8_t zeros[sizeof(memreserve_record)] = {};
    bool unlisted =
        out.find("ERROR: Failed to install memreserve config table!") != std::string::npos;
    return [=](const fake::held_block& b) {
        return unlisted && b.size == sizeof zeros && holds(b, zeros, sizeof zeros);
    };
}

// What every run must show, however it ended: the calls before the last failing one are those of
// the run it was chosen from, no file handle or event is left, of the tables the road installed
// only the kept ones (and on a finished road the framebuffer description) are there, each in a
// block it holds, no kept table ever installed is gone, and every release gives back a block that
// the road held, never the firmware's own tree.
void check_any_road(const sweep_run& r, bool finished) {
    const std::vector<service>& log = r.m.fw.call_log();
    size_t same = r.faults.back().position;
    ASSERT_GE(log.size(), same);
    EXPECT_TRUE(std::equal(log.begin(), log.begin() + same, r.parent_calls.begin()))
        << "the road took another way before the failing call";
    EXPECT_EQ(r.m.files->open_handles(), "");
    if (!r.faults_on(service::CloseEvent))
        EXPECT_EQ(r.m.fw.leaks().find("event "), std::string::npos) << r.m.fw.leaks();

    std::set<uint64_t> pool;
    for (const fake::held_block& b : r.m.fw.pool_blocks())
        pool.insert(b.address);
    bool withdrawal_failed = r.withdrawal_failed();
    for (const EFI_CONFIGURATION_TABLE& t : installed_tables(r.m.fw)) {
        bool firmwares = std::any_of(r.firmware_tables.begin(), r.firmware_tables.end(),
                                     [&](const EFI_CONFIGURATION_TABLE& f) {
                                         return fake::same_guid(f.VendorGuid, t.VendorGuid) &&
                                                f.VendorTable == t.VendorTable;
                                     });
        if (firmwares) continue;
        bool kept =
            std::any_of(std::begin(KEPT_TABLES), std::end(KEPT_TABLES),
                        [&](const EFI_GUID& g) { return fake::same_guid(g, t.VendorGuid); });
        bool framebuffer = fake::same_guid(t.VendorGuid, QUARN_FRAMEBUFFER_TABLE_GUID);
        if (framebuffer && withdrawal_failed) continue;
        EXPECT_TRUE(kept || (framebuffer && finished))
            << "a table left installed under " << guid_name(t.VendorGuid);
        EXPECT_TRUE(pool.count(reinterpret_cast<uintptr_t>(t.VendorTable)))
            << "the table under " << guid_name(t.VendorGuid) << " lies in freed memory";
    }
    uint32_t now = kept_tables_installed(r.m.fw);
    EXPECT_EQ(r.kept_ever & ~now, 0u)
        << "kept tables removed: " << std::hex << (r.kept_ever & ~now);

    auto firmware_tree = reinterpret_cast<uintptr_t>(r.m.firmware_tree.data());
    uint32_t frees[static_cast<int>(service::count)] = {};
    for (const journal_entry& e : r.journal.entries()) {
        if (e.s != service::FreePages && e.s != service::FreePool) continue;
        uint32_t nth = ++frees[static_cast<int>(e.s)];
        EXPECT_NE(e.address, firmware_tree) << "the firmware's tree released";
        if (!r.injected(e.s, nth))
            EXPECT_EQ(e.status, EFI_SUCCESS) << "released what the road did not hold: " << e.event
                                             << " of 0x" << std::hex << e.address;
    }
}

// The road end that the output shows, in its form; null when there is none.
const road_end* road_end_of(const std::string& out) {
    for (const road_end& e : ROAD_ENDS)
        if (out.find(e.message) != std::string::npos &&
            (!e.callee_message || out.find(e.callee_message) != std::string::npos))
            return &e;
    return nullptr;
}

// A road that returned: one road end, its exact status, boot services still there, its releases
// in order, and nothing held but the kept tables (and the reservation record that could not be
// installed).
void check_failed_road(const sweep_run& r) {
    check_any_road(r, false);
    EXPECT_NE(r.o.status & 0x80000000, 0u);
    EXPECT_FALSE(r.m.fw.boot_services_exited());
    std::string out = r.m.fw.output_utf8();
    std::set<std::string> ends;
    for (const road_end& e : ROAD_ENDS)
        if (out.find(e.message) != std::string::npos) ends.insert(e.message);
    EXPECT_LE(ends.size(), 1u) << "two road ends:\n" << out;
    const road_end* end = road_end_of(out);
    // A failing console loses a text, which may be the road's end itself.
    if (!r.console_failed() || end) {
        ASSERT_NE(end, nullptr) << "no road end in:\n" << out;
        size_t length = strlen(end->message);
        if (!r.console_failed())
            EXPECT_TRUE(out.size() >= length &&
                        out.compare(out.size() - length, length, end->message) == 0)
                << "printed after the road's end:\n"
                << out;
        auto handed_back =
            std::find_if(r.faults.begin(), r.faults.end(), [&](const injected_fault& f) {
                return std::find(end->handed_back.begin(), end->handed_back.end(), f.call) !=
                       end->handed_back.end();
            });
        ASSERT_TRUE(handed_back != r.faults.end() || end->own) << "no status for " << end->message;
        EFI_STATUS expected = handed_back != r.faults.end() ? handed_back->status : *end->own;
        EXPECT_EQ(r.o.status, expected) << std::hex << r.o.status << " after " << end->message;
        std::vector<std::string> made = release_names(r);
        EXPECT_TRUE(releases_match(made, end->releases))
            << "released after " << end->message << ::testing::PrintToString(made);
    }

    if (!r.withdrawal_failed())
        EXPECT_EQ(r.m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID), nullptr);
    expect_only(r.m.fw.page_blocks(), {}, r.faults_on(service::FreePages));
    std::vector<block_role> kept = {unlisted_reservations(out)};
    for (const EFI_GUID& guid : KEPT_TABLES)
        if (void* table = r.m.fw.configuration_table(guid))
            kept.push_back([table](const fake::held_block& b) {
                return b.address == reinterpret_cast<uintptr_t>(table);
            });
    expect_only(r.m.fw.pool_blocks(), kept, r.faults_on(service::FreePool));
}

// The runtime descriptors of the final map keep their physical addresses under "novamap" and a
// flat map (or lose them when SetVirtualAddressMap fails), and are packed from the runtime base
// otherwise.
void check_runtime_map(const sweep_run& r,
                       const std::vector<const EFI_MEMORY_DESCRIPTOR*>& runtime) {
    const std::vector<fake::virtual_map_call>& calls = r.m.fw.virtual_map_calls();
    EXPECT_EQ(calls.size() + r.faults_on(service::SetVirtualAddressMap), opt_novamap ? 0u : 1u);
    for (const EFI_MEMORY_DESCRIPTOR* d : runtime) {
        if (opt_novamap)
            EXPECT_EQ(d->VirtualStart, d->PhysicalStart);
        else if (calls.empty())
            EXPECT_EQ(d->VirtualStart, 0u);
        else if (flat_runtime_map)
            EXPECT_EQ(d->VirtualStart, d->PhysicalStart);
        else
            EXPECT_GE(d->VirtualStart, runtime_virtual_base);
    }
}

// A road that reached the re-entry: boot services left, no service but SetVirtualAddressMap
// (once) after that, no road end printed, a valid tree of the size handed on, the runtime map of
// the machine's tables, and nothing held but what passes to the kernel: the reservation, the
// tree, the initial RAM disk, a tree loaded from a file, the configuration tables, the command
// line and both memory maps.
void check_finished_road(const sweep_run& r) {
    check_any_road(r, true);
    EXPECT_TRUE(r.m.fw.boot_services_exited());
    const std::vector<service>& log = r.m.fw.call_log();
    auto exit = std::find(log.rbegin(), log.rend(), service::ExitBootServices).base();
    std::vector<service> after(exit, log.end());
    EXPECT_LE(after.size(), 1u);
    for (service s : after)
        EXPECT_EQ(s, service::SetVirtualAddressMap) << fake::service_name(s) << " after the exit";
    std::string out = r.m.fw.output_utf8();
    for (const road_end& e : ROAD_ENDS)
        EXPECT_EQ(out.find(e.message), std::string::npos) << "a road end on a finished road";
    // A description that was never filled is withdrawn.
    auto* framebuffer = static_cast<const framebuffer_record*>(
        r.m.fw.configuration_table(QUARN_FRAMEBUFFER_TABLE_GUID));
    if (framebuffer && !r.withdrawal_failed()) EXPECT_EQ(framebuffer->tag, FRAMEBUFFER_RECORD_TAG);

    uint32_t run_address = r.o.reentry->run_address;
    EXPECT_EQ(run_address % 0x200000, 0x8000u);
    const void* tree = tree_at(r.o.reentry->tree);
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(r.o.reentry->tree_size, fdt_totalsize(tree));
    uint64_t initrd = chosen_u64(tree, "quarn,initrd-start");
    if (opt_noinitrd) {
        EXPECT_TRUE(r.m.disk->calls().empty());
        EXPECT_EQ(initrd, 0u);
    }

    std::vector<block_role> pages = {at(run_address - 0x5000, 0x2000000),
                                     at(r.o.reentry->tree, 0x200000)};
    if (initrd)
        pages.push_back(at(initrd, page_rounded(chosen_u64(tree, "quarn,initrd-end") - initrd)));
    std::vector<uint8_t> file = bytes_of(r.m.file_tree);
    pages.push_back([=](const fake::held_block& b) {
        return b.size == page_rounded(file.size()) && holds(b, file.data(), file.size());
    });
    expect_only(r.m.fw.page_blocks(), pages, r.faults_on(service::FreePages));

    std::vector<block_role> pool = {unlisted_reservations(out)};
    for (const EFI_CONFIGURATION_TABLE& t : installed_tables(r.m.fw))
        pool.push_back([t](const fake::held_block& b) {
            return b.address == reinterpret_cast<uintptr_t>(t.VendorTable);
        });
    std::string bootargs = chosen_string(tree, "bootargs");
    pool.push_back([bootargs](const fake::held_block& b) {
        return holds(b, bootargs.data(), bootargs.size());
    });
    uint64_t map = chosen_u64(tree, "quarn,uefi-mmap-start");
    uint32_t map_size = chosen_u32(tree, "quarn,uefi-mmap-size");
    uint32_t descriptor_size = chosen_u32(tree, "quarn,uefi-mmap-desc-size");
    pool.push_back([map](const fake::held_block& b) { return b.address == map; });
    // The runtime map: the final map's runtime descriptors, back to back from the first slot;
    // under "novamap" the first map's buffer holds no copies.
    std::vector<const EFI_MEMORY_DESCRIPTOR*> runtime;
    for (uint32_t offset = 0; descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR) && offset < map_size;
         offset += descriptor_size) {
        auto* d =
            reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(static_cast<uintptr_t>(map + offset));
        if (d->Attribute & EFI_MEMORY_RUNTIME) runtime.push_back(d);
    }
    check_runtime_map(r, runtime);
    pool.push_back([=](const fake::held_block& b) {
        if (opt_novamap) return b.type == EfiLoaderData;
        if (runtime.empty() || b.size < runtime.size() * descriptor_size) return false;
        for (size_t i = 0; i < runtime.size(); ++i) {
            auto* copy = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(
                static_cast<uintptr_t>(b.address + i * descriptor_size));
            if (copy->PhysicalStart != runtime[i]->PhysicalStart ||
                copy->NumberOfPages != runtime[i]->NumberOfPages)
                return false;
        }
        return true;
    });
    expect_only(r.m.fw.pool_blocks(), pool, r.faults_on(service::FreePool));
}

// The full boot that the sweep breaks call by call: its firmware calls, and before each of them
// how many protocol calls of each kind had been made.
struct reference_boot {
    std::vector<service> calls;
    std::vector<std::vector<size_t>> protocol_calls_before; // by kind, then by firmware call
    std::vector<size_t> protocol_calls_made;                // by kind, in the whole boot
};

// The firmware calls made before the index-th protocol call of a kind.
size_t calls_before(const reference_boot& reference, size_t kind, size_t index) {
    const std::vector<size_t>& counts = reference.protocol_calls_before[kind];
    size_t before = 0;
    while (before < counts.size() && counts[before] <= index)
        ++before;
    return before;
}

// The calls that a fault sent the road through and the reference boot did not make: from the
// fault on, up to the calls that both runs end with.
std::vector<size_t> failure_path(const std::vector<service>& run,
                                 const std::vector<service>& parent, size_t from) {
    size_t common = 0;
    while (common < run.size() - from && common < parent.size() - from &&
           run[run.size() - 1 - common] == parent[parent.size() - 1 - common])
        ++common;
    std::vector<size_t> path;
    for (size_t i = from; i < run.size() - common; ++i)
        path.push_back(i);
    return path;
}

class uefi_road_sweep : public ::testing::TestWithParam<machine_options> {
  protected:
    ~uefi_road_sweep() override { write_stub_globals(globals_at_load); }

    // Runs the road with the faults and checks it whole; gives the run's firmware calls.
    std::vector<service> sweep(const std::vector<injected_fault>& faults,
                               const std::vector<service>& parent_calls) {
        machine m(GetParam());
        auto firmware_tables = installed_tables(m.fw);
        road_journal journal(m.fw, m.rng.get());
        uint32_t kept_ever = 0;
        for (int s = 0; s < static_cast<int>(service::count); ++s)
            m.fw.before_call(static_cast<service>(s), 0,
                             [&] { kept_ever |= kept_tables_installed(m.fw); });
        for (const injected_fault& f : faults)
            f.inject(m);
        outcome o = run_road(m);
        sweep_run run = {m,
                         o,
                         journal,
                         faults,
                         parent_calls,
                         firmware_tables,
                         kept_ever | kept_tables_installed(m.fw)};
        if (o.reentry)
            check_finished_road(run);
        else
            check_failed_road(run);
        return m.fw.call_log();
    }
};

TEST_P(uefi_road_sweep, every_failing_call_of_a_full_boot_ends_the_road_as_it_must) {
    const std::vector<protocol_call>& kinds = protocol_calls();
    reference_boot reference;
    reference.protocol_calls_before.resize(kinds.size());
    {
        machine m(GetParam());
        auto firmware_tables = installed_tables(m.fw);
        road_journal journal(m.fw, m.rng.get());
        for (int s = 0; s < static_cast<int>(service::count); ++s)
            m.fw.before_call(static_cast<service>(s), 0, [&] {
                for (size_t k = 0; k < kinds.size(); ++k)
                    reference.protocol_calls_before[k].push_back(kinds[k].made(m));
            });
        outcome o = run_road(m);
        ASSERT_TRUE(o.reentry) << m.fw.output_utf8();
        reference.calls = m.fw.call_log();
        for (const protocol_call& k : kinds)
            reference.protocol_calls_made.push_back(k.made(m));
        const std::vector<injected_fault> none = {{}};
        sweep_run run = {
            m, o, journal, none, reference.calls, firmware_tables, kept_tables_installed(m.fw)};
        check_finished_road(run);
    }

    // Every firmware call and every protocol call, with each of its errors.
    std::vector<injected_fault> first;
    uint32_t seen[static_cast<int>(service::count)] = {};
    for (size_t index = 0; index < reference.calls.size(); ++index) {
        service s = reference.calls[index];
        uint32_t nth = ++seen[static_cast<int>(s)];
        for (EFI_STATUS status : errors_of(s))
            first.push_back({fake::service_name(s), s, nullptr, nth, status, index});
    }
    for (size_t k = 0; k < kinds.size(); ++k)
        for (uint32_t nth = 1; nth <= reference.protocol_calls_made[k]; ++nth)
            for (EFI_STATUS status : kinds[k].errors)
                first.push_back({kinds[k].name, service::count, &kinds[k], nth, status,
                                 calls_before(reference, k, nth - 1)});

    for (const injected_fault& fault : first) {
        std::string what = fault.call + " call " + std::to_string(fault.nth) + " fails with " +
                           std::to_string(fault.status & 0xFF);
        std::vector<service> calls;
        {
            SCOPED_TRACE(what);
            calls = sweep({fault}, reference.calls);
        }
        if (HasFatalFailure()) return;
        // A road that went another way and still finished fails at the exit then, so that the
        // releases after each failure passed over are seen.
        if (calls != reference.calls && calls.back() != service::OutputString) {
            auto exit = std::find(calls.rbegin(), calls.rend(), service::ExitBootServices);
            if (exit != calls.rend() && fault.firmware_service != service::ExitBootServices) {
                uint32_t nth = static_cast<uint32_t>(
                    std::count(calls.begin(), exit.base(), service::ExitBootServices));
                injected_fault at_exit = {"ExitBootServices",
                                          service::ExitBootServices,
                                          nullptr,
                                          nth,
                                          EFI_UNSUPPORTED,
                                          static_cast<size_t>(exit.base() - calls.begin() - 1)};
                SCOPED_TRACE(what + ", then the exit fails");
                sweep({fault, at_exit}, calls);
            }
        }
        // Then each call on the way out of the failure fails as well, with one error: the road
        // reads no release's status, and a failed retry ends in one way whatever the error (the
        // console aside, whose failures the first faults cover).
        size_t from = fault.protocol ? fault.position : fault.position + 1;
        uint32_t counted[static_cast<int>(service::count)] = {};
        for (size_t i = 0; i < from && i < calls.size(); ++i)
            ++counted[static_cast<int>(calls[i])];
        std::vector<size_t> path = failure_path(calls, reference.calls, from);
        size_t next = from;
        for (size_t i : path) {
            for (; next <= i; ++next)
                ++counted[static_cast<int>(calls[next])];
            service s = calls[i];
            if (s == service::OutputString || errors_of(s).empty()) continue;
            injected_fault second = {
                fake::service_name(s), s, nullptr, counted[static_cast<int>(s)],
                errors_of(s).front(),  i};
            SCOPED_TRACE(what + ", then " + second.call + " call " + std::to_string(second.nth) +
                         " fails with " + std::to_string(second.status & 0xFF));
            sweep({fault, second}, calls);
        }
    }
}

const machine_options SWEPT_BOOTS[] = {
    {FULL_OPTIONS},
    {u"root=/dev/vda dtb=board.dtb video=efifb:auto", true},
    {u"video=efifb:1024x768 efi=disable_early_pci_dma", false, true, 1},
    {u"dtb=board.dtb video=efifb:mode=0", false, true, {}, 0x7F},
    {u"noinitrd dtb=board.dtb efi=disable_early_pci_dma"},
    {u"video=efifb:list", false, false},
};

std::string boot_name(const ::testing::TestParamInfo<machine_options>& info) {
    static const char* const names[] = {"files_and_list", "secure_boot", "flat_map",
                                        "no_virtual_map", "noinitrd",    "no_tree_anywhere"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(boots, uefi_road_sweep, ::testing::ValuesIn(SWEPT_BOOTS), boot_name);

} // namespace
