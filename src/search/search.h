// Memory search: reading the memories array, BM25 ranking with the usage
// factor, and the result entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoded_texts.h"
#include "json/json_error.h"

namespace orvel::search {

// The id of a memory whose "id" is missing or not a string, in every reader
// of memories.
inline constexpr std::string_view kDefaultId = "?";

// One memory as the search sees it. Texts are views into the memories JSON
// text, or into SearchMemories::decoded for strings that held escapes.
struct SearchMemory {
    std::string_view id = kDefaultId;
    std::string_view content;
    std::uint64_t id_hash = 0;  // text::text_hash(id), taken while the id is at hand
    std::uint32_t loaded_count = 0;
    std::uint32_t referenced_count = 0;
};

struct SearchMemories {
    std::vector<SearchMemory> memories;
    json::DecodedTexts decoded;  // owns the texts that needed unescaping
};

// Reads the memories JSON text (an array of any values).
json::Outcome<SearchMemories> parse_search_memories(std::string_view text);

// How many memories the reader gave a default, by kind: entries that are not
// objects; objects whose (last) "id" or "content" is missing or not a string;
// whose (last) "loadedCount" or "referencedCount" is neither null nor an
// integer from 0 to 2^32 - 1 written without a fraction or an exponent.
struct MemoryDefaults {
    std::size_t memories = 0;
    std::size_t not_objects = 0;
    std::size_t no_id = 0;
    std::size_t no_content = 0;
    std::size_t loaded_count = 0;
    std::size_t referenced_count = 0;
};

// Reads the memories JSON text as parse_search_memories does (the same reader,
// the same errors) and counts the defaults it took.
json::Outcome<MemoryDefaults> count_memory_defaults(std::string_view text);

struct SearchHit {
    std::size_t memory;  // index of the memory that scored
    double score;
};

// Scores every memory against the query; hits (score > 0) best first, ties in
// input order. (ranking.h has the same, counting its work, for the tests.)
std::vector<SearchHit> rank_memories(std::string_view query, const std::vector<SearchMemory>& memories);

struct SearchResultEntry {
    static constexpr std::uint32_t kOwnTexts = UINT32_MAX;

    std::string_view id;
    double score;
    std::string_view content;  // content of the first memory bearing this id
    // Entries with the same number show the same id and content (their hits
    // share an id), so that one str of each serves them all; kOwnTexts: no
    // other entry shows this entry's texts.
    std::uint32_t shared_texts = kOwnTexts;
};

struct SearchResult {
    std::vector<SearchResultEntry> entries;
    std::size_t shared_text_count = 0;  // shared_texts numbers are below it
};

SearchResult build_search_result(const std::vector<SearchHit>& hits, const std::vector<SearchMemory>& memories);

}  // namespace orvel::search
