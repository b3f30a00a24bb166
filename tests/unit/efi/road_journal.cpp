#include "tests/unit/efi/road_journal.h"

#include "efi/cpu_state.h"
#include "efi/graphics.h"
#include "efi/random_seed.h"
#include "efi/tpm_log.h"
#include "efi/tree_sources.h"
#include "efi/uefi_entry.h"
#include "efi/uefi_file.h"
#include "efi/uefi_graphics.h"
#include "efi/uefi_load_file2.h"
#include "efi/uefi_pci_io.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using fake::service;

road_journal* current_journal = nullptr;

std::string hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string name_of(const EFI_GUID* guid) {
    return guid ? guid_name(*guid) : "(null)";
}

// Each stand-in notes its call, hands it on and notes what the call did.
template <typename Call> EFI_STATUS pass(service s, std::string event, Call call) {
    road_journal& journal = road_journal::current();
    size_t index = journal.note(s, std::move(event));
    journal_entry entry = journal.entries()[index];
    entry.status = call(journal, entry);
    journal.answered(index, entry);
    return entry.status;
}


EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
    return pass(service::AllocatePages, "pages " + std::to_string(pages),
                [&](road_journal& j, journal_entry& e) {
                    e.pages = pages;
                    e.max = memory ? *memory : 0;
                    e.type = type;
                    EFI_STATUS status = j.boot.AllocatePages(type, memory_type, pages, memory);
                    if (status == EFI_SUCCESS) e.address = *memory;
                    return status;
                });
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    return pass(service::FreePages, "free-pages " + hex(memory) + " " + std::to_string(pages),
                [&](road_journal& j, journal_entry& e) {
                    e.address = memory;
                    e.pages = pages;
                    return j.boot.FreePages(memory, pages);
                });
}

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    return pass(
        service::AllocatePool, "pool " + std::to_string(type) + " " + std::to_string(size),
        [&](road_journal& j, journal_entry&) { return j.boot.AllocatePool(type, size, buffer); });
}

EFI_STATUS free_pool(void* buffer) {
    return pass(service::FreePool, "FreePool", [&](road_journal& j, journal_entry& e) {
        e.address = reinterpret_cast<uintptr_t>(buffer);
        return j.boot.FreePool(buffer);
    });
}

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    return pass(service::HandleProtocol, "handle " + name_of(guid),
                [&](road_journal& j, journal_entry&) {
                    return j.boot.HandleProtocol(handle, guid, interface);
                });
}

EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* size,
                         EFI_HANDLE* buffer) {
    return pass(service::LocateHandle, "locate-handles " + name_of(guid),
                [&](road_journal& j, journal_entry&) {
                    return j.boot.LocateHandle(type, guid, key, size, buffer);
                });
}

EFI_STATUS locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device) {
    return pass(service::LocateDevicePath, "device-path " + name_of(guid),
                [&](road_journal& j, journal_entry&) {
                    return j.boot.LocateDevicePath(guid, path, device);
                });
}

EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table) {
    return pass(service::InstallConfigurationTable,
                (table ? "install " : "remove ") + name_of(guid),
                [&](road_journal& j, journal_entry&) {
                    return j.boot.InstallConfigurationTable(guid, table);
                });
}

EFI_STATUS locate_protocol(const EFI_GUID* guid, void* registration, void** interface) {
    return pass(service::LocateProtocol, "locate " + name_of(guid),
                [&](road_journal& j, journal_entry&) {
                    return j.boot.LocateProtocol(guid, registration, interface);
                });
}

EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                        UINTN* data_size, void* data) {
    return pass(service::GetVariable,
                "variable " + (name ? fake::to_utf8(std::u16string(name)) : "(null)"),
                [&](road_journal& j, journal_entry&) {
                    return j.runtime.GetVariable(name, vendor, attributes, data_size, data);
                });
}

EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    return pass(service::OutputString,
                "print " + (text ? fake::to_utf8(std::u16string(text)) : "(null)"),
                [&](road_journal& j, journal_entry&) { return j.output_string(self, text); });
}

EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length,
                   uint8_t* value) {
    return pass(
        service::count, "rng " + std::to_string(length),
        [&](road_journal& j, journal_entry&) { return j.get_rng(self, algorithm, length, value); });
}

} // namespace

