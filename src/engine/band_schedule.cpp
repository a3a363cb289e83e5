/*
 * Plans a banded run as a series of steps over row numbers, without touching pixels.
 * make_band_schedule walks back from the outputs to find the nodes that take part, gives each a
 * lead and picks a start early enough for upstream rows to exist before the first output band.
 * Each next_band_step call then goes from readers to inputs, so a node's requests are complete
 * when its turn comes, and moves the schedule's state forward. Inputs must have lower plan indices
 * than their readers, and one run must keep passing the same plan and outputs.
 */
#include "engine/band_schedule.h"

#include <algorithm>
#include <limits>

#include "engine/numeric.h"

namespace tervix::engine {

namespace {

constexpr std::int64_t kRowMax = std::numeric_limits<std::int64_t>::max();

// v clamped to [0, hi].
std::uint64_t clamp_rows(std::int64_t v, std::uint64_t hi) {
    // Negative positions are normal here: next_end can start below zero during the lead-in, and
    // such a position means no rows yet.
    if (v <= 0) return 0;
    return std::min(static_cast<std::uint64_t>(v), hi);
}

// a + b in signed rows, saturating.
std::int64_t add_rows(std::int64_t a, std::uint64_t b) {
    // The sum is formed in 128 bits because b may use the full unsigned 64-bit range, which a
    // signed 64-bit sum could not hold.
    const __int128 r = static_cast<__int128>(a) + b;
    return r > kRowMax ? kRowMax : static_cast<std::int64_t>(r);
}

// Merges by taking the span around both ranges, so rows lying between two separate requests are
// included: [0, 10) and [50, 60) become [0, 60). Each node thus has one contiguous range.
void request(StepRows& kept, NodeIndex n, RowRange rows) {
    auto& entry = kept[n];
    if (!entry)
        entry = rows;
    else
        entry = RowRange{std::min(entry->first, rows.first), std::max(entry->end, rows.end)};
}

// The input rows that computed rows [first, end) of a node read, by its role.
RowRange read_rows_of(const BandPlan& plan, NodeIndex n, RowRange rows) {
    const BandRole& role = plan.roles[n];
    switch (role.kind) {
        case BandRoleKind::Halo:
            // Context is cut off at the frame's edges. With 3 rows above and below in a 100-row
            // frame, rows [0, 64) read [0, 67) and rows [64, 100) read [61, 100).
            return {sub_floor0(rows.first, role.above),
                    std::min(sat_add(rows.end, role.below), plan.dims[n].height)};
        case BandRoleKind::Crop: {
            const CropMap& crop = *plan.crops[n];
            if (auto mapped = crop_row_map(crop, rows.first, rows.end)) return *mapped;
            // When the crop gives no row mapping, the whole input height is read instead.
            return {0, crop.in_h};
        }
        default:
            return rows;
    }
}

}  // namespace

std::vector<NodeIndex> output_indices(const BandPlan& plan, std::span<const std::string> outputs) {
    std::vector<NodeIndex> out;
    out.reserve(outputs.size());
    for (const std::string& id : outputs) out.push_back(*plan.find(id));
    return out;
}

BandSchedule make_band_schedule(const BandPlan& plan, std::span<const NodeIndex> outputs,
                                std::uint64_t band_rows) {
    const std::size_t n = plan.size();
    BandSchedule s;
    // At least one row per band keeps the divisions by the band height below valid and makes every
    // step advance.
    s.band_rows = std::max<std::uint64_t>(band_rows, 1);
    s.lead.resize(n);
    s.consumers.resize(n);
    s.carried_started.assign(n, 0);
    s.kept.resize(n);
    s.computed_to.resize(n);
    for (NodeIndex o : outputs) s.height = std::max(s.height, plan.dims[o].height);

    std::vector<std::uint8_t> visited(n, 0);
    std::vector<NodeIndex> stack(outputs.begin(), outputs.end());
    while (!stack.empty()) {
        const NodeIndex v = stack.back();
        stack.pop_back();
        // The walk stops at Full nodes: they get no lead, and what feeds them is not reached
        // through them. The visited mark keeps a node shared by several readers from being
        // expanded twice.
        if (plan.is(v, BandRoleKind::Full) || visited[v]) continue;
        visited[v] = 1;
        for (const InputEdge& e : plan.inputs[v]) stack.push_back(e.from);
    }
    for (NodeIndex v = 0; v < n; ++v)
        if (visited[v])
            for (const InputEdge& e : plan.inputs[v]) s.consumers[e.from].push_back(v);

    std::uint64_t largest = 0;
    // Going down the indices settles every reader's lead before its inputs use it. If an output
    // reads 5 rows below and its input A reads 3 below from B, the leads are 0 for the output, 5
    // for A and 8 for B.
    for (NodeIndex v = static_cast<NodeIndex>(n); v-- > 0;) {
        if (!visited[v]) continue;
        std::uint64_t lead = 0;
        for (NodeIndex c : s.consumers[v]) {
            if (!s.lead[c]) continue;
            const std::uint64_t below = plan.is(c, BandRoleKind::Halo) ? plan.roles[c].below : 0;
            lead = std::max(lead, sat_add(*s.lead[c], below));
        }
        s.lead[v] = lead;
        largest = std::max(largest, lead);
    }
    // The lead is rounded up to whole bands so that a later step ends exactly at the first band's
    // end. With 64-row bands and a largest lead of 70, two lead-in steps are needed and next_end
    // runs -64, 0, 64; the furthest node computes up to row 6 in the first step.
    const std::uint64_t b = s.band_rows;
    const std::uint64_t lead_steps = largest / b + (largest % b != 0);
    const auto lead_rows = static_cast<__int128>(lead_steps) * b;
    const __int128 first_end = static_cast<__int128>(b) - lead_rows;
    s.next_end = static_cast<std::int64_t>(
        std::clamp<__int128>(first_end, -static_cast<__int128>(kRowMax), kRowMax));
    return s;
}

std::optional<std::uint64_t> consumer_keep_start(
    const std::vector<std::optional<std::uint64_t>>& computed_to, const BandPlan& plan,
    NodeIndex reader) {
    const BandRole& role = plan.roles[reader];
    if (role.kind == BandRoleKind::Full || role.kind == BandRoleKind::WarpOfFull ||
        role.kind == BandRoleKind::Source)
        return std::nullopt;
    // A reader that has computed nothing yet may still need its input from the top, so nothing can
    // be dropped.
    if (!computed_to[reader]) return 0;
    const std::uint64_t f = *computed_to[reader];
    const std::uint64_t height = plan.dims[reader].height;
    if (f >= height) return std::nullopt;
    switch (role.kind) {
        case BandRoleKind::Halo:
            // The reader's next row still looks back over its upper context: computed up to 100
            // with 3 rows above, it needs its input from row 97.
            return sub_floor0(f, role.above);
        case BandRoleKind::Crop: {
            auto mapped = crop_row_map(*plan.crops[reader], f, height);
            return mapped ? mapped->first : 0;
        }
        default:
            return f;
    }
}

std::optional<BandStep> next_band_step(BandSchedule& s, const BandPlan& plan,
                                       std::span<const NodeIndex> outputs) {
    if (s.emitted >= s.height) return std::nullopt;
    const std::size_t n = plan.size();
    BandStep step;
    step.kept.resize(n);
    step.compute.resize(n);
    step.reads.resize(n);

    const std::uint64_t out_first = s.emitted;
    const std::uint64_t out_end = clamp_rows(s.next_end, s.height);
    if (out_end > out_first)
        for (NodeIndex o : outputs) request(step.kept, o, {out_first, out_end});

    // Until a node's turn, step.kept holds the union of requests from its readers; from then on it
    // holds the rows the node keeps.
    for (NodeIndex v = static_cast<NodeIndex>(n); v-- > 0;) {
        if (!s.lead[v]) continue;
        const std::uint64_t h = plan.dims[v].height;
        const std::uint64_t need_end = clamp_rows(add_rows(s.next_end, *s.lead[v]), h);

        std::optional<std::uint64_t> keep_first;
        // Readers were handled earlier in this same step, so computed_to already shows their new
        // position and gives what later steps need. The request merged in below adds the rows they
        // read now.
        for (NodeIndex c : s.consumers[v])
            if (auto k = consumer_keep_start(s.computed_to, plan, c))
                keep_first = std::min(keep_first.value_or(*k), *k);
        const std::optional<RowRange> requested = step.kept[v];
        if (requested)
            keep_first = std::min(keep_first.value_or(requested->first), requested->first);

        const std::uint64_t want_end = requested ? std::max(requested->end, need_end) : need_end;
        const std::uint64_t done = s.computed_to[v].value_or(0);
        std::uint64_t end = std::max(want_end, done);
        const BandRole& role = plan.roles[v];
        if (role.kind == BandRoleKind::Halo && done < want_end) {
            // A halo node with work to do computes at least a band and aims for its context
            // height, up to four bands, since each piece reads the context on top of its own rows.
            // For 64-row bands, a context of 80 rows in total gives pieces of 80, and 600 gives
            // 256. Later steps are then served from the kept rows.
            const std::uint64_t c =
                std::clamp(sat_add(role.above, role.below), s.band_rows, sat_mul(4, s.band_rows));
            end = std::max(end, std::min(sat_add(done, c), h));
        }

        if (!keep_first || *keep_first >= end) {
            s.kept[v].reset();
            step.kept[v].reset();
            continue;
        }
        std::uint64_t c0 = *keep_first;
        RowRange keep{*keep_first, end};
        // If the first needed row lies in or right at the end of the held range, only the rows
        // after it are computed. Holding [90, 164) with rows needed from 97 to 228, the node
        // computes [164, 228) and keeps [97, 228).
        if (const auto& held = s.kept[v];
            held && held->first <= *keep_first && *keep_first <= held->end) {
            c0 = held->end;
            keep.end = std::max(held->end, end);
        } else if (plan.carried[v] && s.computed_to[v] && *s.computed_to[v] < *keep_first) {
            // A carried node's running sums go down the frame row by row: when its readers jump
            // ahead (a crop's offset), it computes the rows in between instead of skipping them.
            c0 = *s.computed_to[v];
            keep.first = c0;
        }
        s.kept[v] = keep;
        step.kept[v] = keep;
        if (c0 >= end) continue;

        const RowRange rows{c0, end};
        step.compute[v] = rows;
        s.computed_to[v] = end;
        if (role.kind == BandRoleKind::Full) continue;  // a planning fault; never scheduled
        RowRange reads = read_rows_of(plan, v, rows);
        // The first piece of a carried halo or crop node reads its input from row 0, even if its
        // own rows map further down, so the running sums include everything above. The flag limits
        // this to one time.
        if ((role.kind == BandRoleKind::Halo || role.kind == BandRoleKind::Crop) &&
            plan.carried[v] && !s.carried_started[v]) {
            s.carried_started[v] = 1;
            reads.first = 0;
        }
        step.reads[v] = reads;
        if (role.kind == BandRoleKind::WarpOfFull || role.kind == BandRoleKind::Source) continue;
        // Only the base input of a placed blend shares its row numbers here; its other inputs get
        // no request from this step.
        for (const InputEdge& e : plan.inputs[v])
            if (role.kind != BandRoleKind::PlacedBlend || e.port == "base")
                request(step.kept, e.from, reads);
    }

    // A lead-in step yields an empty range at the current position. The last band is cut at the
    // height: 100 rows in bands of 64 are delivered as [0, 64) and [64, 100), and the next call
    // returns none.
    step.out_first = out_first;
    step.out_end = std::max(out_end, out_first);
    s.emitted = step.out_end;
    s.next_end = add_rows(s.next_end, s.band_rows);
    return step;
}

}  // namespace tervix::engine
