#include "io/raw_develop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

#include "engine/downscale.h"
#include "engine/parallel.h"

namespace tervix::io {

namespace {

constexpr std::uint64_t kColumnsPerTask = 64;

// Whether any of the pixel's three samples is above the clip level.
bool pixel_clipped(const std::uint16_t* rgb) {
    return std::max({rgb[0], rgb[1], rgb[2]}) > kClipLevel;
}

// Separable passes of the mask over one axis: `lines` lines of `length` samples, sample k of line
// i at index i x line_step + k x step. Rows run as lines in parallel; columns in blocks of
// neighbouring columns so each task walks contiguous memory.
template <class Pass>
void for_each_line(std::uint64_t lines, Pass&& pass) {
    engine::parallel_rows(lines, kColumnsPerTask, [&](std::uint64_t l0, std::uint64_t l1) {
        for (std::uint64_t l = l0; l < l1; ++l) pass(l);
    });
}

// The dilation of one line: out[k] = 1 when any of in[k - r .. k + r] (clamped) is 1.
template <class T>
void dilate_line(const T* in, T* out, std::uint64_t length, std::uint64_t step) {
    const auto r = static_cast<std::int64_t>(kMaskDilation);
    const auto n = static_cast<std::int64_t>(length);
    std::int64_t last_set = -(r + 1) - 1;  // position of the latest 1 at or before k + r
    for (std::int64_t k = 0; k < std::min(r, n); ++k) {
        if (in[k * step] != 0) last_set = k;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        if (k + r < n && in[(k + r) * step] != 0) last_set = k + r;
        out[k * step] = last_set >= k - r ? 1 : 0;
    }
}

// The box mean of one line: mean of in[clamp(k + d)] for d in -3..3, always divided by 7.
void feather_line(const float* in, float* out, std::uint64_t length, std::uint64_t step) {
    const auto n = static_cast<std::int64_t>(length);
    for (std::int64_t k = 0; k < n; ++k) {
        float sum = 0.0f;
        for (std::int64_t d = -kMaskFeather; d <= kMaskFeather; ++d) {
            const std::int64_t at = std::clamp<std::int64_t>(k + d, 0, n - 1);
            sum += in[at * step];
        }
        out[k * step] = sum / static_cast<float>(2 * kMaskFeather + 1);
    }
}

std::uint8_t mask_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

// Stops and joins the blend thread when the calling thread leaves early (an exception on the
// clip side), so the thread never outlives the bytes and the share it reads.
class JoinOnExit {
public:
    JoinOnExit(std::thread& thread, std::uint8_t& stop) : thread_(thread), stop_(stop) {}
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;
    ~JoinOnExit() { join(); }
    void request_stop() { std::atomic_ref<std::uint8_t>(stop_).store(1); }
    void join() {
        if (!thread_.joinable()) return;
        if (std::uncaught_exceptions() > 0) request_stop();
        thread_.join();
    }

private:
    std::thread& thread_;
    std::uint8_t& stop_;
};

std::expected<ClipAndBlend, raw::RawError> clip_then_blend(std::span<const std::uint8_t> bytes,
                                                           const RawDevelopOptions& options,
                                                           const RawDevelopOptions& clip_options) {
    auto clip = develop_raw_file_simple(bytes, clip_options);
    if (!clip) return std::unexpected(std::move(clip.error()));
    auto mask = blend_mask(*clip);
    if (!mask) return ClipAndBlend{std::move(*clip), std::nullopt, std::nullopt};
    auto blend = develop_raw_file_simple(bytes, options);
    if (!blend) return std::unexpected(std::move(blend.error()));
    return ClipAndBlend{std::move(*clip), std::move(*blend), std::move(mask)};
}

}  // namespace

void develop_row_to_rgba(const std::uint16_t* s, float scale, float* d, std::uint64_t width) {
    for (std::uint64_t x = 0; x < width; ++x) engine::rgb16_to_rgba(s + 3 * x, scale, d + 4 * x);
}

void composite_row_to_rgba(const std::uint16_t* c, const std::uint16_t* b, const std::uint8_t* m,
                           float s, float* d, std::uint64_t width) {
    for (std::uint64_t x = 0; x < width; ++x) {
        const float weight = static_cast<float>(m[x]) / 255.0f;
        for (int ch = 0; ch < 3; ++ch) {
            const float cv = static_cast<float>(c[3 * x + ch]) / 65535.0f;
            if (m[x] == 0) {
                d[4 * x + ch] = cv;
                continue;
            }
            const float bv = static_cast<float>(b[3 * x + ch]) / 65535.0f;
            d[4 * x + ch] = cv + weight * (s * bv - cv);
        }
        d[4 * x + 3] = 1.0f;
    }
}

engine::RgbaImage raw_develop_to_rgba(RawDevelop develop) {
    const std::uint64_t pixels = develop.width * develop.height;
    const std::uint64_t image_bytes =
        raise_memory_error(engine::buffer_byte_size(develop.width, develop.height, 16, 1));
    const std::uint64_t total =
        raise_memory_error(sum_working_bytes_2(image_bytes, 2 * develop.samples.size()));
    auto scope = raise_memory_error(engine::reserve_memory_scoped(total, kRawRgbaLabel));
    engine::RgbaImage image = engine::RgbaImage::create(develop.width, develop.height);
    if (develop.samples.size() < pixels * 3) return image;
    const float scale = std::max(develop.highlight_gain, 1.0f);
    const std::uint16_t* src = develop.samples.data();
    engine::parallel_rows(develop.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            develop_row_to_rgba(src + y * develop.width * 3, scale, image.row(y), develop.width);
    });
    develop.samples = {};
    return image;
}

