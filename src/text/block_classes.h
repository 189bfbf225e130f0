// The tokenizer's block classifier: the ASCII word classes of 64 bytes at
// once, for the all-ASCII scans (tokenizer_detail.h, and the search's scan in
// search/prefix_scan.h). Written once against the 64-byte block of
// simd/block.h; the test-only module runs it on every block type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "simd/block.h"
#include "text/word_break.h"

namespace orvel::text {

// Bit i of each mask tells the class of byte i of a block of 64 bytes, as
// ascii::kClasses gives it.
struct BlockClasses {
    std::uint64_t letter, upper, digit, underscore;
    std::uint64_t mid_letter;  // ' . :  (WB6, WB7)
    std::uint64_t mid_number;  // ' . , ;  (WB11, WB12)

    friend bool operator==(const BlockClasses&, const BlockClasses&) = default;
};

namespace block_classes {

// The joiners by their bytes, as classify_block compares them: exactly the
// bytes of each class of ascii::kClasses, which are checked against the
// Unicode tables.
inline constexpr unsigned char kMidNumLetQBytes[] = {'\'', '.'};  // both joiners
inline constexpr unsigned char kMidLetterBytes[] = {':'};
inline constexpr unsigned char kMidNumBytes[] = {',', ';'};
template <std::size_t N>
constexpr bool bytes_are_exactly(const unsigned char (&list)[N], std::uint8_t of_class) {
    for (unsigned b = 0; b < 256; ++b) {
        bool listed = false;
        for (unsigned char c : list) listed |= c == b;
        if (listed != (ascii::kClasses.of[b] == of_class)) return false;
    }
    return true;
}
static_assert(bytes_are_exactly(kMidNumLetQBytes, ascii::kMidNumLetQ));
static_assert(bytes_are_exactly(kMidLetterBytes, ascii::kMidLetter));
static_assert(bytes_are_exactly(kMidNumBytes, ascii::kMidNum));
// The letters, capitals and digits, as classify_block tells them by ranges.
constexpr bool ranges_are_exactly() {
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t c = ascii::kClasses.of[b];
        if (((b | 0x20) - 'a' < 26u) != ((c & ascii::kLetter) != 0)) return false;
        if ((b - 'A' < 26u) != ((c & ascii::kUpper) != 0)) return false;
        if ((b - '0' < 10u) != ((c & ascii::kDigit) != 0)) return false;
        if ((b == '_') != ((c & ascii::kUnderscore) != 0)) return false;
    }
    return true;
}
static_assert(ranges_are_exactly());

}  // namespace block_classes

// The classes of the bytes of `v`, a lane or a block: bit i for byte i.
template <class V>
[[gnu::always_inline]] inline BlockClasses classify(const V& v) {
    using namespace block_classes;
    const auto any_of = [&v](const auto& bytes) {
        V m = equal(v, V::splat(bytes[0]));
        for (std::size_t i = 1; i < std::size(bytes); ++i) m = m | equal(v, V::splat(bytes[i]));
        return m;
    };
    const V both = any_of(kMidNumLetQBytes);
    return {
        .letter = in_range(v | V::splat(0x20), 'a', 'z').mask(),
        .upper = in_range(v, 'A', 'Z').mask(),
        .digit = in_range(v, '0', '9').mask(),
        .underscore = equal(v, V::splat('_')).mask(),
        .mid_letter = (both | any_of(kMidLetterBytes)).mask(),
        .mid_number = (both | any_of(kMidNumBytes)).mask(),
    };
}

// The classes of the 64 bytes at `p`, lane by lane: a lane's six masks
// need few registers, where the whole block's would not fit in them.
// Always inlined, as the scans' masks of a block are best kept in registers.
template <class Block = simd::Block>
[[gnu::always_inline]] inline BlockClasses classify_block(const unsigned char* p) {
    using Lane = typename Block::Lane;
    BlockClasses b{};
    for (std::size_t at = 0; at < Block::kBytes; at += Lane::kBytes) {
        const BlockClasses lane = classify(Lane::load(p + at));
        b.letter |= lane.letter << at;
        b.upper |= lane.upper << at;
        b.digit |= lane.digit << at;
        b.underscore |= lane.underscore << at;
        b.mid_letter |= lane.mid_letter << at;
        b.mid_number |= lane.mid_number << at;
    }
    return b;
}

}  // namespace orvel::text
