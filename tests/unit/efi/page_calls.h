// A record of the AllocatePages and FreePages calls that the stub makes, with their arguments
// and answers. While it lives it stands in for the two services in the fake firmware's table
// and hands every call on to them, so faults and counts work as before; a call below a limit can
// be steered to a place of the test's choosing.
#pragma once

#include "tests/unit/fake_firmware/fake_firmware.h"

#include <vector>

struct page_call {
    fake::service s;             // AllocatePages or FreePages
    EFI_ALLOCATE_TYPE type;      // AllocatePages only
    EFI_MEMORY_TYPE memory_type; // AllocatePages only
    uint64_t pages;
    uint64_t address; // as passed in
    EFI_STATUS status;
};

class page_calls {
  public:
    explicit page_calls(fake::firmware& fw);
    ~page_calls();
    page_calls(const page_calls&) = delete;
    page_calls& operator=(const page_calls&) = delete;

    const std::vector<page_call>& all() const;
    std::vector<page_call> of(fake::service s) const;

    // The nth AllocateMaxAddress call from now on (1 is the first) takes its pages at address, as
    // a firmware that picks the lowest place would grant page 0 on a board with RAM there. The
    // fake allocates at that address; the range must lie within the call's limit.
    void grant_below_limit_at(uint32_t nth, uint64_t address);

  private:
    EFI_BOOT_SERVICES* boot_services_;
};
