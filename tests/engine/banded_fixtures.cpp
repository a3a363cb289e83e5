#include "banded_fixtures.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/band_eval.h"
#include "engine/band_plan.h"
#include "engine/band_requirements.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine::test {

// ---- images ----

RgbaPixel synthetic_pixel(std::uint64_t x, std::uint64_t y) {
    // Integer arithmetic keeps the picture exactly repeatable, and the three colour channels use
    // unrelated patterns so that a shifted or swapped pixel shows up. Values above 1 occur, which
    // exercises unclamped paths. For pixel (1, 2) the third channel is (1 ^ 2) % 127 = 3, over
    // 101.6, and alpha is 0.5 + 5 / 20 = 0.75.
    const std::uint64_t h = (x * 2654435761u) ^ (y * 40503u) ^ ((x + y) * 97u);
    const float a = static_cast<float>(h % 1000u) / 800.0f;
    const float b = static_cast<float>((x * 3 + y * 5) % 251u) / 200.0f;
    const float c = static_cast<float>((x ^ y) % 127u) / 101.6f;
    const float alpha = 0.5f + static_cast<float>((x + 2 * y) % 11u) / 20.0f;
    return {a, b, c, alpha};
}

namespace {
// Fills the image as if its row 0 were frame row first_row. The workers get separate row ranges
// and write only their own rows, so they need no lock. Each pixel is written, which the callers
// rely on because they pass uninitialised images.
void fill_synthetic(RgbaImage& img, std::uint64_t first_row) {
    const std::uint64_t w = img.width;
    parallel_rows(img.height, 8, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                img.set_pixel(x, y, synthetic_pixel(x, first_row + y));
    });
}
}  // namespace

SharedImage synthetic_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    fill_synthetic(img, 0);
    return std::make_shared<const RgbaImage>(std::move(img));
}

SyntheticRows::SyntheticRows(std::uint64_t w, std::uint64_t h, std::uint64_t held,
                             std::uint64_t working)
    : w_(w), h_(h), held_(held), working_(working) {}

// Makes the rows [first, end) afresh for each call and logs the request. The caller must keep
// first <= end and narrower <= w_, since both subtractions are unsigned; h_ is not consulted here.
std::expected<RgbaImage, EngineError> SyntheticRows::read_rows(std::uint64_t first,
                                                               std::uint64_t end) const {
    {
        // The lock covers the log alone, so concurrent reads can generate their pixels at the same
        // time. Log order is the order in which calls took the lock.
        std::lock_guard g(lock_);
        reads_.emplace_back(first, end);
    }
    RgbaImage img = RgbaImage::create_uninit(w_ - narrower, end - first);
    fill_synthetic(img, first);
    return img;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> SyntheticRows::reads() const {
    // The copy is made while the lock is held, so the result stays stable if further reads arrive.
    std::lock_guard g(lock_);
    return reads_;
}

// ---- sinks ----

BandSink BandCollector::sink() {
    // The callback holds a pointer to this collector, which must therefore outlive it and stay at
    // the same address. It takes no lock, so calls must not overlap.
    return [this](std::uint64_t output, std::uint64_t first,
                  const NodeValue& band) -> std::expected<void, EngineError> {
        const std::uint64_t rows = value_height(band);
        bands.push_back({output, first, rows});
        widths[output] = value_width(band);
        const bool image = as_image(band) != nullptr;
        channels[output] = image ? 4 : 1;
        // Rows are appended without looking at `first`, so the bands of one output must arrive top
        // to bottom for value() to rebuild the picture. Bands of different outputs may interleave,
        // as each output has its own vector.
        auto& out = floats[output];
        if (image)
            out.insert(out.end(), (*as_image(band))->data.begin(), (*as_image(band))->data.end());
        else
            out.insert(out.end(), (*as_mask(band))->data.begin(), (*as_mask(band))->data.end());
        return {};
    };
}

// Derives the height from the number of floats collected: at width 10 with 4 channels, bands of 8
// and 5 rows give 520 floats, and 520 / 40 = 13 rows. A zero width gives height 0 instead of a
// division by zero. An output that received no band makes at() throw.
NodeValue BandCollector::value(std::uint64_t output) const {
    const std::uint64_t w = widths.at(output);
    const std::vector<float>& f = floats.at(output);
    if (channels.at(output) == 4) {
        RgbaImage img = RgbaImage::create_uninit(w, w == 0 ? 0 : f.size() / (w * 4));
        std::memcpy(img.data.data(), f.data(), f.size() * sizeof(float));
        return make_image_value(std::move(img));
    }
    MaskPlane m = MaskPlane::create(w, w == 0 ? 0 : f.size() / w);
    std::memcpy(m.data.data(), f.data(), f.size() * sizeof(float));
    return make_mask_value(std::move(m));
}

// ---- graphs ----

graph::Node node_of(std::string_view type_id, std::string id, graph::ParamMap params) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type_id, std::move(id), false);
    if (!n) throw std::runtime_error("unknown catalogue type");
    for (auto& [name, value] : params) n->params.insert_or_assign(name, value);
    return std::move(*n);
}

