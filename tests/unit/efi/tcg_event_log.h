// Event logs in the TCG layouts, built byte by byte for the TPM log's tests: TCG 1.2 events,
// Spec ID events and crypto-agile events. Each add_ returns the event's offset in the log.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct digest_algorithm {
    uint16_t id;
    uint16_t size;
};
constexpr digest_algorithm SHA1 = {0x0004, 20};
constexpr digest_algorithm SHA256 = {0x000B, 32};
constexpr digest_algorithm SHA384 = {0x000C, 48};

constexpr uint32_t EV_NO_ACTION = 3;
constexpr uint32_t EV_SEPARATOR = 4;
constexpr uint32_t EV_EFI_ACTION = 0x80000007;

class tcg_event_log {
  public:
    // A TCG 1.2 event with a SHA-1 digest.
    size_t add_tcg_event(uint32_t pcr, uint32_t type, const std::string& data);
    // The first event of a crypto-agile log: a TCG 1.2 event of type EV_NO_ACTION with a zero
    // digest whose data lists the algorithms.
    size_t add_spec_id_event(const std::vector<digest_algorithm>& algorithms);
    // A crypto-agile event with one digest of each algorithm, in the order given.
    size_t add_event2(uint32_t pcr, uint32_t type, const std::vector<digest_algorithm>& digests,
                      const std::string& data);

    void put_u16(uint16_t value);
    void put_u32(uint32_t value);
    void put_bytes(const std::string& bytes);
    void patch_u32(size_t offset, uint32_t value);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

  private:
    void put_digest(uint16_t size);
    std::vector<uint8_t> bytes_;
};
