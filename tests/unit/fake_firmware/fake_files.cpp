// The fake file system. Built as Thumb code, like the firmware's services (see CMakeLists.txt).
#include "tests/unit/fake_firmware/fake_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace fake {
namespace {

// Serves files and folders held in maps to code that calls the UEFI simple-file-system and file
// protocols. A test fills the maps and the fault list; the code under test then calls plain
// functions from the protocol tables, which find the one live file_system through current() and
// forward to its methods. Those methods pass through enter, which journals and counts the call and
// may answer with a planned fault. OpenVolume gives the root handle, from which Open makes further
// handles that keep their own read positions. The firmware object must outlive the file system,
// whose destructor still uses it.
constexpr EFI_STATUS EFI_WRITE_PROTECTED = 0x80000008;
constexpr uint64_t EFI_FILE_ARCHIVE = 0x20;
constexpr uint64_t FOLDER_SIZE = 0x1000; // a cluster of entries
constexpr uint8_t TIME_JUNK = 0xEE;      // the times are never read

// Set by the constructor and cleared by the destructor. The protocol tables hold bare function
// pointers that carry no object, so this is how a call finds its state.
file_system* current_file_system = nullptr;

// An information record as GetInfo and a folder's Read deliver it: the fixed part, then the
// NUL-terminated own name.
std::vector<uint8_t> info_record(const std::u16string& own_name, uint64_t size, uint64_t stored,
                                 uint64_t attribute) {
    std::vector<uint8_t> record(sizeof(EFI_FILE_INFO) + (own_name.size() + 1) * 2);
    EFI_FILE_INFO info;
    // Fills the whole structure first, so that a field not set below reads as junk rather than as
    // a plausible zero.
    std::memset(&info, TIME_JUNK, sizeof info);
    info.Size = record.size();
    info.FileSize = size;
    // Rounds up to a multiple of 512: 0 stays 0, 1 gives 512 and 513 gives 1024.
    info.PhysicalSize = (stored + 511) / 512 * 512;
    info.Attribute = attribute;
    std::memcpy(record.data(), &info, sizeof info);
    std::memcpy(record.data() + sizeof info, own_name.c_str(), (own_name.size() + 1) * 2);
    return record;
}

// Hands a record over whole, or says how much room it needs.
EFI_STATUS deliver(const std::vector<uint8_t>& record, UINTN* size, void* buffer) {
    UINTN needed = static_cast<UINTN>(record.size());
    // A null buffer is answered like a short one, so a caller can ask for the size first and call
    // again with enough room. Nothing is copied in either case.
    if (*size < needed || !buffer) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, record.data(), record.size());
    *size = needed;
    return EFI_SUCCESS;
}

EFI_STATUS open_volume_function(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    return file_system::current().open_volume(self, root);
}

EFI_STATUS open_function(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** handle, const CHAR16* name,
                         uint64_t mode, uint64_t) {
    return file_system::current().open(self, handle, name, mode);
}

EFI_STATUS close_function(EFI_FILE_PROTOCOL* self) {
    return file_system::current().close(self);
}

EFI_STATUS read_function(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
    return file_system::current().read(self, size, buffer);
}

EFI_STATUS get_info_function(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                             void* buffer) {
    return file_system::current().get_info(self, type, size, buffer);
}

} // namespace

// fw_ is declared before device_, and add_handle runs while the members are initialized, so the
// handle exists before the protocol is installed on it.
file_system::file_system(firmware& fw) : fw_(fw), device_(fw.add_handle()) {
    EXPECT_EQ(current_file_system, nullptr) << "fake file system: only one at a time";
    current_file_system = this;
    protocol_.OpenVolume = open_volume_function;
    fw.install_protocol(device_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &protocol_);
    fw.loaded_image()->DeviceHandle = device_;
    // The check captures this, so the destructor has to take it out again before the object goes.
    fw.add_leak_check(this, [this] { return open_handles(); });
}

file_system::~file_system() {
    EXPECT_EQ(open_handles(), "") << "fake file system: handles left open";
    fw_.remove_leak_check(this);
    current_file_system = nullptr;
}

file_system& file_system::current() {
    return *current_file_system;
}