void add_after(graph::Graph& g, graph::Node node, std::string_view from, std::string_view port) {
    // The id is copied first because the node is moved into the graph before the connection needs
    // its name.
    const std::string id = node.id;
    if (!g.add_node(std::move(node))) throw std::runtime_error("node taken");
    if (!from.empty() && !g.connect(from, "out", id, port))
        throw std::runtime_error("connection refused");
}

void SourcedGraph::image_source(const std::string& id, std::uint64_t w, std::uint64_t h) {
    // The node and its table entry share one id, which is what ties the picture to the node.
    add_after(graph, node_of("tervix.image_source", id), "");
    sources[id] = RegisteredSource{synthetic_image(w, h), 1, false};
}

void SourcedGraph::streamed_source(const std::string& id, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t held, std::uint64_t working) {
    // Only the row source is registered, under the node's id; no pixels are made until rows are
    // read.
    add_after(graph, node_of("tervix.image_source", id), "");
    streamed[id] = std::make_shared<const SyntheticRows>(w, h, held, working);
}

graph::ParamMap params_of(std::initializer_list<std::pair<std::string, double>> numbers) {
    graph::ParamMap p;
    // If a name is repeated, the last number wins.
    for (const auto& [name, v] : numbers) p.insert_or_assign(name, graph::ParamValue::Number(v));
    return p;
}

graph::ParamMap with_text(graph::ParamMap p, std::string name, std::string text) {
    // The map is taken and returned by value, so calls can be nested to set several texts.
    p.insert_or_assign(std::move(name), graph::ParamValue::Text(std::move(text)));
    return p;
}

NodeIndex PlanBuilder::add(std::string id, NodeDims dims, BandRole role,
                           std::vector<InputEdge> inputs) {
    // The new index is the current length of `order`. Each per-node vector below must grow by one
    // entry in the same call, or later nodes would read another node's data. A new per-node vector
    // in the plan needs its push here too.
    const auto n = static_cast<NodeIndex>(plan.order.size());
    // The id is used here before the next line moves from it. A repeated id would keep its first
    // index in the map while the vectors still grow, so ids must be unique.
    plan.index.emplace(id, n);
    plan.order.push_back(std::move(id));
    plan.dims.push_back(dims);
    plan.roles.push_back(role);
    plan.inputs.push_back(std::move(inputs));
    plan.crops.emplace_back();
    plan.carried.push_back(0);
    plan.wide_blurs.push_back(0);
    plan.depth_links.emplace_back();
    return n;
}

// ---- comparison ----

