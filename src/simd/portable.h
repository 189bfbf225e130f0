// A block of 64 bytes as eight 64-bit words, each operation done on eight
// bytes at once with integer arithmetic (SWAR), exactly for every byte: no
// borrow or carry crosses from one byte into the next. It compiles for every
// processor; simd/block.h says what a block offers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvel::simd::portable {

// The operations are always inlined: a kernel's blocks then stay in registers.
class Block {
public:
    static constexpr char kName[] = "portable";

    Block() : w_{} {}

    // Byte j of word i is byte 8i + j, in bits 8j to 8j + 7, whatever the
    // processor's byte order.
    [[gnu::always_inline]] static Block load(const unsigned char* p) {
        Block b(kUnset);
        for (int i = 0; i < 8; ++i) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            b.w_[i] = w;
        }
        return b;
    }
    [[gnu::always_inline]] static Block splat(unsigned char c) {
        Block b(kUnset);
        for (std::uint64_t& w : b.w_) w = kOnes * c;
        return b;
    }

    // A comparison sets the top bit of each byte where it holds and clears
    // the other bits; these blocks are only combined by | and & and read by
    // any() and mask().
    [[gnu::always_inline]] friend Block operator|(const Block& a, const Block& b) {
        return a.each(b, [](std::uint64_t x, std::uint64_t y) { return x | y; });
    }
    [[gnu::always_inline]] friend Block operator&(const Block& a, const Block& b) {
        return a.each(b, [](std::uint64_t x, std::uint64_t y) { return x & y; });
    }
    [[gnu::always_inline]] friend Block equal(const Block& a, const Block& b) {
        // A byte of x ^ y is zero when its low seven bits add nothing to 0x7F
        // and its top bit is clear.
        return a.each(b, [](std::uint64_t x, std::uint64_t y) {
            const std::uint64_t d = x ^ y;
            return ~(((d & kLows) + kLows) | d) & kHighs;
        });
    }
    [[gnu::always_inline]] friend Block below(const Block& a, unsigned char byte) {
        return a.each([byte](std::uint64_t x) { return below_word(x, byte); });
    }
    [[gnu::always_inline]] friend Block below_signed(const Block& a, unsigned char byte) {
        return a.each([byte](std::uint64_t x) { return below_word(x ^ kHighs, byte ^ 0x80u); });
    }
    [[gnu::always_inline]] friend Block in_range(const Block& a, unsigned char first, unsigned char last) {
        return a.each([first, last](std::uint64_t x) { return below_word(x, last + 1u) & ~below_word(x, first); });
    }
    [[gnu::always_inline]] friend Block max_unsigned(const Block& a, const Block& b) { return a.each(b, greater_of); }

    [[gnu::always_inline]] bool any() const {
        std::uint64_t all = 0;
        for (std::uint64_t w : w_) all |= w;
        return (all & kHighs) != 0;
    }
    // Bit i set when the top bit of byte i is.
    [[gnu::always_inline]] std::uint64_t mask() const {
        std::uint64_t m = 0;
        for (int i = 0; i < 8; ++i) m |= gather_top_bits(w_[i]) << (8 * i);
        return m;
    }
    // Bits 0 to 15 of mask(), from the first two words alone: the work on the
    // other words of a block read only this way is dropped by the compiler.
    [[gnu::always_inline]] std::uint64_t head_mask() const {
        return gather_top_bits(w_[0]) | gather_top_bits(w_[1]) << 8;
    }
    [[gnu::always_inline]] unsigned char greatest() const {
        std::uint64_t m = 0;
        for (std::uint64_t w : w_) m = greater_of(m, w);
        m = greater_of(m, m >> 32);
        m = greater_of(m, m >> 16);
        m = greater_of(m, m >> 8);
        return static_cast<unsigned char>(m);
    }

private:
    static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    static constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

    // The top bit of each byte of x that is below that of y, unsigned. The
    // low seven bits compare by (x | 0x80) - (y & 0x7F), which stays within
    // its byte and keeps its top bit when x's are not below y's; the top
    // bits decide when they differ.
    [[gnu::always_inline]] static std::uint64_t less(std::uint64_t x, std::uint64_t y) {
        const std::uint64_t low_not_below = (x | kHighs) - (y & kLows);
        return ((~x & y) | (~(x ^ y) & ~low_not_below)) & kHighs;
    }
    // Bit j set when the top bit of byte j of w is: the top bits moved down
    // to bits 0, 8, ..., 56 and gathered into the top byte by one product,
    // whose partial products never meet there.
    [[gnu::always_inline]] static std::uint64_t gather_top_bits(std::uint64_t w) {
        return (((w & kHighs) >> 7) * 0x0102040810204080ULL) >> 56;
    }
    // The top bit of each byte of x below c (0 to 256), unsigned. The low
    // seven bits of a byte plus 0x80 - c (or 0x100 - c) stay within the byte
    // and reach its top bit when they are not below c (or c - 0x80).
    [[gnu::always_inline]] static std::uint64_t below_word(std::uint64_t x, unsigned c) {
        if (c > 0xFF) return kHighs;
        if (c <= 0x80) return ~(((x & kLows) + kOnes * (0x80 - c)) | x) & kHighs;
        return (~x | ~((x & kLows) + kOnes * (0x100 - c))) & kHighs;
    }
    // Each byte the greater of the two.
    [[gnu::always_inline]] static std::uint64_t greater_of(std::uint64_t x, std::uint64_t y) {
        const std::uint64_t y_wins = (less(x, y) >> 7) * 0xFF;
        return (x & ~y_wins) | (y & y_wins);
    }
    template <class Op>
    [[gnu::always_inline]] Block each(Op op) const {
        Block r(kUnset);
        for (int i = 0; i < 8; ++i) r.w_[i] = op(w_[i]);
        return r;
    }
    template <class Op>
    [[gnu::always_inline]] Block each(const Block& o, Op op) const {
        Block r(kUnset);
        for (int i = 0; i < 8; ++i) r.w_[i] = op(w_[i], o.w_[i]);
        return r;
    }

    // The operations fill every word of the blocks they make.
    enum Unset { kUnset };
    explicit Block(Unset) {}

    std::uint64_t w_[8];
};

}  // namespace orvel::simd::portable
