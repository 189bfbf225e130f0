// The pickled state of an index before 0.7 (read, no longer written; states
// are now the index file's bytes): its memories in order (counts, id,
// content), after a magic and a version, sealed by the SHA-256 of everything
// before it. Numbers are little-endian whatever the machine. Loading one
// rebuilds the index from its memories: the format holds nothing derived.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "search/search.h"

namespace orvel::index {

// The memories of a state written by StateWriter (views into `bytes`), or
// false with a message when `bytes` is not one.
bool read_state(std::string_view bytes, std::vector<search::SearchMemory>& memories, std::string& error);

}  // namespace orvel::index
