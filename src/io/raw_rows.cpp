#include "io/raw_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/capture_sharpen.h"
#include "engine/parallel.h"
#include "io/codecs/fast_jpeg.h"
#include "io/dng_jxl.h"
#include "io/raw_develop.h"

namespace tervix::io {

namespace {

using RowsResult = std::expected<engine::RgbaImage, engine::EngineError>;
using OpenResult = std::expected<std::shared_ptr<const RawRowSource>, ImageIoError>;

// Rows a conversion task of develop_rows takes at least.
constexpr std::uint64_t kDevelopTaskRows = 4;
// Listed pixels a task of develop_pixels develops at least.
constexpr std::uint64_t kProbePixelsPerTask = 256;

// What the develop gives a source: its kept data, size and whether it wants capture sharpening.
struct OpenedDevelop {
    DevelopedRaw develop;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool wants_sharpening = false;
};

// None (no source) for a front-end refusal; a memory refusal is the error.
using DevelopOutcome = std::expected<std::optional<OpenedDevelop>, ImageIoError>;

DevelopOutcome refused(const raw::RawError& error) {
    if (error.kind == raw::RawError::Kind::Memory)
        return std::unexpected(ImageIoError(error.memory));
    return std::nullopt;
}

OpenedDevelop plain(RawDevelop develop) {
    const std::uint64_t w = develop.width;
    const std::uint64_t h = develop.height;
    const bool mosaic = develop.mosaic;
    const float scale = std::max(develop.highlight_gain, 1.0f);
    return {PlainDevelop{std::move(develop.samples), scale}, w, h, mosaic};
}

// Keeps only the blend develop's rows whose mask holds a non-zero byte, in row order, and maps
// every row to its compact slot. The compact rows are the blend develop's own storage: each kept
// row moves down to its slot (never past a row still to move, slots being given in row order) and
// the storage is then cut to the kept rows, so compacting takes no new memory and, when every row
// blends, moves nothing.
BlendDevelop compact_blend(RawDevelop clip, RawDevelop blend, BlendMask mask) {
    const std::uint64_t w = clip.width;
    const std::uint64_t h = clip.height;
    std::vector<std::uint8_t> marks(h, 0);
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        const std::uint8_t* row = mask.values.data() + y * w;
        for (std::uint64_t x = 0; x < w; ++x)
            if (row[x] != 0) {
                marks[y] = 1;
                break;
            }
    });
    const std::uint64_t map = raise_memory_error(engine::buffer_byte_size(h, 1, 1, 4));
    auto scope = raise_memory_error(engine::reserve_memory_scoped(map, kBlendDevelopRowsLabel));
    BlendDevelop kept;
    kept.row_map = raise_memory_error(io_alloc_filled_u32(h, kNoBlendRow, kBlendDevelopRowsLabel));
    std::uint16_t* rows = blend.samples.data();
    const std::uint64_t row_values = w * 3;
    std::uint32_t slot = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        if (!marks[y]) continue;
        if (slot != y)
            std::memmove(rows + std::uint64_t{slot} * row_values, rows + y * row_values,
                         row_values * sizeof(std::uint16_t));
        kept.row_map[y] = slot++;
    }
    blend.samples.shrink_to(std::uint64_t{slot} * row_values);
    kept.blend_rows = std::move(blend.samples);
    kept.clip = std::move(clip.samples);
    kept.blend_width = w;
    kept.mask = std::move(mask.values);
    kept.blend_scale = std::max(blend.highlight_gain, 1.0f);
    return kept;
}

// Highlight mode 2: the clip-and-blend develop, kept compact where it blends.
DevelopOutcome develop_blended(std::span<const std::uint8_t> bytes,
                               const RawDevelopOptions& options) {
    auto developed = develop_clip_and_blend(bytes, options);
    if (!developed) return refused(developed.error());
    ClipAndBlend& d = *developed;
    const bool blends = d.blend && d.mask && d.blend->width == d.clip.width &&
                        d.blend->height == d.clip.height && d.mask->width == d.clip.width &&
                        d.mask->height == d.clip.height &&
                        d.blend->samples.size() >= d.clip.width * d.clip.height * 3;
    if (!blends) return plain(std::move(d.clip));
    const std::uint64_t w = d.clip.width;
    const std::uint64_t h = d.clip.height;
    const bool mosaic = d.clip.mosaic;
    return OpenedDevelop{compact_blend(std::move(d.clip), std::move(*d.blend), std::move(*d.mask)),
                         w, h, mosaic};
}