::testing::AssertionResult same_pixels(const NodeValue& expected, const NodeValue& actual,
                                       float tolerance) {
    // Kind comes first: the lambda below dereferences as_mask whenever the value is not an image,
    // and equal kinds and sizes are what let one loop index both spans.
    if (value_channels(expected) != value_channels(actual))
        return ::testing::AssertionFailure() << "kinds differ";
    if (value_width(expected) != value_width(actual) ||
        value_height(expected) != value_height(actual))
        return ::testing::AssertionFailure()
               << "size " << value_width(actual) << " x " << value_height(actual) << ", expected "
               << value_width(expected) << " x " << value_height(expected);
    const auto floats = [](const NodeValue& v) -> std::span<const float> {
        if (const SharedImage* i = as_image(v)) return (*i)->values();
        return (*as_mask(v))->values();
    };
    const auto a = floats(expected);
    const auto b = floats(actual);
    const std::uint64_t per_pixel = value_channels(expected);
    const std::uint64_t w = value_width(expected);
    // With a tolerance, the negated <= also rejects NaN, for which every comparison is false.
    // Without one, the bytes are compared, so 0.0 and -0.0 differ while identical NaNs match. The
    // first mismatch is reported by position: at width 10 with 4 channels, float 57 is pixel 14,
    // shown as (4, 1) channel 1.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (tolerance > 0.0f ? !(std::fabs(a[i] - b[i]) <= tolerance)
                             : std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            const std::uint64_t pixel = i / per_pixel;
            return ::testing::AssertionFailure()
                   << "pixel (" << pixel % w << ", " << pixel / w << ") channel " << i % per_pixel
                   << ": " << b[i] << ", expected " << a[i];
        }
    return ::testing::AssertionSuccess();
}

// ---- stand-in operations ----

namespace {

// Guards g_passes, which is shared by all blur nodes and renders in the process.
std::mutex g_passes_lock;
std::vector<std::uint64_t> g_passes;

float luma_of(const float* p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// Blurs the luma plane in place, using `scratch` as work space, then scales the colour by 0.5 plus
// the blurred luma. A blurred luma of 0.3 gives a gain of 0.8. Alpha is copied unchanged.
OpResult tone_eq_stand_in(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width;
    const std::uint64_t rows = src.height;
    // The radius is computed from the size of the image received, not from a frame size.
    const std::uint64_t r = tone_eq_halo_px(node.params, w, rows);
    MaskPlane luma = MaskPlane::create(w, rows);
    MaskPlane scratch = MaskPlane::create(w, rows);
    for (std::uint64_t i = 0; i < w * rows; ++i) luma.data[i] = luma_of(src.data.data() + i * 4);
    box_blur_plane(luma.values(), scratch.values(), w, rows, r, 0);
    RgbaImage out = RgbaImage::create_uninit(w, rows);
    for (std::uint64_t i = 0; i < w * rows; ++i) {
        const float k = 0.5f + luma.data[i];
        for (int c = 0; c < 3; ++c) out.data[i * 4 + c] = src.data[i * 4 + c] * k;
        out.data[i * 4 + 3] = src.data[i * 4 + 3];
    }
    return make_image_value(std::move(out));
}

// The stand-in blur's reduced planes over a whole frame of W x H at block size K.
struct Blocks {
    // Side of a square block in pixels; it is a divisor throughout, so it must stay at least 1.
    std::uint64_t k = 1;
    std::uint64_t bw = 0;
    std::uint64_t bh = 0;
};

// Takes whole-frame dimensions, so every band computes the same grid. Radius 20 at scale 1 gives
// floor(3.33) = 3; a width of 100 then needs (100 + 2) / 3 = 34 blocks, the last one a single
// column wide. A negative radius counts as 0 and the block size never drops below 1.
Blocks blocks_of(const graph::Node& node, std::uint64_t W, std::uint64_t H) {
    const float r =
        std::max(number_param_or(node.params, "radius", 0.0), 0.0f) * px_scale_param(node.params);
    Blocks b;
    b.k = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(r / 6.0f)), 1);
    b.bw = (W + b.k - 1) / b.k;
    b.bh = (H + b.k - 1) / b.k;
    return b;
}

