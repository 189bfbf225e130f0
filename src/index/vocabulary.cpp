/*
 * Implements the out-of-line parts of Vocabulary: keeping a new token's text and numbering it,
 * growing the tables before a batch of new tokens, reporting memory, and writing or reading the
 * tokens in numbering order. read depends on term_of giving each new token the next free number.
 */
#include "index/vocabulary.h"

#include <algorithm>

#include "index/byte_io.h"
#include "text/utf8.h"

namespace orvel::index {

std::uint32_t Vocabulary::new_term(std::string_view token) {
    // The number is the count of texts so far, so tokens are numbered 0, 1, 2 in the order met;
    // keep copies the bytes into the store.
    const auto term = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(store_.keep(token));
    return term;
}

void Vocabulary::reserve_for(const Vocabulary& tokens) {
    std::size_t short_ones = 0, bytes = 0;
    for (std::string_view token : tokens.texts_) {
        short_ones += token.size() <= kLongestShortTerm;
        bytes += token.size();
    }
    short_terms_.reserve(short_ones);
    long_terms_.reserve(tokens.size() - short_ones);
    if (texts_.capacity() - texts_.size() < tokens.size())
        texts_.reserve(std::max(texts_.size() + tokens.size(), 2 * texts_.capacity()));
    store_.reserve(bytes);
}

std::size_t Vocabulary::memory_bytes() const {
    return texts_.capacity() * sizeof(std::string_view) + short_terms_.capacity() * sizeof(ShortTermEntry) +
           long_terms_.capacity() * sizeof(TermEntry) + store_.allocated_bytes();
}

void Vocabulary::write(ByteWriter& out) const {
    out.number(std::uint64_t{size()});
    for (std::string_view token : texts_) out.text(token);
}

bool Vocabulary::read(ByteReader& in, std::uint64_t count) {
    for (std::uint64_t term = 0; term < count; ++term) {
        const std::string_view token = in.text();
        // In an empty vocabulary the count-th distinct token gets number `term`; a repeat gets an
        // earlier number and fails this check.
        if (in.failed() || !in.expect(!token.empty() && text::is_valid_utf8(token), "a token is empty or not UTF-8") ||
            !in.expect(term_of(token) == term, "a token appears twice in its vocabulary"))
            return false;
    }
    return true;
}

}  // namespace orvel::index
