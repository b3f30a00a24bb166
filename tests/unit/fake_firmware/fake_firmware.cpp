// The fake firmware's tables, databases, console, clock and fault injection.
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

// Simulates in memory the tables and services that UEFI firmware offers a loaded image, so that a
// test can run boot code and look at what it did. The constructor wires up the system table and
// the loaded image; a test then adds handles, variables, keys and faults. enter counts and logs a
// service call, runs hooks and picks a fault, while the service methods below do the work and do
// not call enter themselves. Time is the simulated now_, which stall and wait_for_event move
// forward without any real waiting. Once exit_boot_services has succeeded, enter refuses the boot
// services.
firmware* current_firmware = nullptr;

// Compared with the first byte of a node, its type; the subtype is not looked at.
constexpr uint8_t END_OF_PATH = 0x7F;

// No test makes more than a few dozen calls of one service; a run that makes this many repeats
// one for ever, and ends at once instead of at its time-out.
constexpr uint32_t MOST_CALLS_OF_ONE_SERVICE = 10000;

// A token that stands for a handle or an event; only its address matters.
void* new_token() {
    return new char;
}
// The token was allocated as a char, and a void pointer cannot be deleted, so it is cast back.
void delete_token(void* token) {
    delete static_cast<char*>(token);
}

// Anything not named here counts as unusable after the exit, console calls included, so a new
// runtime service has to be added to this test.
bool is_boot_service(service s) {
    return s != service::SetVirtualAddressMap && s != service::GetVariable;
}

// The length is little-endian in bytes 2 and 3: 0x0C and 0x01 give 12 + 256 = 268.
uint32_t node_length(const uint8_t* node) {
    return node[2] | node[3] << 8;
}

// The bytes of a device path before its end node.
size_t path_length(const uint8_t* path) {
    size_t length = 0;
    // A node's header alone takes 4 bytes, so a smaller length is malformed and ends the walk; a
    // length of 0 would otherwise loop for ever. Nodes of 12 and 6 bytes before the end node give
    // 18.
    while (path[length] != END_OF_PATH && node_length(path + length) >= 4)
        length += node_length(path + length);
    return length;
}

} // namespace

const char* service_name(service s) {
    // The order must follow the enum's, because the value is the index. The assertion below
    // catches a missing name but not two swapped ones.
    static const char* const names[] = {"AllocatePages",
                                        "FreePages",
                                        "GetMemoryMap",
                                        "AllocatePool",
                                        "FreePool",
                                        "CreateEvent",
                                        "SetTimer",
                                        "WaitForEvent",
                                        "CloseEvent",
                                        "HandleProtocol",
                                        "LocateHandle",
                                        "LocateDevicePath",
                                        "InstallConfigurationTable",
                                        "ExitBootServices",
                                        "Stall",
                                        "DisconnectController",
                                        "LocateProtocol",
                                        "SetVirtualAddressMap",
                                        "GetVariable",
                                        "OutputString",
                                        "ReadKeyStroke"};
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(service::count));
    return names[static_cast<int>(s)];
}

