// What the binding's str builder (python/strs.cpp) reads first from UTF-8,
// a block of 64 bytes at a time. Written once against the block of
// simd/block.h; the test-only module runs it on every block type. No Python
// here: the header is plain C++.
#pragma once

#include <cstddef>

#include "simd/block.h"
#include "text/bits.h"

namespace orvel::python {

// A str's characters are the bytes of its UTF-8 that are not continuation
// bytes (0x80 to 0xBF), and its kind is that of its widest character, told
// by the largest byte.
struct Utf8Shape {
    std::size_t continuations = 0;
    unsigned char widest = 0;

    friend bool operator==(const Utf8Shape&, const Utf8Shape&) = default;
};

// The shape of the n bytes of UTF-8 at `p`; the last bytes, fewer than a
// block, one by one.
template <class Block = simd::Block>
inline Utf8Shape utf8_shape(const unsigned char* p, std::size_t n) {
    Utf8Shape shape;
    std::size_t i = 0;
    if (n >= 64) {
        Block top;
        for (; i + 64 <= n; i += 64) {
            const Block v = Block::load(p + i);
            // As signed bytes, continuation bytes are the ones below -64 (0xC0).
            shape.continuations += text::count_ones(below_signed(v, 0xC0).mask());
            top = max_unsigned(top, v);
        }
        shape.widest = top.greatest();
    }
    for (; i < n; ++i) {
        shape.continuations += (p[i] & 0xC0) == 0x80;
        shape.widest = p[i] > shape.widest ? p[i] : shape.widest;
    }
    return shape;
}

}  // namespace orvel::python
