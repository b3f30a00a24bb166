/*
 * Follows the UEFI system table to its configuration tables and checks five records found there by
 * GUID. The system table and the array's bounds are tested first, and a failure there ends the run
 * before any record is looked up. Each lookup then yields a record address or null, which goes
 * straight to the check for that record; the processor state and memreserve records must exist,
 * while the other three may be absent. Values go to the report and failures to the list, so one
 * bad record does not stop the checks after it. The memory map must already have been read, since
 * pointers are translated through it.
 */
#include "tests/system/probe/uefi_tables.h"

#include "tests/system/probe/checksum.h"
#include "tests/system/probe/memory_bytes.h"
#include "tests/system/probe/processor.h"

namespace probe {
namespace {

struct guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};

constexpr guid cpu_state_guid = {
    0xEF79E4AA, 0x3C3D, 0x4989, {0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2}};
constexpr guid memreserve_guid = {
    0x888EB0C6, 0x8EDE, 0x4FF5, {0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2}};
constexpr guid random_seed_guid = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};
constexpr guid tpm_log_guid = {
    0xB7799CB0, 0xECA2, 0x4943, {0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA}};
constexpr guid framebuffer_guid = {
    0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95}};

// Read as a little-endian 64-bit value, so the low byte 0x49, "I", comes first in memory.
constexpr uint64_t system_table_signature = 0x5453595320494249; // "IBI SYST"
constexpr uint32_t max_tables = 256;

