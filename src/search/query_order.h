// Adding up a memory's terms in query order.
//
// A score is the sum, over the query's positions in query order and with
// repeats, of the terms of the tokens there that the memory holds. Every
// search (the one-call search over a list, the index's over its blocks) adds
// in exactly this order, so that they give the same double. A token's term is
// the same at each of its positions, so a caller works it out once and adds it
// at each position this visits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel::search {

// Calls add(token) for each query position whose token is among the memory's
// `held` distinct tokens, in query order (for_each_held(f) calls f(token) for
// each of them, in any order; `held_positions`: the positions they take).
// add(token) may also be called for tokens the memory lacks, and must then
// add nothing. The work is in proportion to the held positions (times their
// log), and to the query's length only where they are a large share of it.
// `positions` is scratch.
template <class Terms, class ForEachHeld, class Add>
void add_in_query_order(const Terms& terms, std::size_t held, std::size_t held_positions, ForEachHeld&& for_each_held,
                        std::vector<std::uint32_t>& positions, Add&& add) {
    const std::vector<std::uint32_t>& query = terms.token_slots();
    if (held == 1) {
        // One token: its positions are all that add.
        for_each_held([&](std::uint32_t token) {
            for (std::size_t p = 0; p < held_positions; ++p) add(token);
        });
    } else if (4 * held_positions >= query.size()) {
        // Most of the query is held: walking all of it costs little more.
        for (std::uint32_t token : query) add(token);
    } else {
        // The held tokens' positions, merged back into query order.
        positions.clear();
        for_each_held([&](std::uint32_t token) {
            const auto at = terms.positions_of(token);
            positions.insert(positions.end(), at.begin(), at.end());
        });
        std::sort(positions.begin(), positions.end());
        for (std::uint32_t p : positions) add(query[p]);
    }
}

}  // namespace orvel::search