DevelopOutcome develop_for_rows(std::span<const std::uint8_t> bytes,
                                const ImageDecodeOptions& options) {
    const RawDevelopOptions raw_options = raw_develop_options(options, false, false);
    if (options.highlight_mode == 2) return develop_blended(bytes, raw_options);
    auto developed = develop_raw_file_simple(bytes, raw_options);
    if (!developed) return refused(developed.error());
    return plain(std::move(*developed));
}

// The clip samples cover the frame (a front end that gives fewer gets no source).
bool samples_cover_frame(const OpenedDevelop& d) {
    const std::uint64_t needed = d.width * d.height * 3;
    if (const auto* p = std::get_if<PlainDevelop>(&d.develop)) return p->samples.size() >= needed;
    return std::get<BlendDevelop>(d.develop).clip.size() >= needed;
}

// Pixels [x, x + count) of row y of the kept samples as floats, into `out` (4 floats a pixel).
void develop_run(const RawRowSource& source, std::uint64_t y, std::uint64_t x, std::uint64_t count,
                 float* out) {
    const std::uint64_t at = y * source.width + x;
    if (const auto* p = std::get_if<PlainDevelop>(&source.develop)) {
        develop_row_to_rgba(p->samples.data() + at * 3, p->scale, out, count);
        return;
    }
    const auto& b = std::get<BlendDevelop>(source.develop);
    const std::uint32_t slot = b.row_map[y];
    const std::uint16_t* blend =
        slot == kNoBlendRow ? nullptr : b.blend_rows.data() + (slot * b.blend_width + x) * 3;
    composite_row_to_rgba(b.clip.data() + at * 3, blend, b.mask.data() + at, b.blend_scale, out,
                          count);
}

// Pixels at a time of a luma run: their three planes on the stack, in the first cache.
constexpr std::uint64_t kLumaRunPixels = 1024;

// The perceptual luma of pixels [c0, c1) of row y, into luma[c0, c1): what the capture sharpening
// makes of the pixels develop_run gives, without their RGBA rows.
void develop_luma_run(const RawRowSource& source, std::uint64_t y, std::uint64_t c0,
                      std::uint64_t c1, float* luma) {
    float planes[3][kLumaRunPixels];
    const auto* plain = std::get_if<PlainDevelop>(&source.develop);
    const auto* blended = std::get_if<BlendDevelop>(&source.develop);
    const std::uint32_t slot = blended ? blended->row_map[y] : kNoBlendRow;
    for (std::uint64_t x = c0; x < c1; x += kLumaRunPixels) {
        const std::uint64_t count = std::min(kLumaRunPixels, c1 - x);
        const std::uint64_t at = y * source.width + x;
        if (plain != nullptr) {
            develop_row_to_planes(plain->samples.data() + at * 3, plain->scale, planes[0],
                                  planes[1], planes[2], count);
        } else {
            const std::uint16_t* blend =
                slot == kNoBlendRow
                    ? nullptr
                    : blended->blend_rows.data() + (slot * blended->blend_width + x) * 3;
            composite_row_to_planes(blended->clip.data() + at * 3, blend, blended->mask.data() + at,
                                    blended->blend_scale, planes[0], planes[1], planes[2], count);
        }
        engine::perceptual_luma_planes(planes[0], planes[1], planes[2], luma + x, count);
    }
}

// The listed pixels (frame pixel indices) as develop_rows gives them, four floats each, on the
// pool: a 24 MP frame lists some forty thousand, which one thread took milliseconds over while
// the pool waited between the sharpening gate and the first band.
void develop_pixels(const RawRowSource& source, std::span<const std::uint64_t> pixels,
                    std::span<float> rgba) {
    engine::parallel_rows(pixels.size(), kProbePixelsPerTask,
                          [&](std::uint64_t k0, std::uint64_t k1) {
                              for (std::uint64_t k = k0; k < k1; ++k)
                                  develop_run(source, pixels[k] / source.width,
                                              pixels[k] % source.width, 1, rgba.data() + 4 * k);
                          });
}

// Develops a source's rows straight into rows the capture sharpening hands over.
DevelopedRowReader::Fill develop_into(const RawRowSource& source) {
    return [&source](std::uint64_t first, std::uint64_t end, std::span<float> rows) {
        return develop_rows_into(source, first, end, rows);
    };
}

