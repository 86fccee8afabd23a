// The module's bitmap resource 101: the landing picture, compiled in from the generated BMP file.
#include "mf/module_resources.h"

#ifndef ORVIK_LANDING_BITMAP_FILE
#error "ORVIK_LANDING_BITMAP_FILE names the landing bitmap"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "orvik_landing_bitmap_begin:\n"
        ".incbin \"" ORVIK_LANDING_BITMAP_FILE "\"\n"
        "orvik_landing_bitmap_end:\n"
        ".previous\n");

extern "C" const BYTE orvik_landing_bitmap_begin[];
extern "C" const BYTE orvik_landing_bitmap_end[];

namespace {

void ResourceAnchor() {}

const bool kRegistered = orvik::resources::RegisterModuleBitmap(
    reinterpret_cast<const void*>(&ResourceAnchor), 101, orvik_landing_bitmap_begin,
    static_cast<std::size_t>(orvik_landing_bitmap_end - orvik_landing_bitmap_begin));

}  // namespace
