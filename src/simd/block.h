// The 64-byte block that the library's SIMD kernels are written against.
// Each target gives one register type, a lane; the block is the lanes that
// make 64 bytes, and every operation of a block is its lane's operation on
// each lane. The build's target is chosen here once:
//
//   simd/sse2.h       a 16-byte SSE2 register; taken where the compiler targets SSE2
//   simd/portable.h   a 64-bit word (SWAR); taken on other processors and in
//                     ORVEL_PORTABLE builds (which undefine __SSE2__)
//   simd/avx2.h       a 32-byte AVX2 register; compiled where the compiler targets AVX2
//
// The register lanes are one template (simd/register.h) over the compiler's
// vector types; the x86 targets give only their mask and largest byte
// (simd/x86.h).
//
// Each kernel is a template over the block type, written once beside its
// user (the tokenizer, the JSON reader, the search, the binding's str
// builder), so that the test-only module can run every target's kernel on
// the same bytes. Blocks and lanes offer the same operations:
//
//   T()                      zero bytes
//   load(p)                  the bytes p[0] to p[kBytes - 1]
//   splat(c)                 c in every byte
//   equal(a, b)              per byte a == b
//   in_range(a, first, last) per byte first <= a <= last, unsigned
//   below(a, c)              per byte a < c, unsigned
//   below_signed(a, c)       per byte a < c, as signed bytes
//   max_unsigned(a, b)       per byte the greater, unsigned
//   a | b, a & b, ~a         per bit
//   any()                    whether the top bit of any byte is set
//   mask()                   bit i set when the top bit of byte i is
//   first()                  the index of the first byte whose top bit is set
//                            (asked only when any())
//   count()                  how many bytes have their top bit set
//   greatest()               the largest byte, unsigned
//
// A comparison's result sets the top bit of the bytes where it holds (the
// registers set all eight bits, the portable word leaves the lower bits
// undefined); it is only combined by |, & and ~ and read by any(), mask(),
// first() and count().
//
// A scan that stops at its first hit (json/scans.h) reads one lane first,
// then Lane::kScanLanes lanes a step with one branch: four SSE2 registers,
// but one portable word, whose operations cost several instructions a byte
// (simd/scan.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/portable.h"

#if defined(__SSE2__)
#include "simd/sse2.h"
#endif
#if defined(__AVX2__)
#include "simd/avx2.h"
#endif

namespace orvel::simd {

// N lanes side by side: byte i of the lanes is byte i % Lane::kBytes of lane
// i / Lane::kBytes. Every operation is always inlined, so that a kernel's
// lanes stay in registers.
template <class Lane_, std::size_t N = 64 / Lane_::kBytes>
class Lanes {
public:
    using Lane = Lane_;
    static constexpr const char* kName = Lane::kName;
    static constexpr std::size_t kBytes = N * Lane::kBytes;

    Lanes() = default;

    [[gnu::always_inline]] static Lanes load(const unsigned char* p) {
        Lanes r;
        for (std::size_t k = 0; k < N; ++k) r.l_[k] = Lane::load(p + k * Lane::kBytes);
        return r;
    }
    [[gnu::always_inline]] static Lanes splat(unsigned char c) { return repeat(Lane::splat(c)); }
    // `lane` in every lane.
    [[gnu::always_inline]] static Lanes repeat(const Lane& lane) {
        Lanes r;
        for (Lane& l : r.l_) l = lane;
        return r;
    }

    [[gnu::always_inline]] friend Lanes operator|(const Lanes& a, const Lanes& b) {
        return a.each(b, [](const Lane& x, const Lane& y) { return x | y; });
    }
    [[gnu::always_inline]] friend Lanes operator&(const Lanes& a, const Lanes& b) {
        return a.each(b, [](const Lane& x, const Lane& y) { return x & y; });
    }
    [[gnu::always_inline]] friend Lanes operator~(const Lanes& a) {
        return a.each([](const Lane& x) { return ~x; });
    }
    [[gnu::always_inline]] friend Lanes equal(const Lanes& a, const Lanes& b) {
        return a.each(b, [](const Lane& x, const Lane& y) { return equal(x, y); });
    }
    [[gnu::always_inline]] friend Lanes max_unsigned(const Lanes& a, const Lanes& b) {
        return a.each(b, [](const Lane& x, const Lane& y) { return max_unsigned(x, y); });
    }
    [[gnu::always_inline]] friend Lanes in_range(const Lanes& a, unsigned char first, unsigned char last) {
        return a.each([=](const Lane& x) { return in_range(x, first, last); });
    }
    [[gnu::always_inline]] friend Lanes below(const Lanes& a, unsigned char c) {
        return a.each([=](const Lane& x) { return below(x, c); });
    }
    [[gnu::always_inline]] friend Lanes below_signed(const Lanes& a, unsigned char c) {
        return a.each([=](const Lane& x) { return below_signed(x, c); });
    }

    [[gnu::always_inline]] bool any() const { return fold([](const Lane& x, const Lane& y) { return x | y; }).any(); }
    [[gnu::always_inline]] std::uint64_t mask() const {
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < N; ++k) m |= l_[k].mask() << (k * Lane::kBytes);
        return m;
    }
    // A register's mask is one instruction: the first of the whole mask. A
    // word's costs a product: the first of the first word with a hit.
    [[gnu::always_inline]] std::size_t first() const {
        if constexpr (Lane::kRegister) {
            return static_cast<std::size_t>(__builtin_ctzll(mask()));
        } else {
            std::size_t k = 0;
            while (k + 1 < N && !l_[k].any()) ++k;
            return k * Lane::kBytes + l_[k].first();
        }
    }
    [[gnu::always_inline]] std::size_t count() const {
        std::size_t c = 0;
        for (const Lane& l : l_) c += l.count();
        return c;
    }
    [[gnu::always_inline]] unsigned char greatest() const {
        return fold([](const Lane& x, const Lane& y) { return max_unsigned(x, y); }).greatest();
    }

private:
    template <class Op>
    [[gnu::always_inline]] Lanes each(Op op) const {
        Lanes r;
        for (std::size_t k = 0; k < N; ++k) r.l_[k] = op(l_[k]);
        return r;
    }
    template <class Op>
    [[gnu::always_inline]] Lanes each(const Lanes& o, Op op) const {
        Lanes r;
        for (std::size_t k = 0; k < N; ++k) r.l_[k] = op(l_[k], o.l_[k]);
        return r;
    }
    // The lanes combined by op, pairwise as a tree.
    template <class Op>
    [[gnu::always_inline]] Lane fold(Op op) const {
        Lane t[N];
        for (std::size_t k = 0; k < N; ++k) t[k] = l_[k];
        for (std::size_t width = N; width > 1; width = (width + 1) / 2)
            for (std::size_t k = 0; k < width / 2; ++k) t[k] = op(t[k], t[width - 1 - k]);
        return t[0];
    }

    Lane l_[N];
};

namespace sse2 {
#if defined(__SSE2__)
using Block = Lanes<Lane>;
#endif
}  // namespace sse2
namespace avx2 {
#if defined(__AVX2__)
using Block = Lanes<Lane>;
#endif
}  // namespace avx2
namespace portable {
using Block = Lanes<Lane>;
}  // namespace portable

// The build's block.
#if defined(__SSE2__)
using Block = sse2::Block;
#else
using Block = portable::Block;
#endif

}  // namespace orvel::simd
