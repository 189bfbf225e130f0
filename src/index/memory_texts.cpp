/*
 * Keeps each slot's id and content as an offset into one run of text, a borrowed base followed by
 * the owned arena, instead of a string per slot. push_back and replace append the new text at the
 * end, while replace and clear turn a slot's old bytes into garbage that compact later squeezes
 * out. Loading calls assign and then place for each live slot, and each place takes the bytes it
 * points to off a garbage count that starts at the whole text.
 */
#include "index/memory_texts.h"

#include <algorithm>
#include <new>

#include "text/keyed_hash.h"

namespace orvel::index {

void MemoryTexts::reserve(std::size_t slots, std::size_t bytes) {
    records_.reserve(records_.size() + slots);
    arena_.reserve(arena_.size() + bytes);
}

void MemoryTexts::grow_arena(std::size_t bytes) {
    // Growth is geometric so repeated pushes stay amortized: with capacity 100, size 90 and 20
    // bytes coming, the arena reserves max(110, 200) = 200.
    if (arena_.capacity() - arena_.size() >= bytes) return;
    arena_.reserve(std::max(arena_.size() + bytes, 2 * arena_.capacity()));
}

void MemoryTexts::push_back(std::string_view id, std::string_view content) {
    grow_arena(id.size() + content.size());
    records_.push_back({end(), id.size(), content.size(), text::text_hash(id)});
    append_text(id, content);
}

void MemoryTexts::reserve_one(std::size_t bytes, bool new_slot) {
    // Compacts only when over 1 MiB is garbage and garbage outweighs the live text: 3 MiB in all
    // with 2 MiB garbage leaves 1 MiB live, so it compacts. A bad_alloc from compact's reserve
    // comes before any record changes.
    if (garbage_ > (1u << 20) && garbage_ > end() - garbage_) {
        // Compacting is a saving, not a need: without room for it the
        // arena only grows.
        try {
            compact(bytes);
        } catch (const std::bad_alloc&) {
        }
    }
    grow_arena(bytes);
    // Doubling the record room here lets the later push_back of this slot proceed without
    // reallocating.
    if (new_slot && records_.size() == records_.capacity()) records_.reserve(2 * records_.size() + 1);
}

void MemoryTexts::replace(std::uint32_t slot, std::string_view id, std::string_view content) {
    Record& record = records_[slot];
    garbage_ += record.id_size + record.content_size;
    record = {end(), id.size(), content.size(), text::text_hash(id)};
    append_text(id, content);
}

void MemoryTexts::clear(std::uint32_t slot) {
    Record& record = records_[slot];
    garbage_ += record.id_size + record.content_size;
    record = Record{};
}

void MemoryTexts::append(const MemoryTexts& other) {
    // Borrowed texts cannot be carried over by offset, so each slot's texts are copied into this
    // arena, and removed slots come across empty.
    if (other.borrowed()) {
        grow_arena(other.end() - other.garbage_);
        records_.reserve(records_.size() + other.records_.size());
        for (std::uint32_t slot = 0; slot < other.slots(); ++slot) push_back(other.id(slot), other.content(slot));
        return;
    }
    // Shifting by end() keeps offsets right whether or not this side has a base, since text_at
    // subtracts the base size.
    const std::uint64_t shift = end();
    records_.reserve(records_.size() + other.records_.size());
    arena_.reserve(arena_.size() + other.arena_.size());
    for (Record record : other.records_) {
        record.at += shift;
        records_.push_back(record);
    }
    arena_.append(other.arena_);
    garbage_ += other.garbage_;
}

void MemoryTexts::shrink_to_fit() {
    records_.shrink_to_fit();
    arena_.shrink_to_fit();
}

void MemoryTexts::compact(std::size_t bytes) {
    std::string compacted;
    compacted.reserve(end() - garbage_ + bytes);
    // Nothing below allocates.
    for (Record& record : records_) {
        const std::uint64_t at = compacted.size();
        compacted.append(text_at(record.at, record.id_size + record.content_size));
        record.at = at;
    }
    arena_.swap(compacted);
    // Every text now lies in the owned arena, so the base and its keeper are let go.
    base_ = {};
    keeper_.reset();
    garbage_ = 0;
}

void MemoryTexts::assign(std::size_t slots, std::string_view texts, std::shared_ptr<const void> keeper) {
    records_.assign(slots, Record{});
    if (keeper != nullptr) {
        arena_.clear();
        base_ = texts;
        keeper_ = std::move(keeper);
    } else {
        arena_.assign(texts);
        base_ = {};
        keeper_.reset();
    }
    garbage_ = texts.size();  // until place() points slots into it
}

void MemoryTexts::place(std::uint32_t slot, std::uint64_t at, std::uint64_t id_size, std::uint64_t content_size) {
    records_[slot] = {at, id_size, content_size, text::text_hash(text_at(at, id_size))};
    garbage_ -= id_size + content_size;
}

}  // namespace orvel::index