bool same_guid(const EFI_GUID& a, const EFI_GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string to_utf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        // Joins a surrogate pair and skips its second unit: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The bounds check comes before the look at the next unit. A surrogate
        // without its partner stays as it is and takes the three-byte branch.
        if ((cp & 0xFC00) == 0xD800 && i + 1 < units.size() && (units[i + 1] & 0xFC00) == 0xDC00)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // 0xE9 becomes C3 A9: the upper bits, 3, go into the lead byte and the low six, 0x29,
            // into the next.
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

firmware::firmware() : firmware({{EfiConventionalMemory, DEFAULT_RAM_START, DEFAULT_RAM_PAGES}}) {}

firmware::firmware(const std::vector<region>& memory) {
    // The expectation reports a second live instance but does not stop the constructor, which then
    // takes over current_firmware.
    EXPECT_EQ(current_firmware, nullptr) << "fake firmware: only one at a time";
    current_firmware = this;
    install_service_functions(boot_services_, runtime_services_, con_out_, con_in_);
    system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    system_table_.Hdr.HeaderSize = sizeof system_table_;
    system_table_.ConIn = &con_in_;
    system_table_.ConOut = &con_out_;
    system_table_.StdErr = &con_out_;
    system_table_.BootServices = &boot_services_;
    system_table_.RuntimeServices = &runtime_services_;
    // The key event is kept out of events_. wait_for_event therefore tests for it by name,
    // set_timer and close_event reject it, and the destructor frees it separately.
    key_event_ = new_token();
    con_in_.WaitForKey = key_event_;

    image_handle_ = add_handle();
    loaded_image_.SystemTable = &system_table_;
    install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
    set_memory_map(memory);
}

firmware::~firmware() {
    // The guards are checked before the backing memory is released.
    for (const auto& [address, block] : pool_)
        check_pool_guard(address, block);
    release_backing();
    for (EFI_HANDLE h : handle_order_)
        delete_token(h);
    // Frees the events that were left open; close_event has already erased the others, so no token
    // is freed twice.
    for (const auto& entry : events_)
        delete_token(entry.first);
    delete_token(key_event_);
    current_firmware = nullptr;
}

firmware& firmware::current() {
    return *current_firmware;
}

void firmware::set_load_options(const std::u16string& units, std::optional<uint32_t> size) {
    // LoadOptions points into this member, not into the caller's string, which may go after the
    // call. The default size counts bytes without the NUL, so u"abc" gives 6; a given size
    // replaces it and need not match the text.
    load_options_ = units;
    loaded_image_.LoadOptions = load_options_.data();
    loaded_image_.LoadOptionsSize = size.value_or(static_cast<uint32_t>(units.size() * 2));
}

// Calls and faults.

void firmware::fail_call(service s, uint32_t nth, EFI_STATUS status) {
    rules_.push_back({s, nth, status, nullptr});
}

void firmware::fail_every_call(service s, EFI_STATUS status) {
    // An nth of 0 matches each call, as the counts start at 1.
    rules_.push_back({s, 0, status, nullptr});
}

void firmware::before_call(service s, uint32_t nth, std::function<void()> action) {
    // A rule with an action is a hook; its status is not used, since enter skips such rules when
    // it looks for a fault.
    rules_.push_back({s, nth, EFI_SUCCESS, std::move(action)});
}

// Drops the before_call hooks too. The call counts stay, so an nth given later still counts from
// the firmware's construction.
void firmware::clear_faults() {
    rules_.clear();
}

// Returns the status that the call must give in place of its work, or nullopt to let it go on. The
// call is counted and logged first, so failed and refused calls show up as well.
std::optional<EFI_STATUS> firmware::enter(service s) {
    uint32_t nth = ++counts_[static_cast<int>(s)];
    if (nth > MOST_CALLS_OF_ONE_SERVICE) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "fake firmware: %s called %u times in %s.%s: a loop that never ends\n",
                     service_name(s), nth, test ? test->test_suite_name() : "(no test)",
                     test ? test->name() : "");
        // Ends the process, because a failed expectation would let the loop under test run on.
        std::abort();
    }
    call_log_.push_back(s);
    // Returns before the rules are looked at, so neither hooks nor faults apply to a boot service
    // after the exit.
    if (exited_ && is_boot_service(s)) {
        ADD_FAILURE() << "fake firmware: " << service_name(s) << " after ExitBootServices";
        return EFI_UNSUPPORTED;
    }
    // Hooks run in a pass of their own, so they take effect even if the call then fails by a
    // fault. An action must not call clear_faults, since this loop is still walking the rules.
    for (const call_rule& rule : rules_)
        if (rule.action && rule.s == s && (rule.nth == 0 || rule.nth == nth)) rule.action();
    // The first matching fault wins, in the order of adding.
    for (const call_rule& rule : rules_)
        if (!rule.action && rule.s == s && (rule.nth == 0 || rule.nth == nth)) return rule.status;
    return std::nullopt;
}

// Handles, protocols and device paths.

