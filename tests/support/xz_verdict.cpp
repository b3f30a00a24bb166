/*
 * Compares one decode with its reference and returns the first disagreement as text. The checks go
 * from the result code to the positions and then the output, whose bytes are compared through
 * their digest.
 */
#include "tests/support/xz_verdict.h"

#include "xz/xz.h"

uint64_t xz_digest(const uint8_t* data, size_t size) {
    uint64_t h = 0xCBF29CE484222325u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001B3u;
    return h;
}

const char* xz_judge(const xz_reference& ref, const xz_outcome& ours) {
    switch (ours.ret) {
    case XZ_STREAM_END:
    case XZ_FORMAT_ERROR:
    case XZ_OPTIONS_ERROR:
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        break;
    default:
        return "a result xz_dec_run never gives in single-call mode";
    }
    if ((ours.ret == XZ_FORMAT_ERROR) != ref.not_xz)
        return ref.not_xz ? "no XZ_FORMAT_ERROR for a wrong magic"
                          : "XZ_FORMAT_ERROR for a right magic";
    if (ours.ret == XZ_OPTIONS_ERROR && !ref.unsupported)
        return "XZ_OPTIONS_ERROR for settings the decoder supports";
    if (ours.ret != XZ_STREAM_END) {
        if (ours.in_pos != 0 || ours.out_pos != 0) return "a failure moved the positions";
        // A setting met first must be refused as such whatever follows. One met later must be only
        // when liblzma decodes the stream; otherwise another failure code passes too.
        const bool must_refuse_options =
            ref.unsupported_first || (ref.unsupported && ref.judged && ref.decodes);
        if (must_refuse_options && ours.ret != XZ_OPTIONS_ERROR)
            return "refused an unsupported setting as something else";
        if (ref.judged && ref.decodes && !ref.unsupported) return "refused what liblzma decodes";
        return nullptr;
    }
    if (ref.unsupported) return "decoded a stream with a setting it must refuse";
    // Without a verdict from liblzma there is no output to compare with, so success is accepted as
    // it is.
    if (!ref.judged) return nullptr;
    if (!ref.decodes) return "decoded what liblzma refuses";
    if (ours.out_pos != ref.out_pos || ours.digest != ref.digest)
        return "decoded to other bytes than liblzma";
    if (ours.in_pos != ref.in_pos) return "stopped elsewhere in the input than liblzma";
    return nullptr;
}
