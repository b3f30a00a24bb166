// The UEFI structures, services and values that the stub uses, in the 32-bit ARM layout of the
// firmware. Members that the stub never touches are kept as untyped slots so that the offsets of
// the others stay right.
#pragma once

#include <stddef.h>
#include <stdint.h>

using UINTN = uint32_t;
using CHAR16 = char16_t;
using EFI_STATUS = uint32_t;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;
using EFI_TPL = UINTN;

// Offsets of the firmware's 32-bit layout. Host builds of the firmware-independent routines (the
// fuzz targets) lay the same structures out for their own pointer size, where these do not apply.
#define UEFI_OFFSET(type, member, offset)                                                          \
    static_assert(sizeof(void*) != 4 || offsetof(type, member) == (offset), #type "." #member)
// A size check also catches a slot lost or added after the last member whose offset is checked. On
// a 64-bit host the first operand is already true, so the check passes there whatever the size.
#define UEFI_SIZE(type, size) static_assert(sizeof(void*) != 4 || sizeof(type) == (size), #type)

// Status values; every error has bit 31 set.
constexpr EFI_STATUS EFI_SUCCESS = 0;
// The low bits carry the error number, so 0x80000012 is error 18. The error flag is the top bit of
// a UINTN, which makes these values right only where UINTN has 32 bits.
constexpr EFI_STATUS EFI_LOAD_ERROR = 0x80000001;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003;
// GetMemoryMap, LocateHandle and GetVariable return this after writing the size they need through
// their size pointer, so a caller can allocate that much and call again.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x80000005;
// ReadKeyStroke gives this when no key is pending, so a polling loop must treat it as "try again"
// and not as a failure.
constexpr EFI_STATUS EFI_NOT_READY = 0x80000006;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x80000007;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x80000009;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000E;
constexpr EFI_STATUS EFI_TIMEOUT = 0x80000012;

// Page counts passed to the firmware are in this unit, whatever page size the MMU uses later. Byte
// sizes must be rounded up: 4097 bytes take 2 pages.
constexpr uint32_t EFI_PAGE_SIZE = 4096;

// Memory types.
using EFI_MEMORY_TYPE = uint32_t;
// The numbers are the firmware's own and cannot be renumbered; the gaps are types left out here.
constexpr EFI_MEMORY_TYPE EfiLoaderCode = 1;
constexpr EFI_MEMORY_TYPE EfiLoaderData = 2;
constexpr EFI_MEMORY_TYPE EfiBootServicesData = 4;
// Runtime services code and data must stay intact after ExitBootServices, because the runtime
// services keep running from them.
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = 5;
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesData = 6;
constexpr EFI_MEMORY_TYPE EfiConventionalMemory = 7;
constexpr EFI_MEMORY_TYPE EfiACPIReclaimMemory = 9;

// Allocation types of AllocatePages.
using EFI_ALLOCATE_TYPE = uint32_t;
// The type decides how AllocatePages reads *memory on entry: ignored for AllocateAnyPages, the
// highest acceptable address for AllocateMaxAddress, the exact start for AllocateAddress. On
// success it holds the start of the allocation in all three cases.
constexpr EFI_ALLOCATE_TYPE AllocateAnyPages = 0;
constexpr EFI_ALLOCATE_TYPE AllocateMaxAddress = 1;
constexpr EFI_ALLOCATE_TYPE AllocateAddress = 2;

// Search types of LocateHandle.
using EFI_LOCATE_SEARCH_TYPE = uint32_t;
// AllHandles ignores both the protocol and the search key; ByProtocol uses the protocol alone.
constexpr EFI_LOCATE_SEARCH_TYPE AllHandles = 0;
constexpr EFI_LOCATE_SEARCH_TYPE ByProtocol = 2;

// Events and timers.
constexpr uint32_t EVT_TIMER = 0x80000000;
using EFI_TIMER_DELAY = uint32_t;
// Trigger times count units of 100 ns, so 1 ms is 10000. TimerRelative fires once, TimerPeriodic
// repeats until cancelled.
constexpr EFI_TIMER_DELAY TimerCancel = 0;
constexpr EFI_TIMER_DELAY TimerPeriodic = 1;
constexpr EFI_TIMER_DELAY TimerRelative = 2;
using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT event, void* context);

