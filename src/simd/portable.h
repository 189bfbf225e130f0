// A lane of 8 bytes in a 64-bit word, each operation done on the eight bytes
// at once with integer arithmetic (SWAR), exactly for every byte: no borrow
// or carry crosses from one byte into the next. It compiles for every
// processor; simd/block.h says what a lane offers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvel::simd::portable {

// The operations are always inlined: a kernel's words then stay in registers.
class Lane {
public:
    static constexpr char kName[] = "portable";
    static constexpr std::size_t kBytes = 8;
    // No register: each operation costs several instructions a word, where
    // a register's costs one. So a scan tests each word alone (a step of
    // several would be spent on the words after its end); a scan of short
    // runs reads them byte by byte (a word's test for four bytes costs about
    // thirty operations, a byte's about five); and a plain loop over bytes,
    // which the compiler vectorizes itself for the processor at hand, is
    // taken for a whole-text reduction (python/utf8_shape.h).
    static constexpr std::size_t kScanLanes = 1;
    static constexpr bool kRegister = false;

    Lane() = default;

    // Byte j of the word is p[j], in bits 8j to 8j + 7, whatever the
    // processor's byte order.
    [[gnu::always_inline]] static Lane load(const unsigned char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        return Lane(w);
    }
    [[gnu::always_inline]] static Lane splat(unsigned char c) { return Lane(kOnes * c); }

    // A comparison sets the top bit of each byte where it holds and clears
    // it elsewhere; the lower seven bits of its bytes are left undefined, so
    // that a comparison is not followed by a mask: only the readers (any,
    // mask, first, count) keep the top bits.
    [[gnu::always_inline]] friend Lane operator|(Lane a, Lane b) { return Lane(a.w_ | b.w_); }
    [[gnu::always_inline]] friend Lane operator&(Lane a, Lane b) { return Lane(a.w_ & b.w_); }
    [[gnu::always_inline]] friend Lane operator~(Lane a) { return Lane(~a.w_); }
    // A byte of x ^ y is zero when its low seven bits add nothing to 0x7F and
    // its top bit is clear.
    [[gnu::always_inline]] friend Lane equal(Lane a, Lane b) {
        const std::uint64_t d = a.w_ ^ b.w_;
        return Lane(~(((d & kLows) + kLows) | d));
    }
    [[gnu::always_inline]] friend Lane below(Lane a, unsigned char c) { return Lane(below_word(a.w_, c)); }
    [[gnu::always_inline]] friend Lane below_signed(Lane a, unsigned char c) {
        return Lane(below_word(a.w_ ^ kHighs, c ^ 0x80u));
    }
    [[gnu::always_inline]] friend Lane in_range(Lane a, unsigned char first, unsigned char last) {
        return Lane(below_word(a.w_, last + 1u) & ~below_word(a.w_, first));
    }
    [[gnu::always_inline]] friend Lane max_unsigned(Lane a, Lane b) { return Lane(greater_of(a.w_, b.w_)); }

    [[gnu::always_inline]] bool any() const { return (w_ & kHighs) != 0; }
    // Bit j set when the top bit of byte j is: the top bits moved down to
    // bits 0, 8, ..., 56 and gathered into the top byte by one product,
    // whose partial products never meet there.
    [[gnu::always_inline]] std::uint64_t mask() const { return (((w_ & kHighs) >> 7) * 0x0102040810204080ULL) >> 56; }
    [[gnu::always_inline]] std::size_t first() const {
        return static_cast<std::size_t>(__builtin_ctzll(w_ & kHighs)) / 8;
    }
    // The top bits moved down to bits 0, 8, ..., 56 and summed into the top
    // byte by one product (eight at most: no carry leaves a byte).
    [[gnu::always_inline]] std::size_t count() const { return (((w_ & kHighs) >> 7) * kOnes) >> 56; }
    [[gnu::always_inline]] unsigned char greatest() const {
        std::uint64_t m = greater_of(w_, w_ >> 32);
        m = greater_of(m, m >> 16);
        m = greater_of(m, m >> 8);
        return static_cast<unsigned char>(m);
    }

private:
    static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    static constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

    explicit Lane(std::uint64_t w) : w_(w) {}

    // The top bit of each byte of x that is below that of y, unsigned, and
    // no other bit. The low seven bits compare by (x | 0x80) - (y & 0x7F),
    // which stays within its byte and keeps its top bit when x's are not
    // below y's; the top bits decide when they differ.
    [[gnu::always_inline]] static std::uint64_t less(std::uint64_t x, std::uint64_t y) {
        const std::uint64_t low_not_below = (x | kHighs) - (y & kLows);
        return ((~x & y) | (~(x ^ y) & ~low_not_below)) & kHighs;
    }
    // The top bit of each byte of x below c (0 to 256), unsigned. The low
    // seven bits of a byte plus 0x80 - c (or 0x100 - c) stay within the byte
    // and reach its top bit when they are not below c (or c - 0x80).
    [[gnu::always_inline]] static std::uint64_t below_word(std::uint64_t x, unsigned c) {
        if (c > 0xFF) return kHighs;
        if (c <= 0x80) return ~(((x & kLows) + kOnes * (0x80 - c)) | x);
        return ~x | ~((x & kLows) + kOnes * (0x100 - c));
    }
    // Each byte the greater of the two.
    [[gnu::always_inline]] static std::uint64_t greater_of(std::uint64_t x, std::uint64_t y) {
        const std::uint64_t y_wins = (less(x, y) >> 7) * 0xFF;
        return (x & ~y_wins) | (y & y_wins);
    }

    std::uint64_t w_ = 0;
};

}  // namespace orvel::simd::portable
