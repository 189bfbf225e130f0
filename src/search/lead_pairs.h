// The search's prefilter: the places in a block of 64 bytes where a word may
// start like one of a few query tokens, by the tokens' first two bytes, so
// that only the words that start like one of them are looked at one by one
// (search/prefix_scan.h). Written once against the block of simd/block.h;
// the test-only module runs it on every block type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/block.h"

namespace orvel::search {

// The first two bytes of a few tokens, each byte compared with the 0x20 bit
// set (the lower case of an ASCII letter), as the search's prefixes compare
// them. Up to kMaxLeads distinct pairs are looked for as pairs; beyond that,
// their distinct first bytes alone, if there are no more than kMaxLeads of
// them; beyond that the set stops telling places apart: it holds every place.
class LeadPairs {
public:
    static constexpr std::size_t kMaxLeads = 8;

    void add(unsigned char first, unsigned char second) {
        const unsigned char a = first | 0x20, b = second | 0x20;
        if (!member_[a]) {
            member_[a] = true;
            if (first_count_ < kMaxLeads) firsts_[first_count_] = a;
            ++first_count_;
        }
        for (std::size_t i = 0; i < pair_count_ && i < kMaxLeads; ++i)
            if (pairs_[i][0] == a && pairs_[i][1] == b) return;
        if (pair_count_ < kMaxLeads) {
            pairs_[pair_count_][0] = a;
            pairs_[pair_count_][1] = b;
        }
        ++pair_count_;
    }
    // True when the set is too large to be worth looking for: every place is a candidate.
    bool holds_all() const { return first_count_ > kMaxLeads; }
    // True when places are told by both bytes, false when by the first alone.
    bool by_pairs() const { return pair_count_ <= kMaxLeads; }
    // The leads looked for: the pairs, or the first bytes alone when not by_pairs()
    // (second() is asked only by pairs).
    std::size_t size() const { return by_pairs() ? pair_count_ : first_count_; }
    unsigned char first(std::size_t i) const { return by_pairs() ? pairs_[i][0] : firsts_[i]; }
    unsigned char second(std::size_t i) const { return pairs_[i][1]; }

private:
    bool member_[256] = {};  // first bytes seen
    unsigned char firsts_[kMaxLeads] = {};
    unsigned char pairs_[kMaxLeads][2] = {};
    std::size_t first_count_ = 0;
    std::size_t pair_count_ = 0;
};

// A set's leads spread over lanes (each byte in every byte of a lane),
// made once for all the blocks that a search reads rather than for each.
template <class Block = simd::Block>
class LeadLanes {
public:
    using Lane = typename Block::Lane;

    LeadLanes() = default;
    explicit LeadLanes(const LeadPairs& set)
        : holds_all_(set.holds_all()), by_pairs_(set.by_pairs()), size_(set.holds_all() ? 0 : set.size()) {
        for (std::size_t k = 0; k < size_; ++k) {
            first_[k] = Lane::splat(set.first(k));
            if (by_pairs_) second_[k] = Lane::splat(set.second(k));
        }
    }
    bool holds_all() const { return holds_all_; }
    bool by_pairs() const { return by_pairs_; }
    std::size_t size() const { return size_; }
    const Lane& first(std::size_t k) const { return first_[k]; }
    const Lane& second(std::size_t k) const { return second_[k]; }

private:
    bool holds_all_ = false;
    bool by_pairs_ = true;
    std::size_t size_ = 0;
    Lane first_[LeadPairs::kMaxLeads];
    Lane second_[LeadPairs::kMaxLeads];
};

// Bit i set when byte i of the 64 at `p`, with the 0x20 bit set, is the
// first byte of one of the set's pairs and byte i + 1 (p[64] for the last
// place) its second; or, when the set looks for first bytes alone, when
// byte i is one of them. Reads the 65 bytes p[0] to p[64]. Always inlined
// into the search's scan.
template <class Block = simd::Block>
[[gnu::always_inline]] inline std::uint64_t lead_pair_places(const unsigned char* p, const LeadLanes<Block>& leads) {
    if (leads.holds_all()) return ~std::uint64_t{0};
    const Block low_case = Block::splat(0x20);
    const Block firsts = Block::load(p) | low_case;
    Block hits;
    if (leads.by_pairs()) {
        const Block seconds = Block::load(p + 1) | low_case;
        for (std::size_t k = 0; k < leads.size(); ++k)
            hits = hits | (equal(firsts, Block::repeat(leads.first(k))) & equal(seconds, Block::repeat(leads.second(k))));
    } else {
        for (std::size_t k = 0; k < leads.size(); ++k) hits = hits | equal(firsts, Block::repeat(leads.first(k)));
    }
    return hits.mask();
}

}  // namespace orvel::search
