#include "index/memory_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "index/index_file.h"
#include "index/state_format.h"
#include "index/worker_thread.h"
#include "search/bm25.h"
#include "search/query_terms.h"
#include "text/keyed_hash.h"
#include "text/tokenizer.h"

namespace orvel::index {

namespace {

template <class Action>
struct OnExit {
    Action action;
    ~OnExit() { action(); }
};
// Aggregates deduce their arguments only from C++20 compilers on (clang 17, GCC 11).
template <class Action>
OnExit(Action) -> OnExit<Action>;

}  // namespace

// usage_growth_ always has a place for every block that holds a slot and for
// the block the next slot opens: slots / kBlockSlots + 1 places (the file
// format stores exactly that many).
MemoryIndex::MemoryIndex() : usage_growth_(1, 1.0) {}
MemoryIndex::~MemoryIndex() = default;
MemoryIndex::MemoryIndex(MemoryIndex&&) noexcept = default;
MemoryIndex& MemoryIndex::operator=(MemoryIndex&&) noexcept = default;

json::Outcome<std::unique_ptr<MemoryIndex>> MemoryIndex::from_json(std::string_view text) {
    json::Outcome<search::SearchMemories> parsed = search::parse_search_memories(text);
    if (!parsed.ok()) return parsed.error();
    return from_memories(parsed.value().memories);
}

// Large lists are built in two halves at once, on two threads, the second
// half's index then absorbed by the first's: tokenizing is most of the work.
std::unique_ptr<MemoryIndex> MemoryIndex::from_memories(std::span<const search::SearchMemory> memories) {
    constexpr std::size_t kSplitFrom = 4096;
    const auto build = [](MemoryIndex& index, std::span<const search::SearchMemory> part) {
        std::size_t text_bytes = 0;
        for (const search::SearchMemory& memory : part) text_bytes += memory.id.size() + memory.content.size();
        index.memories_.reserve(part.size(), text_bytes);
        index.scoring_.reserve(part.size());
        index.order_.reserve(part.size());
        for (const search::SearchMemory& memory : part) index.add(memory);
    };
    auto index = std::make_unique<MemoryIndex>();
    index->peaks_pending_ = true;
    if (memories.size() < kSplitFrom) {
        build(*index, memories);
    } else {
        // The first half fills whole blocks of slots, so that the second's
        // posting blocks are taken over as they are.
        const std::size_t half = memories.size() / 2 / kBlockSlots * kBlockSlots;
        MemoryIndex second;
        second.peaks_pending_ = true;
        const auto build_first = [&] { build(*index, memories.first(half)); };
        const auto build_second = [&] { build(second, memories.subspan(half)); };
        if (!run_on_two_threads(build_first, build_second)) {
            build(*index, memories);  // no second thread to be had: one builds it all
            index->shrink_to_fit();
            index->compute_peaks();
            return index;
        }
        index->absorb(std::move(second));
    }
    index->shrink_to_fit();
    index->compute_peaks();
    return index;
}

// Appends the memories of `other`, in order, as if each had been appended.
void MemoryIndex::absorb(MemoryIndex&& other) {
    if (memories_.slots() + other.memories_.slots() >= kNoSlot - 1)
        throw std::length_error("a memory index holds fewer than 2^32 - 1 memories");
    const auto offset = static_cast<std::uint32_t>(memories_.slots());
    memories_.append(other.memories_);
    scoring_.insert(scoring_.end(), other.scoring_.begin(), other.scoring_.end());
    peak_usage_.insert(peak_usage_.end(), other.peak_usage_.begin(), other.peak_usage_.end());
    // The first part fills whole blocks: its last place is the block the
    // second part starts in, which the second's places cover.
    usage_growth_.pop_back();
    usage_growth_.insert(usage_growth_.end(), other.usage_growth_.begin(), other.usage_growth_.end());
    order_.reserve(order_.size() + other.order_.size());
    for (std::uint32_t slot : other.order_) {
        order_.push_back(slot + offset);
        ids_.link(memories_, slot + offset);
    }
    total_length_ += other.total_length_;
    for (std::uint32_t t = 0; t < other.vocabulary_.size(); ++t) {
        const PostingList& from = other.postings_[t];
        if (from.empty()) continue;
        PostingList& list = postings_[term_of(other.vocabulary_.text(t))];
        if (list.empty()) --terms_without_postings_;
        list.append_shifted(from, offset);
    }
}

void MemoryIndex::shrink_to_fit() {
    memories_.shrink_to_fit();
    for (PostingList& list : postings_) list.shrink_to_fit();
}

std::size_t MemoryIndex::memory_bytes() const {
    std::size_t bytes = sizeof *this + memories_.memory_bytes() +
                        scoring_.capacity() * sizeof(SlotScoring) + peak_usage_.capacity() * sizeof(double) +
                        usage_growth_.capacity() * sizeof(double) +
                        order_.capacity() * sizeof(std::uint32_t) + postings_.capacity() * sizeof(PostingList) +
                        tf_scratch_.capacity() * sizeof(std::uint32_t) + vocabulary_.memory_bytes() +
                        ids_.memory_bytes();
    for (const PostingList& list : postings_) bytes += list.memory_bytes();
    return bytes;
}

// ---- postings ----

std::uint32_t MemoryIndex::term_of(std::string_view token) {
    const std::uint32_t term = vocabulary_.term_of(token);
    if (term == postings_.size()) {  // new
        postings_.emplace_back();
        tf_scratch_.push_back(0);
        ++terms_without_postings_;
    }
    return term;
}

// The scratch counts are all 0 again (after counting, or a failure in it).
void MemoryIndex::clear_seen_terms() noexcept {
    for (std::uint32_t term : seen_scratch_) tf_scratch_[term] = 0;
    seen_scratch_.clear();
}

void MemoryIndex::count_terms(std::string_view content, bool new_terms_too, std::vector<TermCount>& out) {
    out.clear();
    counted_unknown_token_ = false;
    const OnExit clear_seen{[this]() noexcept { clear_seen_terms(); }};
    const auto every_token = [](std::size_t, unsigned char, unsigned char) { return true; };
    const auto visit = [&](std::string_view token) {
        // Every token of a content already indexed is in the vocabulary,
        // unless its postings came from a file that lied (see check_postings).
        const std::uint32_t term = new_terms_too ? term_of(token) : vocabulary_.find(token);
        if (term == Vocabulary::kNoTerm) {
            counted_unknown_token_ = true;
            return;
        }
        if (tf_scratch_[term] == 0) seen_scratch_.push_back(term);
        ++tf_scratch_[term];
    };
    const std::uint64_t length = text::scan_tokens(content, token_scratch_, every_token, visit);
    out.reserve(seen_scratch_.size());
    for (std::uint32_t term : seen_scratch_) out.push_back({term, tf_scratch_[term]});
    counted_length_ = length;
}

// Updates find a memory's postings by tokenizing its content again. An index
// read from a file holds the postings the file gave, which the file's checks
// bound (index_file.cpp) but cannot match against the texts without
// tokenizing them all: so before an update takes a memory's postings, they
// are checked to be those of its content. The file's checks make the slot's
// counts over all lists add up to its length, so finding each of the
// content's tokens with its count, and the content's length equal to the
// slot's, leaves no posting of the slot unaccounted for. An index that built
// its own postings always passes, and skips the check (it cost replace 13% of
// its instructions).
void MemoryIndex::check_postings(std::uint32_t slot, const std::vector<TermCount>& terms) const {
    if (!postings_from_file_) return;
    bool match = !counted_unknown_token_ && counted_length_ == scoring_[slot].length;
    for (std::size_t i = 0; match && i < terms.size(); ++i) match = postings_[terms[i].term].count_of(slot) == terms[i].tf;
    if (!match) throw std::logic_error("index postings do not match the memory's content (a forged index file?)");
}

// The slot's length and usage counts must already be its content's.
void MemoryIndex::set_posting(std::uint32_t term, std::uint32_t slot, std::uint32_t tf) {
    PostingList& list = postings_[term];
    if (list.empty()) --terms_without_postings_;
    if (peaks_pending_) {
        list.append_unbounded(slot, tf);
    } else {
        list.set(slot, tf, contribution(slot, tf));
    }
}

void MemoryIndex::erase_posting(std::uint32_t term, std::uint32_t slot) {
    PostingList& list = postings_[term];
    if (!list.erase(slot)) throw std::logic_error("index posting missing");
    if (list.empty()) ++terms_without_postings_;
}

void MemoryIndex::add_postings(std::uint32_t slot) {
    count_terms(memories_.content(slot), true, fresh_terms_);
    scoring_[slot].length = counted_length_;
    total_length_ += counted_length_;
    for (const TermCount& t : fresh_terms_) set_posting(t.term, slot, t.tf);
    peak_usage_[slot] = search::bm25::usage_factor(scoring_[slot].loaded_count, scoring_[slot].referenced_count);
}

// ---- peaks ----

double MemoryIndex::contribution(std::uint32_t slot, std::uint32_t tf) const {
    return peak_contribution(tf, scoring_[slot], peak_average_length_);
}

// Computes every block's peak against today's average length and usage
// counts: after building, and again whenever the list has doubled since. Room
// for it all is made first: running out of memory (std::bad_alloc) leaves
// the peaks as they were, and the pass that sets them cannot fail.
void MemoryIndex::compute_peaks() {
    std::vector<double> normalisers(scoring_.size());
    std::vector<std::pair<std::uint32_t, PostingList::NewForm>> new_forms;  // the lists that change form, by term
    for (std::uint32_t term = 0; term < postings_.size(); ++term) {
        PostingList::NewForm form;
        if (postings_[term].reserve_peaks(form)) new_forms.emplace_back(term, std::move(form));
    }
    peak_usage_.reserve(scoring_.size());
    usage_growth_.reserve(scoring_.size() / kBlockSlots + 1);

    // Nothing below allocates.
    peak_average_length_ = size() > 0 && total_length_ > 0
                               ? static_cast<double>(total_length_) / static_cast<double>(size())
                               : 1.0;
    peak_usage_.resize(scoring_.size());
    // What contribution() works out per slot, once per slot rather than per posting.
    for (std::size_t slot = 0; slot < scoring_.size(); ++slot) {
        const SlotScoring& memory = scoring_[slot];
        peak_usage_[slot] = search::bm25::usage_factor(memory.loaded_count, memory.referenced_count);
        normalisers[slot] = search::bm25::length_normaliser(memory.length, peak_average_length_);
    }
    const auto compute = [&](std::uint32_t from, std::uint32_t to) {
        auto form = std::lower_bound(new_forms.begin(), new_forms.end(), from,
                                     [](const auto& entry, std::uint32_t term) { return entry.first < term; });
        for (std::uint32_t term = from; term < to; ++term) {
            PostingList::NewForm* new_form = nullptr;
            if (form != new_forms.end() && form->first == term) new_form = &(form++)->second;
            postings_[term].compute_peaks(new_form, [&](std::uint32_t slot, std::uint32_t tf) {
                return peak_contribution(tf, normalisers[slot], peak_usage_[slot]);
            });
        }
    };
    // The lists are independent: a large index shares them out between two
    // threads, cut where half the postings lie (below a million postings a
    // thread costs about what it saves).
    constexpr std::size_t kParallelPeaksFrom = std::size_t{1} << 20;
    const auto terms = static_cast<std::uint32_t>(postings_.size());
    std::size_t postings = 0;
    for (const PostingList& list : postings_) postings += list.size();
    std::uint32_t cut = 0;
    for (std::size_t half = 0; cut < terms && half < postings / 2; ++cut) half += postings_[cut].size();
    if (postings < kParallelPeaksFrom ||
        !run_on_two_threads([&] { compute(0, cut); }, [&] { compute(cut, terms); }))
        compute(0, terms);
    usage_growth_.assign(scoring_.size() / kBlockSlots + 1, 1.0);
    peaks_computed_at_ = size();
    peaks_pending_ = false;
}

// ---- updates ----

std::size_t MemoryIndex::position_of(std::uint32_t slot) const {
    if (order_.size() == memories_.slots()) return slot;  // no slot left empty: slots are positions
    return static_cast<std::size_t>(std::lower_bound(order_.begin(), order_.end(), slot) - order_.begin());
}

std::optional<std::size_t> MemoryIndex::first_position_of(std::string_view id) const {
    const std::uint32_t slot = ids_.first_slot_of(memories_, id);
    if (slot == kNoSlot) return std::nullopt;
    return position_of(slot);
}


// What an update brings: the memory's texts, numbers and distinct tokens with
// their counts, read without changing the index. The tokens the vocabulary
// lacks are numbered in a vocabulary of their own, in the order met (the
// order the index then numbers them in), and reserve_for makes each its list.
struct MemoryIndex::Incoming {
    std::string_view id, content;  // the caller's, alive through the update
    SlotScoring scoring;
    std::vector<TermCount> known;  // the tokens the vocabulary has
    Vocabulary unknown;
    std::vector<std::uint32_t> unknown_counts;  // per token of `unknown`
    std::vector<PostingList> unknown_lists;     // per token of `unknown`: its one posting
};

MemoryIndex::Incoming MemoryIndex::read_incoming(const search::SearchMemory& memory) {
    Incoming incoming;
    incoming.id = memory.id;
    incoming.content = memory.content;
    incoming.scoring.loaded_count = memory.loaded_count;
    incoming.scoring.referenced_count = memory.referenced_count;
    const OnExit clear_seen{[this]() noexcept { clear_seen_terms(); }};
    const auto every_token = [](std::size_t, unsigned char, unsigned char) { return true; };
    const auto visit = [&](std::string_view token) {
        const std::uint32_t term = vocabulary_.find(token);
        if (term == Vocabulary::kNoTerm) {
            const std::uint32_t unknown = incoming.unknown.term_of(token);
            if (unknown == incoming.unknown_counts.size()) incoming.unknown_counts.push_back(0);
            ++incoming.unknown_counts[unknown];
            return;
        }
        if (tf_scratch_[term] == 0) seen_scratch_.push_back(term);
        ++tf_scratch_[term];
    };
    incoming.scoring.length = text::scan_tokens(memory.content, token_scratch_, every_token, visit);
    incoming.known.reserve(seen_scratch_.size());
    for (std::uint32_t term : seen_scratch_) incoming.known.push_back({term, tf_scratch_[term]});
    return incoming;
}

// Makes room for `slot` (a new one: the next) to take what `incoming` brings:
// in the per-slot tables, the id chains, the lists that take a posting, the
// vocabulary and the lists of its new tokens, which are made here.
void MemoryIndex::reserve_for(std::uint32_t slot, Incoming& incoming) {
    const bool new_slot = slot == memories_.slots();
    memories_.reserve_one(incoming.id.size() + incoming.content.size(), new_slot);
    if (new_slot) {
        reserve_more(scoring_, 1);
        reserve_more(peak_usage_, 1);
        reserve_more(usage_growth_, 1);
        reserve_more(order_, 1);
    }
    ids_.reserve_link(memories_.slots() + new_slot);
    for (const TermCount& t : incoming.known) postings_[t.term].reserve_one(t.tf);
    const std::size_t unknown = incoming.unknown.size();
    vocabulary_.reserve_for(incoming.unknown);
    reserve_more(postings_, unknown);
    reserve_more(tf_scratch_, unknown);
    incoming.unknown_lists.resize(unknown);
    for (std::uint32_t i = 0; i < unknown; ++i) {
        const std::uint32_t tf = incoming.unknown_counts[i];
        incoming.unknown_lists[i].set(slot, tf, peak_contribution(tf, incoming.scoring, peak_average_length_));
    }
}

// Within the room reserve_for made: allocates nothing. The slot's scoring
// must already be the incoming memory's.
void MemoryIndex::give_postings(std::uint32_t slot, Incoming& incoming) {
    for (const TermCount& t : incoming.known) set_posting(t.term, slot, t.tf);
    for (std::uint32_t i = 0; i < incoming.unknown.size(); ++i) {
        vocabulary_.term_of(incoming.unknown.text(i));  // numbered postings_.size()
        postings_.push_back(std::move(incoming.unknown_lists[i]));
        tf_scratch_.push_back(0);
    }
    peak_usage_[slot] = search::bm25::usage_factor(scoring_[slot].loaded_count, scoring_[slot].referenced_count);
}

// Updates change nothing until they have read the memory and made room for
// it; then they change the index in steps that cannot fail. So running out
// of memory (std::bad_alloc) leaves the index as it was.
void MemoryIndex::append(const search::SearchMemory& memory) {
    if (memories_.slots() >= kNoSlot - 1) throw std::length_error("a memory index holds fewer than 2^32 - 1 memories");
    const auto slot = static_cast<std::uint32_t>(memories_.slots());
    Incoming incoming = read_incoming(memory);
    reserve_for(slot, incoming);
    memories_.push_back(incoming.id, incoming.content);
    scoring_.push_back(incoming.scoring);
    peak_usage_.push_back(1.0);
    if (memories_.slots() % kBlockSlots == 0) usage_growth_.push_back(1.0);  // the next slot opens a block
    order_.push_back(slot);
    total_length_ += incoming.scoring.length;
    give_postings(slot, incoming);
    ids_.link(memories_, slot);
    if (size() >= 2 * peaks_computed_at_ + 4096) {
        // Computing the peaks again only tightens them: without room for it,
        // they stay what they are, bounds still (see searcher.h), and the
        // next append tries again.
        try {
            compute_peaks();
        } catch (const std::bad_alloc&) {
        }
    }
}

void MemoryIndex::add(const search::SearchMemory& memory) {
    if (memories_.slots() >= kNoSlot - 1) throw std::length_error("a memory index holds fewer than 2^32 - 1 memories");
    const auto slot = static_cast<std::uint32_t>(memories_.slots());
    memories_.push_back(memory.id, memory.content);
    scoring_.push_back({0, memory.loaded_count, memory.referenced_count});
    peak_usage_.push_back(1.0);
    if (memories_.slots() % kBlockSlots == 0) usage_growth_.push_back(1.0);  // the next slot opens a block
    order_.push_back(slot);
    add_postings(slot);
    ids_.link(memories_, slot);
}

// A replaced memory keeps the postings of the tokens it still holds, with
// their new counts: an edit touches only the tokens it changes.
void MemoryIndex::replace(std::size_t position, const search::SearchMemory& memory) {
    const std::uint32_t slot = order_[position];
    count_terms(memories_.content(slot), false, gone_terms_);
    check_postings(slot, gone_terms_);
    Incoming incoming = read_incoming(memory);
    // The tokens left without postings afterwards: the old content's that the
    // new one lacks and no other memory holds, less those the new one gives a first posting.
    std::size_t emptied = 0, refilled = 0;
    for (const TermCount& t : incoming.known) tf_scratch_[t.term] = t.tf;
    for (const TermCount& t : gone_terms_) emptied += tf_scratch_[t.term] == 0 && postings_[t.term].size() == 1;
    for (const TermCount& t : incoming.known) {
        refilled += postings_[t.term].empty();
        tf_scratch_[t.term] = 0;
    }
    if (too_sparse(order_.size(), memories_.slots() - order_.size(), vocabulary_.size() + incoming.unknown.size(),
                   terms_without_postings_ + emptied - refilled)) {
        rebuild_replacing(slot, &memory);
        return;
    }
    reserve_for(slot, incoming);
    ids_.unlink(memories_, slot);
    memories_.replace(slot, incoming.id, incoming.content);
    total_length_ = total_length_ - scoring_[slot].length + incoming.scoring.length;
    scoring_[slot] = incoming.scoring;
    for (const TermCount& t : incoming.known) tf_scratch_[t.term] = t.tf;
    for (const TermCount& t : gone_terms_)
        if (tf_scratch_[t.term] == 0) erase_posting(t.term, slot);
    for (const TermCount& t : incoming.known) tf_scratch_[t.term] = 0;
    give_postings(slot, incoming);
    ids_.link(memories_, slot);
}

// Only counting the memory's tokens allocates, and it comes first: the
// postings it loses are erased in place.
void MemoryIndex::remove(std::size_t position) {
    const std::uint32_t slot = order_[position];
    count_terms(memories_.content(slot), false, gone_terms_);
    check_postings(slot, gone_terms_);
    std::size_t emptied = 0;  // the tokens only this memory holds
    for (const TermCount& t : gone_terms_) emptied += postings_[t.term].size() == 1;
    if (too_sparse(order_.size() - 1, memories_.slots() - order_.size() + 1, vocabulary_.size(),
                   terms_without_postings_ + emptied)) {
        rebuild_replacing(slot, nullptr);
        return;
    }
    for (const TermCount& t : gone_terms_) erase_posting(t.term, slot);
    total_length_ -= scoring_[slot].length;
    ids_.unlink(memories_, slot);
    memories_.clear(slot);
    scoring_[slot] = SlotScoring{};
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(position));
}

