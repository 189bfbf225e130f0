// What the binding's str builder (python/strs.cpp) reads first from UTF-8,
// a block of 64 bytes at a time, then a lane at a time. Written once against
// the block of simd/block.h; the test-only module runs it on every target.
// No Python here: the header is plain C++.
#pragma once

#include <algorithm>
#include <cstddef>

#include "simd/block.h"

namespace orvel::python {

// A str's characters are the bytes of its UTF-8 that are not continuation
// bytes (0x80 to 0xBF), and its kind is that of its widest character, told
// by the largest byte.
struct Utf8Shape {
    std::size_t continuations = 0;
    unsigned char widest = 0;

    friend bool operator==(const Utf8Shape&, const Utf8Shape&) = default;
};

// The shape of the n bytes of UTF-8 at `p`: blocks, then lanes (most strs
// are keys and short values), then the last bytes, fewer than a lane, one by
// one; the portable lane leaves the whole text to the plain loop, which the
// compiler vectorizes (simd/portable.h). Always inlined into the str
// builder, its only user.
template <class Block = simd::Block>
[[gnu::always_inline]] inline Utf8Shape utf8_shape(const unsigned char* p, std::size_t n) {
    using Lane = typename Block::Lane;
    Utf8Shape shape;
    std::size_t i = 0;
    // As signed bytes, continuation bytes are the ones below -64 (0xC0).
    if (Lane::kRegister && n >= Lane::kBytes) {
        if (n >= Block::kBytes) {
            Block top;
            for (; i + Block::kBytes <= n; i += Block::kBytes) {
                const Block v = Block::load(p + i);
                shape.continuations += below_signed(v, 0xC0).count();
                top = max_unsigned(top, v);
            }
            shape.widest = top.greatest();
        }
        Lane top;
        for (; i + Lane::kBytes <= n; i += Lane::kBytes) {
            const Lane v = Lane::load(p + i);
            shape.continuations += below_signed(v, 0xC0).count();
            top = max_unsigned(top, v);
        }
        shape.widest = std::max(shape.widest, top.greatest());
    }
    for (; i < n; ++i) {
        shape.continuations += (p[i] & 0xC0) == 0x80;
        shape.widest = p[i] > shape.widest ? p[i] : shape.widest;
    }
    return shape;
}

}  // namespace orvel::python
