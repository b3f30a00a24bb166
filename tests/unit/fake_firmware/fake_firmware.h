// A fake UEFI firmware for the stub's unit tests: a system table with the boot and runtime
// services that the stub calls, the console, memory that the stub may really use, databases of
// handles, protocols, configuration tables and variables, a virtual clock, and fault injection.
//
// One firmware exists at a time; its service functions are Thumb code, so every call from the
// stub into it is an interworking call, as it may be with real firmware. Each service counts its
// calls and logs them in order; a call can be made to fail, or preceded by a test's action.
// Boot services (console output included) called after a successful ExitBootServices fail the
// test. Each service answers with the statuses that UEFI defines for it.
#pragma once

#include "efi/uefi_types.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake {

enum class service {
    AllocatePages,
    FreePages,
    GetMemoryMap,
    AllocatePool,
    FreePool,
    CreateEvent,
    SetTimer,
    WaitForEvent,
    CloseEvent,
    HandleProtocol,
    LocateHandle,
    LocateDevicePath,
    InstallConfigurationTable,
    ExitBootServices,
    Stall,
    DisconnectController,
    LocateProtocol,
    SetVirtualAddressMap,
    GetVariable,
    OutputString,
    ReadKeyStroke,
    count,
};
const char* service_name(service s);

// A region of the memory map as a test describes it.
struct region {
    EFI_MEMORY_TYPE type;
    uint64_t start;
    uint64_t pages;
    uint64_t attribute = 0;
};

// A pool or page block that the stub holds.
struct held_block {
    uint64_t address;
    uint64_t size; // bytes (pool) or pages * 4096
    EFI_MEMORY_TYPE type;
};

struct disconnect_call {
    EFI_HANDLE controller;
    EFI_HANDLE driver;
    EFI_HANDLE child;
};

struct virtual_map_call {
    UINTN map_size;
    UINTN descriptor_size;
    uint32_t version;
    std::vector<uint8_t> map; // a copy of the map that the stub handed over
};

constexpr uint64_t DEFAULT_RAM_START = 0x80000000;
constexpr uint64_t DEFAULT_RAM_PAGES = 0x10000; // 256 MiB

class firmware {
  public:
    // A system table with ConIn and ConOut, an image handle that carries a loaded-image protocol,
    // and the memory map (by default one region of conventional memory at DEFAULT_RAM_START).
    firmware();
    explicit firmware(const std::vector<region>& memory);
    ~firmware();
    firmware(const firmware&) = delete;
    firmware& operator=(const firmware&) = delete;
    static firmware& current();

    EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
    EFI_HANDLE image_handle() const { return image_handle_; }
    EFI_LOADED_IMAGE_PROTOCOL* loaded_image() { return &loaded_image_; }
    // Points the loaded image's LoadOptions at a copy of the units; the size defaults to all of
    // them in bytes (no terminator is added).
    void set_load_options(const std::u16string& units, std::optional<uint32_t> size = {});

    // Memory. Every region below 4 GiB is backed by real memory at its address. The map keeps the
    // order of the regions given; allocations split descriptors in place and merge neighbours in
    // that order. AllocatePool takes whole pages of its type for each block, so it changes the
    // map too; pool blocks are filled with junk, and the rest of their last page is a guard that
    // FreePool and the destructor check. The key changes with every change of the map.
    void set_memory_map(const std::vector<region>& regions); // nothing may be held
    void set_descriptor_layout(uint32_t size, uint32_t version);
    std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const { return map_; }
    UINTN map_key() const { return map_key_; }
    void change_map_key() { ++map_key_; } // as when the firmware allocates behind the stub's back
    std::vector<held_block> pool_blocks() const;
    std::vector<held_block> page_blocks() const;
    // Every pool block, page block and event still held, one line each; empty when none is.
    std::string leaks() const;
    // Protocol fakes add what they hold (open handles) to leaks() while they live.
    void add_leak_check(const void* owner, std::function<std::string()> check);
    void remove_leak_check(const void* owner);

    // Handles, protocols and device paths (a device path is installed as the handle's device
    // path protocol, from a copy of the bytes).
    EFI_HANDLE add_handle();
    void install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    void install_device_path(EFI_HANDLE handle, const std::vector<uint8_t>& path);
    const std::vector<disconnect_call>& disconnects() const { return disconnects_; }

    // Configuration tables, as the firmware itself installed them.
    void add_configuration_table(const EFI_GUID& guid, void* table);
    void* configuration_table(const EFI_GUID& guid) const;

    void set_variable(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes,
                      const std::vector<uint8_t>& data);

    // Console output: one entry for each OutputString call, as UTF-16 units.
    const std::vector<std::u16string>& output() const { return output_; }
    std::string output_utf8() const; // every call, concatenated
    void clear_output() { output_.clear(); }

    // Console input and time. A key becomes readable once the clock reaches its arrival time;
    // WaitForEvent moves the clock on to the first key or timer it waits for; Stall moves it on.
    void queue_key(EFI_INPUT_KEY key, uint64_t arrival_microseconds = 0);
    void remove_console_input() { system_table_.ConIn = nullptr; }
    uint64_t now_microseconds() const { return now_; }
    const std::vector<UINTN>& stalls() const { return stalls_; }

