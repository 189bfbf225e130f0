// Little-endian numbers and texts in bytes, as the index's file holds them
// (and the pickled states of before 0.7): one writer, one reader, and the
// file's checksum. Numbers have fixed widths; floating-point numbers are the
// bits of IEEE 754 binary64 (or binary32).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvel::index {

inline constexpr std::size_t kBytePiece = std::size_t{1} << 20;

// The number whose little-endian bytes start at `at`.
template <class Number>
Number load(const char* at) {
    std::make_unsigned_t<Number> bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, at, sizeof bits);
    } else {
        for (std::size_t i = 0; i < sizeof bits; ++i)
            bits |= static_cast<decltype(bits)>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return static_cast<Number>(bits);
}

// XXH64 with seed 0: a checksum for accidental damage (a crafted file can
// carry any checksum; the structural checks deal with those). Written as one
// running state, so that a file is checksummed as it is written.
class Xxh64 {
public:
    void update(const char* data, std::size_t n) {
        total_ += n;
        if (buffered_ != 0) {
            const std::size_t take = std::min(n, sizeof stripe_ - buffered_);
            std::memcpy(stripe_ + buffered_, data, take);
            buffered_ += take, data += take, n -= take;
            if (buffered_ < sizeof stripe_) return;
            consume(stripe_);
            buffered_ = 0;
        }
        for (; n >= sizeof stripe_; data += sizeof stripe_, n -= sizeof stripe_) consume(data);
        std::memcpy(stripe_, data, n);
        buffered_ = n;
    }
    std::uint64_t digest() const {
        std::uint64_t h;
        if (total_ >= 32) {
            h = std::rotl(v_[0], 1) + std::rotl(v_[1], 7) + std::rotl(v_[2], 12) + std::rotl(v_[3], 18);
            for (std::uint64_t v : v_) h = (h ^ round(0, v)) * kP1 + kP4;
        } else {
            h = kP5;
        }
        h += total_;
        const char* p = stripe_;
        std::size_t n = buffered_;
        for (; n >= 8; p += 8, n -= 8) h = std::rotl(h ^ round(0, word64(p)), 27) * kP1 + kP4;
        if (n >= 4) {
            h = std::rotl(h ^ (std::uint64_t{word32(p)} * kP1), 23) * kP2 + kP3;
            p += 4, n -= 4;
        }
        for (; n > 0; ++p, --n) h = std::rotl(h ^ (static_cast<unsigned char>(*p) * kP5), 11) * kP1;
        h ^= h >> 33, h *= kP2, h ^= h >> 29, h *= kP3, h ^= h >> 32;
        return h;
    }

private:
    static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87, kP2 = 0xC2B2AE3D27D4EB4F, kP3 = 0x165667B19E3779F9,
                                   kP4 = 0x85EBCA77C2B2AE63, kP5 = 0x27D4EB2F165667C5;
    static std::uint64_t round(std::uint64_t acc, std::uint64_t input) { return std::rotl(acc + input * kP2, 31) * kP1; }
    static std::uint64_t word64(const char* p) { return load<std::uint64_t>(p); }
    static std::uint32_t word32(const char* p) { return load<std::uint32_t>(p); }
    void consume(const char* p) {
        for (int i = 0; i < 4; ++i) v_[i] = round(v_[i], word64(p + 8 * i));
    }

    std::uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    std::uint64_t total_ = 0;
    char stripe_[32];
    std::size_t buffered_ = 0;
};

// The bits a number is written as.
inline std::uint8_t as_bits(std::uint8_t v) { return v; }
inline std::uint32_t as_bits(std::uint32_t v) { return v; }
inline std::uint64_t as_bits(std::uint64_t v) { return v; }
inline std::uint64_t as_bits(double v) { return std::bit_cast<std::uint64_t>(v); }
inline std::uint32_t as_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Writes numbers little-endian, whatever the machine, and texts, handing them
// on to `sink` in pieces of about a mebibyte and hashing what it hands on
// (finish() ends the bytes with their XXH64).
class ByteWriter {
public:
    explicit ByteWriter(const std::function<void(std::string_view)>& sink) : sink_(sink) { buffer_.reserve(kBytePiece + 64); }

    template <class Number>
    void number(Number v) {
        const auto bits = as_bits(v);
        char bytes[sizeof bits];
        for (std::size_t i = 0; i < sizeof bits; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
        buffer_.append(bytes, sizeof bits);
        if (buffer_.size() >= kBytePiece) flush();
    }
    void text(std::string_view bytes) {
        number(std::uint64_t{bytes.size()});
        raw(bytes);
    }
    void raw(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kBytePiece + 64 - buffer_.size());
            buffer_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (buffer_.size() >= kBytePiece) flush();
        }
    }
    void finish() {
        flush();
        number(checksum_.digest());
        sink_(buffer_);
    }

private:
    void flush() {
        checksum_.update(buffer_.data(), buffer_.size());
        sink_(buffer_);
        buffer_.clear();
    }

    const std::function<void(std::string_view)>& sink_;
    Xxh64 checksum_;
    std::string buffer_;
};

// Reads little-endian numbers and texts off bytes, never past their end;
// the first failure is kept, and everything read after it is 0 or empty.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    bool failed() const { return error_ != nullptr; }
    std::string error() const { return error_ == nullptr ? std::string() : std::string(error_); }
    std::size_t left() const { return bytes_.size() - at_; }
    bool at_end() const { return at_ == bytes_.size(); }

    // False, keeping the first `why`, when `ok` is false or something failed before.
    bool expect(bool ok, const char* why) {
        if (!ok && error_ == nullptr) error_ = why;
        return error_ == nullptr;
    }
    // Whether `count` items of at least `size` bytes each can still follow:
    // checked before anything is reserved for them.
    bool room_for(std::uint64_t count, std::size_t size) {
        return expect(count <= left() / size, "it ends before the items it announces");
    }

    template <class Number>
    Number number() {
        if (left() < sizeof(Number)) {
            expect(false, "it ends before the items it announces");
            return Number{};
        }
        const Number v = load<Number>(bytes_.data() + at_);
        at_ += sizeof(Number);
        return v;
    }
    double real() { return std::bit_cast<double>(number<std::uint64_t>()); }
    float real32() { return std::bit_cast<float>(number<std::uint32_t>()); }
    // A text after its u64 size.
    std::string_view text() { return bytes(number<std::uint64_t>()); }
    std::string_view bytes(std::uint64_t n) {
        if (!room_for(n, 1)) return {};
        const std::string_view v = bytes_.substr(at_, n);
        at_ += n;
        return v;
    }
    // `n` numbers into `out` (room already checked by the caller or here).
    template <class Number>
    bool numbers(std::uint64_t n, std::vector<Number>& out) {
        if (!room_for(n, sizeof(Number))) return false;
        out.resize(n);
        if constexpr (std::endian::native == std::endian::little) {
            if (n != 0) std::memcpy(out.data(), bytes_.data() + at_, n * sizeof(Number));
        } else {
            for (std::uint64_t i = 0; i < n; ++i) out[i] = load<Number>(bytes_.data() + at_ + i * sizeof(Number));
        }
        at_ += n * sizeof(Number);
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    const char* error_ = nullptr;
};

}  // namespace orvel::index
