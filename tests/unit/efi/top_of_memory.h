// Memory at the top of the 32-bit address space and beyond it, for the tests of the memory
// routines' 4 GiB edges. The fake firmware backs every region below 4 GiB with real memory, which
// qemu-arm cannot give up there (it keeps a page of its own at 0xFFFF0000). While a top_of_memory
// lives, GetMemoryMap answers with its regions ahead of the fake firmware's own map, and
// AllocatePages at an address and FreePages that fall inside its regions are answered here, as
// firmware that holds that memory would (nothing is written there). Every other call goes on to
// the fake firmware, which counts them all and applies its faults.
#pragma once

#include "tests/unit/fake_firmware/fake_firmware.h"

#include <set>
#include <utility>
#include <vector>

class top_of_memory {
  public:
    // Regions of conventional memory: a start and a page count, which may reach past 2^64.
    top_of_memory(fake::firmware& fw, std::vector<std::pair<uint64_t, uint64_t>> regions);
    ~top_of_memory();
    top_of_memory(const top_of_memory&) = delete;
    top_of_memory& operator=(const top_of_memory&) = delete;

    // The pages held in the regions, as runs of a start and a page count.
    std::vector<std::pair<uint64_t, uint64_t>> held() const;

    EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                              UINTN* descriptor_size, uint32_t* descriptor_version);
    EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS* memory);
    EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  private:
    // Whether the run of pages at address lies wholly in one region; whether address lies in any.
    bool inside_one(uint64_t address, uint64_t pages) const;
    bool inside_any(uint64_t address) const;

    fake::firmware& fw_;
    EFI_BOOT_SERVICES* boot_services_;
    std::vector<std::pair<uint64_t, uint64_t>> regions_;
    std::set<uint64_t> held_; // page addresses
    EFI_STATUS (*fake_get_memory_map_)(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, uint32_t*);
    EFI_STATUS (*fake_allocate_pages_)
    (EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*);
    EFI_STATUS (*fake_free_pages_)(EFI_PHYSICAL_ADDRESS, UINTN);
};
