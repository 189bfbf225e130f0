// A block of 64 bytes in four SSE2 registers (simd/block.h says what a block
// offers and which one the build takes).
#pragma once

#include <cstdint>

#include <emmintrin.h>

namespace orvel::simd::sse2 {

class Block {
public:
    static constexpr char kName[] = "sse2";

    Block() : v_{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()} {}

    static Block load(const unsigned char* p) {
        const auto* at = reinterpret_cast<const __m128i*>(p);
        return {_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)};
    }
    static Block splat(unsigned char c) {
        const __m128i x = _mm_set1_epi8(static_cast<char>(c));
        return {x, x, x, x};
    }

    friend Block operator|(const Block& a, const Block& b) {
        return a.each(b, [](__m128i x, __m128i y) { return _mm_or_si128(x, y); });
    }
    friend Block operator&(const Block& a, const Block& b) {
        return a.each(b, [](__m128i x, __m128i y) { return _mm_and_si128(x, y); });
    }
    friend Block equal(const Block& a, const Block& b) {
        return a.each(b, [](__m128i x, __m128i y) { return _mm_cmpeq_epi8(x, y); });
    }
    // first <= byte <= last, compared unsigned: byte - first <= last - first.
    friend Block in_range(const Block& a, unsigned char first, unsigned char last) {
        const Block t = a.each(splat(first), [](__m128i x, __m128i y) { return _mm_sub_epi8(x, y); });
        const Block most = splat(static_cast<unsigned char>(last - first));
        return equal(t.each(most, [](__m128i x, __m128i y) { return _mm_min_epu8(x, y); }), t);
    }
    friend Block less_signed(const Block& a, const Block& b) {
        return a.each(b, [](__m128i x, __m128i y) { return _mm_cmplt_epi8(x, y); });
    }
    // Unsigned as a signed comparison after flipping the sign bits.
    friend Block less_unsigned(const Block& a, const Block& b) {
        const auto flip = [](__m128i x, __m128i y) { return _mm_xor_si128(x, y); };
        return less_signed(a.each(splat(0x80), flip), b.each(splat(0x80), flip));
    }
    friend Block max_unsigned(const Block& a, const Block& b) {
        return a.each(b, [](__m128i x, __m128i y) { return _mm_max_epu8(x, y); });
    }

    // Whether the top bit of any byte is set.
    bool any() const {
        return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v_[0], v_[1]), _mm_or_si128(v_[2], v_[3]))) != 0;
    }
    // Bit i set when the top bit of byte i is.
    std::uint64_t mask() const {
        const auto bits = [](__m128i x) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))); };
        return bits(v_[0]) | bits(v_[1]) << 16 | bits(v_[2]) << 32 | bits(v_[3]) << 48;
    }
    // The largest of the 64 bytes.
    unsigned char greatest() const {
        __m128i m = _mm_max_epu8(_mm_max_epu8(v_[0], v_[1]), _mm_max_epu8(v_[2], v_[3]));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m));
    }

private:
    Block(__m128i a, __m128i b, __m128i c, __m128i d) : v_{a, b, c, d} {}
    template <class Op>
    Block each(const Block& o, Op op) const {
        return {op(v_[0], o.v_[0]), op(v_[1], o.v_[1]), op(v_[2], o.v_[2]), op(v_[3], o.v_[3])};
    }

    __m128i v_[4];
};

}  // namespace orvel::simd::sse2