void MemoryIndex::set_usage(std::size_t position, std::optional<std::uint32_t> loaded_count,
                            std::optional<std::uint32_t> referenced_count) {
    const std::uint32_t slot = order_[position];
    SlotScoring& memory = scoring_[slot];
    if (loaded_count) memory.loaded_count = *loaded_count;
    if (referenced_count) memory.referenced_count = *referenced_count;
    // The slot's postings still count it in their blocks' peaks with its
    // former usage factor: the block's growth covers the difference.
    const double growth = search::bm25::usage_factor(memory.loaded_count, memory.referenced_count) / peak_usage_[slot];
    double& block_growth = usage_growth_[block_of(slot)];
    block_growth = std::max(block_growth, growth);
}

// Removed memories leave their slot behind, and tokens no memory holds any
// longer stay in the vocabulary. Once those would outnumber the live ones,
// the update builds the index anew from the memories it leaves, a cost in
// proportion to the removals and replacements that made it sparse. (A file's
// reader holds an index to the same bounds.)
bool MemoryIndex::too_sparse(std::size_t live_slots, std::size_t dead_slots, std::size_t terms,
                             std::size_t terms_without_postings) {
    return dead_slots > live_slots + 1024 || terms_without_postings > (terms - terms_without_postings) + 4096;
}

