// A block of 64 bytes in two AVX2 registers (simd/block.h says what a block
// offers). Compiled only where the compiler targets AVX2; no build takes it
// yet, and the test-only module checks it against the other blocks.
#pragma once

#include <cstdint>

#include <immintrin.h>

namespace orvel::simd::avx2 {

class Block {
public:
    static constexpr char kName[] = "avx2";

    Block() : v_{_mm256_setzero_si256(), _mm256_setzero_si256()} {}

    static Block load(const unsigned char* p) {
        const auto* at = reinterpret_cast<const __m256i*>(p);
        return {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)};
    }
    static Block splat(unsigned char c) {
        const __m256i x = _mm256_set1_epi8(static_cast<char>(c));
        return {x, x};
    }

    friend Block operator|(const Block& a, const Block& b) {
        return a.each(b, [](__m256i x, __m256i y) { return _mm256_or_si256(x, y); });
    }
    friend Block operator&(const Block& a, const Block& b) {
        return a.each(b, [](__m256i x, __m256i y) { return _mm256_and_si256(x, y); });
    }
    friend Block equal(const Block& a, const Block& b) {
        return a.each(b, [](__m256i x, __m256i y) { return _mm256_cmpeq_epi8(x, y); });
    }
    // first <= byte <= last, compared unsigned: byte - first <= last - first.
    friend Block in_range(const Block& a, unsigned char first, unsigned char last) {
        const Block t = a.each(splat(first), [](__m256i x, __m256i y) { return _mm256_sub_epi8(x, y); });
        const Block most = splat(static_cast<unsigned char>(last - first));
        return equal(t.each(most, [](__m256i x, __m256i y) { return _mm256_min_epu8(x, y); }), t);
    }
    friend Block less_signed(const Block& a, const Block& b) {
        return a.each(b, [](__m256i x, __m256i y) { return _mm256_cmpgt_epi8(y, x); });
    }
    // Unsigned as a signed comparison after flipping the sign bits.
    friend Block less_unsigned(const Block& a, const Block& b) {
        const auto flip = [](__m256i x, __m256i y) { return _mm256_xor_si256(x, y); };
        return less_signed(a.each(splat(0x80), flip), b.each(splat(0x80), flip));
    }
    friend Block max_unsigned(const Block& a, const Block& b) {
        return a.each(b, [](__m256i x, __m256i y) { return _mm256_max_epu8(x, y); });
    }

    // Whether the top bit of any byte is set.
    bool any() const { return _mm256_movemask_epi8(_mm256_or_si256(v_[0], v_[1])) != 0; }
    // Bit i set when the top bit of byte i is.
    std::uint64_t mask() const {
        const auto bits = [](__m256i x) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(x))); };
        return bits(v_[0]) | bits(v_[1]) << 32;
    }
    // The largest of the 64 bytes.
    unsigned char greatest() const {
        const __m256i both = _mm256_max_epu8(v_[0], v_[1]);
        __m128i m = _mm_max_epu8(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m));
    }

private:
    Block(__m256i a, __m256i b) : v_{a, b} {}
    template <class Op>
    Block each(const Block& o, Op op) const {
        return {op(v_[0], o.v_[0]), op(v_[1], o.v_[1])};
    }

    __m256i v_[2];
};

}  // namespace orvel::simd::avx2