// A second file under the same name replaces the first.
void file_system::add_file(const std::u16string& name, fake_file file) {
    files_[name] = std::move(file);
}

void file_system::add_file(const std::u16string& name, std::vector<uint8_t> content) {
    add_file(name, fake_file{.content = std::move(content)});
}

void file_system::add_folder(const std::u16string& name) {
    folders_.insert(name);
}

// Lists direct children that are files: for "boot" it gives "a.dtb" from "boot\a.dtb" but skips
// "boot\x\b.dtb", which has a further backslash. The order is that of the map's keys, not of
// adding, and read relies on it as its index.
std::vector<std::u16string> file_system::entries_of(const std::u16string& folder) const {
    std::vector<std::u16string> entries;
    const std::u16string prefix = folder + u"\\";
    for (const auto& entry : files_)
        if (entry.first.starts_with(prefix) &&
            entry.first.find(u'\\', prefix.size()) == std::u16string::npos)
            entries.push_back(entry.first.substr(prefix.size()));
    return entries;
}

void file_system::fail_call(file_call call, uint32_t nth, EFI_STATUS status) {
    faults_.emplace_back(call, nth, status);
}

std::string file_system::open_handles() const {
    std::ostringstream out;
    for (const auto& entry : open_)
        out << "file handle " << label(*entry.second) << " left open\n";
    return out.str();
}

// A returned status means that the caller must stop and pass it on; nullopt means that it goes on
// with its work. The count starts at 1, so a fault for the second Read lets the first through.
// When two faults match, the one added first wins. A call after the exit fails the test but is
// still journaled.
std::optional<EFI_STATUS> file_system::enter(file_call call, std::string entry) {
    if (fw_.boot_services_exited()) ADD_FAILURE() << "fake file system: used after the exit";
    journal_.push_back(std::move(entry));
    uint32_t nth = ++counts_[static_cast<int>(call)];
    for (const auto& [c, n, status] : faults_)
        if (c == call && n == nth) return status;
    return std::nullopt;
}

// An unknown handle, such as one already closed, fails the test. Methods that call this before
// enter leave such a call out of the journal and the counts; open calls enter first, so there it
// is recorded.
file_system::open_file* file_system::find(EFI_FILE_PROTOCOL* self) {
    auto it = open_.find(self);
    if (it != open_.end()) return it->second.get();
    ADD_FAILURE() << "fake file system: a handle that is not open";
    return nullptr;
}

std::string file_system::label(const open_file& file) {
    return file.root ? "root" : to_utf8(file.name);
}

EFI_FILE_PROTOCOL* file_system::new_handle(const std::u16string& name, bool root) {
    // make_unique zero-fills the structure, so the table entries not set below stay null.
    auto file = std::make_unique<open_file>();
    file->protocol.Revision = 0x00010000;
    file->protocol.Open = open_function;
    file->protocol.Close = close_function;
    file->protocol.Read = read_function;
    file->protocol.GetInfo = get_info_function;
    file->name = name;
    file->root = root;
    // The handle is the address of the table inside the heap object. Moving the unique_ptr into
    // the map leaves that object in place, so the key stays valid until close erases it.
    EFI_FILE_PROTOCOL* handle = &file->protocol;
    open_[handle] = std::move(file);
    return handle;
}

EFI_STATUS file_system::open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self,
                                    EFI_FILE_PROTOCOL** root) {
    if (auto fault = enter(file_call::OpenVolume, "OpenVolume")) return *fault;
    if (self != &protocol_ || !root) return EFI_INVALID_PARAMETER;
    *root = new_handle(u"", true);
    return EFI_SUCCESS;
}

EFI_STATUS file_system::open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** handle,
                             const CHAR16* name, uint64_t mode) {
    // The journal entry is built before the arguments are checked, so a null name needs its own
    // text.
    if (auto fault = enter(file_call::Open, "Open " + (name ? to_utf8(name) : "(null)")))
        return *fault;
    open_file* directory = find(self);
    if (!directory || !handle || !name) return EFI_INVALID_PARAMETER;
    if (!directory->root) return EFI_NOT_FOUND; // names are opened from the root only
    if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
    // A handle is made just for names in one of the two maps, which is why read and get_info can
    // use files_.at once they have ruled out the root and a folder.
    if (!files_.count(name) && !folders_.count(name)) return EFI_NOT_FOUND;
    *handle = new_handle(name, false);
    return EFI_SUCCESS;
}