engine::RgbaImage composite_clip_and_blend(ClipAndBlend developed) {
    const RawDevelop& clip = developed.clip;
    const bool blend = developed.mask && developed.blend && developed.blend->width == clip.width &&
                       developed.blend->height == clip.height &&
                       developed.mask->width == clip.width && developed.mask->height == clip.height;
    if (!blend) return raw_develop_to_rgba(std::move(developed.clip));
    const std::uint64_t w = clip.width;
    engine::RgbaImage image = engine::RgbaImage::create(w, clip.height);
    const std::uint16_t* c = clip.samples.data();
    const std::uint16_t* b = developed.blend->samples.data();
    const std::uint8_t* m = developed.mask->values.data();
    const float s = std::max(developed.blend->highlight_gain, 1.0f);
    engine::parallel_rows(clip.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            composite_row_to_rgba(c + y * w * 3, b + y * w * 3, m + y * w, s, image.row(y), w);
    });
    return image;
}

std::optional<BlendMask> blend_mask(const RawDevelop& develop) {
    const std::uint64_t w = develop.width;
    const std::uint64_t h = develop.height;
    const std::uint64_t pixels = w * h;
    if (pixels == 0 || develop.samples.size() < pixels * 3) return std::nullopt;
    const std::uint16_t* rgb = develop.samples.data();
    std::atomic<std::uint64_t> clipped{0};
    engine::parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        std::uint64_t n = 0;
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i) n += pixel_clipped(rgb + 3 * i) ? 1 : 0;
        clipped.fetch_add(n, std::memory_order_relaxed);
    });
    if (clipped.load() < kMinClippedPixels) return std::nullopt;

    auto marks = raise_memory_error(io_alloc_filled_bytes(pixels, 0, kBlendMaskLabel));
    auto dilated = raise_memory_error(io_alloc_filled_bytes(pixels, 0, kBlendMaskLabel));
    engine::parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i)
            marks[i] = pixel_clipped(rgb + 3 * i) ? 1 : 0;
    });
    for_each_line(h, [&](std::uint64_t y) {
        dilate_line(marks.data() + y * w, dilated.data() + y * w, w, 1);
    });
    for_each_line(
        w, [&](std::uint64_t x) { dilate_line(dilated.data() + x, marks.data() + x, h, w); });

    auto plane = raise_memory_error(io_alloc_filled_f32(pixels, 0.0f, kBlendMaskLabel));
    auto feathered = raise_memory_error(io_alloc_filled_f32(pixels, 0.0f, kBlendMaskLabel));
    for (std::uint64_t i = 0; i < pixels; ++i) plane[i] = marks[i] != 0 ? 1.0f : 0.0f;
    for_each_line(h, [&](std::uint64_t y) {
        feather_line(plane.data() + y * w, feathered.data() + y * w, w, 1);
    });
    for_each_line(
        w, [&](std::uint64_t x) { feather_line(feathered.data() + x, plane.data() + x, h, w); });
    BlendMask mask{std::move(marks), w, h};
    for (std::uint64_t i = 0; i < pixels; ++i) mask.values[i] = mask_byte(plane[i]);
    return mask;
}

std::optional<std::expected<PairedDevelops, std::exception_ptr>> run_paired_develops(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& blend_options,
    const RawDevelopOptions& clip_options, const engine::MemoryShare& share, std::uint8_t& stop) {
    std::optional<RawDevelopResult> blend;
    std::exception_ptr failure;
    std::thread thread;
    try {
        thread = std::thread([&] {
            try {
                blend = develop_raw_in_lent_context(share, [&] {
                    return develop_raw_file_cancelable(bytes, blend_options, &stop);
                });
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    JoinOnExit joiner(thread, stop);
    PairedDevelops paired{develop_raw_file_simple(bytes, clip_options), std::nullopt,
                          std::unexpected(raw::RawError::canceled())};
    if (paired.clip) paired.mask = blend_mask(*paired.clip);
    if (!paired.mask) joiner.request_stop();
    joiner.join();
    if (failure) return std::unexpected(failure);
    if (blend) paired.blend = std::move(*blend);
    return paired;
}

std::expected<ClipAndBlend, raw::RawError> develop_clip_and_blend(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options) {
    RawDevelopOptions clip_options = options;
    clip_options.highlights = 0;
    const auto working = raw_develop_memory_bytes(bytes, clip_options);
    if (working && *working <= UINT64_MAX / 2) {
        auto scope = engine::reserve_memory_scoped(2 * *working, kClipAndBlendLabel);
        if (scope) {
            std::uint8_t stop = 0;
            const engine::MemoryShare share = engine::current_memory_scope_share(2 * *working);
            auto paired = run_paired_develops(bytes, options, clip_options, share, stop);
            if (paired) {
                if (!*paired) std::rethrow_exception(paired->error());
                PairedDevelops& p = **paired;
                if (!p.clip) return std::unexpected(std::move(p.clip.error()));
                if (!p.mask) return ClipAndBlend{std::move(*p.clip), std::nullopt, std::nullopt};
                if (!p.blend) return std::unexpected(std::move(p.blend.error()));
                return ClipAndBlend{std::move(*p.clip), std::move(*p.blend), std::move(p.mask)};
            }
        }
    }
    return clip_then_blend(bytes, options, clip_options);
}

}  // namespace tervix::io
