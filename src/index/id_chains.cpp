/*
 * Keeps, per id, a doubly linked list of the slots bearing it, in slot order. `links_` holds each
 * slot's neighbours, and `ids_` maps an id to its list's first and last slot. An entry is matched
 * by the low 32 bits of the hash and then by its first bearer's current id, so a slot must be
 * unlinked before its id changes and linked again after.
 */
#include "index/id_chains.h"

#include <algorithm>

#include "text/keyed_hash.h"

namespace orvel::index {

// An entry matches when its low hash bits agree and its first bearer's id equals `id`; with no
// match the place returned is empty, and link fills a new entry there.
std::size_t IdChains::place_of(const MemoryTexts& memories, std::string_view id, std::uint64_t hash) const {
    return ids_.find(hash, [&](const IdEntry& entry) {
        return entry.hash_low == static_cast<std::uint32_t>(hash) && memories.id(entry.first_plus_one - 1) == id;
    });
}

void IdChains::link(const MemoryTexts& memories, std::uint32_t slot) {
    // Grown to cover every slot at once, not just this one.
    if (links_.size() <= slot) links_.resize(memories.slots());
    Links& links = links_[slot];
    links = Links{};
    // Room is made before the lookup, so the place found is still the one filled below.
    ids_.reserve(1);
    const std::uint64_t hash = memories.id_hash(slot);
    const std::size_t place = place_of(memories, memories.id(slot), hash);
    if (ids_[place].empty()) {
        ids_.fill(place, {slot + 1, slot, static_cast<std::uint32_t>(hash)});
        return;
    }
    IdEntry& entry = ids_[place];
    if (slot > entry.last) {  // appended: the usual case
        links_[entry.last].next = slot;
        links.previous = entry.last;
        entry.last = slot;
        return;
    }
    // A replaced memory takes an id that memories after it bear: its place
    // in their list is found by walking it, the one update whose cost grows
    // with the number of memories sharing an id.
    std::uint32_t after = entry.first_plus_one - 1;
    while (after < slot) after = links_[after].next;
    // Example: with the list 3, 7, 9 and slot 5, the walk stops at 7, so 5 goes between 3 and 7;
    // slot 2 stops it at 3, where `before` is kNoSlot and 2 becomes the first.
    const std::uint32_t before = links_[after].previous;
    links.next = after;
    links.previous = before;
    links_[after].previous = slot;
    if (before == kNoSlot) {
        entry.first_plus_one = slot + 1;
    } else {
        links_[before].next = slot;
    }
}

void IdChains::reserve_link(std::size_t slots) {
    if (links_.capacity() < slots) links_.reserve(std::max(slots, 2 * links_.capacity()));
    ids_.reserve(1);
}

void IdChains::unlink(const MemoryTexts& memories, std::uint32_t slot) {
    const std::size_t place = place_of(memories, memories.id(slot), memories.id_hash(slot));
    IdEntry& entry = ids_[place];
    // The slot's own links stay as they are; link resets them when the slot is linked again.
    const auto [before, after] = links_[slot];
    if (before == kNoSlot && after == kNoSlot) {
        ids_.erase(place);
        return;
    }
    if (before == kNoSlot) {
        entry.first_plus_one = after + 1;
    } else {
        links_[before].next = after;
    }
    if (after == kNoSlot) {
        entry.last = before;
    } else {
        links_[after].previous = before;
    }
}

std::uint32_t IdChains::first_bearer(const MemoryTexts& memories, std::uint32_t slot, bool& alone) const {
    const Links& links = links_[slot];
    alone = links.previous == kNoSlot && links.next == kNoSlot;
    // The first of its list needs no lookup, which is the case for an id borne once.
    if (links.previous == kNoSlot) return slot;
    return ids_[place_of(memories, memories.id(slot), memories.id_hash(slot))].first_plus_one - 1;
}

std::uint32_t IdChains::first_slot_of(const MemoryTexts& memories, std::string_view id) const {
    const IdEntry& entry = ids_[place_of(memories, id, text::text_hash(id))];
    return entry.empty() ? kNoSlot : entry.first_plus_one - 1;
}

std::size_t IdChains::memory_bytes() const {
    // Capacities rather than sizes: what is allocated.
    return links_.capacity() * sizeof(Links) + ids_.capacity() * sizeof(IdEntry);
}

}  // namespace orvel::index
