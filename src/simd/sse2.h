// A block of 64 bytes in four SSE2 registers (simd/block.h says what a block
// offers and which one the build takes).
#pragma once

#include <cstdint>

#include <emmintrin.h>

namespace orvel::simd::sse2 {

// The operations are always inlined: a kernel's blocks then stay in registers.
class Block {
public:
    static constexpr char kName[] = "sse2";

    Block() : v_{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()} {}

    [[gnu::always_inline]] static Block load(const unsigned char* p) {
        const auto* at = reinterpret_cast<const __m128i*>(p);
        return Block(_mm_loadu_si128(at + 0), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
    }
    [[gnu::always_inline]] static Block splat(unsigned char c) {
        const __m128i x = _mm_set1_epi8(static_cast<char>(c));
        return Block(x, x, x, x);
    }

    [[gnu::always_inline]] friend Block operator|(const Block& a, const Block& b) {
        return Block(_mm_or_si128(a.v_[0], b.v_[0]),
                     _mm_or_si128(a.v_[1], b.v_[1]),
                     _mm_or_si128(a.v_[2], b.v_[2]),
                     _mm_or_si128(a.v_[3], b.v_[3]));
    }
    [[gnu::always_inline]] friend Block operator&(const Block& a, const Block& b) {
        return Block(_mm_and_si128(a.v_[0], b.v_[0]),
                     _mm_and_si128(a.v_[1], b.v_[1]),
                     _mm_and_si128(a.v_[2], b.v_[2]),
                     _mm_and_si128(a.v_[3], b.v_[3]));
    }
    [[gnu::always_inline]] friend Block equal(const Block& a, const Block& b) {
        return Block(_mm_cmpeq_epi8(a.v_[0], b.v_[0]),
                     _mm_cmpeq_epi8(a.v_[1], b.v_[1]),
                     _mm_cmpeq_epi8(a.v_[2], b.v_[2]),
                     _mm_cmpeq_epi8(a.v_[3], b.v_[3]));
    }
    // first <= byte <= last, compared unsigned: byte - first <= last - first.
    [[gnu::always_inline]] friend Block in_range(const Block& a, unsigned char first, unsigned char last) {
        const Block t = difference(a, splat(first));
        return equal(min_unsigned(t, splat(static_cast<unsigned char>(last - first))), t);
    }
    [[gnu::always_inline]] friend Block below_signed(const Block& a, unsigned char byte) {
        const Block c = splat(byte);
        return Block(_mm_cmplt_epi8(a.v_[0], c.v_[0]),
                     _mm_cmplt_epi8(a.v_[1], c.v_[1]),
                     _mm_cmplt_epi8(a.v_[2], c.v_[2]),
                     _mm_cmplt_epi8(a.v_[3], c.v_[3]));
    }
    // Unsigned as a signed comparison after flipping the sign bits.
    [[gnu::always_inline]] friend Block below(const Block& a, unsigned char byte) {
        return below_signed(exclusive_or(a, splat(0x80)), static_cast<unsigned char>(byte ^ 0x80));
    }
    [[gnu::always_inline]] friend Block max_unsigned(const Block& a, const Block& b) {
        return Block(_mm_max_epu8(a.v_[0], b.v_[0]),
                     _mm_max_epu8(a.v_[1], b.v_[1]),
                     _mm_max_epu8(a.v_[2], b.v_[2]),
                     _mm_max_epu8(a.v_[3], b.v_[3]));
    }

    // Whether the top bit of any byte is set.
    [[gnu::always_inline]] bool any() const { return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v_[0], v_[1]), _mm_or_si128(v_[2], v_[3]))) != 0; }
    // Bit i set when the top bit of byte i is.
    [[gnu::always_inline]] std::uint64_t mask() const {
        const auto bits = [](__m128i x) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))); };
        return bits(v_[0]) | bits(v_[1]) << 16 | bits(v_[2]) << 32 | bits(v_[3]) << 48;
    }
    // Bits 0 to 15 of mask(), from the first register alone: the work on the
    // other registers of a block read only this way is dropped by the compiler.
    [[gnu::always_inline]] std::uint64_t head_mask() const {
        return static_cast<unsigned>(_mm_movemask_epi8(v_[0]));
    }
    // The largest of the 64 bytes.
    [[gnu::always_inline]] unsigned char greatest() const {
        __m128i m = _mm_max_epu8(_mm_max_epu8(v_[0], v_[1]), _mm_max_epu8(v_[2], v_[3]));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m));
    }

private:
    [[gnu::always_inline]] static Block difference(const Block& a, const Block& b) {
        return Block(_mm_sub_epi8(a.v_[0], b.v_[0]),
                     _mm_sub_epi8(a.v_[1], b.v_[1]),
                     _mm_sub_epi8(a.v_[2], b.v_[2]),
                     _mm_sub_epi8(a.v_[3], b.v_[3]));
    }
    [[gnu::always_inline]] static Block min_unsigned(const Block& a, const Block& b) {
        return Block(_mm_min_epu8(a.v_[0], b.v_[0]),
                     _mm_min_epu8(a.v_[1], b.v_[1]),
                     _mm_min_epu8(a.v_[2], b.v_[2]),
                     _mm_min_epu8(a.v_[3], b.v_[3]));
    }
    [[gnu::always_inline]] static Block exclusive_or(const Block& a, const Block& b) {
        return Block(_mm_xor_si128(a.v_[0], b.v_[0]),
                     _mm_xor_si128(a.v_[1], b.v_[1]),
                     _mm_xor_si128(a.v_[2], b.v_[2]),
                     _mm_xor_si128(a.v_[3], b.v_[3]));
    }

    Block(__m128i v0, __m128i v1, __m128i v2, __m128i v3) : v_{v0, v1, v2, v3} {}

    __m128i v_[4];
};

}  // namespace orvel::simd::sse2
