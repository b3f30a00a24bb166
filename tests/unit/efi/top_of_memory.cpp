/*
 * Puts itself between the code under test and the fake firmware by swapping three boot-service
 * pointers for free functions, which reach the live object through current. A page request that
 * falls in the object's regions is checked against them and recorded as page addresses in held_;
 * anything else goes to the pointers saved at construction. The memory map is answered here for
 * every caller, with the regions first. The destructor puts the saved pointers back, so the fake
 * firmware must outlive the object.
 */
#include "tests/unit/efi/top_of_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint64_t PAGE = EFI_PAGE_SIZE;
constexpr uint64_t MOST_PAGES = 0x100000; // 4 GiB: no test asks for more

// One at a time, like the firmware it stands in front of.
top_of_memory* current = nullptr;

// Boot services are plain function pointers with no argument for an object, so these three
// wrappers find theirs through current.
EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                          UINTN* descriptor_size, uint32_t* descriptor_version) {
    return current->get_memory_map(map_size, map, map_key, descriptor_size, descriptor_version);
}

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
    return current->allocate_pages(type, memory_type, pages, memory);
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    return current->free_pages(memory, pages);
}

} // namespace

top_of_memory::top_of_memory(fake::firmware& fw, std::vector<std::pair<uint64_t, uint64_t>> regions)
    : fw_(fw), boot_services_(fw.system_table()->BootServices), regions_(std::move(regions)) {
    EXPECT_EQ(current, nullptr) << "top_of_memory: only one at a time";
    current = this;
    // The pointers must be saved before they are replaced, or forwarded calls would come straight
    // back here.
    fake_get_memory_map_ = boot_services_->GetMemoryMap;
    fake_allocate_pages_ = boot_services_->AllocatePages;
    fake_free_pages_ = boot_services_->FreePages;
    boot_services_->GetMemoryMap = ::get_memory_map;
    boot_services_->AllocatePages = ::allocate_pages;
    boot_services_->FreePages = ::free_pages;
}

top_of_memory::~top_of_memory() {
    // Pages granted here are not passed on to the fake's AllocatePages, so leftovers are looked
    // for here.
    EXPECT_TRUE(held_.empty()) << held_.size() << " pages still held at the top of memory";
    boot_services_->GetMemoryMap = fake_get_memory_map_;
    boot_services_->AllocatePages = fake_allocate_pages_;
    boot_services_->FreePages = fake_free_pages_;
    current = nullptr;
}

// The set iterates in ascending order, so a page either extends the last run or starts a new one:
// 0xFFFFE000 and 0xFFFFF000 give one run {0xFFFFE000, 2}.
std::vector<std::pair<uint64_t, uint64_t>> top_of_memory::held() const {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (uint64_t page : held_) {
        if (!runs.empty() && runs.back().first + runs.back().second * PAGE == page)
            ++runs.back().second;
        else
            runs.push_back({page, 1});
    }
    return runs;
}

// Compares page counts instead of end addresses, because start + count * PAGE can wrap for a
// region that reaches past 2^64. With a region of 2 pages at 0xFFFFF000, address 0x100000000 is
// page 1, so one page fits and two do not.
bool top_of_memory::inside_one(uint64_t address, uint64_t pages) const {
    for (const auto& [start, count] : regions_)
        if (address >= start && (address - start) / PAGE < count &&
            pages <= count - (address - start) / PAGE)
            return true;
    return false;
}

bool top_of_memory::inside_any(uint64_t address) const {
    return inside_one(address, 1);
}

// These regions first, then the fake firmware's own map, 40 bytes to a descriptor.
EFI_STATUS top_of_memory::get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map,
                                         UINTN* map_key, UINTN* descriptor_size,
                                         uint32_t* descriptor_version) {
    if (std::optional<EFI_STATUS> fault = fw_.enter(fake::service::GetMemoryMap)) return *fault;
    std::vector<EFI_MEMORY_DESCRIPTOR> all;
    for (const auto& [start, count] : regions_)
        all.push_back({EfiConventionalMemory, 0, start, 0, count, 0});
    for (const EFI_MEMORY_DESCRIPTOR& d : fw_.memory_map())
        all.push_back(d);
    UINTN needed = static_cast<UINTN>(all.size() * sizeof(EFI_MEMORY_DESCRIPTOR));
    *descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
    *descriptor_version = 1;
    // A short buffer gets the size it needs, with the map and key left unwritten.
    if (*map_size < needed) {
        *map_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(map, all.data(), needed);
    *map_size = needed;
    *map_key = fw_.map_key();
    return EFI_SUCCESS;
}

EFI_STATUS top_of_memory::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                         UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    // Forwarded before enter, which is called just for requests answered here.
    if (type != AllocateAddress || !memory || !inside_any(*memory))
        return fake_allocate_pages_(type, memory_type, pages, memory);
    if (std::optional<EFI_STATUS> fault = fw_.enter(fake::service::AllocatePages)) return *fault;
    uint64_t address = *memory;
    if (address % PAGE || pages == 0 || pages > MOST_PAGES) return EFI_INVALID_PARAMETER;
    if (!inside_one(address, pages)) return EFI_NOT_FOUND;
    // Every page is checked before one is recorded, so a refusal leaves held_ as it was.
    for (uint64_t i = 0; i < pages; ++i)
        if (held_.count(address + i * PAGE)) return EFI_NOT_FOUND;
    for (uint64_t i = 0; i < pages; ++i)
        held_.insert(address + i * PAGE);
    return EFI_SUCCESS;
}

EFI_STATUS top_of_memory::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    if (!inside_any(memory)) return fake_free_pages_(memory, pages);
    if (std::optional<EFI_STATUS> fault = fw_.enter(fake::service::FreePages)) return *fault;
    if (memory % PAGE || pages == 0 || !inside_one(memory, pages)) return EFI_INVALID_PARAMETER;
    // Again all or nothing: a run with one page not held frees none of them.
    for (uint64_t i = 0; i < pages; ++i)
        if (!held_.count(memory + i * PAGE)) return EFI_NOT_FOUND;
    for (uint64_t i = 0; i < pages; ++i)
        held_.erase(memory + i * PAGE);
    return EFI_SUCCESS;
}