// Adds the luma of rows [from, end) of a band whose row 0 is frame row `top` to the block sums.
void accumulate(std::vector<float>& sums, const Blocks& b, const RgbaImage& band, std::uint64_t top,
                std::uint64_t from, std::uint64_t end) {
    // `y` is a frame row, so a block cut by a band edge keeps adding to the same sum: with blocks
    // of 3, row 8 joins rows 6 and 7 even if a new band starts there. Feeding rows in ascending
    // order also keeps the order of float additions equal to the full-frame run, which a
    // bit-for-bit match needs. The range must lie inside the band.
    for (std::uint64_t y = from; y < end; ++y)
        for (std::uint64_t x = 0; x < band.width; ++x)
            sums[(y / b.k) * b.bw + x / b.k] += luma_of(band.row(y - top) + x * 4);
}

// Turns sums into means in place, so it must run exactly once, after the last frame row has been
// added.
void finish_means(std::vector<float>& sums, const Blocks& b, std::uint64_t W, std::uint64_t H) {
    for (std::uint64_t by = 0; by < b.bh; ++by)
        for (std::uint64_t bx = 0; bx < b.bw; ++bx) {
            // Blocks on the right and bottom edges may be cut short. At width 100 and block size
            // 3, block 33 starts at column 99 and holds min(3, 1) = 1 column, so dividing by the
            // full block area would darken it.
            const std::uint64_t cw = std::min(b.k, W - bx * b.k);
            const std::uint64_t ch = std::min(b.k, H - by * b.k);
            sums[by * b.bw + bx] /= static_cast<float>(cw * ch);
        }
}

// Reads one plane and writes another, because smoothing in place would feed already averaged
// blocks into their neighbours.
std::vector<float> mean3(const std::vector<float>& s0, const Blocks& b) {
    std::vector<float> out(s0.size());
    for (std::uint64_t y = 0; y < b.bh; ++y)
        for (std::uint64_t x = 0; x < b.bw; ++x) {
            float sum = 0.0f;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Signed arithmetic lets -1 be clamped to 0. Edge blocks are repeated outside
                    // the grid, so there are always nine samples and the divisor stays 9.
                    const auto cy = std::clamp<std::int64_t>(static_cast<std::int64_t>(y) + dy, 0,
                                                             static_cast<std::int64_t>(b.bh) - 1);
                    const auto cx = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + dx, 0,
                                                             static_cast<std::int64_t>(b.bw) - 1);
                    sum +=
                        s0[static_cast<std::uint64_t>(cy) * b.bw + static_cast<std::uint64_t>(cx)];
                }
            out[y * b.bw + x] = sum / 9.0f;
        }
    return out;
}

// Adds a quarter of the covering block's value to each colour channel and keeps alpha. `top` is
// the frame row of the band's first row; without it, each band would read the planes from their
// top.
NodeValue apply_planes(const RgbaImage& src, const std::vector<float>& s1, const Blocks& b,
                       std::uint64_t top) {
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    for (std::uint64_t j = 0; j < src.height; ++j)
        for (std::uint64_t x = 0; x < src.width; ++x) {
            const float v = s1[((top + j) / b.k) * b.bw + x / b.k];
            const float* p = src.row(j) + x * 4;
            float* o = out.row(j) + x * 4;
            for (int c = 0; c < 3; ++c) o[c] = p[c] + 0.25f * v;
            o[3] = p[3];
        }
    return make_image_value(std::move(out));
}