// The index of the memories after `slot` is replaced by `replacement`, or
// removed when it is null, built apart and taken only once whole: running
// out of memory leaves this one as it was.
void MemoryIndex::rebuild_replacing(std::uint32_t slot, const search::SearchMemory* replacement) {
    std::vector<search::SearchMemory> memories;
    memories.reserve(order_.size());
    for (std::uint32_t kept : order_) {
        if (kept == slot) {
            if (replacement != nullptr) memories.push_back(*replacement);
            continue;
        }
        memories.push_back({memories_.id(kept), memories_.content(kept), 0, scoring_[kept].loaded_count,
                            scoring_[kept].referenced_count});
    }
    std::unique_ptr<MemoryIndex> rebuilt = from_memories(memories);
    *this = std::move(*rebuilt);
}

// ---- search ----

CollectionStats MemoryIndex::collection_stats(std::string_view query) const {
    CollectionStats stats;
    stats.memory_count = size();
    stats.token_count = total_length_;
    text::TokenList tokens;
    text::tokenize(query, tokens);
    if (tokens.empty()) return stats;
    search::QueryTerms terms(tokens);
    stats.document_frequencies.reserve(terms.distinct_count());
    for (std::uint32_t slot = 0; slot < terms.distinct_count(); ++slot) {
        const std::string_view token = tokens[terms.positions_of(slot)[0]];
        const std::uint32_t term = vocabulary_.find(token);
        stats.document_frequencies.emplace_back(std::string(token), term == Vocabulary::kNoTerm ? 0 : postings_[term].size());
    }
    return stats;
}

