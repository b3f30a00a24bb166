// The entry points of the fake firmware's services, built as Thumb code (see CMakeLists.txt):
// each counts the call, applies an injected fault and hands over to the firmware object.
#include "tests/unit/fake_firmware/fake_firmware.h"

namespace fake {
namespace {

// The common path of the entry points below. A service is a plain function pointer with no room
// for a context argument, so the firmware object is looked up through firmware::current() on each
// call. The body is a template parameter and runs before serve returns, which is why the lambdas
// can capture the arguments by reference.
template <class F> EFI_STATUS serve(service s, F&& body) {
    firmware& fw = firmware::current();
    // enter must run before the body, so that a faulted call has no effect through it and leaves
    // the caller's output arguments unwritten by it. The test is whether a fault is present, not
    // whether it is an error: an injected EFI_SUCCESS would also skip the body.
    if (std::optional<EFI_STATUS> fault = fw.enter(s)) return *fault;
    return body(fw);
}

// memory goes on as a pointer and is not read here, since for an allocation at or below a given
// address it carries the caller's address in as well as the result out.
EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
    return serve(service::AllocatePages,
                 [&](firmware& fw) { return fw.allocate_pages(type, memory_type, pages, memory); });
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    return serve(service::FreePages, [&](firmware& fw) { return fw.free_pages(memory, pages); });
}

EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                          UINTN* descriptor_size, uint32_t* descriptor_version) {
    // map_size is both input and output in UEFI: the capacity of the buffer on entry, the size of
    // the map on return. An injected fault returns before the body can update it, so a caller that
    // retries with the size it got back sees its own value.
    return serve(service::GetMemoryMap, [&](firmware& fw) {
        return fw.get_memory_map(map_size, map, map_key, descriptor_size, descriptor_version);
    });
}

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    return serve(service::AllocatePool,
                 [&](firmware& fw) { return fw.allocate_pool(type, size, buffer); });
}

EFI_STATUS free_pool(void* buffer) {
    return serve(service::FreePool, [&](firmware& fw) { return fw.free_pool(buffer); });
}

// The priority level, the notify function and its context are dropped before the firmware object
// is reached. It therefore cannot call a notification, and code under test has to wait for the
// event instead of relying on a callback.
EFI_STATUS create_event(uint32_t type, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT* event) {
    return serve(service::CreateEvent, [&](firmware& fw) { return fw.create_event(type, event); });
}

EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t trigger_time) {
    return serve(service::SetTimer,
                 [&](firmware& fw) { return fw.set_timer(event, type, trigger_time); });
}

EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    return serve(service::WaitForEvent,
                 [&](firmware& fw) { return fw.wait_for_event(count, events, index); });
}

EFI_STATUS close_event(EFI_EVENT event) {
    return serve(service::CloseEvent, [&](firmware& fw) { return fw.close_event(event); });
}

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    return serve(service::HandleProtocol,
                 [&](firmware& fw) { return fw.handle_protocol(handle, guid, interface); });
}

// The unnamed argument is the search key, used in UEFI for a search by registration. The firmware
// object gets only the search type and the GUID to choose handles by.
EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void*, UINTN* size,
                         EFI_HANDLE* buffer) {
    return serve(service::LocateHandle,
                 [&](firmware& fw) { return fw.locate_handle(type, guid, size, buffer); });
}

// path is a pointer to the caller's pointer, because the service moves it on to the part of the
// device path that it did not match.
EFI_STATUS locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device) {
    return serve(service::LocateDevicePath,
                 [&](firmware& fw) { return fw.locate_device_path(guid, path, device); });
}

EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table) {
    return serve(service::InstallConfigurationTable,
                 [&](firmware& fw) { return fw.install_configuration_table(guid, table); });
}

// With a fault injected here the body does not run, so a test can make the first exit fail and
// watch the caller fetch a new map key and try again.
EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN map_key) {
    return serve(service::ExitBootServices,
                 [&](firmware& fw) { return fw.exit_boot_services(image, map_key); });
}

EFI_STATUS stall(UINTN microseconds) {
    return serve(service::Stall, [&](firmware& fw) { return fw.stall(microseconds); });
}

EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
    return serve(service::DisconnectController,
                 [&](firmware& fw) { return fw.disconnect_controller(controller, driver, child); });
}

// The registration argument is dropped, so the lookup rests on the GUID alone.
EFI_STATUS locate_protocol(const EFI_GUID* guid, void*, void** interface) {
    return serve(service::LocateProtocol,
                 [&](firmware& fw) { return fw.locate_protocol(guid, interface); });
}

// The one runtime service here that takes a memory map. The order of the sizes, version and map is
// that of the UEFI table entry and has to be kept, as both sizes have the same type and a swap
// would compile.
EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size, uint32_t version,
                                   EFI_MEMORY_DESCRIPTOR* map) {
    return serve(service::SetVirtualAddressMap, [&](firmware& fw) {
        return fw.set_virtual_address_map(map_size, descriptor_size, version, map);
    });
}

EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                        UINTN* data_size, void* data) {
    return serve(service::GetVariable, [&](firmware& fw) {
        return fw.get_variable(name, vendor, attributes, data_size, data);
    });
}

// self is the protocol pointer that the caller used. It is passed on, although the firmware object
// comes from firmware::current() and not from self.
EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    return serve(service::OutputString, [&](firmware& fw) { return fw.output_string(self, text); });
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    return serve(service::ReadKeyStroke,
                 [&](firmware& fw) { return fw.read_key_stroke(self, key); });
}

} // namespace

// Connects the functions above to the tables that the code under test calls through. They have
// internal linkage, so these pointers are the way in from other files. Entries not assigned here
// keep what the caller put in them. A new service needs a value of service, a function that calls
// serve with it, and an assignment here.
void install_service_functions(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime,
                               EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& con_out,
                               EFI_SIMPLE_TEXT_INPUT_PROTOCOL& con_in) {
    // Each assignment checks the signature against the table's function type, so a parameter list
    // that differs from the UEFI declaration fails to compile.
    boot.AllocatePages = allocate_pages;
    boot.FreePages = free_pages;
    boot.GetMemoryMap = get_memory_map;
    boot.AllocatePool = allocate_pool;
    boot.FreePool = free_pool;
    boot.CreateEvent = create_event;
    boot.SetTimer = set_timer;
    boot.WaitForEvent = wait_for_event;
    boot.CloseEvent = close_event;
    boot.HandleProtocol = handle_protocol;
    boot.LocateHandle = locate_handle;
    boot.LocateDevicePath = locate_device_path;
    boot.InstallConfigurationTable = install_configuration_table;
    boot.ExitBootServices = exit_boot_services;
    boot.Stall = stall;
    boot.DisconnectController = disconnect_controller;
    boot.LocateProtocol = locate_protocol;
    runtime.SetVirtualAddressMap = set_virtual_address_map;
    runtime.GetVariable = get_variable;
    con_out.OutputString = output_string;
    con_in.ReadKeyStroke = read_key_stroke;
}

} // namespace fake
