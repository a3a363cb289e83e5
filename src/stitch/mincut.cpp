#include "stitch/mincut.h"

#include <algorithm>

#include "stitch/buffers.h"

namespace tervix::stitch {

namespace {

constexpr std::int32_t kNoLevel = 2'147'483'647;

}  // namespace

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    const std::int64_t s = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, -2'147'483'648LL, kCapacityMax));
}

SeamGraph new_seam_graph(std::uint64_t nodes) {
    SeamGraph g;
    g.nodes = nodes;
    g.neighbours = alloc_filled_or_raise<std::int32_t>(nodes * 4, -1, kSeamGraphLabel);
    g.capacity = alloc_filled_or_raise<std::int32_t>(nodes * 4, 0, kSeamGraphLabel);
    g.owner_link = alloc_filled_or_raise<std::int32_t>(nodes, 0, kSeamGraphLabel);
    g.frame_link = alloc_filled_or_raise<std::int32_t>(nodes, 0, kSeamGraphLabel);
    g.level = alloc_filled_or_raise<std::int32_t>(nodes, -1, kSeamGraphLabel);
    g.next_slot = alloc_filled_or_raise<std::uint8_t>(nodes, 0, kSeamGraphLabel);
    return g;
}

SeamFlow seam_max_flow(SeamGraph& g, const CancelCheck& cancel) {
    const std::uint64_t n = g.nodes;
    std::int64_t flow = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t m = std::min(g.owner_link[i], g.frame_link[i]);
        g.owner_link[i] -= m;
        g.frame_link[i] -= m;
        flow += m;
    }
    auto queue = alloc_filled_or_raise<std::int32_t>(n, 0, kSeamGraphLabel);
    // Path stack entries: node index and slot.
    auto path_nodes = alloc_filled_or_raise<std::int32_t>(n, 0, kSeamGraphLabel);
    auto path_slots = alloc_filled_or_raise<std::uint32_t>(n, 0, kSeamGraphLabel);
    for (;;) {
        if (cancel && cancel()) return {false, flow};
        // Levels, breadth first from every node the owner terminal feeds.
        std::fill(g.level.begin(), g.level.end(), -1);
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (g.owner_link[i] > 0) {
                g.level[i] = 0;
                queue[tail++] = static_cast<std::int32_t>(i);
            }
        }
        std::int32_t best = kNoLevel;
        while (head < tail) {
            const std::int32_t u = queue[head++];
            if (g.level[u] >= best) continue;
            if (g.frame_link[u] > 0) {
                best = g.level[u];
                continue;
            }
            for (int s = 0; s < 4; ++s) {
                const std::int32_t v = g.neighbours[u * 4 + s];
                if (v < 0 || g.capacity[u * 4 + s] <= 0 || g.level[v] != -1) continue;
                g.level[v] = g.level[u] + 1;
                queue[tail++] = v;
            }
        }
        if (best == kNoLevel) return {true, flow};
        // Blocking flow along the level graph.
        std::fill(g.next_slot.begin(), g.next_slot.end(), std::uint8_t{0});
        for (std::uint64_t si = 0; si < n; ++si) {
            const auto s = static_cast<std::int32_t>(si);
            if (g.level[s] != 0) continue;
            while (g.owner_link[s] > 0) {
                std::uint64_t depth = 0;
                std::int32_t u = s;
                std::int32_t end = -1;
                for (;;) {
                    if (g.frame_link[u] > 0 && g.level[u] == best) {
                        end = u;
                        break;
                    }
                    bool advanced = false;
                    while (g.next_slot[u] < 4) {
                        const int slot = g.next_slot[u];
                        const std::int32_t v = g.neighbours[u * 4 + slot];
                        if (v >= 0 && g.capacity[u * 4 + slot] > 0 && g.level[u] < best &&
                            g.level[v] == g.level[u] + 1) {
                            path_nodes[depth] = u;
                            path_slots[depth] = static_cast<std::uint32_t>(slot);
                            ++depth;
                            u = v;
                            advanced = true;
                            break;
                        }
                        ++g.next_slot[u];
                    }
                    if (advanced) continue;
                    g.level[u] = -1;
                    if (depth == 0) break;
                    --depth;
                    u = path_nodes[depth];
                    ++g.next_slot[u];
                }
                if (end < 0) break;
                std::int32_t f = std::min(g.frame_link[end], g.owner_link[s]);
                for (std::uint64_t k = 0; k < depth; ++k)
                    f = std::min(f, g.capacity[path_nodes[k] * 4 + path_slots[k]]);
                g.owner_link[s] -= f;
                g.frame_link[end] -= f;
                for (std::uint64_t k = 0; k < depth; ++k) {
                    const std::int32_t a = path_nodes[k];
                    const std::uint32_t slot = path_slots[k];
                    g.capacity[a * 4 + slot] -= f;
                    const std::int32_t b = g.neighbours[a * 4 + slot];
                    g.capacity[b * 4 + (slot ^ 1)] =
                        saturating_add(g.capacity[b * 4 + (slot ^ 1)], f);
                }
                if (f == 0) break;
                flow += f;
            }
        }
    }
}

engine::OwnedArray<std::uint8_t> seam_owner_side(const SeamGraph& g) {
    const std::uint64_t n = g.nodes;
    auto side = alloc_filled_or_raise<std::uint8_t>(n, 0, kSeamGraphLabel);
    auto queue = alloc_filled_or_raise<std::int32_t>(n, 0, kSeamGraphLabel);
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (g.owner_link[i] > 0) {
            side[i] = 1;
            queue[tail++] = static_cast<std::int32_t>(i);
        }
    }
    while (head < tail) {
        const std::int32_t u = queue[head++];
        for (int s = 0; s < 4; ++s) {
            const std::int32_t v = g.neighbours[u * 4 + s];
            if (v < 0 || g.capacity[u * 4 + s] <= 0 || side[v] != 0) continue;
            side[v] = 1;
            queue[tail++] = v;
        }
    }
    return side;
}

}  // namespace tervix::stitch