// Compares field by field because the first three fields are little-endian in memory and the last
// eight bytes are in plain order: a data1 of 0xEF79E4AA is stored as AA E4 79 EF.
bool same_guid(const uint8_t* p, const guid& g) {
    if (read_le32(p) != g.data1 || read_le16(p + 4) != g.data2 || read_le16(p + 6) != g.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (p[8 + i] != g.data4[i]) return false;
    return true;
}

// A view over the array that copies nothing: the entries and the map must outlive it. The caller
// bounds the count, as find trusts it.
class config_tables {
  public:
    config_tables(const uint8_t* entries, uint32_t count, const memory_map& map)
        : entries_(entries), count_(count), map_(map) {}

    // The physical address of the table under the GUID, or null.
    const uint8_t* find(const guid& g) const {
        for (uint32_t i = 0; i < count_; ++i) {
            // An entry is a 16-byte GUID and a 32-bit pointer, 20 bytes in all: entry 3 starts at
            // byte 60 and its pointer is at byte 76. With duplicate GUIDs the first entry wins.
            const uint8_t* entry = entries_ + 20 * i;
            if (same_guid(entry, g)) return at_address(map_.physical(read_le32(entry + 16)));
        }
        return nullptr;
    }

  private:
    const uint8_t* entries_;
    uint32_t count_;
    const memory_map& map_;
};

// Used for the report only. A mode shown as "other" is not a failure in itself, because the check
// compares the raw mode bits.
const char* mode_of(uint32_t cpsr) {
    switch (cpsr & MODE_MASK) {
    case MODE_SVC:
        return "svc";
    case MODE_HYP:
        return "hyp";
    default:
        return "other";
    }
}

const char* mmu_of(uint32_t control) {
    return control & CONTROL_M ? "on" : "off";
}

// Entry and exit state as the stub recorded them; the kernel runs in the
// mode of both.
void check_cpu_state(const uint8_t* record, uint32_t kernel_cpsr, report& out,
                     failure_list& failed) {
    if (!record) {
        out.field("uefi_cpu_state", "none");
        failed.add("processor state table");
        return;
    }
    uint32_t entry_cpsr = read_le32(record), exit_cpsr = read_le32(record + 8);
    out.field("uefi_entry_cpsr", entry_cpsr);
    out.field("uefi_entry_control", read_le32(record + 4));
    out.field("uefi_exit_cpsr", exit_cpsr);
    out.field("uefi_exit_control", read_le32(record + 12));
    out.field("uefi_entry_mode", mode_of(entry_cpsr));
    out.field("uefi_entry_mmu", mmu_of(read_le32(record + 4)));
    out.field("uefi_exit_mode", mode_of(exit_cpsr));
    out.field("uefi_exit_mmu", mmu_of(read_le32(record + 12)));
    // Only the mode bits have to agree; other differences between the three status values, such as
    // flags or interrupt masks, are accepted.
    uint32_t mode = entry_cpsr & MODE_MASK;
    if ((exit_cpsr & MODE_MASK) != mode || (kernel_cpsr & MODE_MASK) != mode)
        failed.add("processor state");
}

void check_memreserve(const uint8_t* record, report& out, failure_list& failed) {
    if (!record) {
        out.field("uefi_memreserve", "none");
        failed.add("memreserve table");
        return;
    }
    bool zero = true;
    // All 16 bytes of the record must be zero; one nonzero byte fails the check.
    for (int i = 0; i < 16; ++i)
        zero = zero && record[i] == 0;
    out.field("uefi_memreserve", zero ? "zero" : "not zero");
    if (!zero) failed.add("memreserve table");
}

// A count, then the seed: 32 fresh bytes and an earlier stage's bytes.
void check_random_seed(const uint8_t* record, report& out, failure_list& failed) {
    if (!record) {
        out.field("random_seed", "none");
        return;
    }
    uint32_t count = read_le32(record);
    out.field("random_seed_size", count);
    // The bound comes before any seed byte is read, so a damaged count cannot send the loop or the
    // checksum far past the record.
    if (count > 4096) {
        failed.add("random seed");
        return;
    }
    const uint8_t* seed = record + 4;
    bool zero = true;
    // Only the first 32 bytes are tested for being all zero. A count of 0 leaves the flag true and
    // so fails too. With a count of 40, bytes 0 to 31 are tested and the last 8 go into the
    // checksum.
    for (uint32_t i = 0; i < count && i < 32; ++i)
        zero = zero && seed[i] == 0;
    if (zero) failed.add("random seed");
    if (count > 32) out.field("random_seed_earlier_checksum", checksum(seed + 32, count - 32));
}

// The crypto-agile log: the first event (the old event format) holds the
// Spec ID event with the digest sizes; every later event has one digest per
// algorithm. Walks every event and checks that the last ends at the log's end.
const char* walk_crypto_agile_log(const uint8_t* log, uint32_t size, uint32_t* events) {
    if (size < 32) return "first event";
    uint32_t first_size = 32 + read_le32(log + 28);
    static const char signature[] = "Spec ID Event03";
    // At least 60 bytes are needed because the algorithm count read below occupies bytes 56 to 59.
    if (read_le32(log) != 0 || read_le32(log + 4) != 3 || first_size > size || first_size < 60)
        return "first event";
    // The 16th byte compared is the string's terminating zero, which the log must hold as well.
    for (int i = 0; i < 16; ++i)
        if (log[32 + i] != uint8_t(signature[i])) return "first event";
    uint32_t algorithms = read_le32(log + 56);
    // The list has 4 bytes per algorithm, an identifier and a digest size, and must fit in the
    // first event: two algorithms need a first_size of at least 68.
    if (algorithms == 0 || algorithms > 16 || 60 + 4 * algorithms > first_size)
        return "algorithm list";
    const uint8_t* list = log + 60;

    *events = 1;
    uint32_t at = first_size;
    // at never exceeds size: each step is compared with size - at before it is taken, so the
    // unsigned subtraction cannot wrap. An event with one 32-byte digest and 8 bytes of data
    // advances by 12 + 2 + 32 + 4 + 8 = 58.
    while (at < size) {
        if (size - at < 12) return "event header";
        uint32_t digests = read_le32(log + at + 8);
        if (digests == 0 || digests > algorithms) return "digest count";
        at += 12;
        for (uint32_t d = 0; d < digests; ++d) {
            if (size - at < 2) return "digest";
            uint16_t id = read_le16(log + at);
            uint32_t length = 0;
            bool known = false;
            for (uint32_t a = 0; a < algorithms && !known; ++a) {
                if (read_le16(list + 4 * a) == id) {
                    length = read_le16(list + 4 * a + 2);
                    known = true;
                }
            }
            // Without a listed size the digest cannot be skipped, so the walk has to stop here.
            if (!known) return "digest algorithm";
            at += 2;
            if (size - at < length) return "digest";
            at += length;
        }
        if (size - at < 4) return "event size";
        uint32_t data = read_le32(log + at);
        at += 4;
        if (size - at < data) return "event data";
        at += data;
        ++*events;
    }
    return nullptr;
}

void check_tpm_log(const uint8_t* record, report& out, failure_list& failed) {
    if (!record) {
        out.field("tpm_log", "none");
        return;
    }
    uint32_t size = read_le32(record);
    uint8_t format = record[8];
    out.field("tpm_log_size", size);
    out.field("tpm_log_final_events_size", read_le32(record + 4));
    out.field("tpm_log_format", format);
    const char* wrong = nullptr;
    // The size is bounded first, because the next test uses it as an index. The log starts at byte
    // 9, so that test wants three zero bytes right behind it.
    if (size > (16u << 20)) {
        wrong = "size";
    } else if (record[9 + size] || record[10 + size] || record[11 + size]) {
        wrong = "end";
    } else if (format == 2) {
        uint32_t events = 0;
        wrong = walk_crypto_agile_log(record + 9, size, &events);
        if (!wrong) {
            out.field("tpm_log_first_event", "Spec ID Event03");
            out.field("tpm_log_events", events);
        }
    } else if (format != 1) {
        wrong = "format";
    }
    if (wrong) {
        out.field("tpm_log_error", wrong);
        failed.add("tpm log");
    }
}

void check_framebuffer(const uint8_t* record, report& out, failure_list& failed) {
    if (!record) {
        out.field("framebuffer", "none");
        return;
    }
    uint32_t width = read_le16(record + 0x12), height = read_le16(record + 0x14);
    uint32_t stride = read_le16(record + 0x24);
    // The upper half of the base is stored apart from the lower: 0x80000000 with an upper half of
    // 1 gives 0x180000000.
    uint64_t base = read_le32(record + 0x18) | uint64_t(read_le32(record + 0x3A)) << 32;
    uint32_t size = read_le32(record + 0x1C), flags = read_le32(record + 0x36);
    out.field("framebuffer_tag", record[0x0F]);
    out.field("framebuffer_width", width);
    out.field("framebuffer_height", height);
    out.field("framebuffer_bpp", read_le16(record + 0x16));
    out.field("framebuffer_base", base);
    out.field("framebuffer_stride", stride);
    out.field("framebuffer_size", size);
    bool high = base >> 32;
    // Flag bit 1 must be set exactly when the base lies above 4 GiB, and the size must be stride
    // times height: 4096 by 768 gives 3145728.
    if (record[0x0F] != 0x70 || read_le16(record + 0x32) != 1 || (flags & 1) == 0 ||
        bool(flags & 2) != high || size != stride * height || width == 0 || height == 0)
        failed.add("framebuffer record");
}

} // namespace