EFI_HANDLE firmware::add_handle() {
    EFI_HANDLE handle = new_token();
    // Searches walk this list, so their results follow the order of adding and not the tokens'
    // addresses, which can differ from run to run.
    handle_order_.push_back(handle);
    // Creates the empty entry that the later handles_.at calls need.
    handles_[handle];
    return handle;
}

void firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    handles_.at(handle).protocols.emplace_back(guid, interface);
}

void firmware::install_device_path(EFI_HANDLE handle, const std::vector<uint8_t>& path) {
    handle_entry& entry = handles_.at(handle);
    // The installed interface points at this copy, so the caller's vector may go afterwards.
    entry.device_path = path;
    install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, entry.device_path.data());
}

EFI_STATUS firmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || !guid || !interface) return EFI_INVALID_PARAMETER;
    // If a GUID was installed twice on a handle, the first interface is found.
    for (const auto& [g, i] : it->second.protocols) {
        if (same_guid(g, *guid)) {
            *interface = i;
            return EFI_SUCCESS;
        }
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS firmware::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, UINTN* size,
                                   EFI_HANDLE* buffer) {
    if (!size || (type != AllHandles && type != ByProtocol) || (type == ByProtocol && !guid))
        return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    for (EFI_HANDLE h : handle_order_) {
        void* unused;
        // With AllHandles the first test decides, so a null guid is not passed on.
        if (type == AllHandles || handle_protocol(h, guid, &unused) == EFI_SUCCESS)
            found.push_back(h);
    }
    if (found.empty()) return EFI_NOT_FOUND;
    UINTN needed = static_cast<UINTN>(found.size() * sizeof(EFI_HANDLE));
    // The size is checked before the buffer, so a call with size 0 and a null buffer learns the
    // room needed. With 4-byte handles, 3 matches need 12 bytes; an offer of 8 is refused and
    // *size becomes 12.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer) return EFI_INVALID_PARAMETER;
    std::copy(found.begin(), found.end(), buffer);
    *size = needed;
    return EFI_SUCCESS;
}

// The handle with the protocol whose device path is the longest leading part of *path; *path
// moves past that part.
EFI_STATUS firmware::locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                        EFI_HANDLE* device) {
    if (!guid || !path || !*path || !device) return EFI_INVALID_PARAMETER;
    const uint8_t* wanted = reinterpret_cast<const uint8_t*>(*path);
    size_t wanted_length = path_length(wanted);
    EFI_HANDLE best = nullptr;
    size_t best_length = 0;
    for (EFI_HANDLE h : handle_order_) {
        const handle_entry& entry = handles_.at(h);
        void* unused;
        // Besides the protocol asked for, a candidate needs a path set by install_device_path.
        if (entry.device_path.empty() || handle_protocol(h, guid, &unused) != EFI_SUCCESS) continue;
        size_t length = path_length(entry.device_path.data());
        // The length test comes first and keeps the comparison within the wanted path.
        bool leads = length <= wanted_length &&
                     std::memcmp(entry.device_path.data(), wanted, length) == 0 &&
                     (length == wanted_length || wanted[length] != END_OF_PATH);
        // For a wanted path of 18 bytes, a handle with the first 12 loses to one with all 18, and
        // *path then ends up at the end node. On equal lengths the handle added first stays.
        // Without a match, neither output is changed.
        if (leads && (!best || length > best_length)) {
            best = h;
            best_length = length;
        }
    }
    if (!best) return EFI_NOT_FOUND;
    *device = best;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(wanted + best_length));
    return EFI_SUCCESS;
}

EFI_STATUS firmware::disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver,
                                           EFI_HANDLE child) {
    if (!handles_.count(controller)) return EFI_INVALID_PARAMETER;
    // The request is just recorded; the controller keeps its protocols, and driver and child are
    // stored unchecked.
    disconnects_.push_back({controller, driver, child});
    return EFI_SUCCESS;
}

