// The AVX2 target: a lane of 32 bytes in an AVX2 register (simd/register.h
// makes the lane; simd/block.h says what a lane offers). Compiled only where
// the compiler targets AVX2; no build takes it yet, and the test-only module
// checks it against the other targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "simd/register.h"
#include "simd/sse2.h"

namespace orvel::simd::avx2 {

struct Target {
    static constexpr char kName[] = "avx2";
    static constexpr std::size_t kBytes = 32;
    typedef unsigned char Bytes __attribute__((vector_size(kBytes)));

    [[gnu::always_inline]] static std::uint64_t top_bits(Bytes v) {
        return static_cast<unsigned>(_mm256_movemask_epi8(__m256i(v)));
    }
    // The greater of the two halves, then as SSE2 does.
    [[gnu::always_inline]] static unsigned char greatest(Bytes v) {
        const __m256i m = __m256i(v);
        return sse2::Target::greatest(
            sse2::Target::Bytes(_mm_max_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1))));
    }
};

using Lane = RegisterLane<Target>;

}  // namespace orvel::simd::avx2