// Makes the luma of a source's rows for the capture sharpening's gate.
DevelopedRowReader::Luma develop_luma(const RawRowSource& source) {
    return [&source](std::uint64_t y, std::uint64_t c0, std::uint64_t c1, float* luma) {
        develop_luma_run(source, y, c0, c1, luma);
    };
}

// Runs the banded capture-sharpening gate over the source's unsharpened rows, counting the
// resident develop as held, and measuring the probe's pixels on the way. None when it went through
// (the plan is stored); else the refusal.
std::optional<ImageIoError> gate_capture_sharpening(RawRowSource& source, SharpenGate gate,
                                                    std::uint8_t percent,
                                                    engine::SharpenProbe& probe) {
    const SharpenGateRequest<RawRowSource> request{percent, source.width, source.height, &source};
    auto read_unsharpened = [](const RawRowSource& s, std::uint64_t first, std::uint64_t end) {
        return develop_rows(s, first, end);
    };
    auto run_gate = [gate, &source, &probe](float amount, float radius, std::uint64_t w,
                                            std::uint64_t h, const auto& rows) {
        // Made new through the hand-off's reader, or developed into the gate's band buffer.
        return gate(amount, radius, w, h,
                    DevelopedRowReader(DevelopedRowReader::Read(rows), develop_into(source),
                                       develop_luma(source)),
                    &probe);
    };
    auto plan =
        capture_sharpen_gate_with_offset(source.held_bytes(), request, run_gate, read_unsharpened);
    if (!plan) return engine_error_to_image_error(plan.error());
    source.sharpen_plan = std::move(*plan);
    return std::nullopt;
}

// The photograph test of the whole decode over the centre rows (sharpened when a plan exists,
// without gain table and exposure gain). True when the develop reads as noise. The probe lists the
// sampled pixels; only they are developed when they need no sharpening or the gate measured them
// (their sharpened values then come from the gate's own pass, as the rows would give them); else
// the centre rows are read band by band.
std::expected<bool, ImageIoError> reads_as_noise(const RawRowSource& source,
                                                 const engine::SharpenProbe& probe) {
    NoiseSampler sampler(source.width, source.height);
    if (!source.sharpen_plan || probe.measured) {
        std::vector<float> rgba(4 * probe.pixels.size());
        develop_pixels(source, probe.pixels, rgba);
        if (source.sharpen_plan) source.sharpen_plan->sharpen_probe(probe, rgba);
        sampler.add_sample_pixels(rgba);
        return !sampler.looks_like_photograph();
    }
    for (std::uint64_t y = sampler.first_row(); y < sampler.end_row(); y += kPhotographTestRows) {
        auto band =
            read_raw_develop_rows(source, y, std::min(sampler.end_row(), y + kPhotographTestRows));
        if (!band) return std::unexpected(ImageIoError::unsupported_detail(band.error().message()));
        sampler.add_rows(*band, y);
    }
    return !sampler.looks_like_photograph();
}

}  // namespace

std::uint64_t RawRowSource::held_bytes() const {
    if (const auto* p = std::get_if<PlainDevelop>(&develop)) return 2 * p->samples.size();
    const auto& b = std::get<BlendDevelop>(develop);
    return 2 * (b.clip.size() + b.blend_rows.size()) + 4 * b.row_map.size() + b.mask.size();
}

std::expected<std::uint64_t, engine::MemoryError> RawRowSource::read_working_bytes() const {
    if (!sharpen_plan) return 0;
    return sharpen_plan->working_bytes();
}

RowsResult RawRowSource::read_rows(std::uint64_t first, std::uint64_t end) const {
    return read_developed_rows(*this, first, end);
}

RowsResult develop_rows(const RawRowSource& source, std::uint64_t first, std::uint64_t end) {
    if (auto refusal = engine::check_row_range(first, end, source.height))
        return std::unexpected(std::move(*refusal));
    auto band = engine::RgbaImage::try_create(source.width, end - first);
    if (!band) return std::unexpected(engine::EngineError::from_memory(std::move(band.error())));
    if (auto filled = develop_rows_into(source, first, end, band->values()); !filled)
        return std::unexpected(std::move(filled.error()));
    return std::move(*band);
}

std::expected<void, engine::EngineError> develop_rows_into(const RawRowSource& source,
                                                           std::uint64_t first, std::uint64_t end,
                                                           std::span<float> rows) {
    if (auto refusal = engine::check_row_range(first, end, source.height))
        return std::unexpected(std::move(*refusal));
    const std::uint64_t w = source.width;
    if (rows.size() != (end - first) * w * 4)
        return std::unexpected(
            engine::EngineError::banded("the rows handed to a RAW develop do not fit its width"));
    engine::parallel_rows(end - first, kDevelopTaskRows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r)
            develop_run(source, first + r, 0, w, rows.data() + r * w * 4);
    });
    return {};
}

