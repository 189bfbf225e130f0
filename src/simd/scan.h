// The one loop of the scans that stop at the first byte of a kind (the JSON
// reader's string and white-space scans, json/scans.h), written once for
// every target: the kernel gives the test of a block of lanes and the same
// rule for one byte.
#pragma once

#include <cstddef>

#include "simd/block.h"

namespace orvel::simd {

// The last bytes of a scan, fewer than a lane, one by one: out of line, as
// they come once at the end of a text, and the compiler would otherwise
// unroll them into every scan.
template <class Byte>
[[gnu::noinline]] std::size_t find_first_byte(const unsigned char* p, std::size_t i, std::size_t size, Byte byte) {
    for (; i < size; ++i)
        if (byte(p[i])) return i;
    return size;
}

// The offset of the first byte of p[i, size) where `hits` (a generic
// callable taking a lane or Lanes of the target and giving the bytes found)
// holds, or `size` when there is none. `byte` is the same rule for a single
// byte. Runs mostly end soon (a key, a number, a short text): the first
// step is one lane; then Lane::kScanLanes lanes a step, one branch a step;
// then lanes; the last bytes, fewer than a lane, one by one, so that no scan
// reads past the end of its text.
template <class Lane, class Hits, class Byte>
[[gnu::always_inline]] inline std::size_t find_first(const unsigned char* p, std::size_t i, std::size_t size,
                                                     Hits hits, Byte byte) {
    using Step = Lanes<Lane, Lane::kScanLanes>;
    if (i + Lane::kBytes <= size) {
        if (const Lane found = hits(Lane::load(p + i)); found.any()) return i + found.first();
        i += Lane::kBytes;
    }
    if constexpr (Lane::kScanLanes > 1) {
        for (; i + Step::kBytes <= size; i += Step::kBytes)
            if (const Step found = hits(Step::load(p + i)); found.any()) return i + found.first();
    }
    for (; i + Lane::kBytes <= size; i += Lane::kBytes)
        if (const Lane found = hits(Lane::load(p + i)); found.any()) return i + found.first();
    return i < size ? find_first_byte(p, i, size, byte) : size;
}

template <class Lane, class Hits, class Byte>
[[gnu::noinline]] std::size_t find_first_out_of_line(const unsigned char* p, std::size_t i, std::size_t size,
                                                     Hits hits, Byte byte) {
    return find_first<Lane>(p, i, size, hits, byte);
}

// find_first for runs that are mostly a few bytes long (the rest of an
// indentation), inlined where it is asked: with a register, the lanes out
// of line; with the portable word (no Lane::kRegister), whose test costs
// more than the few bytes of a short run read one by one, the bytes inline,
// as a call would cost its callers their registers.
template <class Lane, class Hits, class Byte>
[[gnu::always_inline]] inline std::size_t find_first_of_short_run(const unsigned char* p, std::size_t i,
                                                                  std::size_t size, Hits hits, Byte byte) {
    if constexpr (!Lane::kRegister) {
        while (i < size && !byte(p[i])) ++i;
        return i;
    } else {
        return find_first_out_of_line<Lane>(p, i, size, hits, byte);
    }
}

}  // namespace orvel::simd
