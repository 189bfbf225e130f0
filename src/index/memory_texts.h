// The memories' ids and contents, per slot, in one arena of text: a slot
// keeps where its id and content lie (and its id's hash), not a string of its
// own, so that an index of many short memories does not pay an allocation
// and a string object per memory. The texts a replacement or a removal
// leaves behind stay in the arena until they outweigh the live ones; then
// the arena is compacted, when room for it can be had (see reserve_one).
//
// A loaded index may borrow its texts where they lie in its file's mapping
// (the `base`, kept alive by its keeper): then only the texts that updates
// bring are the index's own, after the base in the numbering of offsets.
//
// Views given out (id, content) hold until the next change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::index {

class MemoryTexts {
public:
    std::size_t slots() const { return records_.size(); }
    std::string_view id(std::uint32_t slot) const {
        const Record& r = records_[slot];
        return text_at(r.at, r.id_size);
    }
    std::string_view content(std::uint32_t slot) const {
        const Record& r = records_[slot];
        return text_at(r.at + r.id_size, r.content_size);
    }
    std::uint64_t id_hash(std::uint32_t slot) const { return records_[slot].id_hash; }

    // Room for `slots` more slots and `bytes` more text (building).
    void reserve(std::size_t slots, std::size_t bytes);
    // A new slot, after every other, holding `id` and `content`.
    void push_back(std::string_view id, std::string_view content);
    // Makes room for one memory of `bytes` of text, in a new slot when
    // `new_slot`, so that push_back or replace of it cannot fail. May compact
    // the arena first (views given out before no longer hold).
    void reserve_one(std::size_t bytes, bool new_slot);
    // The slot's texts become `id` and `content`.
    void replace(std::uint32_t slot, std::string_view id, std::string_view content);
    // A removed slot: no texts.
    void clear(std::uint32_t slot);
    // Appends the slots of `other`, in order.
    void append(const MemoryTexts& other);
    void shrink_to_fit();

    // Loading: `slots` empty slots over the texts `texts`, to which place()
    // then points each live slot (`at`: where its id starts in `texts`, which
    // the caller has checked the sizes against). With a `keeper`, which keeps
    // them alive, the texts are borrowed where they lie; else copied.
    void assign(std::size_t slots, std::string_view texts, std::shared_ptr<const void> keeper = nullptr);
    // Whether the texts (some of them) are borrowed.
    bool borrowed() const { return keeper_ != nullptr; }
    void place(std::uint32_t slot, std::uint64_t at, std::uint64_t id_size, std::uint64_t content_size);

    // The bytes the texts take in this process's own memory (borrowed ones not).
    std::size_t memory_bytes() const { return records_.capacity() * sizeof(Record) + arena_.capacity(); }

private:
    struct Record {
        std::uint64_t at = 0;  // where the id starts in the arena; the content follows it
        std::uint64_t id_size = 0;
        std::uint64_t content_size = 0;
        std::uint64_t id_hash = 0;
    };
    // Offsets below base_.size() lie in the base, the others in the arena.
    std::string_view text_at(std::uint64_t at, std::uint64_t size) const {
        if (at < base_.size()) return base_.substr(at, size);
        return std::string_view(arena_).substr(at - base_.size(), size);
    }
    std::uint64_t end() const { return base_.size() + arena_.size(); }
    void append_text(std::string_view id, std::string_view content) { arena_.append(id).append(content); }
    void grow_arena(std::size_t bytes);
    // The arena with the live texts alone, room for `bytes` more.
    void compact(std::size_t bytes);

    std::vector<Record> records_;
    std::string_view base_;                // borrowed
    std::shared_ptr<const void> keeper_;  // keeps base_ alive
    std::string arena_;                    // owned
    std::size_t garbage_ = 0;  // bytes of the base and arena that no slot points to
};

}  // namespace orvel::index
