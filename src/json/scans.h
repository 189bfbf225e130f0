// The JSON reader's scans: the end of a string's plain bytes and of a run of
// white space. Written once against the lanes of simd/block.h, in the loop
// of simd/scan.h; the test-only module runs them on every target.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <type_traits>

#include "simd/block.h"
#include "simd/scan.h"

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

// main's portable scan, kept for the portable word: the high bit set in
// each byte of `w` that is a quote, a backslash or below 0x20; only the
// lowest flagged byte is exact (borrows may flag bytes above it), which is
// all a scan needs, for three operations a comparison where the word's
// exact comparisons (simd/portable.h) take five.
inline std::uint64_t lowest_string_special(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) & kHighs;
}

// The offset of the first quote, backslash or byte below 0x20 in
// data[from, size), or `size` when there is none.
template <class Block = simd::Block>
[[gnu::always_inline]] inline std::size_t find_string_special(const char* data, std::size_t from, std::size_t size) {
    if constexpr (!Block::Lane::kRegister && std::endian::native == std::endian::little) {
        std::size_t i = from;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (const std::uint64_t hits = lowest_string_special(w)) return i + (static_cast<std::size_t>(__builtin_ctzll(hits)) >> 3);
        }
        for (; i < size; ++i)
            if (is_string_special(static_cast<unsigned char>(data[i]))) return i;
        return size;
    }
    return simd::find_first<typename Block::Lane>(
        reinterpret_cast<const unsigned char*>(data), from, size,
        [](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            return equal(v, V::splat('"')) | equal(v, V::splat('\\')) | below(v, 0x20);
        },
        is_string_special);
}

// The offset of the first byte of data[from, size) that is not JSON white
// space, or `size` when there is none. Runs are mostly short: the rest of an
// indentation.
template <class Block = simd::Block>
[[gnu::always_inline]] inline std::size_t find_not_whitespace(const char* data, std::size_t from, std::size_t size) {
    return simd::find_first_of_short_run<typename Block::Lane>(
        reinterpret_cast<const unsigned char*>(data), from, size,
        [](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            return ~(equal(v, V::splat(' ')) | equal(v, V::splat('\n')) | equal(v, V::splat('\r')) |
                     equal(v, V::splat('\t')));
        },
        [](unsigned char c) { return !is_json_whitespace(c); });
}

}  // namespace orvel::json