// The first three members are integers in native byte order and only Data4 is a plain byte run, so
// a little-endian machine stores a Data1 of 0x5B1B31A1 as A1 31 1B 5B. The 16 bytes hold no
// padding and can be compared as raw memory.
struct EFI_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
UEFI_SIZE(EFI_GUID, 16);

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_TABLE_HEADER {
    uint64_t Signature;
    uint32_t Revision;
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};
UEFI_SIZE(EFI_TABLE_HEADER, 24);

// Read as a little-endian integer, the first character is the lowest byte: 0x49 is "I", 0x42 is
// "B".
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249; // "IBI SYST"

// The firmware may use descriptors longer than these 40 bytes. Walk a map by the descriptor_size
// that GetMemoryMap returns, not by array indexing, or every entry after the first may be misread.
struct EFI_MEMORY_DESCRIPTOR {
    uint32_t Type;
    // Spelled out so that PhysicalStart lands at offset 8 even where uint64_t is aligned to only 4
    // bytes.
    uint32_t Padding;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    // The caller fills this in for the runtime regions before it passes the map to
    // SetVirtualAddressMap.
    EFI_VIRTUAL_ADDRESS VirtualStart;
    // Multiply by the page size in 64 bits: 0x100000 pages are 4 GiB, which wraps to 0 in 32.
    uint64_t NumberOfPages;
    uint64_t Attribute;
};
UEFI_OFFSET(EFI_MEMORY_DESCRIPTOR, Type, 0);
UEFI_OFFSET(EFI_MEMORY_DESCRIPTOR, PhysicalStart, 8);
UEFI_OFFSET(EFI_MEMORY_DESCRIPTOR, VirtualStart, 16);
UEFI_OFFSET(EFI_MEMORY_DESCRIPTOR, NumberOfPages, 24);
UEFI_OFFSET(EFI_MEMORY_DESCRIPTOR, Attribute, 32);
UEFI_SIZE(EFI_MEMORY_DESCRIPTOR, 40);

constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000;
// Bit 20 is EFI_MEMORY_HOT_PLUGGABLE (UEFI 2.11); EFI_MEMORY_MORE_RELIABLE is bit 16, 0x10000.
constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x0000000000100000;

// The system table points to an array of NumberOfTableEntries of these. What VendorTable points to
// depends entirely on the GUID.
struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    void* VendorTable;
};
UEFI_OFFSET(EFI_CONFIGURATION_TABLE, VendorGuid, 0);
UEFI_OFFSET(EFI_CONFIGURATION_TABLE, VendorTable, 16);
UEFI_SIZE(EFI_CONFIGURATION_TABLE, 20);

// A device path is a run of nodes, each starting with this header, ended by an end node.
struct EFI_DEVICE_PATH_PROTOCOL {
    uint8_t Type;
    uint8_t SubType;
    // Kept as bytes because nodes need not be aligned. The bytes 0x04, 0x01 mean 4 + 256 = 260. A
    // length below 4 would not even cover this header, so a walk must not step by it.
    uint8_t Length[2]; // little-endian length of the node, header included
};
UEFI_SIZE(EFI_DEVICE_PATH_PROTOCOL, 4);

struct EFI_INPUT_KEY {
    uint16_t ScanCode;
    CHAR16 UnicodeChar;
};
UEFI_SIZE(EFI_INPUT_KEY, 4);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
    EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, uint8_t extended_verification);
    EFI_STATUS (*ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);
    // An event to hand to WaitForEvent; the key itself is then fetched with ReadKeyStroke.
    EFI_EVENT WaitForKey;
};
UEFI_OFFSET(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke, 0x04);
UEFI_OFFSET(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey, 0x08);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    EFI_STATUS (*Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, uint8_t extended_verification);
    // The string is UTF-16 and ends with a null character; a new line needs both "\r" and "\n".
    EFI_STATUS (*OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* string);
    void* TestString;
    void* QueryMode;
    void* SetMode;
    void* SetAttribute;
    void* ClearScreen;
    void* SetCursorPosition;
    void* EnableCursor;
    void* Mode;
};
UEFI_OFFSET(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString, 0x04);
UEFI_SIZE(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, 0x28);