// Runs in one of three modes. With no scratch it computes both planes from the whole image at
// once. With active scratch it is a prepass: bands add to slot 0, a later pass derives slot 1, and
// the input is handed on unchanged. With inactive scratch it applies the finished slot 1 to the
// band.
OpResult blur_stand_in(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const RgbaImage& src = **in;
    const FrameDims f = band_frame_or_image_dims(src.width, src.height);
    const Blocks b = blocks_of(node, f.width, f.height);
    BandScratchState* st = installed_band_scratch();
    if (!st) {
        std::vector<float> s0(b.bw * b.bh, 0.0f);
        accumulate(s0, b, src, 0, 0, src.height);
        finish_means(s0, b, f.width, f.height);
        return apply_planes(src, mean3(s0, b), b, 0);
    }
    if (st->slots.size() < 2) st->slots.resize(2);
    BandScratchSlot& slot0 = st->slots[0];
    BandScratchSlot& slot1 = st->slots[1];
    if (st->active.value_or(false)) {
        // The band at row 0 marks the start of a pass, so one entry is logged per pass and not per
        // band.
        if (f.row_offset == 0) {
            std::lock_guard g(g_passes_lock);
            g_passes.push_back(st->filled);
        }
        if (!slot0.filled) {
            // sizes[0] counts the frame rows already summed. An empty `sizes` means that nothing
            // has been set up yet.
            if (slot0.sizes.empty()) {
                slot0.sizes = {0};
                slot0.values.assign(b.bw * b.bh, 0.0f);
            }
            const std::uint64_t end = f.row_offset + src.height;
            // Bands may overlap, and rows already summed must not count twice. If rows up to 20
            // are done and a band covers 12 to 32, only 20 to 32 are added. Bands must come top to
            // bottom without gaps, because the counter jumps to `end` regardless.
            const std::uint64_t from = std::max(slot0.sizes[0], f.row_offset);
            if (from < end) {
                accumulate(slot0.values, b, src, f.row_offset, from, end);
                slot0.sizes[0] = end;
            }
            // Only when the last frame row is in can the sums be divided and the slot declared
            // filled.
            if (slot0.sizes[0] == f.height) {
                finish_means(slot0.values, b, f.width, f.height);
                slot0.filled = true;
            }
        } else if (st->filled >= 1 && !slot1.filled &&
                   number_param_or(node.params, "stall", 0.0) == 0.0f) {
            // Slot 1 needs the finished means of slot 0, and also waits until the scratch's own
            // count reports a filled slot. This function never advances that count, so the two
            // planes are not completed in the same call.
            slot1.values = mean3(slot0.values, b);
            slot1.filled = true;
        }
        return NodeValue{std::in_place_index<0>, *in};
    }
    // Reached outside a prepass. Unfinished planes, as "stall" leaves them, become an error rather
    // than a picture made from an empty vector.
    if (!slot1.filled)
        return std::unexpected(EngineError::invalid_param(node.id, "radius", "planes missing"));
    return apply_planes(src, slot1.values, b, f.row_offset);
}

// Produces all output rows in one call by asking the row routine for the range from 0 to the full
// output height, with the input's first row placed at row 0. The crop map is derived from the
// input's dimensions, so the input must be the whole frame.
OpResult crop_stand_in(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const CropMap c = crop_map_of(node.params, (*in)->width, (*in)->height);
    auto out = crop_band(c, 0, crop_output_height(c), band_pixels_of(**in, 0));
    if (!out) return std::unexpected(EngineError::invalid_param(node.id, "crop", "outside"));
    return make_image_value(std::move(*out));
}

