// The fake firmware's memory: the memory map, page and pool allocation, and the real memory
// behind the map.
#include "tests/unit/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace fake {
namespace {

// Keeps a memory map of descriptors and hands out pages and pool blocks from its conventional
// memory below 4 GiB. Both kinds of allocation go through take_pages, which picks a place and has
// retype rewrite the map; freeing retypes the range back. The owners are kept apart, in pages_ and
// pool_, which the leak report reads later. Map regions below 4 GiB are mapped in the test process
// at the very same addresses, so an address from the map works as a pointer. Each change of the
// map also changes the map key.
constexpr uint64_t PAGE = EFI_PAGE_SIZE;
constexpr uint64_t FOUR_GIB = 0x100000000;
constexpr uint8_t POOL_JUNK = 0xAF;  // fresh pool memory is not zeroed
constexpr uint8_t POOL_GUARD = 0xA5; // the rest of a pool block's last page
constexpr uint8_t FREED = 0xDD;      // memory given back

uint64_t end_of(const EFI_MEMORY_DESCRIPTOR& d) {
    return d.PhysicalStart + d.NumberOfPages * PAGE;
}

// Conventional memory is what free memory is called, so allocating it would leave the range
// looking free. Apart from that, types below 15 and those from 0x70000000 up are accepted.
bool valid_allocation_type(EFI_MEMORY_TYPE type) {
    return type != EfiConventionalMemory && (type < 15 || type >= 0x70000000);
}

} // namespace

void firmware::back_memory(const std::vector<region>& regions) {
    auto back = [this](uint64_t start, uint64_t end, int placement) {
        void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
        size_t length = static_cast<size_t>(end - start);
        void* got = mmap(want, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | placement, -1, 0);
        if (got != want) {
            ADD_FAILURE() << "fake firmware: cannot back memory at 0x" << std::hex << start;
            if (got != MAP_FAILED) munmap(got, length);
            return;
        }
        backing_.emplace_back(got, length);
    };
    for (const region& r : regions) {
        if (r.start >= FOUR_GIB) continue;
        uint64_t start = r.start, end = std::min(r.start + r.pages * PAGE, FOUR_GIB);
        // mmap reads an address of 0 as no wish at all, so page 0 takes a fixed mapping of its
        // own: nothing else of the program ever lies there.
        if (start == 0 && end > 0) {
            back(0, PAGE, MAP_FIXED);
            start = PAGE;
        }
        if (start < end) back(start, end, MAP_FIXED_NOREPLACE);
    }
}

void firmware::release_backing() {
    for (auto [address, length] : backing_)
        munmap(address, length);
    backing_.clear();
}

void firmware::set_memory_map(const std::vector<region>& regions) {
    EXPECT_TRUE(pool_.empty() && pages_.empty()) << "fake firmware: map replaced while in use";
    // The old mappings go first, because the new regions may overlap them and would then be
    // refused.
    release_backing();
    map_.clear();
    for (const region& r : regions)
        map_.push_back({r.type, 0, r.start, 0, r.pages, r.attribute});
    back_memory(regions);
    ++map_key_;
}

void firmware::set_descriptor_layout(uint32_t size, uint32_t version) {
    descriptor_size_ = size;
    descriptor_version_ = version;
}

// Whether [start, end) lies wholly in descriptors of the type.
bool firmware::range_is(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type) const {
    std::vector<const EFI_MEMORY_DESCRIPTOR*> parts;
    for (const auto& d : map_)
        if (d.PhysicalStart < end && end_of(d) > start) parts.push_back(&d);
    std::sort(parts.begin(), parts.end(),
              [](auto* a, auto* b) { return a->PhysicalStart < b->PhysicalStart; });
    // Sweeps upwards through the sorted parts. For 0x1000 to 0x4000 with parts 0x1000-0x2000 and
    // 0x2000-0x5000, covered goes to 0x2000, then 0x5000, which reaches the end. A part that
    // starts beyond covered means a gap, and with no parts at all covered stays at start.
    uint64_t covered = start;
    for (const auto* d : parts) {
        if (d->Type != type || d->PhysicalStart > covered) return false;
        covered = end_of(*d);
    }
    return covered >= end;
}

