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
    std::int32_t* owner_link = g.owner_link.data();
    std::int32_t* frame_link = g.frame_link.data();
    std::int32_t* level = g.level.data();
    std::uint8_t* next_slot = g.next_slot.data();
    std::int32_t* capacity = g.capacity.data();
    const std::int32_t* neighbours = g.neighbours.data();
    std::int64_t flow = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t m = std::min(owner_link[i], frame_link[i]);
        owner_link[i] -= m;
        frame_link[i] -= m;
        flow += m;
    }
    auto queue = alloc_filled_or_raise<std::int32_t>(n, 0, kSeamGraphLabel);
    // Path stack entries: node index and slot.
    auto path_nodes = alloc_filled_or_raise<std::int32_t>(n, 0, kSeamGraphLabel);
    auto path_slots = alloc_filled_or_raise<std::uint32_t>(n, 0, kSeamGraphLabel);
    // The queue starts with the nodes the owner terminal feeds, ascending; a phase only appends
    // to them. Owner links only fall during the solve, so each phase's start nodes are the last
    // one's less those whose link ran out. Only queued nodes get a level or a slot pointer, so
    // the next phase resets those and no others.
    std::uint64_t sources = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        if (owner_link[i] > 0) queue[sources++] = static_cast<std::int32_t>(i);
    std::fill(g.level.begin(), g.level.end(), -1);
    std::uint64_t tail = 0;
    for (;;) {
        if (cancel && cancel()) return {false, flow};
        // Levels, breadth first from every node the owner terminal feeds.
        for (std::uint64_t k = 0; k < tail; ++k) level[queue[k]] = -1;
        std::uint64_t kept = 0;
        for (std::uint64_t k = 0; k < sources; ++k)
            if (owner_link[queue[k]] > 0) queue[kept++] = queue[k];
        sources = kept;
        for (std::uint64_t k = 0; k < sources; ++k) {
            level[queue[k]] = 0;
            next_slot[queue[k]] = 0;
        }
        std::uint64_t head = 0;
        tail = sources;
        std::int32_t best = kNoLevel;
        while (head < tail) {
            const std::int32_t u = queue[head++];
            const std::int32_t lu = level[u];
            if (lu >= best) continue;
            if (frame_link[u] > 0) {
                best = lu;
                continue;
            }
            for (int s = 0; s < 4; ++s) {
                const std::int32_t v = neighbours[u * 4 + s];
                if (v < 0 || capacity[u * 4 + s] <= 0 || level[v] != -1) continue;
                level[v] = lu + 1;
                next_slot[v] = 0;
                queue[tail++] = v;
            }
        }
        if (best == kNoLevel) return {true, flow};
        // Nodes that no level path leads from to the frame terminal, last level first: the
        // search would enter each of them, find nothing and abandon it, so they are abandoned
        // now. Level edges only lose capacity within a phase, so none of them comes alive again.
        for (std::uint64_t k = tail; k-- > 0;) {
            const std::int32_t u = queue[k];
            const std::int32_t lu = level[u];
            if (lu == best && frame_link[u] > 0) continue;
            bool leads_on = false;
            if (lu < best) {
                for (int slot = 0; slot < 4 && !leads_on; ++slot) {
                    const std::int32_t v = neighbours[u * 4 + slot];
                    leads_on = v >= 0 && capacity[u * 4 + slot] > 0 && level[v] == lu + 1;
                }
            }
            if (!leads_on) level[u] = -1;
        }
        // Blocking flow along the level graph, from the sources in index order (abandoned ones
        // have level -1).
        for (std::uint64_t k = 0; k < sources; ++k) {
            const std::int32_t s = queue[k];
            if (level[s] != 0) continue;
            // The search state survives an augmentation: a new search from s would walk the
            // same slots again (their pointers did not move) down to the first edge the flow
            // filled, or to the path's end when none was filled, so it goes on from there.
            std::uint64_t depth = 0;
            std::int32_t u = s;
            while (owner_link[s] > 0) {
                std::int32_t end = -1;
                for (;;) {
                    const std::int32_t lu = level[u];
                    if (frame_link[u] > 0 && lu == best) {
                        end = u;
                        break;
                    }
                    if (lu < best) {
                        std::uint8_t slot = next_slot[u];
                        std::int32_t v = -1;
                        for (; slot < 4; ++slot) {
                            v = neighbours[u * 4 + slot];
                            if (v >= 0 && capacity[u * 4 + slot] > 0 && level[v] == lu + 1) break;
                        }
                        next_slot[u] = slot;
                        if (slot < 4) {
                            path_nodes[depth] = u;
                            path_slots[depth] = slot;
                            ++depth;
                            u = v;
                            continue;
                        }
                    } else {
                        next_slot[u] = 4;  // no slot leads on from the last level
                    }
                    level[u] = -1;
                    if (depth == 0) break;
                    --depth;
                    u = path_nodes[depth];
                    ++next_slot[u];
                }
                if (end < 0) break;
                std::int32_t f = std::min(frame_link[end], owner_link[s]);
                for (std::uint64_t k = 0; k < depth; ++k)
                    f = std::min(f, capacity[path_nodes[k] * 4 + path_slots[k]]);
                owner_link[s] -= f;
                frame_link[end] -= f;
                std::uint64_t filled = depth;
                for (std::uint64_t k = 0; k < depth; ++k) {
                    const std::int32_t a = path_nodes[k];
                    const std::uint32_t slot = path_slots[k];
                    capacity[a * 4 + slot] -= f;
                    if (capacity[a * 4 + slot] == 0 && filled == depth) filled = k;
                    const std::int32_t b = neighbours[a * 4 + slot];
                    capacity[b * 4 + (slot ^ 1)] = saturating_add(capacity[b * 4 + (slot ^ 1)], f);
                }
                if (f == 0) break;
                flow += f;
                if (filled < depth) {
                    u = path_nodes[filled];
                    depth = filled;
                }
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
