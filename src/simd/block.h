// The 64-byte block that the library's SIMD kernels are written against, one
// type per target, chosen here once for the whole build:
//
//   simd/sse2.h       four SSE2 registers; taken where the compiler targets SSE2
//   simd/portable.h   eight 64-bit words; taken on other processors and in
//                     ORVEL_PORTABLE builds (which undefine __SSE2__)
//   simd/avx2.h       two AVX2 registers; compiled where the compiler targets AVX2
//
// Each kernel is a template over the block type, written once beside its
// user (the tokenizer, the JSON reader, the search, the binding's str
// builder), so that the test-only module can run every block's kernel on the
// same bytes. Every block offers the same operations:
//
//   Block()                  64 zero bytes
//   load(p)                  the 64 bytes p[0] to p[63]
//   splat(c)                 c in every byte
//   equal(a, b)              per byte a == b
//   in_range(a, first, last) per byte first <= a <= last, unsigned
//   below(a, c)              per byte a < c, unsigned
//   below_signed(a, c)       per byte a < c, as signed bytes
//   max_unsigned(a, b)       per byte the greater, unsigned
//   a | b, a & b             per bit
//   any()                    whether the top bit of any byte is set
//   mask()                   bit i set when the top bit of byte i is
//   head_mask()              bits 0 to 15 of mask(): a kernel that reads a block
//                            only this way costs the work of 16 bytes
//   greatest()               the largest byte, unsigned
//
// A comparison's result sets the top bit of the bytes where it holds (the
// register blocks set all eight bits); it is only combined by | and & and
// read by any() and mask().
#pragma once

#include "simd/portable.h"

#if defined(__SSE2__)
#include "simd/sse2.h"
#endif
#if defined(__AVX2__)
#include "simd/avx2.h"
#endif

namespace orvel::simd {

#if defined(__SSE2__)
using Block = sse2::Block;
#else
using Block = portable::Block;
#endif

}  // namespace orvel::simd
