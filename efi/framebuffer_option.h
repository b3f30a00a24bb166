// The graphics settings that follow "efifb:" in the option "video".
#pragma once

#include <stdint.h>

enum : uint32_t {
    FRAMEBUFFER_KEEP_MODE = 0,
    FRAMEBUFFER_MODE_NUMBER = 1,
    FRAMEBUFFER_RESOLUTION = 2,
    FRAMEBUFFER_AUTO = 3,
    FRAMEBUFFER_LIST = 4,
};

struct framebuffer_settings {
    uint32_t kind;
    uint32_t mode_or_width; // the mode number (kind 1) or the width in pixels (kind 2)
    uint32_t height;
    int32_t pixel_format; // 0 rgb, 1 bgr, -1 any
    uint8_t depth;        // bits per pixel, 0 any
};

// Hidden, so that code reaches it relative to the PC, not through the global offset table. All
// zero at load: keep the current mode.
#pragma GCC visibility push(hidden)
extern framebuffer_settings framebuffer_request;
#pragma GCC visibility pop

// Applies each valid comma-separated item of the text in order; other items are skipped.
void parse_framebuffer_option(const char* text);

int has_prefix(const char* text, const char* prefix);