IndexSearchResult MemoryIndex::search(std::string_view query, std::size_t top, const CollectionStats* stats,
                                      std::string* error, ScoringGate* gate, const SlotFilter* among) const {
    const SearchableIndex parts{vocabulary_, postings_, scoring_, usage_growth_, peak_average_length_, size(), total_length_};
    return search_index(parts, query, top, stats, error, gate, among);
}

// The queries are handed out one at a time from a shared counter, so that a
// few long ones do not leave a thread idle.
std::vector<IndexSearchResult> MemoryIndex::search_many(std::span<const std::string_view> queries, std::size_t top,
                                                        const SlotFilter* among, unsigned threads) const {
    std::vector<IndexSearchResult> results(queries.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        try {
            for (std::size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < queries.size();)
                results[at] = search(queries[at], top, nullptr, nullptr, nullptr, among);
        } catch (...) {
            next.store(queries.size());  // the others stop at their next query
            throw;
        }
    };
    std::vector<WorkerThread> workers(threads > 1 ? threads - 1 : 0);
    for (WorkerThread& worker : workers)
        if (!worker.start(work)) break;  // no more threads to be had: those started do the rest
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    for (WorkerThread& worker : workers)
        if (std::exception_ptr worker_failure = worker.wait(); worker_failure && !failure) failure = worker_failure;
    if (failure) std::rethrow_exception(failure);
    return results;
}

