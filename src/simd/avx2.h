// A block of 64 bytes in two AVX2 registers (simd/block.h says what a block
// offers). Compiled only where the compiler targets AVX2; no build takes it
// yet, and the test-only module checks it against the other blocks.
#pragma once

#include <cstdint>

#include <immintrin.h>

namespace orvel::simd::avx2 {

// The operations are always inlined: a kernel's blocks then stay in registers.
class Block {
public:
    static constexpr char kName[] = "avx2";

    Block() : v_{_mm256_setzero_si256(), _mm256_setzero_si256()} {}

    [[gnu::always_inline]] static Block load(const unsigned char* p) {
        const auto* at = reinterpret_cast<const __m256i*>(p);
        return Block(_mm256_loadu_si256(at + 0), _mm256_loadu_si256(at + 1));
    }
    [[gnu::always_inline]] static Block splat(unsigned char c) {
        const __m256i x = _mm256_set1_epi8(static_cast<char>(c));
        return Block(x, x);
    }

    [[gnu::always_inline]] friend Block operator|(const Block& a, const Block& b) {
        return Block(_mm256_or_si256(a.v_[0], b.v_[0]),
                     _mm256_or_si256(a.v_[1], b.v_[1]));
    }
    [[gnu::always_inline]] friend Block operator&(const Block& a, const Block& b) {
        return Block(_mm256_and_si256(a.v_[0], b.v_[0]),
                     _mm256_and_si256(a.v_[1], b.v_[1]));
    }
    [[gnu::always_inline]] friend Block equal(const Block& a, const Block& b) {
        return Block(_mm256_cmpeq_epi8(a.v_[0], b.v_[0]),
                     _mm256_cmpeq_epi8(a.v_[1], b.v_[1]));
    }
    // first <= byte <= last, compared unsigned: byte - first <= last - first.
    [[gnu::always_inline]] friend Block in_range(const Block& a, unsigned char first, unsigned char last) {
        const Block t = difference(a, splat(first));
        return equal(min_unsigned(t, splat(static_cast<unsigned char>(last - first))), t);
    }
    [[gnu::always_inline]] friend Block below_signed(const Block& a, unsigned char byte) {
        const Block c = splat(byte);
        return Block(_mm256_cmpgt_epi8(c.v_[0], a.v_[0]),
                     _mm256_cmpgt_epi8(c.v_[1], a.v_[1]));
    }
    // Unsigned as a signed comparison after flipping the sign bits.
    [[gnu::always_inline]] friend Block below(const Block& a, unsigned char byte) {
        return below_signed(exclusive_or(a, splat(0x80)), static_cast<unsigned char>(byte ^ 0x80));
    }
    [[gnu::always_inline]] friend Block max_unsigned(const Block& a, const Block& b) {
        return Block(_mm256_max_epu8(a.v_[0], b.v_[0]),
                     _mm256_max_epu8(a.v_[1], b.v_[1]));
    }

    // Whether the top bit of any byte is set.
    [[gnu::always_inline]] bool any() const { return _mm256_movemask_epi8(_mm256_or_si256(v_[0], v_[1])) != 0; }
    // Bit i set when the top bit of byte i is.
    [[gnu::always_inline]] std::uint64_t mask() const {
        const auto bits = [](__m256i x) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(x))); };
        return bits(v_[0]) | bits(v_[1]) << 32;
    }
    // Bits 0 to 15 of mask(), from the first register alone: the work on the
    // other register of a block read only this way is dropped by the compiler.
    [[gnu::always_inline]] std::uint64_t head_mask() const {
        return static_cast<unsigned>(_mm256_movemask_epi8(v_[0])) & 0xFFFFu;
    }
    // The largest of the 64 bytes.
    [[gnu::always_inline]] unsigned char greatest() const {
        const __m256i both = _mm256_max_epu8(v_[0], v_[1]);
        __m128i m = _mm_max_epu8(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m));
    }

private:
    [[gnu::always_inline]] static Block difference(const Block& a, const Block& b) {
        return Block(_mm256_sub_epi8(a.v_[0], b.v_[0]),
                     _mm256_sub_epi8(a.v_[1], b.v_[1]));
    }
    [[gnu::always_inline]] static Block min_unsigned(const Block& a, const Block& b) {
        return Block(_mm256_min_epu8(a.v_[0], b.v_[0]),
                     _mm256_min_epu8(a.v_[1], b.v_[1]));
    }
    [[gnu::always_inline]] static Block exclusive_or(const Block& a, const Block& b) {
        return Block(_mm256_xor_si256(a.v_[0], b.v_[0]),
                     _mm256_xor_si256(a.v_[1], b.v_[1]));
    }

    Block(__m256i v0, __m256i v1) : v_{v0, v1} {}

    __m256i v_[2];
};

}  // namespace orvel::simd::avx2
