// The host's view of a decode: liblzma's verdict, and a model of the settings
// the decoder refuses by design (checks other than none and CRC32; filter
// chains other than LZMA2 alone or the ARM converter ahead of it; reserved
// flags, properties and header padding).
#pragma once

#include "tests/host/xz/xz_codecs.h"
#include "tests/support/xz_verdict.h"

// liblzma's verdict on decoding stream into out_limit bytes, and the model's.
xz_reference reference_of(const bytes& stream, size_t out_limit);

// Whether a setting that the decoder refuses comes in the stream before
// anything malformed, and where: first (in the stream header, or in a first
// block header that is well-formed throughout, where nothing else can fail
// before it) or later. The stream is read from its header on, block by
// block; a block's data, when its header gives no size, is measured by
// liblzma's raw LZMA2 decoder into at most out_limit bytes.
enum class unsupported_setting { none, first, later };
unsupported_setting find_unsupported_setting(const bytes& stream, size_t out_limit);

// The decoder's outcome as the judge takes it.
xz_outcome outcome_of(const decode_result& r);
