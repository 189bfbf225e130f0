// A lane in a SIMD register, written once for every register width with the
// compiler's vector types (GCC's and Clang's vector_size): the operations that
// simd/block.h asks of a lane. A target (simd/x86.h) gives only what the
// vector types do not: its name, its width, the top bits of a register as a
// mask, and the largest byte of a register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/bits.h"

namespace orvel::simd {

// The register of `Bytes` bytes of a target named `Name`, whose mask of top
// bits is `top_bits(v)` and largest byte `greatest(v)`. The operations are
// always inlined: a kernel's lanes then stay in registers.
template <const char* Name, std::size_t Bytes_, auto top_bits, auto greatest_of>
class RegisterLane {
public:
    static constexpr const char* kName = Name;
    static constexpr std::size_t kBytes = Bytes_;
    static constexpr std::size_t kScanLanes = 64 / kBytes;  // 64 bytes a step, one branch
    static constexpr bool kRegister = true;
    typedef unsigned char Bytes __attribute__((vector_size(kBytes)));
    typedef signed char Signed __attribute__((vector_size(kBytes)));

    RegisterLane() : v_{} {}

    [[gnu::always_inline]] static RegisterLane load(const unsigned char* p) {
        Bytes v;
        std::memcpy(&v, p, kBytes);
        return RegisterLane(v);
    }
    [[gnu::always_inline]] static RegisterLane splat(unsigned char c) { return RegisterLane(Bytes{} + c); }

    [[gnu::always_inline]] friend RegisterLane operator|(RegisterLane a, RegisterLane b) { return RegisterLane(a.v_ | b.v_); }
    [[gnu::always_inline]] friend RegisterLane operator&(RegisterLane a, RegisterLane b) { return RegisterLane(a.v_ & b.v_); }
    [[gnu::always_inline]] friend RegisterLane operator~(RegisterLane a) { return RegisterLane(~a.v_); }
    [[gnu::always_inline]] friend RegisterLane equal(RegisterLane a, RegisterLane b) {
        return RegisterLane(Bytes(a.v_ == b.v_));
    }
    // first <= byte <= last, compared unsigned: byte - first <= last - first
    // (a minimum and an equality).
    [[gnu::always_inline]] friend RegisterLane in_range(RegisterLane a, unsigned char first, unsigned char last) {
        return RegisterLane(Bytes(a.v_ - splat(first).v_ <= splat(static_cast<unsigned char>(last - first)).v_));
    }
    [[gnu::always_inline]] friend RegisterLane below_signed(RegisterLane a, unsigned char c) {
        return RegisterLane(Bytes(Signed(a.v_) < Signed(splat(c).v_)));
    }
    // Unsigned as a signed comparison after flipping the sign bits: two
    // instructions, where the compiler's unsigned comparison takes four.
    [[gnu::always_inline]] friend RegisterLane below(RegisterLane a, unsigned char c) {
        return below_signed(RegisterLane(a.v_ ^ splat(0x80).v_), static_cast<unsigned char>(c ^ 0x80));
    }
    [[gnu::always_inline]] friend RegisterLane max_unsigned(RegisterLane a, RegisterLane b) {
        return RegisterLane(a.v_ > b.v_ ? a.v_ : b.v_);
    }

    [[gnu::always_inline]] std::uint64_t mask() const { return top_bits(v_); }
    [[gnu::always_inline]] bool any() const { return mask() != 0; }
    [[gnu::always_inline]] std::size_t first() const { return static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask()))); }
    [[gnu::always_inline]] std::size_t count() const { return count_ones(mask()); }
    [[gnu::always_inline]] unsigned char greatest() const { return greatest_of(v_); }

private:
    explicit RegisterLane(Bytes v) : v_(v) {}

    Bytes v_;
};

}  // namespace orvel::simd