struct EFI_LOADED_IMAGE_PROTOCOL {
    uint32_t Revision;
    EFI_HANDLE ParentHandle;
    // The struct keyword also declares the type, which is defined only further down.
    struct EFI_SYSTEM_TABLE* SystemTable;
    EFI_HANDLE DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL* FilePath;
    void* Reserved;
    // Counts bytes, not characters: 20 means ten CHAR16. The options need not end with a null
    // character, so this size is the bound.
    uint32_t LoadOptionsSize;
    void* LoadOptions;
    void* ImageBase;
    // ImageBase ends at offset 36, and the 8-byte alignment of uint64_t moves this member to 40.
    uint64_t ImageSize;
    EFI_MEMORY_TYPE ImageCodeType;
    EFI_MEMORY_TYPE ImageDataType;
    EFI_STATUS (*Unload)(EFI_HANDLE image_handle);
};
UEFI_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle, 12);
UEFI_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize, 24);
UEFI_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions, 28);
UEFI_OFFSET(EFI_LOADED_IMAGE_PROTOCOL, ImageSize, 40);
UEFI_SIZE(EFI_LOADED_IMAGE_PROTOCOL, 64);

// After the 24-byte header each member is one 4-byte pointer, so the third, AllocatePages, sits at
// 0x18 + 2 * 4 = 0x20. An untyped slot can be given its real signature without moving anything,
// but none may be removed or reordered. The services may be called only until ExitBootServices
// succeeds.
struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    void* RaiseTPL;
    void* RestoreTPL;
    EFI_STATUS(*AllocatePages)
    (EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
     EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
    // Allocating the buffer for the map can itself add entries, so leave room beyond the size
    // first reported.
    EFI_STATUS(*GetMemoryMap)
    (UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key, UINTN* descriptor_size,
     uint32_t* descriptor_version);
    EFI_STATUS (*AllocatePool)(EFI_MEMORY_TYPE pool_type, UINTN size, void** buffer);
    EFI_STATUS (*FreePool)(void* buffer);
    EFI_STATUS(*CreateEvent)
    (uint32_t type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify_function, void* notify_context,
     EFI_EVENT* event);
    EFI_STATUS (*SetTimer)(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t trigger_time);
    EFI_STATUS (*WaitForEvent)(UINTN number_of_events, EFI_EVENT* events, UINTN* index);
    void* SignalEvent;
    EFI_STATUS (*CloseEvent)(EFI_EVENT event);
    void* CheckEvent;
    void* InstallProtocolInterface;
    void* ReinstallProtocolInterface;
    void* UninstallProtocolInterface;
    EFI_STATUS (*HandleProtocol)(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
    void* Reserved;
    void* RegisterProtocolNotify;
    // buffer_size is in bytes both ways: 12 means three handles on the 32-bit firmware.
    EFI_STATUS(*LocateHandle)
    (EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* protocol, void* search_key,
     UINTN* buffer_size, EFI_HANDLE* buffer);
    // On success *device_path is advanced to the part of the path that the found device does not
    // cover, so pass a copy of the pointer if the start is still needed.
    EFI_STATUS(*LocateDevicePath)
    (const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** device_path, EFI_HANDLE* device);
    // The firmware keeps the pointer and does not copy the table, so its memory must outlive the
    // stub. A null table removes the entry.
    EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID* guid, void* table);
    void* LoadImage;
    void* StartImage;
    void* Exit;
    void* UnloadImage;
    // map_key must come from the latest GetMemoryMap. Any allocation in between can make it stale,
    // and the call then fails until the map is fetched again.
    EFI_STATUS (*ExitBootServices)(EFI_HANDLE image_handle, UINTN map_key);
    void* GetNextMonotonicCount;
    EFI_STATUS (*Stall)(UINTN microseconds);
    void* SetWatchdogTimer;
    void* ConnectController;
    EFI_STATUS(*DisconnectController)
    (EFI_HANDLE controller, EFI_HANDLE driver_image, EFI_HANDLE child);
    void* OpenProtocol;
    void* CloseProtocol;
    void* OpenProtocolInformation;
    void* ProtocolsPerHandle;
    void* LocateHandleBuffer;
    EFI_STATUS (*LocateProtocol)(const EFI_GUID* protocol, void* registration, void** interface);
    void* InstallMultipleProtocolInterfaces;
    void* UninstallMultipleProtocolInterfaces;
    void* CalculateCrc32;
    void* CopyMem;
    void* SetMem;
    void* CreateEventEx;
};
UEFI_OFFSET(EFI_BOOT_SERVICES, AllocatePages, 0x20);
UEFI_OFFSET(EFI_BOOT_SERVICES, FreePages, 0x24);
UEFI_OFFSET(EFI_BOOT_SERVICES, GetMemoryMap, 0x28);
UEFI_OFFSET(EFI_BOOT_SERVICES, AllocatePool, 0x2C);
UEFI_OFFSET(EFI_BOOT_SERVICES, FreePool, 0x30);
UEFI_OFFSET(EFI_BOOT_SERVICES, CreateEvent, 0x34);
UEFI_OFFSET(EFI_BOOT_SERVICES, SetTimer, 0x38);
UEFI_OFFSET(EFI_BOOT_SERVICES, WaitForEvent, 0x3C);
UEFI_OFFSET(EFI_BOOT_SERVICES, CloseEvent, 0x44);
UEFI_OFFSET(EFI_BOOT_SERVICES, HandleProtocol, 0x58);
UEFI_OFFSET(EFI_BOOT_SERVICES, LocateHandle, 0x64);
UEFI_OFFSET(EFI_BOOT_SERVICES, LocateDevicePath, 0x68);
UEFI_OFFSET(EFI_BOOT_SERVICES, InstallConfigurationTable, 0x6C);
UEFI_OFFSET(EFI_BOOT_SERVICES, ExitBootServices, 0x80);
UEFI_OFFSET(EFI_BOOT_SERVICES, Stall, 0x88);
UEFI_OFFSET(EFI_BOOT_SERVICES, DisconnectController, 0x94);
UEFI_OFFSET(EFI_BOOT_SERVICES, LocateProtocol, 0xAC);
UEFI_SIZE(EFI_BOOT_SERVICES, 0xC8);

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    void* GetTime;
    void* SetTime;
    void* GetWakeupTime;
    void* SetWakeupTime;
    // Takes effect once, after ExitBootServices; from then on the runtime services are called
    // through their new virtual addresses.
    EFI_STATUS(*SetVirtualAddressMap)
    (UINTN memory_map_size, UINTN descriptor_size, uint32_t descriptor_version,
     EFI_MEMORY_DESCRIPTOR* virtual_map);
    void* ConvertPointer;
    EFI_STATUS(*GetVariable)
    (const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* data_size,
     void* data);
    void* GetNextVariableName;
    void* SetVariable;
    void* GetNextHighMonotonicCount;
    void* ResetSystem;
    void* UpdateCapsule;
    void* QueryCapsuleCapabilities;
    void* QueryVariableInfo;
};
UEFI_OFFSET(EFI_RUNTIME_SERVICES, SetVirtualAddressMap, 0x28);
UEFI_OFFSET(EFI_RUNTIME_SERVICES, GetVariable, 0x30);
UEFI_SIZE(EFI_RUNTIME_SERVICES, 0x50);

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16* FirmwareVendor;
    uint32_t FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
    EFI_RUNTIME_SERVICES* RuntimeServices;
    // No longer usable once ExitBootServices has succeeded; the same holds for the console
    // protocols above.
    EFI_BOOT_SERVICES* BootServices;
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
UEFI_OFFSET(EFI_SYSTEM_TABLE, Hdr.Signature, 0x00);
UEFI_OFFSET(EFI_SYSTEM_TABLE, ConIn, 0x24);
UEFI_OFFSET(EFI_SYSTEM_TABLE, ConOut, 0x2C);
UEFI_OFFSET(EFI_SYSTEM_TABLE, RuntimeServices, 0x38);
UEFI_OFFSET(EFI_SYSTEM_TABLE, BootServices, 0x3C);
UEFI_OFFSET(EFI_SYSTEM_TABLE, NumberOfTableEntries, 0x40);
UEFI_OFFSET(EFI_SYSTEM_TABLE, ConfigurationTable, 0x44);
UEFI_SIZE(EFI_SYSTEM_TABLE, 0x48);