void check_uefi_tables(uint64_t system_table, const memory_map& map, uint32_t kernel_cpsr,
                       report& out, failure_list& failed) {
    out.field("uefi_system_table", system_table);
    // The range and alignment tests come first, so that the signature is read only from an aligned
    // address below 4 GiB.
    if (system_table >> 32 || system_table % 8 ||
        read_le64(at_address(system_table)) != system_table_signature) {
        out.field("uefi_system_table_error", "signature");
        failed.add("system table");
        return;
    }
    const uint8_t* st = at_address(system_table);
    uint32_t count = read_le32(st + 0x40);
    uint32_t pointer = read_le32(st + 0x44);
    uint64_t entries = map.physical(pointer);
    out.field("uefi_config_tables", count);
    // After SetVirtualAddressMap the firmware holds its own pointers as
    // virtual addresses.
    out.field("uefi_config_table", pointer);
    if (entries != pointer) out.field("uefi_config_table_physical", entries);
    // With at most 256 entries the array spans no more than 5120 bytes, which bounds every search
    // in it.
    if (count > max_tables || entries == 0) {
        out.field("uefi_system_table_error", "configuration table");
        failed.add("system table");
        return;
    }
    config_tables tables(at_address(entries), count, map);
    check_cpu_state(tables.find(cpu_state_guid), kernel_cpsr, out, failed);
    check_memreserve(tables.find(memreserve_guid), out, failed);
    check_random_seed(tables.find(random_seed_guid), out, failed);
    check_tpm_log(tables.find(tpm_log_guid), out, failed);
    check_framebuffer(tables.find(framebuffer_guid), out, failed);
}

} // namespace probe
