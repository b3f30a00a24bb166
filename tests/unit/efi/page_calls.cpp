#include "tests/unit/efi/page_calls.h"

#include <gtest/gtest.h>

namespace {

// One recorder at a time, like the firmware it wraps.
std::vector<page_call> recorded;
std::vector<std::pair<uint32_t, uint64_t>> grants; // nth AllocateMaxAddress call, address
uint32_t below_limit_calls;
EFI_STATUS (*original_allocate)(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*);
EFI_STATUS (*original_free)(EFI_PHYSICAL_ADDRESS, UINTN);

// The call as the firmware makes it: at the granted address, when the test chose one.
EFI_STATUS allocate(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                    EFI_PHYSICAL_ADDRESS* memory) {
    if (type != AllocateMaxAddress || !memory)
        return original_allocate(type, memory_type, pages, memory);
    ++below_limit_calls;
    for (auto [nth, address] : grants) {
        if (nth != below_limit_calls) continue;
        EXPECT_LE(address + uint64_t{pages} * EFI_PAGE_SIZE - 1, *memory)
            << "page_calls: grant above the limit";
        EFI_STATUS status = original_allocate(AllocateAddress, memory_type, pages, &address);
        if (status == EFI_SUCCESS) *memory = address;
        return status;
    }
    return original_allocate(type, memory_type, pages, memory);
}

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
    uint64_t in = memory ? *memory : 0;
    EFI_STATUS status = allocate(type, memory_type, pages, memory);
    recorded.push_back({fake::service::AllocatePages, type, memory_type, pages, in, status});
    return status;
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    EFI_STATUS status = original_free(memory, pages);
    recorded.push_back({fake::service::FreePages, 0, 0, pages, memory, status});
    return status;
}

} // namespace

page_calls::page_calls(fake::firmware& fw) : boot_services_(fw.system_table()->BootServices) {
    EXPECT_EQ(original_allocate, nullptr) << "page_calls: only one at a time";
    recorded.clear();
    grants.clear();
    below_limit_calls = 0;
    original_allocate = boot_services_->AllocatePages;
    original_free = boot_services_->FreePages;
    boot_services_->AllocatePages = allocate_pages;
    boot_services_->FreePages = free_pages;
}

// The record itself stays until the next recorder clears it.
page_calls::~page_calls() {
    boot_services_->AllocatePages = original_allocate;
    boot_services_->FreePages = original_free;
    original_allocate = nullptr;
    original_free = nullptr;
}

const std::vector<page_call>& page_calls::all() const {
    return recorded;
}

std::vector<page_call> page_calls::of(fake::service s) const {
    std::vector<page_call> calls;
    for (const page_call& c : recorded)
        if (c.s == s) calls.push_back(c);
    return calls;
}

void page_calls::grant_below_limit_at(uint32_t nth, uint64_t address) {
    grants.emplace_back(below_limit_calls + nth, address);
}
