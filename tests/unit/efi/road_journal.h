// A record of the stub's firmware calls by what each one concerns: the table it installs or
// removes, the protocol it looks for, the pages it takes or gives back, the size of a pool block
// and the block it frees, the variable it reads, the text it prints, and the RNG's GetRNG calls.
// While it lives it stands in for those services in the fake firmware's tables (and for GetRNG in
// an RNG protocol), as page_calls does, and hands every call on, so that the firmware's own
// faults and log work as before. A test can also act before, or fail, the next call that
// concerns a given thing.

#pragma once

#include "tests/unit/fake_firmware/fake_firmware.h"
#include "tests/unit/fake_firmware/fake_rng.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct journal_entry {
    size_t position;       // firmware calls made before this one
    fake::service s;       // service::count for GetRNG
    std::string event;     // such as "install memreserve", "locate rng", "pool 2 16", "pages 8704"
    uint64_t address = 0;  // AllocatePages: where the pages were given; FreePages, FreePool: as
                           // passed in
    uint64_t pages = 0;    // AllocatePages and FreePages
    uint64_t max = 0;      // AllocatePages: the address passed in (the highest one, or the place)
    uint32_t type = 0;     // AllocatePages: the allocation type
    EFI_STATUS status = 0; // as the call answered
};

class road_journal {
  public:
    explicit road_journal(fake::firmware& fw, fake::rng* rng = nullptr);
    ~road_journal();
    road_journal(const road_journal&) = delete;
    road_journal& operator=(const road_journal&) = delete;

    const std::vector<journal_entry>& entries() const { return entries_; }
    // Every call in order, by its event where it has one ("print " and the text for console
    // output), else by its service's name.
    std::vector<std::string> events() const;

    // The action runs once, before the next call with the event is handed on.
    void before(const std::string& event, std::function<void()> action);
    // The next call with the event fails with the status, through the fake's own faults.
    void fail(const std::string& event, EFI_STATUS status);

    // For the stand-ins.
    static road_journal& current();
    size_t note(fake::service s, std::string event);
    void answered(size_t index, const journal_entry& entry) { entries_[index] = entry; }

    EFI_BOOT_SERVICES boot; // the services handed on to
    EFI_RUNTIME_SERVICES runtime;
    decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString) output_string = nullptr;
    decltype(EFI_RNG_PROTOCOL::GetRNG) get_rng = nullptr;

  private:
    struct rule {
        std::string event;
        std::function<void()> action;
        std::optional<EFI_STATUS> fault;
    };

    fake::firmware& fw_;
    fake::rng* rng_;
    std::vector<journal_entry> entries_;
    std::vector<rule> rules_;
};

// A GUID by the name the journal gives it, such as "memreserve" or "graphics-output".
std::string guid_name(const EFI_GUID& guid);