// Gives [start, start + pages) the type, splitting descriptors in place, then merges neighbours
// in map order that continue each other with the same type and attributes.
void firmware::retype(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type) {
    uint64_t end = start + pages * PAGE;
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    // The descriptor comes by value, so each piece keeps the attributes of the one it was cut
    // from.
    auto piece = [&](EFI_MEMORY_DESCRIPTOR d, uint64_t from, uint64_t to, EFI_MEMORY_TYPE t) {
        d.Type = t;
        d.PhysicalStart = from;
        d.NumberOfPages = (to - from) / PAGE;
        out.push_back(d);
    };
    for (const auto& d : map_) {
        uint64_t ds = d.PhysicalStart, de = end_of(d);
        if (de <= start || ds >= end) {
            out.push_back(d);
            continue;
        }
        // Retyping 0x3000-0x5000 inside a descriptor for 0x1000-0x8000 gives three pieces: two
        // pages of the old type, two of the new and three of the old.
        if (ds < start) piece(d, ds, start, d.Type);
        piece(d, std::max(ds, start), std::min(de, end), type);
        if (de > end) piece(d, end, de, d.Type);
    }
    map_.clear();
    for (const auto& d : out) {
        if (!map_.empty()) {
            EFI_MEMORY_DESCRIPTOR& last = map_.back();
            // This joins the pieces again once a range returns to its former type; without it the
            // map would grow with every allocation and free. Neighbours with different attributes
            // stay apart.
            if (last.Type == d.Type && last.Attribute == d.Attribute &&
                end_of(last) == d.PhysicalStart) {
                last.NumberOfPages += d.NumberOfPages;
                continue;
            }
        }
        map_.push_back(d);
    }
    // A key that get_memory_map returned before this allocation or free no longer matches.
    ++map_key_;
}

// The highest free place for the pages that ends at or below highest_end, as firmware
// allocates from the top; only memory below 4 GiB is handed out.
std::optional<uint64_t> firmware::find_free_pages(uint64_t pages, uint64_t highest_end) const {
    std::optional<uint64_t> best;
    uint64_t size = pages * PAGE;
    for (const auto& d : map_) {
        if (d.Type != EfiConventionalMemory) continue;
        // The end is rounded down to a page: a highest_end of 0x12346 gives a top of 0x12000. The
        // next test adds the size to the start, since top - size could wrap below zero for a small
        // descriptor.
        uint64_t top = std::min({end_of(d), highest_end, FOUR_GIB}) & ~(PAGE - 1);
        if (top < d.PhysicalStart + size) continue;
        if (!best || top - size > *best) best = top - size;
    }
    return best;
}

EFI_STATUS firmware::take_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, uint64_t pages,
                                uint64_t* address) {
    // The upper limit is 4 GiB worth of pages, which keeps pages * PAGE far from overflowing.
    if (pages == 0 || pages > FOUR_GIB / PAGE || !valid_allocation_type(memory_type))
        return EFI_INVALID_PARAMETER;
    uint64_t start;
    if (type == AllocateAddress) {
        start = *address;
        if (start % PAGE) return EFI_INVALID_PARAMETER;
        if (!range_is(start, start + pages * PAGE, EfiConventionalMemory)) return EFI_NOT_FOUND;
    } else if (type == AllocateAnyPages || type == AllocateMaxAddress) {
        // The caller's maximum address is itself usable, while highest_end is exclusive:
        // 0x3FFFFFFF becomes 0x40000000.
        uint64_t highest_end = type == AllocateAnyPages ? FOUR_GIB : *address + 1;
        std::optional<uint64_t> found = find_free_pages(pages, highest_end);
        if (!found) return type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
        start = *found;
    } else {
        return EFI_INVALID_PARAMETER;
    }
    retype(start, pages, memory_type);
    *address = start;
    return EFI_SUCCESS;
}

EFI_STATUS firmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                    UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    if (!memory) return EFI_INVALID_PARAMETER;
    uint64_t address = *memory;
    EFI_STATUS status = take_pages(type, memory_type, pages, &address);
    if (status) return status;
    // Only AllocatePages records its blocks here. Pool blocks take their pages from take_pages
    // directly, so free_pages does not find them.
    pages_[address] = {pages, memory_type};
    *memory = address;
    return EFI_SUCCESS;
}

// Any part of what AllocatePages handed out may be given back.
EFI_STATUS firmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    if (memory % PAGE || pages == 0) return EFI_INVALID_PARAMETER;
    uint64_t end = memory + uint64_t{pages} * PAGE;
    // The first pass only checks that blocks cover the whole range without a gap, so a refused
    // call changes nothing. The block for an address is the last one that starts at or below it,
    // which is the one before upper_bound.
    for (uint64_t at = memory; at < end;) {
        auto it = pages_.upper_bound(at);
        if (it == pages_.begin()) return EFI_NOT_FOUND;
        --it;
        uint64_t block_end = it->first + it->second.pages * PAGE;
        if (block_end <= at) return EFI_NOT_FOUND;
        at = block_end;
    }
    // The second pass takes each block out and puts back what sticks out on either side. Freeing
    // one page at 0x11000 from a four-page block at 0x10000 leaves one page at 0x10000 and two at
    // 0x12000.
    for (uint64_t at = memory; at < end;) {
        auto it = std::prev(pages_.upper_bound(at));
        uint64_t block_start = it->first;
        page_block block = it->second;
        uint64_t block_end = block_start + block.pages * PAGE;
        pages_.erase(it);
        if (block_start < at) pages_[block_start] = {(at - block_start) / PAGE, block.type};
        if (block_end > end) pages_[end] = {(block_end - end) / PAGE, block.type};
        at = block_end;
    }
    retype(memory, pages, EfiConventionalMemory);
    return EFI_SUCCESS;
}