// Copies the base and mixes the layer into the copy. A missing layer, or one that is not an image,
// leaves the base as it is. The layer is addressed in frame coordinates and must be whole, not cut
// to the band.
OpResult blend_stand_in(const graph::Node& node, const GatheredInputs& inputs) {
    auto base = input_image(inputs, "base", node.id);
    if (!base) return std::unexpected(base.error());
    if (number_param_or(node.params, "wrong", 0.0) != 0.0f)
        return make_image_value(RgbaImage::create(1, 1));
    RgbaImage out = (*base)->clone();
    const InputEntry* layer_entry = find_input(inputs, "blend");
    if (!layer_entry || !as_image(layer_entry->value)) return make_image_value(std::move(out));
    const RgbaImage& layer = **as_image(layer_entry->value);
    const auto frame = band_frame_copy();
    // The row offset counts only when the frame asks for placement; otherwise the base's first row
    // is taken as frame row 0.
    const std::uint64_t top = frame && frame->place_in_frame ? frame->row_offset : 0;
    const auto lx = static_cast<std::uint64_t>(number_param_or(node.params, "layer_x", 0.0));
    const auto ly = static_cast<std::uint64_t>(number_param_or(node.params, "layer_y", 0.0));
    for (std::uint64_t j = 0; j < out.height; ++j) {
        const std::uint64_t y = top + j;
        // Testing y < ly first keeps the unsigned y - ly below from wrapping. With a band at row
        // 40, a layer at row 45 and 10 layer rows, band rows 5 to 14 read layer rows 0 to 9.
        if (y < ly || y >= ly + layer.height) continue;
        for (std::uint64_t x = lx; x < std::min(out.width, lx + layer.width); ++x) {
            const float* l = layer.row(y - ly) + (x - lx) * 4;
            float* o = out.row(j) + x * 4;
            // Layer alpha is scaled by 0.75, so even an opaque layer lets a quarter of the base
            // through. The base's alpha is kept.
            const float a = l[3] * 0.75f;
            for (int c = 0; c < 3; ++c) o[c] = o[c] + (l[c] - o[c]) * a;
        }
    }
    return make_image_value(std::move(out));
}

// Reads from the whole input at any row, and returns either every row or, with "band_sized" and an
// installed frame, just the band's rows. "narrow" drops the last column to give a deliberately
// wrong width.
OpResult transform_stand_in(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const RgbaImage& src = **in;
    const auto dx = static_cast<std::uint64_t>(number_param_or(node.params, "dx", 0.0));
    const auto frame = band_frame_copy();
    const bool band_sized = frame && number_param_or(node.params, "band_sized", 0.0) != 0.0f;
    const std::uint64_t top = band_sized ? frame->row_offset : 0;
    const std::uint64_t rows = band_sized ? frame->rows : src.height;
    const std::uint64_t w =
        src.width - (number_param_or(node.params, "narrow", 0.0) != 0.0f ? 1 : 0);
    RgbaImage out = RgbaImage::create_uninit(w, rows);
    // Adding the width before subtracting keeps the unsigned column from going below zero, and dx
    // is reduced first so large shifts work too. At width 10 with dx 3 or 13, output column 1
    // reads column 8. The wrap uses the source width even when the output is narrower.
    for (std::uint64_t j = 0; j < rows; ++j)
        for (std::uint64_t x = 0; x < w; ++x)
            out.set_pixel(x, j, src.pixel((x + src.width - dx % src.width) % src.width, top + j));
    return make_image_value(std::move(out));
}

OpResult hot_pixel_stand_in(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    if (number_param_or(node.params, "wrong", 0.0) != 0.0f)
        return make_image_value(RgbaImage::create(1, 1));
    // Hands on the shared input image itself, without copying pixels.
    return NodeValue{std::in_place_index<0>, *in};
}

constexpr OpRow kStandIns[] = {
    {"tervix.tone_eq", tone_eq_stand_in},     {"tervix.blur", blur_stand_in},
    {"tervix.crop_rotate", crop_stand_in},    {"tervix.blend", blend_stand_in},
    {"tervix.transform", transform_stand_in}, {"tervix.hot_pixel", hot_pixel_stand_in},
};

}  // namespace

std::span<const OpRow> stand_in_ops() {
    return kStandIns;
}

std::vector<std::uint64_t> blur_prepass_passes() {
    // Taking the list also empties it, so a test that needs only its own passes should call this
    // once before rendering.
    std::lock_guard g(g_passes_lock);
    return std::exchange(g_passes, {});
}

}  // namespace tervix::engine::test
