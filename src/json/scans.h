// The JSON reader's scans: the end of a string's plain bytes and of a run of
// white space, a block of 64 bytes at a time. Written once against the block
// of simd/block.h; the test-only module runs them on every block type. The
// last bytes of a text, fewer than a block, are read one by one with the
// same rule, so that no scan reads past the end of its text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/block.h"

namespace orvel::json {

// The bytes that end the plain run of a string: the closing quote, the
// start of an escape, and the control characters that may not stand in a
// string.
inline bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// JSON's white space: space, line feed, carriage return and tab.
inline bool is_json_whitespace(unsigned char c) {
    constexpr std::uint64_t kWhitespace = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\n') |
                                          (std::uint64_t{1} << '\r') | (std::uint64_t{1} << '\t');
    return c <= ' ' && ((kWhitespace >> c) & 1) != 0;
}

// Quotes, backslashes and bytes below 0x20 in a block.
template <class Block>
inline Block string_special_bytes(const Block& v) {
    return equal(v, Block::splat('"')) | equal(v, Block::splat('\\')) | below(v, 0x20);
}

// The offset of the first quote, backslash or byte below 0x20 in
// data[from, size), or `size` when there is none.
template <class Block = simd::Block>
inline std::size_t find_string_special(const char* data, std::size_t from, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = from;
    if (i + 64 <= size) {
        // Keys, ids and numbers as text mostly end within 16 bytes.
        if (const std::uint64_t head = string_special_bytes(Block::load(p + i)).head_mask())
            return i + static_cast<std::size_t>(__builtin_ctzll(head));
        i += 16;
    }
    for (; i + 64 <= size; i += 64) {
        const Block special = string_special_bytes(Block::load(p + i));
        if (special.any()) return i + static_cast<std::size_t>(__builtin_ctzll(special.mask()));
    }
    for (; i < size; ++i)
        if (is_string_special(p[i])) return i;
    return size;
}

// JSON's white space in a block.
template <class Block>
inline Block whitespace_bytes(const Block& v) {
    return equal(v, Block::splat(' ')) | equal(v, Block::splat('\n')) | equal(v, Block::splat('\r')) |
           equal(v, Block::splat('\t'));
}

// The offset of the first byte of data[from, size) that is not JSON white
// space, or `size` when there is none.
template <class Block = simd::Block>
inline std::size_t find_not_whitespace(const char* data, std::size_t from, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = from;
    if (i + 64 <= size) {
        // Indentation mostly ends within 16 bytes.
        if (const std::uint64_t head = ~whitespace_bytes(Block::load(p + i)).head_mask() & 0xFFFF)
            return i + static_cast<std::size_t>(__builtin_ctzll(head));
        i += 16;
    }
    for (; i + 64 <= size; i += 64)
        if (const std::uint64_t other = ~whitespace_bytes(Block::load(p + i)).mask())
            return i + static_cast<std::size_t>(__builtin_ctzll(other));
    while (i < size && is_json_whitespace(p[i])) ++i;
    return i;
}

}  // namespace orvel::json
