/*
 * Appends TCG event fields to one growing byte vector, least significant byte first whatever the
 * host's byte order. The add_ methods note the size before they write and return it as the event's
 * offset. Tests add to that offset and use patch_u32 to overwrite a field of a finished log.
 */
#include "tests/unit/efi/tcg_event_log.h"

void tcg_event_log::put_u16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
}

void tcg_event_log::put_u32(uint32_t value) {
    put_u16(static_cast<uint16_t>(value));
    put_u16(static_cast<uint16_t>(value >> 16));
}

void tcg_event_log::put_bytes(const std::string& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void tcg_event_log::patch_u32(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes_.at(offset + i) = static_cast<uint8_t>(value >> 8 * i);
}

// Digest bytes that tell the events apart.
void tcg_event_log::put_digest(uint16_t size) {
    // A byte derives from its position in the log: a digest at offset 8 starts 25, 28, 31, so
    // digests at neighbouring places differ.
    for (uint16_t i = 0; i < size; ++i)
        bytes_.push_back(static_cast<uint8_t>(bytes_.size() * 3 + 1));
}

size_t tcg_event_log::add_tcg_event(uint32_t pcr, uint32_t type, const std::string& data) {
    size_t at = size();
    put_u32(pcr);
    put_u32(type);
    put_digest(SHA1.size);
    put_u32(static_cast<uint32_t>(data.size()));
    put_bytes(data);
    return at;
}

size_t tcg_event_log::add_spec_id_event(const std::vector<digest_algorithm>& algorithms) {
    const std::string vendor = "vendor";
    size_t at = size();
    put_u32(0);
    put_u32(EV_NO_ACTION);
    bytes_.insert(bytes_.end(), SHA1.size, 0);
    // The data is 28 fixed bytes, 4 per algorithm, a length byte and the 6-byte vendor name: 43
    // bytes for two algorithms.
    put_u32(static_cast<uint32_t>(16 + 4 + 4 + 4 + 4 * algorithms.size() + 1 + vendor.size()));
    // The 15 characters and their NUL make the 16-byte signature; the explicit length keeps that
    // NUL.
    put_bytes(std::string("Spec ID Event03", 16));
    put_u32(0);                            // platform class
    put_bytes(std::string("\0\2\0\1", 4)); // version 2.0, errata 0, a 32-bit UINTN
    put_u32(static_cast<uint32_t>(algorithms.size()));
    for (const digest_algorithm& a : algorithms) {
        put_u16(a.id);
        put_u16(a.size);
    }
    bytes_.push_back(static_cast<uint8_t>(vendor.size()));
    put_bytes(vendor);
    return at;
}

size_t tcg_event_log::add_event2(uint32_t pcr, uint32_t type,
                                 const std::vector<digest_algorithm>& digests,
                                 const std::string& data) {
    size_t at = size();
    put_u32(pcr);
    put_u32(type);
    put_u32(static_cast<uint32_t>(digests.size()));
    for (const digest_algorithm& d : digests) {
        put_u16(d.id);
        put_digest(d.size);
    }
    put_u32(static_cast<uint32_t>(data.size()));
    put_bytes(data);
    return at;
}