EFI_STATUS file_system::close(EFI_FILE_PROTOCOL* self) {
    open_file* file = find(self);
    if (!file) return EFI_INVALID_PARAMETER;
    // The label is taken while the object still exists; the erase below destroys it. A planned
    // fault changes the returned status but not the closing.
    std::optional<EFI_STATUS> fault = enter(file_call::Close, "Close " + label(*file));
    open_.erase(self);
    return fault.value_or(EFI_SUCCESS);
}

EFI_STATUS file_system::read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
    open_file* file = find(self);
    if (!file) return EFI_INVALID_PARAMETER;
    std::string asked = size ? std::to_string(*size) : "(null)";
    if (auto fault = enter(file_call::Read, "Read " + label(*file) + " " + asked)) return *fault;
    // A buffer at 0 is one only on a board whose page 0 the stub was given.
    auto page_zero_held = [this] {
        const auto blocks = fw_.page_blocks();
        return std::any_of(blocks.begin(), blocks.end(), [](auto& b) { return b.address == 0; });
    };
    // A read of 0 bytes needs no buffer. A null buffer with a size is accepted just when the
    // firmware holds a page block at address 0.
    if (!size || (*size && !buffer && !page_zero_held())) return EFI_INVALID_PARAMETER;
    if (file->root) return EFI_UNSUPPORTED; // the root is not listed
    if (folders_.count(file->name)) {
        std::vector<std::u16string> entries = entries_of(file->name);
        // For a folder the position is an index into the entries. Past the last one, a size of 0
        // with success marks the end.
        if (file->position == entries.size()) {
            *size = 0;
            return EFI_SUCCESS;
        }
        const std::u16string& entry = entries[file->position];
        uint64_t bytes = files_.at(file->name + u"\\" + entry).content.size();
        EFI_STATUS status =
            deliver(info_record(entry, bytes, bytes, EFI_FILE_ARCHIVE), size, buffer);
        // A record that did not fit leaves the position alone, so a retry with a larger buffer
        // gets the same entry.
        if (status == EFI_SUCCESS) ++file->position;
        return status;
    }
    const fake_file& f = files_.at(file->name);
    uint64_t left = f.content.size() - std::min<uint64_t>(file->position, f.content.size());
    // The smallest of three limits counts. With 10 bytes of content, a read_chunk of 4 and 8 bytes
    // asked, successive reads deliver 4, 4, 2 and then 0.
    UINTN delivered = static_cast<UINTN>(std::min<uint64_t>({*size, f.read_chunk, left}));
    std::memcpy(buffer, f.content.data() + file->position, delivered);
    // Moves by the bytes really copied; read_surplus inflates the reported size alone and does not
    // shift later reads.
    file->position += delivered;
    *size = delivered + f.read_surplus;
    return EFI_SUCCESS;
}

EFI_STATUS file_system::get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size,
                                 void* buffer) {
    open_file* file = find(self);
    if (!file) return EFI_INVALID_PARAMETER;
    std::string offered = size ? std::to_string(*size) : "(null)";
    if (auto fault = enter(file_call::GetInfo, "GetInfo " + label(*file) + " " + offered))
        return *fault;
    if (!type || !size) return EFI_INVALID_PARAMETER;
    // The root has no entry in either map, so it is turned away before the lookups below.
    if (!same_guid(*type, EFI_FILE_INFO_ID) || file->root) return EFI_UNSUPPORTED;
    // The record names the file itself, without the directories before it.
    std::u16string own_name = file->name.substr(file->name.rfind(u'\\') + 1);
    if (folders_.count(file->name))
        return deliver(info_record(own_name, FOLDER_SIZE, FOLDER_SIZE, EFI_FILE_DIRECTORY), size,
                       buffer);
    const fake_file& f = files_.at(file->name);
    // A reported_size changes FileSize alone; PhysicalSize still follows the real content.
    return deliver(info_record(own_name, f.reported_size.value_or(f.content.size()),
                               f.content.size(), EFI_FILE_ARCHIVE),
                   size, buffer);
}

} // namespace fake