EFI_STATUS firmware::locate_protocol(const EFI_GUID* guid, void** interface) {
    if (!guid || !interface) return EFI_INVALID_PARAMETER;
    for (EFI_HANDLE h : handle_order_)
        if (handle_protocol(h, guid, interface) == EFI_SUCCESS) return EFI_SUCCESS;
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

// Configuration tables and variables.

void firmware::add_configuration_table(const EFI_GUID& guid, void* table) {
    // Calls the method directly, past enter, so a test's own setup is not counted and does not use
    // up a planned fault.
    EXPECT_EQ(install_configuration_table(&guid, table), EFI_SUCCESS);
}

void* firmware::configuration_table(const EFI_GUID& guid) const {
    for (const auto& entry : tables_)
        if (same_guid(entry.VendorGuid, guid)) return entry.VendorTable;
    return nullptr;
}

// Installs, replaces (the same GUID) or, with a null table, removes an entry.
EFI_STATUS firmware::install_configuration_table(const EFI_GUID* guid, void* table) {
    if (!guid) return EFI_INVALID_PARAMETER;
    auto it = std::find_if(tables_.begin(), tables_.end(),
                           [&](const auto& entry) { return same_guid(entry.VendorGuid, *guid); });
    if (it != tables_.end()) {
        if (table)
            it->VendorTable = table;
        else
            tables_.erase(it);
    } else {
        // There is nothing to remove when the GUID is not in the list.
        if (!table) return EFI_NOT_FOUND;
        tables_.push_back({*guid, table});
    }
    // Growing the vector can move its data, so the system table's count and pointer are renewed
    // after each change. A ConfigurationTable pointer read earlier may no longer hold.
    system_table_.NumberOfTableEntries = static_cast<UINTN>(tables_.size());
    system_table_.ConfigurationTable = tables_.empty() ? nullptr : tables_.data();
    return EFI_SUCCESS;
}

void firmware::set_variable(const std::u16string& name, const EFI_GUID& vendor, uint32_t attributes,
                            const std::vector<uint8_t>& data) {
    // Appends without looking for the same name and vendor; get_variable returns the first match.
    variables_.push_back({name, vendor, attributes, data});
}

EFI_STATUS firmware::get_variable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                                  UINTN* data_size, void* data) {
    if (!name || !vendor || !data_size) return EFI_INVALID_PARAMETER;
    for (const variable& v : variables_) {
        if (v.name != name || !same_guid(v.vendor, *vendor)) continue;
        // Checked before data, so a caller may pass a null buffer with size 0 to learn the size.
        // Attributes are written on success alone.
        if (*data_size < v.data.size()) {
            *data_size = static_cast<UINTN>(v.data.size());
            return EFI_BUFFER_TOO_SMALL;
        }
        if (!data) return EFI_INVALID_PARAMETER;
        std::copy(v.data.begin(), v.data.end(), static_cast<uint8_t*>(data));
        *data_size = static_cast<UINTN>(v.data.size());
        if (attributes) *attributes = v.attributes;
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

// Console.

EFI_STATUS firmware::output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    if (self != &con_out_ || !text) return EFI_INVALID_PARAMETER;
    output_.emplace_back(text);
    return EFI_SUCCESS;
}

std::string firmware::output_utf8() const {
    std::string text;
    // Converts call by call, so a surrogate pair split over two calls is not joined.
    for (const auto& call : output_)
        text += to_utf8(call);
    return text;
}

// Input, events and time.

void firmware::queue_key(EFI_INPUT_KEY key, uint64_t arrival_microseconds) {
    // Keys must be queued in order of arrival, because the readers look at the front one alone: a
    // key for 5000 queued ahead of one for 1000 hides it until 5000. The time is absolute on the
    // simulated clock.
    keys_.emplace_back(arrival_microseconds, key);
}

EFI_STATUS firmware::read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    if (self != &con_in_ || !key) return EFI_INVALID_PARAMETER;
    if (keys_.empty() || keys_.front().first > now_) return EFI_NOT_READY;
    *key = keys_.front().second;
    keys_.erase(keys_.begin());
    return EFI_SUCCESS;
}

// Notification functions are never run; the stub waits on its events without them.
EFI_STATUS firmware::create_event(uint32_t type, EFI_EVENT* event) {
    if (!event) return EFI_INVALID_PARAMETER;
    EFI_EVENT e = new_token();
    events_[e] = {};
    *event = e;
    return EFI_SUCCESS;
}

