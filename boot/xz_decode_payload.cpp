#include "boot/area_alloc.h"
#include "boot/decompress.h"
#include "xz/xz.h"

namespace {

// The input buffer taken when the caller passes no input.
constexpr uint32_t null_input_buffer_size = 4096;

const char* text_for(xz_ret r) {
    switch (r) {
    case XZ_MEM_ERROR:
        return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}

int32_t fail(xz_error_callback error, const char* text) {
    error(text);
    return -1;
}

} // namespace

extern "C" int32_t xz_decode_payload(const uint8_t* input, uint32_t length, uint8_t* output,
                                     xz_error_callback error) {
    xz_crc32_init();
    xz_dec* d = xz_dec_init(XZ_SINGLE, 0);
    if (!d) return fail(error, text_for(XZ_MEM_ERROR));

    void* buffer = nullptr;
    if (!input) {
        // The decoder would read past the buffer: refuse such a length.
        if (length > null_input_buffer_size || !(buffer = area_alloc(null_input_buffer_size))) {
            xz_dec_end(d);
            return fail(error, text_for(XZ_MEM_ERROR));
        }
        input = static_cast<const uint8_t*>(buffer);
    }

    xz_buf b = {input, 0, length, output, 0, 0xFFFFFFFFu};
    xz_ret r = xz_dec_run(d, &b);
    xz_dec_end(d);
    // Given back too, so that the area ends empty as after any other decode.
    if (buffer) area_free(buffer);
    return r == XZ_STREAM_END ? 0 : fail(error, text_for(r));
}