    bool boot_services_exited() const { return exited_; }
    const std::vector<virtual_map_call>& virtual_map_calls() const { return virtual_map_calls_; }

    // Faults and the record of calls. nth counts the calls of a service since construction
    // (1 is the first); a failing call does nothing but return the status. A service called
    // more often than any test needs (MOST_CALLS_OF_ONE_SERVICE) ends the test program with a
    // message: the stub loops.
    void fail_call(service s, uint32_t nth, EFI_STATUS status);
    void fail_every_call(service s, EFI_STATUS status);
    void before_call(service s, uint32_t nth, std::function<void()> action);
    void clear_faults();
    uint32_t calls(service s) const { return counts_[static_cast<int>(s)]; }
    const std::vector<service>& call_log() const { return call_log_; }

    // The services themselves, reached through the tables. enter() counts and logs a call and
    // gives the status of an injected fault, if any.
    std::optional<EFI_STATUS> enter(service s);
    EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
    EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                              UINTN* descriptor_size, uint32_t* descriptor_version);
    EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
    EFI_STATUS free_pool(void* buffer);
    EFI_STATUS create_event(uint32_t type, EFI_EVENT* event);
    EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t trigger_time);
    EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index);
    EFI_STATUS close_event(EFI_EVENT event);
    EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface);
    EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, UINTN* size,
                             EFI_HANDLE* buffer);
    EFI_STATUS locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                  EFI_HANDLE* device);
    EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table);
    EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN map_key);
    EFI_STATUS stall(UINTN microseconds);
    EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
    EFI_STATUS locate_protocol(const EFI_GUID* guid, void** interface);
    EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size, uint32_t version,
                                       EFI_MEMORY_DESCRIPTOR* map);
    EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                            UINTN* data_size, void* data);
    EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);
    EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);

  private:
    struct page_block {
        uint64_t pages;
        EFI_MEMORY_TYPE type;
    };
    struct pool_block {
        UINTN size;
        uint64_t pages;
        EFI_MEMORY_TYPE type;
    };
    struct timer {
        bool armed = false;
        uint64_t deadline = 0;
        uint64_t period = 0;
    };
    struct handle_entry {
        std::vector<std::pair<EFI_GUID, void*>> protocols;
        std::vector<uint8_t> device_path;
    };
    struct variable {
        std::u16string name;
        EFI_GUID vendor;
        uint32_t attributes;
        std::vector<uint8_t> data;
    };
    struct call_rule {
        service s;
        uint32_t nth; // 0: every call
        EFI_STATUS status;
        std::function<void()> action; // set for before_call
    };

    // memory
    void back_memory(const std::vector<region>& regions);
    void release_backing();
    bool range_is(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type) const;
    void retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type);
    std::optional<uint64_t> find_free_pages(uint64_t pages, uint64_t highest_end) const;
    EFI_STATUS take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, uint64_t pages,
                          uint64_t* address);
    void check_pool_guard(uintptr_t address, const pool_block& block) const;

    EFI_SYSTEM_TABLE system_table_ = {};
    EFI_BOOT_SERVICES boot_services_ = {};
    EFI_RUNTIME_SERVICES runtime_services_ = {};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_ = {};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in_ = {};
    EFI_LOADED_IMAGE_PROTOCOL loaded_image_ = {};
    std::u16string load_options_;
    EFI_HANDLE image_handle_ = nullptr;

    std::vector<EFI_MEMORY_DESCRIPTOR> map_;
    std::vector<std::pair<void*, size_t>> backing_;
    uint32_t descriptor_size_ = sizeof(EFI_MEMORY_DESCRIPTOR);
    uint32_t descriptor_version_ = 1;
    UINTN map_key_ = 0x100;
    std::map<uint64_t, page_block> pages_;
    std::map<uintptr_t, pool_block> pool_;

    std::vector<EFI_HANDLE> handle_order_;
    std::map<EFI_HANDLE, handle_entry> handles_;
    std::vector<disconnect_call> disconnects_;
    std::vector<EFI_CONFIGURATION_TABLE> tables_;
    std::vector<variable> variables_;

    std::vector<std::u16string> output_;
    std::vector<std::pair<uint64_t, EFI_INPUT_KEY>> keys_; // arrival time, key; in queue order
    std::map<EFI_EVENT, timer> events_;
    EFI_EVENT key_event_ = nullptr;
    uint64_t now_ = 0;
    std::vector<UINTN> stalls_;

    bool exited_ = false;
    std::vector<virtual_map_call> virtual_map_calls_;

    uint32_t counts_[static_cast<int>(service::count)] = {};
    std::vector<service> call_log_;
    std::vector<call_rule> rules_;
    std::vector<std::pair<const void*, std::function<std::string()>>> leak_checks_;
};

// Fills the tables with the service functions (Thumb code).
void install_service_functions(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime,
                               EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& con_out,
                               EFI_SIMPLE_TEXT_INPUT_PROTOCOL& con_in);

// UTF-16 units as UTF-8, for readable assertions.
std::string to_utf8(const std::u16string& units);

bool same_guid(const EFI_GUID& a, const EFI_GUID& b);

} // namespace fake
