#include "index/index_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "index/byte_io.h"
#include "index/memory_index.h"
#include "index/worker_thread.h"
#include "text/keyed_hash.h"
#include "text/utf8.h"

namespace orvel::index {

namespace {

constexpr unsigned char kMagic[8] = {0x89, 'O', 'R', 'V', 'I', 'X', '\r', '\n'};
// Magic, version, flags and the six numbers after them.
constexpr std::size_t kHeaderSize = sizeof kMagic + 2 * sizeof(std::uint32_t) + 6 * sizeof(std::uint64_t);
constexpr std::size_t kChecksumSize = sizeof(std::uint64_t);
constexpr std::size_t kRecordSize = 40;  // a memory's numbers
// Below this many bytes a second thread costs about what it saves.
constexpr std::size_t kTwoThreadsFrom = std::size_t{1} << 20;

// Strict UTF-8 (text::is_valid_utf8), past runs of ASCII eight bytes at a
// time: bytes below 0x80 are whole characters, so the runs of other bytes
// between them are checked on their own.
bool is_valid_utf8(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p != end) {
        while (end - p >= 8 && (load<std::uint64_t>(p) & 0x8080808080808080u) == 0) p += 8;
        while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
        const char* run = p;
        while (p != end && static_cast<unsigned char>(*p) >= 0x80) ++p;
        if (!text::is_valid_utf8(std::string_view(run, static_cast<std::size_t>(p - run)))) return false;
    }
    return true;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool finite_at_least(double v, double low) { return std::isfinite(v) && v >= low; }

}  // namespace

std::uint64_t IndexFile::checksum(std::string_view bytes) {
    Xxh64 sum;
    sum.update(bytes.data(), bytes.size());
    return sum.digest();
}

// ---- writing ----

void IndexFile::write(const MemoryIndex& index, const std::function<void(std::string_view)>& sink) {
    ByteWriter out(sink);
    out.raw(std::string_view(reinterpret_cast<const char*>(kMagic), sizeof kMagic));
    out.number(kVersion);
    out.number(std::uint32_t{0});
    out.number(std::uint64_t{index.memories_.slots()});
    out.number(std::uint64_t{index.order_.size()});
    out.number(std::uint64_t{index.total_length_});
    out.number(index.peak_average_length_);
    out.number(std::uint64_t{index.peaks_computed_at_});
    std::uint64_t texts_size = 0;
    for (std::uint32_t slot : index.order_)
        texts_size += index.memories_.id(slot).size() + index.memories_.content(slot).size();
    out.number(texts_size);
    for (std::uint32_t slot : index.order_) out.number(slot);
    for (std::uint32_t slot : index.order_) {
        const SlotScoring& scoring = index.scoring_[slot];
        out.number(scoring.loaded_count);
        out.number(scoring.referenced_count);
        out.number(scoring.length);
        out.number(index.peak_usage_[slot]);
        out.number(std::uint64_t{index.memories_.id(slot).size()});
        out.number(std::uint64_t{index.memories_.content(slot).size()});
    }
    for (std::uint32_t slot : index.order_) {
        out.raw(index.memories_.id(slot));
        out.raw(index.memories_.content(slot));
    }
    out.number(std::uint64_t{index.usage_growth_.size()});
    for (double growth : index.usage_growth_) out.number(growth);
    index.vocabulary_.write(out);
    for (const PostingList& list : index.postings_) list.write(out);
    out.finish();
}

std::string IndexFile::write(const MemoryIndex& index) {
    std::string file;
    write(index, [&](std::string_view piece) { file.append(piece); });
    return file;
}

// ---- reading ----
//
// The checksum catches a file damaged by accident. A file made to pass it can
// still say anything, so every part is also checked against the others
// wherever a lie could make the index read out of bounds, loop, or break an
// invariant that its updates rely on:
// - every count is checked against the bytes left before anything is reserved
//   for it, so a file allocates in proportion to its size;
// - slots: the order increases and lies below the slot count; removed slots
//   number at most the live ones plus 1024, and tokens without postings at
//   most those with postings plus 4096 (updates keep both so);
// - texts are valid UTF-8 (the texts as a whole, and each starts a
//   character), vocabulary tokens non-empty, valid and distinct;
// - lists: slots (or blocks) increase, name live slots only, blocked masks are
//   non-empty and their postings add up to the list's size, sparse lists have
//   a peak for every span they touch (searches walk them together), counts
//   are at least 1, peaks and usage numbers are finite and not negative
//   (growth at least 1);
// - per memory, its counts over all lists add up to its token count, and
//   those add up to the index's token count.
// What is left unchecked is whether a memory's postings are those of its
// text: that would mean tokenizing everything, the cost a file saves. The
// index finds it out for the one memory an update takes the postings of, and
// then refuses the update (see MemoryIndex::check_postings).
//
// Large files are read on two threads: this one takes the checksum, the
// texts' UTF-8 and the memories, the other the lists; the two fill distinct
// members of the index.

struct IndexFile::Layout {
    std::string_view sealed;  // the file but its checksum
    std::uint64_t checksum = 0;
    std::uint32_t slots = 0;
    std::uint64_t live = 0;
    std::uint64_t tokens = 0;
    std::uint64_t computed_at = 0;
    double reference = 0.0;
    std::string_view order, records, texts, lists;
};

// The header's numbers, checked against the file's size; only the header
// and the checksum are read.
bool IndexFile::has_magic(std::string_view bytes) {
    return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

bool IndexFile::read_layout(std::string_view bytes, Layout& layout, std::string& error, std::string_view kind) {
    const std::size_t version_end = sizeof kMagic + sizeof(std::uint32_t);
    const std::string name = "MemoryIndex " + std::string(kind);
    if (!has_magic(bytes)) {
        error = "not a " + name;
        return false;
    }
    if (bytes.size() < version_end) {
        error = name + " is truncated";
        return false;
    }
    const auto version = load<std::uint32_t>(bytes.data() + sizeof kMagic);
    if (version != kVersion) {
        error = name + " of version " + std::to_string(version) + " cannot be read (this version reads " +
                std::to_string(kVersion) + ")";
        return false;
    }
    if (bytes.size() < kHeaderSize + kChecksumSize) {
        error = name + " is truncated";
        return false;
    }
    const std::string_view sealed = bytes.substr(0, bytes.size() - kChecksumSize);
    layout.sealed = sealed;
    layout.checksum = load<std::uint64_t>(bytes.data() + sealed.size());
    const auto corrupt = [&](const std::string& why) {
        error = name + " is corrupt: " + why;
        return false;
    };
    ByteReader in(sealed.substr(version_end));
    const auto flags = in.number<std::uint32_t>();
    const auto slots = in.number<std::uint64_t>();
    layout.live = in.number<std::uint64_t>();
    layout.tokens = in.number<std::uint64_t>();
    layout.reference = in.real();
    layout.computed_at = in.number<std::uint64_t>();
    const auto texts_size = in.number<std::uint64_t>();
    in.expect(flags == 0, "it has flags this version does not know");
    in.expect(std::isfinite(layout.reference) && layout.reference > 0.0,
              "its reference length is not a positive number");
    // Each live memory takes 44 bytes before its texts.
    in.room_for(layout.live, 4 + kRecordSize);
    if (in.failed()) return corrupt(in.error());
    in.expect(slots >= layout.live && slots - layout.live <= layout.live + 1024 &&
                  slots < MemoryIndex::kNoSlot - 1 && layout.computed_at <= slots,
              "its slot counts do not agree");
    in.expect(texts_size <= in.left() - layout.live * (4 + kRecordSize), "it ends before the items it announces");
    if (in.failed()) return corrupt(in.error());
    layout.slots = static_cast<std::uint32_t>(slots);
    std::size_t at = kHeaderSize;
    const auto part = [&](std::uint64_t size) {
        const std::string_view piece = sealed.substr(at, size);
        at += size;
        return piece;
    };
    layout.order = part(layout.live * 4);
    layout.records = part(layout.live * kRecordSize);
    layout.texts = part(texts_size);
    layout.lists = sealed.substr(at);
    return true;
}

bool IndexFile::header_fits(std::string_view bytes, std::string& error) {
    Layout layout;
    return read_layout(bytes, layout, error, "file");
}

std::unique_ptr<MemoryIndex> IndexFile::read(std::string_view bytes, std::string& error, std::string_view kind,
                                             std::shared_ptr<const void> keeper) {
    Layout layout;
    if (!read_layout(bytes, layout, error, kind)) return nullptr;
    const std::string_view sealed = layout.sealed;
    const std::uint64_t checksum = layout.checksum;
    const std::string corrupt_prefix = "MemoryIndex " + std::string(kind) + " is corrupt: ";
    const auto corrupt = [&](const std::string& why) {
        error = corrupt_prefix + why;
        return nullptr;
    };

    auto index = std::make_unique<MemoryIndex>();
    MemoryIndex& x = *index;
    {
        ByteReader in(layout.order);
        in.numbers(layout.live, x.order_);
    }
    std::vector<std::uint64_t> live_masks((layout.slots + kBlockSlots - 1) / kBlockSlots);
    for (std::size_t i = 0; i < x.order_.size(); ++i) {
        const std::uint32_t slot = x.order_[i];
        if (slot >= layout.slots || (i != 0 && x.order_[i - 1] >= slot))
            return corrupt("its live slots are out of order or range");
        live_masks[block_of(slot)] |= slot_bit(slot);
    }

    // The checksum, the texts' UTF-8 and the memories on this thread, the
    // lists on the other; alone, the checksum first.
    bool checksum_matches = false, texts_valid = false;
    std::string memories_error, lists_error;
    std::vector<std::uint64_t> slot_sums(layout.slots);
    const auto check_texts = [&] {
        Xxh64 sum;
        sum.update(sealed.data(), sealed.size());
        checksum_matches = sum.digest() == checksum;
        texts_valid = checksum_matches && is_valid_utf8(layout.texts);
    };
    const auto read_rest = [&] { read_lists(layout.lists, layout.slots, live_masks, x, slot_sums, lists_error); };
    const auto check_and_read_memories = [&] {
        check_texts();
        if (texts_valid) read_memories(layout, x, keeper, memories_error);
    };
    if (sealed.size() < kTwoThreadsFrom || !run_on_two_threads(check_and_read_memories, read_rest)) {
        check_texts();
        if (texts_valid) read_rest();
        // (Alone, nothing is read past a finding; together, the lists' is looked at after both.)
        if (texts_valid && lists_error.empty()) read_memories(layout, x, keeper, memories_error);
    }
    if (!checksum_matches) {
        return corrupt("its checksum does not match (damaged or truncated)");
    }
    if (!memories_error.empty()) return corrupt(memories_error);
    if (!texts_valid) return corrupt("a memory's text is not valid UTF-8");
    if (!lists_error.empty()) return corrupt(lists_error);
    for (std::uint32_t slot = 0; slot < layout.slots; ++slot)
        if (slot_sums[slot] != x.scoring_[slot].length) return corrupt("a memory's postings do not add up to its length");
    x.peak_average_length_ = layout.reference;
    x.peaks_computed_at_ = layout.computed_at;
    x.peaks_pending_ = false;
    x.postings_from_file_ = true;
    return index;
}

// The memories' numbers and texts, and the chains of their ids.
void IndexFile::read_memories(const Layout& layout, MemoryIndex& x, std::shared_ptr<const void> keeper,
                              std::string& error) {
    ByteReader in(layout.records);
    const std::string_view texts = layout.texts;
    const auto starts_character = [&](std::uint64_t at) { return at == texts.size() || !is_continuation(texts[at]); };
    x.memories_.assign(layout.slots, texts, std::move(keeper));
    x.scoring_.resize(layout.slots);
    x.peak_usage_.assign(layout.slots, 1.0);
    std::uint64_t length_sum = 0;
    std::uint64_t at = 0;
    for (std::uint32_t slot : x.order_) {
        SlotScoring& scoring = x.scoring_[slot];
        scoring.loaded_count = in.number<std::uint32_t>();
        scoring.referenced_count = in.number<std::uint32_t>();
        scoring.length = in.number<std::uint64_t>();
        const double usage = in.real();
        const auto id_size = in.number<std::uint64_t>();
        const auto content_size = in.number<std::uint64_t>();
        x.peak_usage_[slot] = usage;
        if (!(std::isfinite(usage) && usage > 0.0)) {
            error = "a memory's usage factor is not a positive number";
            return;
        }
        if (id_size > texts.size() - at || content_size > texts.size() - at - id_size ||
            !starts_character(at + id_size) || !starts_character(at + id_size + content_size)) {
            error = "its texts do not fit their sizes";
            return;
        }
        // Lengths are below 2^64 each: a sum that wraps is a lie.
        if (length_sum + scoring.length < length_sum) {
            error = "its token counts do not add up";
            return;
        }
        length_sum += scoring.length;
        x.memories_.place(slot, at, id_size, content_size);
        at += id_size + content_size;
    }
    if (at != texts.size() || (texts.size() != 0 && is_continuation(texts[0]))) {
        error = "its texts do not fit their sizes";
        return;
    }
    if (length_sum != layout.tokens) {
        error = "its token counts do not add up";
        return;
    }
    x.total_length_ = layout.tokens;
    for (std::uint32_t slot : x.order_) x.ids_.link(x.memories_, slot);
}

// The usage growth, the vocabulary and the posting lists; each slot's counts
// added up into `slot_sums`.
void IndexFile::read_lists(std::string_view bytes, std::uint32_t slots, const std::vector<std::uint64_t>& live_masks,
                           MemoryIndex& x, std::vector<std::uint64_t>& slot_sums, std::string& error) {
    // `slot_sums` has a place per slot.
    ByteReader in(bytes);
    const auto fail = [&] { error = in.error(); };

    // A place per block that holds a slot and one for the block the next slot
    // opens. Writers before 0.6.2 left that last place out when the slots
    // filled their last block exactly; it holds no slot, so it reads as 1.
    const std::uint64_t growth_places = std::uint64_t{slots} / kBlockSlots + 1;
    const auto growth_count = in.number<std::uint64_t>();
    const bool lacks_next_block = slots % kBlockSlots == 0 && growth_count == growth_places - 1;
    if (!in.expect(growth_count == growth_places || lacks_next_block, "its usage growth does not cover its slots") ||
        !in.room_for(growth_count, 8))
        return fail();
    x.usage_growth_.assign(growth_places, 1.0);
    for (std::uint64_t block = 0; block < growth_count; ++block) {
        const double growth = in.real();
        x.usage_growth_[block] = growth;
        if (!in.expect(finite_at_least(growth, 1.0), "a usage growth is not a number of at least 1")) return fail();
    }

    const auto term_count = in.number<std::uint64_t>();
    // A token takes 8 bytes and its list 10 at least.
    if (!in.room_for(term_count, 18) || !in.expect(term_count < Vocabulary::kNoTerm, "its vocabulary is too large"))
        return fail();
    if (!x.vocabulary_.read(in, term_count)) return fail();
    x.postings_.resize(term_count);
    x.tf_scratch_.assign(term_count, 0);

    for (PostingList& list : x.postings_) {
        if (!list.read(in, slots, live_masks, slot_sums)) return fail();
        if (list.empty()) ++x.terms_without_postings_;
    }
    if (!in.expect(in.at_end(), "it has bytes after its last posting list")) return fail();
    if (!in.expect(x.terms_without_postings_ <= (term_count - x.terms_without_postings_) + 4096,
                   "it holds more tokens without postings than an index keeps"))
        return fail();
}

}  // namespace orvel::index
