// The AVX2 target: a lane of 32 bytes in an AVX2 register (simd/x86.h;
// simd/block.h says what a lane offers). Compiled only where the compiler
// targets AVX2; no build takes it yet, and the test-only module checks it
// against the other targets.
#pragma once

#include "simd/x86.h"

namespace orvel::simd::avx2 {

inline constexpr char kName[] = "avx2";
using Lane = x86::Lane<kName, 32>;

}  // namespace orvel::simd::avx2
