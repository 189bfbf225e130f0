// The x86 register targets, SSE2 (16 bytes, simd/sse2.h) and AVX2 (32 bytes,
// simd/avx2.h): lanes of simd/register.h, for which each width gives what
// the compiler's vector types do not, the top bits of a register as a mask
// and its largest byte. AVX2's instructions are asked only of the 32-byte
// register, which only builds that target AVX2 make.
#pragma once

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "simd/register.h"

namespace orvel::simd::x86 {

template <std::size_t N>
struct Register {
    typedef unsigned char Bytes __attribute__((vector_size(N)));
};

template <std::size_t N>
[[gnu::always_inline]] inline std::uint64_t top_bits(typename Register<N>::Bytes v) {
    if constexpr (N == 32)
        return static_cast<unsigned>(_mm256_movemask_epi8(__m256i(v)));
    else
        return static_cast<unsigned>(_mm_movemask_epi8(__m128i(v)));
}

// The largest byte: a 32-byte register folded to 16 bytes, then 16 bytes
// folded on themselves by halves.
template <std::size_t N>
[[gnu::always_inline]] inline unsigned char greatest(typename Register<N>::Bytes v) {
    __m128i m;
    if constexpr (N == 32)
        m = _mm_max_epu8(_mm256_castsi256_si128(__m256i(v)), _mm256_extracti128_si256(__m256i(v), 1));
    else
        m = __m128i(v);
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    return static_cast<unsigned char>(_mm_cvtsi128_si32(m));
}

template <const char* Name, std::size_t N>
using Lane = RegisterLane<Name, N, top_bits<N>, greatest<N>>;

}  // namespace orvel::simd::x86
