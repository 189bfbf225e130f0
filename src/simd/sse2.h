// The SSE2 target: a lane of 16 bytes in an SSE2 register (simd/x86.h;
// simd/block.h says what a lane offers and how lanes make the block).
#pragma once

#include "simd/x86.h"

namespace orvel::simd::sse2 {

inline constexpr char kName[] = "sse2";
using Lane = x86::Lane<kName, 16>;

}  // namespace orvel::simd::sse2