EFI_STATUS firmware::set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t trigger_time) {
    auto it = events_.find(event);
    if (it == events_.end() || type > TimerRelative) return EFI_INVALID_PARAMETER;
    // Rounds up so that a timer does not fire early: 15 units, or 1.5 microseconds, become 2.
    uint64_t microseconds = (trigger_time + 9) / 10; // 100 ns units
    // The fields are armed, deadline and period. A period of 0 marks a one-shot timer in
    // wait_for_event, so a periodic timer gets at least 1.
    it->second = {type != TimerCancel, now_ + microseconds,
                  type == TimerPeriodic ? std::max<uint64_t>(1, microseconds) : 0};
    return EFI_SUCCESS;
}

EFI_STATUS firmware::wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    if (count == 0 || !events || !index) return EFI_INVALID_PARAMETER;
    // Unknown events are found before the loop, so a refused call does not move the clock.
    for (UINTN i = 0; i < count; ++i)
        if (events[i] != key_event_ && !events_.count(events[i])) {
            *index = i;
            return EFI_INVALID_PARAMETER;
        }
    // A pass returns the first ready event in array order, or gathers the earliest time at which
    // one will be ready. With the clock at 0, a timer at 3000 and a key at 1000, the clock jumps
    // to 1000 and the next pass returns the key's index.
    for (;;) {
        std::optional<uint64_t> next;
        auto consider = [&](uint64_t at) { next = next ? std::min(*next, at) : at; };
        for (UINTN i = 0; i < count; ++i) {
            if (events[i] == key_event_) {
                if (keys_.empty()) continue;
                // The key stays queued until read_key_stroke takes it, so another wait before that
                // returns at once.
                if (keys_.front().first <= now_) {
                    *index = i;
                    return EFI_SUCCESS;
                }
                consider(keys_.front().first);
                continue;
            }
            timer& t = events_[events[i]];
            if (!t.armed) continue;
            if (t.deadline <= now_) {
                if (t.period)
                    t.deadline += t.period;
                else
                    t.armed = false;
                *index = i;
                return EFI_SUCCESS;
            }
            consider(t.deadline);
        }
        // No timer is armed and no key is queued, so no jump of the clock could end the wait.
        if (!next) {
            ADD_FAILURE() << "fake firmware: WaitForEvent would wait for ever";
            return EFI_UNSUPPORTED;
        }
        now_ = *next;
    }
}

EFI_STATUS firmware::close_event(EFI_EVENT event) {
    auto it = events_.find(event);
    if (it == events_.end()) return EFI_INVALID_PARAMETER;
    events_.erase(it);
    delete_token(event);
    return EFI_SUCCESS;
}

EFI_STATUS firmware::stall(UINTN microseconds) {
    stalls_.push_back(microseconds);
    now_ += microseconds;
    return EFI_SUCCESS;
}

// The end of boot services, and the runtime map.

EFI_STATUS firmware::exit_boot_services(EFI_HANDLE image, UINTN map_key) {
    // A stale map key changes nothing: boot services stay usable, so the caller can fetch the map
    // again and retry.
    if (image != image_handle_ || map_key != map_key_) return EFI_INVALID_PARAMETER;
    exited_ = true;
    return EFI_SUCCESS;
}

EFI_STATUS firmware::set_virtual_address_map(UINTN map_size, UINTN descriptor_size,
                                             uint32_t version, EFI_MEMORY_DESCRIPTOR* map) {
    // Accepted once, and after the exit. Refused calls are not recorded here, so they do not use
    // up that one success.
    if (!exited_ || !virtual_map_calls_.empty()) return EFI_UNSUPPORTED;
    if (!map && map_size) return EFI_INVALID_PARAMETER;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
    // Keeps a copy of the map's bytes, so a test can inspect them even if the caller reuses its
    // buffer.
    virtual_map_calls_.push_back(
        {map_size, descriptor_size, version, std::vector<uint8_t>(bytes, bytes + map_size)});
    return EFI_SUCCESS;
}

} // namespace fake
