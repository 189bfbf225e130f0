/*
 * Reads the legacy state format, where each check gates the next. The magic and version are
 * checked first. Next comes the SHA-256 over everything before the trailing digest. Only then is
 * the body parsed: a 64-bit record count, then per record two 32-bit counts and two texts,
 * appended to `memories`.
 */
#include "index/state_format.h"

// SHA256_Init and friends, not the one-shot SHA256(), which goes through the
// EVP provider machinery and would link all of it into the module.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "index/byte_io.h"
#include "text/utf8.h"

namespace orvel::index {

namespace {

constexpr char kStateMagic[8] = {'O', 'R', 'V', 'E', 'L', 'I', 'D', 'X'};
constexpr std::uint32_t kStateVersion = 1;
constexpr std::size_t kHeaderSize = sizeof kStateMagic + sizeof kStateVersion;
constexpr std::size_t kDigestSize = SHA256_DIGEST_LENGTH;

void sha256(std::string_view bytes, unsigned char* digest) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(digest, &context);
}

}  // namespace

bool read_state(std::string_view bytes, std::vector<search::SearchMemory>& memories, std::string& error) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0) {
        error = "not a MemoryIndex state";
        return false;
    }
    const auto version = load<std::uint32_t>(bytes.data() + sizeof kStateMagic);
    if (version != kStateVersion) {
        error = "MemoryIndex state of version " + std::to_string(version) + " cannot be read (this version reads " +
                std::to_string(kStateVersion) + ")";
        return false;
    }
    unsigned char digest[kDigestSize];
    // Everything except the final digest. `min` keeps the length from wrapping when input is
    // shorter than a digest.
    const std::string_view sealed = bytes.substr(0, bytes.size() - std::min(bytes.size(), kDigestSize));
    sha256(sealed, digest);
    // This rejects input too short for a header plus digest, such as 40 bytes, where `sealed` is 8
    // bytes. The header check alone allows that input.
    if (sealed.size() < kHeaderSize || std::memcmp(digest, bytes.data() + sealed.size(), kDigestSize) != 0) {
        error = "MemoryIndex state is corrupt: its checksum does not match";
        return false;
    }
    ByteReader reader(sealed.substr(kHeaderSize));
    const auto count = reader.number<std::uint64_t>();
    // The loop stops at the first read failure instead of trusting `count`, so a huge count over
    // short data ends quickly.
    for (std::uint64_t i = 0; !reader.failed() && i < count; ++i) {
        search::SearchMemory& memory = memories.emplace_back();
        memory.loaded_count = reader.number<std::uint32_t>();
        memory.referenced_count = reader.number<std::uint32_t>();
        memory.id = reader.text();
        memory.content = reader.text();
        reader.expect(text::is_valid_utf8(memory.id) && text::is_valid_utf8(memory.content), "not UTF-8");
    }
    // `at_end` rejects bytes left after the last record.
    if (reader.failed() || !reader.at_end()) {
        error = "MemoryIndex state is corrupt: its records do not fit its length";
        return false;
    }
    return true;
}

}  // namespace orvel::index