namespace {

// The unsharpened rows of a source for capture sharpening: made new, or developed straight into
// the sharpening's band buffer.
DevelopedRowReader unsharpened_rows(const RawRowSource& source) {
    return DevelopedRowReader(
        [&source](std::uint64_t f, std::uint64_t e) { return develop_rows(source, f, e); },
        develop_into(source));
}

}  // namespace

RowsResult read_raw_develop_rows(const RawRowSource& source, std::uint64_t first,
                                 std::uint64_t end) {
    if (auto refusal = engine::check_row_range(first, end, source.height))
        return std::unexpected(std::move(*refusal));
    const auto memory = [](engine::MemoryError e) -> RowsResult {
        return std::unexpected(engine::EngineError::from_memory(std::move(e)));
    };
    auto working = source.read_working_bytes();
    if (!working) return memory(std::move(working.error()));
    auto rows = engine::buffer_byte_size(source.width, end - first, 4, 4);
    if (!rows) return memory(std::move(rows.error()));
    auto need = sum_working_bytes_4(source.held_bytes(), *working, *rows, 0);
    if (!need) return memory(std::move(need.error()));
    auto scope = engine::reserve_memory_scoped(*need, kRawDevelopRowsLabel);
    if (!scope) return memory(std::move(scope.error()));
    if (!source.sharpen_plan) return develop_rows(source, first, end);
    return source.sharpen_plan->sharpen_rows(first, end, unsharpened_rows(source));
}

RowsResult read_developed_rows(const RawRowSource& source, std::uint64_t first, std::uint64_t end) {
    auto band = read_raw_develop_rows(source, first, end);
    if (!band) return band;
    const std::uint64_t w = band->width;
    if (source.gain_table && source.height != 0 && w != 0 && band->height != 0) {
        const DngGainTableRender& table = *source.gain_table;
        const float exposure_gain = std::exp2(table.baseline_exposure);
        const auto points_n = static_cast<float>(table.table.points_n);
        engine::parallel_for_each_row(band->height, [&](std::uint64_t r) {
            apply_gain_table_row(table, {band->row(r), w * 4}, first + r, w, source.height,
                                 exposure_gain, points_n);
        });
    }
    if (source.exposure_gain != 1.0f) scale_color(*band, source.exposure_gain);
    return band;
}

OpenResult open_raw_row_source(std::span<const std::uint8_t> bytes,
                               const ImageDecodeOptions& options) {
    if (is_jxl_dng(bytes)) return nullptr;
    auto developed = develop_for_rows(bytes, options);
    if (!developed) return std::unexpected(std::move(developed.error()));
    if (!*developed || !samples_cover_frame(**developed)) return nullptr;
    OpenedDevelop& d = **developed;
    auto source = std::make_shared<RawRowSource>();
    source->develop = std::move(d.develop);
    source->width = d.width;
    source->height = d.height;
    source->gain_table = read_dng_gain_table(bytes);

    // The photograph test's pixels, measured by the sharpening gate's pass when there is one.
    const bool bake = bake_baseline_exposure(bytes).has_value();
    const bool photograph_test = !bake && source->width >= 8 && source->height >= 8;
    engine::SharpenProbe probe;
    if (photograph_test) probe.pixels = NoiseSampler(source->width, source->height).sample_pixels();
    if (d.wants_sharpening && options.sharpen_percent != 0) {
        const RawFrontEnd& front_end = raw_front_end();
        if (front_end.capture_sharpen_gate) {
            if (auto refusal = gate_capture_sharpening(*source, front_end.capture_sharpen_gate,
                                                       options.sharpen_percent, probe))
                return std::unexpected(std::move(*refusal));
        } else if (front_end.capture_sharpen) {
            // Only the whole-image form: the whole decode sharpens, the rows could not.
            return nullptr;
        }
    }
    if (photograph_test) {
        auto noise = reads_as_noise(*source, probe);
        if (!noise) return std::unexpected(std::move(noise.error()));
        if (*noise) return nullptr;
    }
    if (develop_smaller_than_declared(source->width, source->height, bytes)) return nullptr;
    source->exposure_gain = bake_exposure_gain(bytes);
    return source;
}

}  // namespace tervix::io