EFI_STATUS firmware::get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                    UINTN* descriptor_size, uint32_t* descriptor_version) {
    if (!map_size) return EFI_INVALID_PARAMETER;
    UINTN needed = static_cast<UINTN>(map_.size() * descriptor_size_);
    // The descriptor size and version are filled in before the size check, so a caller that only
    // asks for the needed size learns them too.
    if (descriptor_size) *descriptor_size = descriptor_size_;
    if (descriptor_version) *descriptor_version = descriptor_version_;
    if (*map_size < needed) {
        *map_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!map || !map_key || !descriptor_size || !descriptor_version) return EFI_INVALID_PARAMETER;
    uint8_t* out = reinterpret_cast<uint8_t*>(map);
    for (const auto& d : map_) {
        // Entries lie descriptor_size_ apart, which may be more than the struct; the rest of each
        // entry is zero. The layout set must be at least sizeof d, or an entry would run into the
        // next.
        std::memset(out, 0, descriptor_size_);
        std::memcpy(out, &d, sizeof d);
        out += descriptor_size_;
    }
    *map_size = needed;
    *map_key = map_key_;
    return EFI_SUCCESS;
}

EFI_STATUS firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    if (!buffer) return EFI_INVALID_PARAMETER;
    // A size of 0 still takes one page, so each block has an address of its own. A block of 5000
    // bytes takes two pages, leaving 3192 guard bytes.
    uint64_t pages = std::max<uint64_t>(1, (uint64_t{size} + PAGE - 1) / PAGE);
    uint64_t address = 0;
    EFI_STATUS status = take_pages(AllocateAnyPages, type, pages, &address);
    if (status) return status;
    uint8_t* block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    std::memset(block, POOL_JUNK, size);
    std::memset(block + size, POOL_GUARD, pages * PAGE - size);
    pool_[static_cast<uintptr_t>(address)] = {size, pages, type};
    *buffer = block;
    return EFI_SUCCESS;
}

void firmware::check_pool_guard(uintptr_t address, const pool_block& block) const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(address);
    // Only the first changed byte is reported, so one long overrun gives one failure.
    for (uint64_t i = block.size; i < block.pages * PAGE; ++i) {
        if (p[i] != POOL_GUARD) {
            ADD_FAILURE() << "fake firmware: written past the end of the pool block of "
                          << block.size << " bytes at 0x" << std::hex << address << " (offset 0x"
                          << i << ")";
            return;
        }
    }
}

EFI_STATUS firmware::free_pool(void* buffer) {
    // Only the exact start of a block is accepted, not a pointer into it.
    auto it = pool_.find(reinterpret_cast<uintptr_t>(buffer));
    if (it == pool_.end()) return EFI_INVALID_PARAMETER;
    // The guard has to be checked before the fill below overwrites it, and the entry is erased
    // last because the steps before it still read its address and page count.
    check_pool_guard(it->first, it->second);
    std::memset(buffer, FREED, it->second.pages * PAGE);
    retype(it->first, it->second.pages, EfiConventionalMemory);
    pool_.erase(it);
    return EFI_SUCCESS;
}

std::vector<held_block> firmware::pool_blocks() const {
    std::vector<held_block> blocks;
    for (const auto& [address, block] : pool_)
        blocks.push_back({address, block.size, block.type});
    return blocks;
}

std::vector<held_block> firmware::page_blocks() const {
    std::vector<held_block> blocks;
    for (const auto& [address, block] : pages_)
        blocks.push_back({address, block.pages * PAGE, block.type});
    return blocks;
}

// An empty result means that nothing is held. Other fakes add their own text through the
// registered checks, which run afresh on each call.
std::string firmware::leaks() const {
    std::ostringstream out;
    for (const held_block& b : pool_blocks())
        out << "pool block of " << std::dec << b.size << " bytes (type " << b.type << ") at 0x"
            << std::hex << b.address << "\n";
    for (const held_block& b : page_blocks())
        out << "pages of " << std::dec << b.size << " bytes (type " << b.type << ") at 0x"
            << std::hex << b.address << "\n";
    for (const auto& entry : events_)
        out << "event " << entry.first << "\n";
    for (const auto& entry : leak_checks_)
        out << entry.second();
    return out.str();
}

// What the check captures must stay alive until remove_leak_check is called with the same owner.
void firmware::add_leak_check(const void* owner, std::function<std::string()> check) {
    leak_checks_.emplace_back(owner, std::move(check));
}

void firmware::remove_leak_check(const void* owner) {
    std::erase_if(leak_checks_, [owner](const auto& entry) { return entry.first == owner; });
}

} // namespace fake