std::string guid_name(const EFI_GUID& guid) {
    static const std::pair<const EFI_GUID*, const char*> names[] = {
        {&QUARN_CPU_STATE_TABLE_GUID, "cpu-state"},
        {&QUARN_FRAMEBUFFER_TABLE_GUID, "framebuffer"},
        {&QUARN_TPM_LOG_TABLE_GUID, "tpm-log"},
        {&QUARN_RANDOM_SEED_TABLE_GUID, "random-seed"},
        {&QUARN_MEMRESERVE_TABLE_GUID, "memreserve"},
        {&EFI_DTB_TABLE_GUID, "dtb"},
        {&EFI_PROPERTIES_TABLE_GUID, "properties"},
        {&EFI_RT_PROPERTIES_TABLE_GUID, "rt-properties"},
        {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "loaded-image"},
        {&EFI_DEVICE_PATH_PROTOCOL_GUID, "device-path"},
        {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "simple-file-system"},
        {&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "graphics-output"},
        {&EFI_CONSOLE_OUT_DEVICE_GUID, "console-out"},
        {&EFI_LOAD_FILE2_PROTOCOL_GUID, "load-file-2"},
        {&EFI_PCI_IO_PROTOCOL_GUID, "pci-io"},
        {&EFI_RNG_PROTOCOL_GUID, "rng"},
        {&EFI_TCG2_PROTOCOL_GUID, "tcg2"},
    };
    for (const auto& [g, name] : names)
        if (fake::same_guid(*g, guid)) return name;
    return hex(guid.Data1);
}

road_journal::road_journal(fake::firmware& fw, fake::rng* rng) : fw_(fw), rng_(rng) {
    EXPECT_EQ(current_journal, nullptr) << "road_journal: only one at a time";
    current_journal = this;
    EFI_SYSTEM_TABLE* st = fw.system_table();
    boot = *st->BootServices;
    runtime = *st->RuntimeServices;
    st->BootServices->AllocatePages = allocate_pages;
    st->BootServices->FreePages = free_pages;
    st->BootServices->AllocatePool = allocate_pool;
    st->BootServices->FreePool = free_pool;
    st->BootServices->HandleProtocol = handle_protocol;
    st->BootServices->LocateHandle = locate_handle;
    st->BootServices->LocateDevicePath = locate_device_path;
    st->BootServices->InstallConfigurationTable = install_configuration_table;
    st->BootServices->LocateProtocol = locate_protocol;
    st->RuntimeServices->GetVariable = get_variable;
    output_string = st->ConOut->OutputString;
    st->ConOut->OutputString = ::output_string;
    if (rng) {
        get_rng = rng->protocol()->GetRNG;
        rng->protocol()->GetRNG = ::get_rng;
    }
}

road_journal::~road_journal() {
    EFI_SYSTEM_TABLE* st = fw_.system_table();
    *st->BootServices = boot;
    *st->RuntimeServices = runtime;
    st->ConOut->OutputString = output_string;
    if (rng_) rng_->protocol()->GetRNG = get_rng;
    current_journal = nullptr;
}

road_journal& road_journal::current() {
    return *current_journal;
}

size_t road_journal::note(service s, std::string event) {
    // Rules that an action adds wait for a later call.
    std::vector<rule> matched;
    for (auto r = rules_.begin(); r != rules_.end();) {
        if (r->event == event) {
            matched.push_back(std::move(*r));
            r = rules_.erase(r);
        } else {
            ++r;
        }
    }
    for (rule& r : matched) {
        if (r.action) r.action();
        if (!r.fault) continue;
        if (s == service::count)
            rng_->fail_call(static_cast<uint32_t>(rng_->calls().size() + 1), *r.fault);
        else
            fw_.fail_call(s, fw_.calls(s) + 1, *r.fault);
    }
    entries_.push_back({fw_.call_log().size(), s, std::move(event)});
    return entries_.size() - 1;
}

void road_journal::before(const std::string& event, std::function<void()> action) {
    rules_.push_back({event, std::move(action), {}});
}

void road_journal::fail(const std::string& event, EFI_STATUS status) {
    rules_.push_back({event, nullptr, status});
}

std::vector<std::string> road_journal::events() const {
    std::vector<std::string> out;
    const std::vector<service>& log = fw_.call_log();
    size_t entry = 0;
    for (size_t i = 0; i <= log.size(); ++i) {
        // GetRNG calls made before firmware call i, then call i itself.
        while (entry < entries_.size() && entries_[entry].position == i &&
               entries_[entry].s == service::count)
            out.push_back(entries_[entry++].event);
        if (i == log.size()) break;
        if (entry < entries_.size() && entries_[entry].position == i)
            out.push_back(entries_[entry++].event);
        else
            out.push_back(fake::service_name(log[i]));
    }
    return out;
}
