// The SSE2 target: a lane of 16 bytes in an SSE2 register (simd/register.h
// makes the lane; simd/block.h says what a lane offers and how lanes make
// the block).
#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "simd/register.h"

namespace orvel::simd::sse2 {

struct Target {
    static constexpr char kName[] = "sse2";
    static constexpr std::size_t kBytes = 16;
    typedef unsigned char Bytes __attribute__((vector_size(kBytes)));

    [[gnu::always_inline]] static std::uint64_t top_bits(Bytes v) {
        return static_cast<unsigned>(_mm_movemask_epi8(__m128i(v)));
    }
    [[gnu::always_inline]] static unsigned char greatest(Bytes v) {
        __m128i m = __m128i(v);
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        return static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_max_epu8(m, _mm_srli_si128(m, 1))));
    }
};

using Lane = RegisterLane<Target>;

}  // namespace orvel::simd::sse2