SlotFilter MemoryIndex::filter_of_positions(std::span<const std::size_t> positions) const {
    SlotFilter filter;
    bool increasing = true;
    for (std::size_t i = 1; i < positions.size() && increasing; ++i) increasing = positions[i - 1] <= positions[i];
    // Positions in another order go through a bitmap of the positions when
    // they are many, so that the cost stays linear (sorting them would not).
    const std::size_t words = size() / kBlockSlots + 1;
    if (increasing || positions.size() < words) {
        for (std::size_t position : positions) filter.add(order_[position]);
        filter.finish();
        return filter;
    }
    std::vector<std::uint64_t> bits(words, 0);
    for (std::size_t position : positions) bits[position / kBlockSlots] |= std::uint64_t{1} << (position % kBlockSlots);
    return filter_of_position_bits(bits);
}

SlotFilter MemoryIndex::filter_of_position_bits(std::span<const std::uint64_t> position_bits) const {
    SlotFilter filter;
    if (order_.size() == memories_.slots()) {
        // No slot left empty: positions are slots.
        for (std::size_t word = 0; word < position_bits.size(); ++word)
            filter.add_block(static_cast<std::uint32_t>(word), position_bits[word]);
        return filter;
    }
    for (std::size_t word = 0; word < position_bits.size(); ++word)
        for (std::uint64_t bits = position_bits[word]; bits != 0; bits &= bits - 1)
            filter.add(order_[word * kBlockSlots + static_cast<std::size_t>(std::countr_zero(bits))]);
    return filter;
}

// ---- state ----

std::unique_ptr<MemoryIndex> MemoryIndex::from_state(std::string_view bytes, std::string& error) {
    if (IndexFile::has_magic(bytes)) return IndexFile::read(bytes, error, "state");
    std::vector<search::SearchMemory> memories;
    if (!read_state(bytes, memories, error)) return nullptr;
    return from_memories(memories);
}

}  // namespace orvel::index
