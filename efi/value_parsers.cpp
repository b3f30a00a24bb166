/*
 * Reads numbers from text by moving a cursor over it. parse_int_list calls parse_int_item for each
 * element, and the result code tells it whether to go on, expand a range or stop.
 * parse_size_with_suffix stands apart and reports its end position through a pointer.
 */
#include "efi/value_parsers.h"

#include "lib/number_parse.h"

int parse_int_item(const char** cursor, int32_t* value) {
    const char* p = *cursor;
    if (!p || !*p) return INT_ITEM_NONE;
    bool negative = *p == '-';
    if (negative) ++p;
    const char* end;
    uint32_t number = static_cast<uint32_t>(parse_unsigned(p, &end, 0));
    // Negating in unsigned arithmetic avoids signed overflow for -2147483648.
    if (negative) number = 0u - number;
    *cursor = end;
    if (value) *value = static_cast<int32_t>(number);
    if (end == p) return INT_ITEM_NONE; // a leading "-" stays consumed
    if (*end == ',') {
        *cursor = end + 1;
        return INT_ITEM_COMMA;
    }
    return *end == '-' ? INT_ITEM_RANGE : INT_ITEM_LAST;
}

const char* parse_int_list(const char* text, int32_t capacity, int32_t* array) {
    const char* cursor = text;
    // The position grows by the span of each range, which can pass 2^31; in 64 bits it never
    // wraps back into the array.
    int64_t i = 1;
    while (capacity == 0 || i < capacity) {
        // When only counting, array[0] serves as scratch space, so array must have one element
        // even then.
        int32_t* slot = capacity ? &array[i] : &array[0];
        int result = parse_int_item(&cursor, slot);
        if (result == INT_ITEM_NONE) break;
        if (result == INT_ITEM_RANGE) {
            int32_t start = *slot;
            ++cursor;
            int32_t end = parse_signed(cursor, nullptr, 0);
            int64_t room = capacity ? capacity - i : 0;
            // The end value is left out here and read as an ordinary item on the next pass. For
            // "3-6" this stores 3, 4, 5 and adds 3 to i; then "6" is stored, making four.
            for (int32_t v = start; room > 0 && v < end; ++v, --room)
                *slot++ = v;
            if (end < start) break;
            i += static_cast<int64_t>(end) - start;
            continue;
        }
        ++i;
        if (result == INT_ITEM_LAST) break;
    }
    array[0] = static_cast<int32_t>(i - 1);
    return cursor;
}

uint64_t parse_size_with_suffix(const char* text, const char** end) {
    const char* p;
    uint64_t size = parse_unsigned(text, &p, 0);
    static const char suffixes[] = "kmgtpe"; // 2^10 to 2^60, in either case
    for (unsigned i = 0; suffixes[i]; ++i) {
        // Setting bit 0x20 folds upper case to lower. "2M" matches at i = 1 and is shifted by 20,
        // giving 2097152.
        if ((*p | 0x20) == suffixes[i]) {
            size <<= 10 * (i + 1);
            ++p;
            break;
        }
    }
    if (end) *end = p;
    return size;
}
