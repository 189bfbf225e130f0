/*
 * Stores, per term, the slots holding it and their counts, in one of two forms: sparse, a sorted
 * slot vector with a peak per span, or blocked, an entry per block with a u64 mask of its slots,
 * the index of its first count and one peak. Counts start as bytes and widen to 32 bits for good
 * once a count above 255 arrives. Updates keep slots ordered and only ever raise peaks, so each
 * peak bounds the contributions set under it. reserve_peaks picks the form and reserves for it
 * before make_blocked or make_sparse switches, and read checks a loaded list against the live
 * slots.
 */
#include "index/posting_list.h"

#include <algorithm>
#include <cmath>

#include "index/byte_io.h"

namespace orvel::index {

// ---- counts ----

void Counts::widen() {
    // The narrow bytes are copied into the wide vector and their memory freed; nothing narrows the
    // counts again, even after the large count is erased.
    wide_counts_.assign(narrow_.begin(), narrow_.end());
    std::vector<std::uint8_t>().swap(narrow_);
    wide_ = true;
}

void Counts::insert(std::size_t at, std::uint32_t tf) {
    // Inserting 300 into byte counts first moves every count to 32 bits, since 300 does not fit a
    // byte.
    if (!wide_ && tf > 0xFF) widen();
    if (wide_) {
        wide_counts_.insert(wide_counts_.begin() + static_cast<std::ptrdiff_t>(at), tf);
    } else {
        narrow_.insert(narrow_.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(tf));
    }
}

void Counts::set(std::size_t at, std::uint32_t tf) {
    if (!wide_ && tf > 0xFF) widen();
    if (wide_) {
        wide_counts_[at] = tf;
    } else {
        narrow_[at] = static_cast<std::uint8_t>(tf);
    }
}

// Widening fills wide_counts_ within the room made here.
void Counts::reserve_one(std::uint32_t tf) {
    // While narrow, wide_counts_ is empty, so reserving narrow_.size() + 1 there holds both
    // widen's copy and the one new count.
    if (wide_ || tf > 0xFF) {
        reserve_more(wide_counts_, wide_ ? 1 : narrow_.size() + 1);  // (empty while narrow)
    } else {
        reserve_more(narrow_, 1);
    }
}

void Counts::erase(std::size_t at) {
    if (wide_) {
        wide_counts_.erase(wide_counts_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
        narrow_.erase(narrow_.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void Counts::append(const Counts& other) {
    // A narrow list taking wide counts widens first; a wide list taking narrow counts turns each
    // byte into a 32-bit count.
    if (other.wide_ && !wide_) widen();
    if (!wide_) {
        narrow_.insert(narrow_.end(), other.narrow_.begin(), other.narrow_.end());
    } else if (other.wide_) {
        wide_counts_.insert(wide_counts_.end(), other.wide_counts_.begin(), other.wide_counts_.end());
    } else {
        wide_counts_.insert(wide_counts_.end(), other.narrow_.begin(), other.narrow_.end());
    }
}

void Counts::shrink_to_fit() {
    narrow_.shrink_to_fit();
    wide_counts_.shrink_to_fit();
}

// ---- postings ----

void PostingList::set(std::uint32_t slot, std::uint32_t tf, double contribution) {
    if (blocked_) {
        set_blocked(slot, tf, contribution);
        return;
    }
    // The peak is raised even when the slot already holds a posting and only its count changes.
    raise_span_peak(slot, contribution);
    if (slots_.empty() || slots_.back() < slot) {  // appending, the usual case
        slots_.push_back(slot);
        counts_.push_back(tf);
        return;
    }
    // A slot below the last one goes to its sorted place, or overwrites the count of the posting
    // it already has.
    const auto at = std::lower_bound(slots_.begin(), slots_.end(), slot);
    const auto index = static_cast<std::size_t>(at - slots_.begin());
    if (*at == slot) {
        counts_.set(index, tf);
        return;
    }
    slots_.insert(at, slot);
    counts_.insert(index, tf);
}

void PostingList::reserve_one(std::uint32_t tf) {
    if (blocked_) {
        // Room for one more block entry when blocked; otherwise one more slot and one more span
        // peak.
        reserve_more(blocks_, 1);
    } else {
        reserve_more(slots_, 1);
        reserve_more(span_peaks_, 1);
    }
    counts_.reserve_one(tf);
}

std::uint32_t PostingList::count_of(std::uint32_t slot) const {
    if (!blocked_) {
        const auto at = std::lower_bound(slots_.begin(), slots_.end(), slot);
        // A slot with no posting counts 0.
        return at == slots_.end() || *at != slot ? 0 : counts_[static_cast<std::size_t>(at - slots_.begin())];
    }
    // In the blocked form a posting's count sits at its block's first plus its rank among the
    // block's mask bits.
    const auto entry = std::lower_bound(blocks_.begin(), blocks_.end(), block_of(slot),
                                        [](const PostingBlock& e, std::uint32_t b) { return e.block < b; });
    const std::uint64_t bit = slot_bit(slot);
    if (entry == blocks_.end() || entry->block != block_of(slot) || (entry->mask & bit) == 0) return 0;
    return counts_[entry->first + rank_in_block(entry->mask, bit)];
}

bool PostingList::erase(std::uint32_t slot) {
    if (blocked_) return erase_blocked(slot);
    const auto at = std::lower_bound(slots_.begin(), slots_.end(), slot);
    // An absent slot changes nothing and gives false; the span's peak is left as it was.
    if (at == slots_.end() || *at != slot) return false;
    counts_.erase(static_cast<std::size_t>(at - slots_.begin()));
    slots_.erase(at);
    return true;
}

void PostingList::raise_span_peak(std::uint32_t slot, double contribution) {
    const std::uint32_t span = span_of(slot);
    // Span peaks stay sorted by span: a span past the last is appended, any other is found, or
    // inserted with peak 0, and then raised.
    if (span_peaks_.empty() || span_peaks_.back().span < span) {
        span_peaks_.push_back({span, float_at_least(contribution)});
        return;
    }
    auto at = std::lower_bound(span_peaks_.begin(), span_peaks_.end(), span,
                               [](const SpanPeak& p, std::uint32_t s) { return p.span < s; });
    if (at->span != span) at = span_peaks_.insert(at, {span, 0.0f});
    at->peak = std::max(at->peak, float_at_least(contribution));
}

// The peak of the span that holds `slot` in a sparse list that holds it.
static double span_peak_of(std::span<const SpanPeak> peaks, std::uint32_t slot) {
    const auto at = std::lower_bound(peaks.begin(), peaks.end(), span_of(slot),
                                     [](const SpanPeak& p, std::uint32_t s) { return p.span < s; });
    return at->peak;
}

void PostingList::shift_firsts_after(std::vector<PostingBlock>::iterator entry, std::int32_t by) {
    // Moves the first of `entry` and every later entry by `by`, so each first stays the number of
    // counts before its block.
    for (auto it = entry; it != blocks_.end(); ++it)
        it->first = static_cast<std::uint32_t>(static_cast<std::int64_t>(it->first) + by);
}

void PostingList::set_blocked(std::uint32_t slot, std::uint32_t tf, double contribution) {
    const std::uint32_t block = block_of(slot);
    const std::uint64_t bit = slot_bit(slot);
    // Appending, the usual case: a slot after every other.
    if (blocks_.empty() || blocks_.back().block < block) {
        // A new last block's counts start at the end of counts_.
        blocks_.push_back({block, static_cast<std::uint32_t>(counts_.size()), bit, contribution});
        counts_.push_back(tf);
        return;
    }
    PostingBlock& last = blocks_.back();
    // bit > last.mask means the bit lies above every bit set: mask 0b0101 takes bit 0b1000 here,
    // while bit 0b0010 falls through to the ordered insert.
    if (last.block == block && bit > last.mask) {
        last.mask |= bit;
        last.peak = std::max(last.peak, contribution);
        counts_.push_back(tf);
        return;
    }
    auto entry = std::lower_bound(blocks_.begin(), blocks_.end(), block,
                                  [](const PostingBlock& e, std::uint32_t b) { return e.block < b; });
    if (entry->block != block) {  // a later block exists: the appending cases took the others
        const std::uint32_t first = entry->first;
        // The new block takes the later block's first, and that block and all after it move on by
        // one.
        entry = blocks_.insert(entry, {block, first, bit, contribution});
        counts_.insert(first, tf);
        shift_firsts_after(entry + 1, 1);
        return;
    }
    // The block's peak rises even when the count is only overwritten.
    entry->peak = std::max(entry->peak, contribution);
    const std::uint32_t at = entry->first + rank_in_block(entry->mask, bit);
    if ((entry->mask & bit) != 0) {
        counts_.set(at, tf);
        return;
    }
    entry->mask |= bit;
    counts_.insert(at, tf);
    shift_firsts_after(entry + 1, 1);
}

bool PostingList::erase_blocked(std::uint32_t slot) {
    const std::uint32_t block = block_of(slot);
    const std::uint64_t bit = slot_bit(slot);
    auto entry = std::lower_bound(blocks_.begin(), blocks_.end(), block,
                                  [](const PostingBlock& e, std::uint32_t b) { return e.block < b; });
    if (entry == blocks_.end() || entry->block != block || (entry->mask & bit) == 0) return false;
    counts_.erase(entry->first + rank_in_block(entry->mask, bit));
    entry->mask &= ~bit;
    // An emptied block loses its entry; either way the later entries' firsts drop by one for the
    // erased count.
    if (entry->mask == 0) {
        entry = blocks_.erase(entry);
    } else {
        ++entry;
    }
    shift_firsts_after(entry, -1);
    return true;
}

bool PostingList::reserve_peaks(NewForm& form) {
    // Blocks pay for their masks, and their finer peaks keep searches from
    // scoring blocks in vain, once they hold two postings each on average.
    std::size_t touched_blocks = 0, touched_spans = 0;
    std::uint32_t last_block = UINT32_MAX, last_span = UINT32_MAX;
    const auto touch = [&](std::uint32_t slot) {
        if (block_of(slot) != last_block) ++touched_blocks, last_block = block_of(slot);
        if (span_of(slot) != last_span) ++touched_spans, last_span = span_of(slot);
    };
    if (blocked_) {
        // An entry's first slot stands for its block, so each block is touched once.
        for (const PostingBlock& entry : blocks_) touch(entry.block * kBlockSlots);
    } else {
        for (std::uint32_t slot : slots_) touch(slot);
    }
    // Dense needs at least 64 postings and two per touched block on average: 100 postings over 40
    // blocks is dense, over 60 it is sparse. Gives true only when the form must change, after
    // reserving the new form's room.
    const bool dense = size() >= 64 && size() >= 2 * touched_blocks;
    if (dense) {
        if (blocked_) return false;
        form.blocks.reserve(touched_blocks);
        return true;
    }
    // A sparse list gets room for one peak per touched span whether or not it changes form.
    if (span_peaks_.capacity() < touched_spans) span_peaks_.reserve(touched_spans);
    if (!blocked_) return false;
    form.slots.reserve(size());
    return true;
}

// The forms change in compute_peaks, which sets the peaks next: the new form
// starts with none. Within the room reserve_peaks made.
void PostingList::make_blocked(NewForm& form) {
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        const std::uint32_t slot = slots_[i];
        // Counts stay where they are, since both forms keep postings in slot order; each new
        // entry's first is the index of its first posting.
        if (form.blocks.empty() || form.blocks.back().block != block_of(slot))
            form.blocks.push_back({block_of(slot), i, 0, 0.0});
        form.blocks.back().mask |= slot_bit(slot);
    }
    blocks_ = std::move(form.blocks);
    // Swapping with empty vectors gives back the old form's memory, not just its size.
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<SpanPeak>().swap(span_peaks_);
    blocked_ = true;
}

void PostingList::make_sparse(NewForm& form) {
    for_each([&](std::uint32_t slot, std::uint32_t) { form.slots.push_back(slot); });
    slots_ = std::move(form.slots);
    std::vector<PostingBlock>().swap(blocks_);
    blocked_ = false;
}

void PostingList::append_shifted(const PostingList& other, std::uint32_t slot_offset) {
    // Both sparse: the shifted slots are pushed at the end, so they must all exceed this list's
    // slots; each raises its span's peak by the peak that covered it in `other`.
    if (!blocked_ && !other.blocked_) {
        slots_.reserve(slots_.size() + other.slots_.size());
        for (std::uint32_t slot : other.slots_) {
            if (!other.span_peaks_.empty()) raise_span_peak(slot + slot_offset, span_peak_of(other.span_peaks_, slot));
            slots_.push_back(slot + slot_offset);
        }
        counts_.append(other.counts_);
        return;
    }
    // Mixed forms are rare (they follow from compute_peaks): posting by
    // posting, each taking the peak that covered it.
    other.for_each([&](std::uint32_t slot, std::uint32_t at) {
        // Each posting is set with the peak that covered it in `other` as its contribution, so the
        // bounds carry over.
        double peak = other.blocked_ ? 0.0 : span_peak_of(other.span_peaks_, slot);
        if (other.blocked_) {
            const auto entry = std::lower_bound(other.blocks_.begin(), other.blocks_.end(), block_of(slot),
                                                [](const PostingBlock& e, std::uint32_t b) { return e.block < b; });
            peak = entry->peak;
        }
        set(slot + slot_offset, other.counts_[at], peak);
    });
}

void PostingList::shrink_to_fit() {
    slots_.shrink_to_fit();
    span_peaks_.shrink_to_fit();
    blocks_.shrink_to_fit();
    counts_.shrink_to_fit();
}

std::size_t PostingList::memory_bytes() const {
    // Capacities, not sizes, so reserved room counts too.
    return slots_.capacity() * sizeof(std::uint32_t) + span_peaks_.capacity() * sizeof(SpanPeak) +
           blocks_.capacity() * sizeof(PostingBlock) +
           counts_.memory_bytes();
}

// ---- in the index's file ----
//
// A list: u8 form (0 sparse, 1 blocked), u8 count width (1 or 4), u64
// postings; sparse: the slots (u32 each), u64 spans, per span u32 span and
// f32 peak; blocked: u64 blocks, per block u32 block, u64 mask, f64 peak;
// then the counts in their width.

namespace {

bool finite_at_least(double v, double low) { return std::isfinite(v) && v >= low; }

}  // namespace

bool Counts::read(ByteReader& in, std::uint8_t width, std::uint64_t size) {
    wide_ = width == 4;
    return wide_ ? in.numbers(size, wide_counts_) : in.numbers(size, narrow_);
}

void Counts::write(ByteWriter& out) const {
    if (wide_) {
        for (std::uint32_t tf : wide_counts_) out.number(tf);
    } else {
        // Byte counts go out as they lie in memory, one byte each.
        out.raw(std::string_view(reinterpret_cast<const char*>(narrow_.data()), narrow_.size()));
    }
}

void PostingList::write(ByteWriter& out) const {
    out.number(std::uint8_t{blocked_});
    out.number(static_cast<std::uint8_t>(counts_.wide() ? 4 : 1));
    out.number(std::uint64_t{size()});
    if (blocked_) {
        out.number(std::uint64_t{blocks_.size()});
        for (const PostingBlock& block : blocks_) {
            out.number(block.block);
            out.number(block.mask);
            out.number(block.peak);
        }
    } else {
        for (std::uint32_t slot : slots_) out.number(slot);
        out.number(std::uint64_t{span_peaks_.size()});
        for (const SpanPeak& peak : span_peaks_) {
            out.number(peak.span);
            out.number(peak.peak);
        }
    }
    counts_.write(out);
}

bool PostingList::read(ByteReader& in, std::uint32_t slots, std::span<const std::uint64_t> live_masks,
                       std::span<std::uint64_t> slot_sums) {
    // live_masks holds, per block, the bits of the live slots; its length bounds the block
    // numbers.
    const auto block_count = static_cast<std::uint32_t>(live_masks.size());
    const auto is_live = [&](std::uint32_t slot) { return (live_masks[block_of(slot)] & slot_bit(slot)) != 0; };
    const auto form = in.number<std::uint8_t>();
    const auto width = in.number<std::uint8_t>();
    const auto size = in.number<std::uint64_t>();
    // The size is checked against at least one count byte per posting, plus a u32 slot each when
    // sparse, before anything is read into memory.
    if (!in.expect(form <= 1 && (width == 1 || width == 4), "a posting list has an unknown form") ||
        !in.room_for(size, 1 + (form == 0 ? 4 : 0)))
        return false;
    if (form == 0) {
        if (!in.numbers(size, slots_)) return false;
        std::uint32_t previous = 0;
        bool slots_ok = true;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const std::uint32_t slot = slots_[i];
            // Slots must be below `slots`, strictly increasing and live; the loop stops at the
            // first bad one.
            slots_ok &= slot < slots && (i == 0 || previous < slot);
            if (!slots_ok) break;
            slots_ok &= is_live(slot);
            previous = slot;
        }
        if (!in.expect(slots_ok, "a posting list names slots out of order or not live")) return false;
        const auto span_count = in.number<std::uint64_t>();
        // Each span record takes 8 bytes: a u32 span and an f32 peak.
        if (!in.room_for(span_count, 8)) return false;
        span_peaks_.resize(span_count);
        std::size_t next = 0;  // the first slot whose span has no peak yet
        for (std::size_t i = 0; i < span_count; ++i) {
            SpanPeak& peak = span_peaks_[i];
            peak.span = in.number<std::uint32_t>();
            peak.peak = in.real32();
            // Peaks must rise by span and be finite and non-negative, and none may skip the span
            // of a slot not yet covered: slots in spans 0 and 2 pass with peaks for spans 0, 1 and
            // 2, but fail with peaks for 0 and 3, at 3.
            if (!in.expect((i == 0 || span_peaks_[i - 1].span < peak.span) && finite_at_least(peak.peak, 0.0),
                           "a posting list's peaks are out of order or not numbers") ||
                !in.expect(next == slots_.size() || span_of(slots_[next]) >= peak.span,
                           "a posting list lacks the peak of a span it holds"))
                return false;
            while (next < slots_.size() && span_of(slots_[next]) == peak.span) ++next;
        }
        // Slots whose spans come after the last peak fail here.
        if (!in.expect(next == slots_.size(), "a posting list lacks the peak of a span it holds")) return false;
    } else {
        blocked_ = true;
        const auto blocks = in.number<std::uint64_t>();
        // Each block record takes 20 bytes: u32 block, u64 mask, f64 peak.
        if (!in.room_for(blocks, 20)) return false;
        blocks_.resize(blocks);
        std::uint64_t first = 0;
        bool blocks_ok = true;
        for (std::size_t i = 0; i < blocks; ++i) {
            PostingBlock& block = blocks_[i];
            block.block = in.number<std::uint32_t>();
            block.mask = in.number<std::uint64_t>();
            block.peak = in.real();
            // Firsts are not stored: each is the sum of the popcounts of the masks before it.
            block.first = static_cast<std::uint32_t>(first);
            // A block must be in range, after the one before, non-empty, hold only live slots and
            // carry a finite, non-negative peak.
            blocks_ok &= block.block < block_count && (i == 0 || blocks_[i - 1].block < block.block) &&
                         block.mask != 0 && (block.mask & ~live_masks[block.block]) == 0 &&
                         finite_at_least(block.peak, 0.0);
            if (!blocks_ok) break;
            first += static_cast<std::uint64_t>(std::popcount(block.mask));
        }
        if (!in.expect(blocks_ok, "a posting list names blocks out of order or slots not live") ||
            !in.expect(first == size, "a posting list's blocks do not hold its postings"))
            return false;
    }
    if (!counts_.read(in, width, size)) return false;
    const auto add_counts = [&](const auto* tf) {
        bool counts_ok = true;
        for_each([&](std::uint32_t slot, std::uint32_t at) {
            counts_ok &= tf[at] != 0;
            // Each posting's count is added to its slot's sum; a zero count fails the list, though
            // the sums keep building to the end of the loop.
            slot_sums[slot] += tf[at];
        });
        return counts_ok;
    };
    const bool counts_ok = counts_.wide() ? add_counts(counts_.wide_data()) : add_counts(counts_.narrow());
    if (!in.expect(counts_ok, "a posting list holds a count of 0")) return false;
    return true;
}

}  // namespace orvel::index
