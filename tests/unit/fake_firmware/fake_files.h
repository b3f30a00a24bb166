// A read-only simple file system on the loaded image's device, for the stub's file loading: files
// and folders that a test sets, served through the simple-file-system and file protocols (Thumb
// code, as the firmware's services are), faults per call, and a journal of the calls. Handles
// left open show in firmware::leaks() and fail the test when the file system goes.
#pragma once

#include "efi/uefi_file.h"
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fake {

enum class file_call { OpenVolume, Open, Read, GetInfo, Close, count };

struct fake_file {
    std::vector<uint8_t> content;
    std::optional<uint64_t> reported_size; // GetInfo's FileSize, when not the content's size
    UINTN read_chunk = UINT32_MAX;         // the most bytes one Read delivers
    UINTN read_surplus = 0;                // bytes each Read claims beyond those it delivered
};

class file_system {
  public:
    // Installs the protocol on a new handle and makes it the loaded image's DeviceHandle.
    explicit file_system(firmware& fw);
    ~file_system();
    file_system(const file_system&) = delete;
    file_system& operator=(const file_system&) = delete;
    static file_system& current();

    EFI_HANDLE device() const { return device_; }
    // A file of the root directory under the name that Open must be given, such as u"boot\\a.dtb"
    // (names are compared exactly). At the end of its content a Read delivers no byte.
    void add_file(const std::u16string& name, fake_file file);
    void add_file(const std::u16string& name, std::vector<uint8_t> content);
    // A folder, opened by its name as a file is. As EDK2's FAT does, GetInfo gives it the directory
    // attribute and a size that is not 0 even when it is empty, and each Read delivers the record
    // of one entry (the files added under the folder's name and a backslash), then no byte.
    void add_folder(const std::u16string& name);
    // The nth call of the kind (1 is the first) does nothing but return the status; a Close
    // still closes its handle, since UEFI gives it no way to leave one open.
    void fail_call(file_call call, uint32_t nth, EFI_STATUS status);

    // Every call in order, failed ones included: "OpenVolume", "Open <name>", "GetInfo <name>
    // <buffer size>", "Read <name> <bytes asked>", "Close <name>"; the root's name is "root".
    const std::vector<std::string>& journal() const { return journal_; }
    // The handles still open, one line each; empty when every one was closed.
    std::string open_handles() const;

    // The protocols' functions, reached through the tables.
    EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
    EFI_STATUS open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** handle, const CHAR16* name,
                    uint64_t mode);
    EFI_STATUS close(EFI_FILE_PROTOCOL* self);
    EFI_STATUS read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer);
    EFI_STATUS get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, void* buffer);

  private:
    struct open_file {
        EFI_FILE_PROTOCOL protocol;
        std::u16string name;
        bool root;
        uint64_t position = 0; // in bytes, or in entries of a folder
    };
    std::optional<EFI_STATUS> enter(file_call call, std::string entry);
    open_file* find(EFI_FILE_PROTOCOL* self);
    EFI_FILE_PROTOCOL* new_handle(const std::u16string& name, bool root);
    static std::string label(const open_file& file);
    std::vector<std::u16string> entries_of(const std::u16string& folder) const;

    firmware& fw_;
    EFI_HANDLE device_;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol_ = {};
    std::map<std::u16string, fake_file> files_;
    std::set<std::u16string> folders_;
    std::map<EFI_FILE_PROTOCOL*, std::unique_ptr<open_file>> open_;
    std::vector<std::string> journal_;
    uint32_t counts_[static_cast<int>(file_call::count)] = {};
    std::vector<std::tuple<file_call, uint32_t, EFI_STATUS>> faults_;
};

} // namespace fake
