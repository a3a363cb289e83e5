// Per-node figures of an executor (evaluation counts, timings) by node id, in byte order of the
// ids in one flat array. A render gathers its own figures by node number and folds them in once at
// its end, in that same order, as one pass over the table: the cost of a render's statistics stays
// the same per node however many nodes the graph holds, where a hash table keyed by id takes a
// scattered lookup and an allocation per node.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::engine {

template <class T>
class NodeStats {
public:
    using value_type = std::pair<std::string, T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    // The figure of that id, made (value-initialised) when absent.
    T& operator[](std::string_view id) {
        auto it = lower(id);
        if (it == rows_.end() || it->first != id) it = rows_.insert(it, {std::string(id), T{}});
        return it->second;
    }
    iterator find(std::string_view id) {
        auto it = lower(id);
        return it != rows_.end() && it->first == id ? it : rows_.end();
    }
    const_iterator find(std::string_view id) const {
        auto it = std::lower_bound(rows_.begin(), rows_.end(), id, before);
        return it != rows_.end() && it->first == id ? it : rows_.end();
    }

    iterator begin() { return rows_.begin(); }
    iterator end() { return rows_.end(); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear() { rows_.clear(); }

    // Folds in `count` figures given by `at(i)` as (id, figure), ids in byte order and distinct:
    // a held id gains the figure through `add(held, figure)`, a new one takes it. One merge.
    template <class At, class Add>
    void fold_sorted(std::size_t count, At&& at, Add&& add) {
        if (count == 0) return;
        // A few figures into a large table (a render of a few changed nodes in a long session):
        // each id is searched from the last one's place, and the figures are added in place
        // unless one of the ids is new.
        if (count * 16 < rows_.size() && add_in_place(count, at, add)) return;
        std::vector<value_type> merged;
        merged.reserve(rows_.size() + count);
        std::size_t held = 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto [id, figure] = at(i);
            while (held < rows_.size() && std::string_view(rows_[held].first) < id)
                merged.push_back(std::move(rows_[held++]));
            if (held < rows_.size() && rows_[held].first == id) {
                add(rows_[held].second, figure);
                merged.push_back(std::move(rows_[held++]));
            } else {
                merged.push_back({std::string(id), std::move(figure)});
            }
        }
        while (held < rows_.size()) merged.push_back(std::move(rows_[held++]));
        rows_ = std::move(merged);
    }

private:
    // Adds every figure in place and answers true when every id is held; else changes nothing.
    template <class At, class Add>
    bool add_in_place(std::size_t count, At& at, Add& add) {
        std::vector<std::size_t> places;
        places.reserve(count);
        auto from = rows_.begin();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view id = at(i).first;
            from = std::lower_bound(from, rows_.end(), id, before);
            if (from == rows_.end() || from->first != id) return false;
            places.push_back(static_cast<std::size_t>(from - rows_.begin()));
        }
        for (std::size_t i = 0; i < count; ++i) add(rows_[places[i]].second, at(i).second);
        return true;
    }

    static bool before(const value_type& row, std::string_view id) {
        return std::string_view(row.first) < id;
    }
    iterator lower(std::string_view id) {
        return std::lower_bound(rows_.begin(), rows_.end(), id, before);
    }

    std::vector<value_type> rows_;
};

}  // namespace tervix::engine
