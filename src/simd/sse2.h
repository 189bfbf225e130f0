// A lane of 16 bytes in an SSE2 register (simd/block.h says what a lane
// offers and how lanes make the block).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "simd/bits.h"

namespace orvel::simd::sse2 {

// The operations are always inlined: a kernel's lanes then stay in registers.
class Lane {
public:
    static constexpr char kName[] = "sse2";
    static constexpr std::size_t kBytes = 16;
    static constexpr std::size_t kScanLanes = 4;  // 64 bytes a step, one branch
    static constexpr bool kRegister = true;

    Lane() : v_(_mm_setzero_si128()) {}

    [[gnu::always_inline]] static Lane load(const unsigned char* p) {
        return Lane(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::always_inline]] static Lane splat(unsigned char c) { return Lane(_mm_set1_epi8(static_cast<char>(c))); }

    [[gnu::always_inline]] friend Lane operator|(Lane a, Lane b) { return Lane(_mm_or_si128(a.v_, b.v_)); }
    [[gnu::always_inline]] friend Lane operator&(Lane a, Lane b) { return Lane(_mm_and_si128(a.v_, b.v_)); }
    [[gnu::always_inline]] friend Lane operator~(Lane a) { return Lane(_mm_xor_si128(a.v_, _mm_set1_epi8(-1))); }
    [[gnu::always_inline]] friend Lane equal(Lane a, Lane b) { return Lane(_mm_cmpeq_epi8(a.v_, b.v_)); }
    // first <= byte <= last, compared unsigned: byte - first <= last - first.
    [[gnu::always_inline]] friend Lane in_range(Lane a, unsigned char first, unsigned char last) {
        const __m128i t = _mm_sub_epi8(a.v_, _mm_set1_epi8(static_cast<char>(first)));
        return Lane(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(last - first))), t));
    }
    [[gnu::always_inline]] friend Lane below_signed(Lane a, unsigned char c) {
        return Lane(_mm_cmplt_epi8(a.v_, _mm_set1_epi8(static_cast<char>(c))));
    }
    // Unsigned as a signed comparison after flipping the sign bits.
    [[gnu::always_inline]] friend Lane below(Lane a, unsigned char c) {
        return below_signed(Lane(_mm_xor_si128(a.v_, _mm_set1_epi8(static_cast<char>(0x80)))),
                            static_cast<unsigned char>(c ^ 0x80));
    }
    [[gnu::always_inline]] friend Lane max_unsigned(Lane a, Lane b) { return Lane(_mm_max_epu8(a.v_, b.v_)); }

    [[gnu::always_inline]] std::uint64_t mask() const { return static_cast<unsigned>(_mm_movemask_epi8(v_)); }
    [[gnu::always_inline]] bool any() const { return mask() != 0; }
    [[gnu::always_inline]] std::size_t first() const { return static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask()))); }
    [[gnu::always_inline]] std::size_t count() const { return count_ones(mask()); }
    [[gnu::always_inline]] unsigned char greatest() const {
        __m128i m = _mm_max_epu8(v_, _mm_srli_si128(v_, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(m));
    }

private:
    explicit Lane(__m128i v) : v_(v) {}

    __m128i v_;
};

}  // namespace orvel::simd::sse2
