// The develop's roads: three-colour frames converted row by row, monochrome frames as grey rows,
// and mosaics black-subtracted, scaled, demosaiced (or halved) and stretched. Every road runs in
// one "RAW develop" scope and reports its three durations.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/arq.h"
#include "rawdec/block_sums.h"
#include "rawdec/coolscan.h"
#include "rawdec/crop_stretch.h"
#include "rawdec/develop_raw.h"
#include "rawdec/develop_steps.h"
#include "rawdec/dng.h"
#include "rawdec/finish_pixel.h"
#include "rawdec/four_color.h"
#include "rawdec/kodak_codec.h"
#include "rawdec/lossy_dng.h"
#include "rawdec/mosaic_hand_off.h"
#include "rawdec/nef_small.h"
#include "rawdec/rendered_balance.h"
#include "rawdec/scan_encoding.h"
#include "rawdec/sony_ycc.h"
#include "rawdec/sraw.h"

namespace tervix::rawdec {

namespace {

// The default_scale pair 1.0 by 2.0 selects the doubling stretch in develop_scaled. The comparison
// there is exact, so a pair such as 1.0 by 1.99 is left unstretched.
constexpr double kTallAspect = 2.0;

// PixelShiftBlend is kept apart from ThreeColor because its blend needs the second green, which
// the three-sample buffer of the ordinary road does not hold.
enum class Road : std::uint8_t { ThreeColor, PixelShiftBlend, Monochrome, Mosaic };

double seconds_since(DevelopClock::time_point from) {
    return std::chrono::duration<double>(DevelopClock::now() - from).count();
}

// The coding is tested before the photometric tag, so a special coding decides the road whatever
// its samples claim to be. Kodak kinds outside 0, 1, 4 and 5 fall through to the later tests. The
// highlight mode matters for pixel-shift frames alone. Linear frames with neither one nor three
// samples a pixel end on the mosaic road.
Road choose_road(const PreparedRaw& p, std::int32_t highlight_mode) {
    const RawFrame& f = p.frame;
    if (const auto* kodak = std::get_if<coding::KodakHeaderless>(&f.coding)) {
        const std::uint8_t k = kodak->kind;
        if (k == 0 || k == 1 || k == 4 || k == 5) return Road::ThreeColor;
    }
    if (std::holds_alternative<coding::SonyPixelShift>(f.coding)) {
        return highlight_mode == kHighlightBlend ? Road::PixelShiftBlend : Road::ThreeColor;
    }
    if (std::holds_alternative<coding::CanonSraw>(f.coding) ||
        std::holds_alternative<coding::SonyYcc>(f.coding) ||
        std::holds_alternative<coding::NikonSmall>(f.coding) ||
        std::holds_alternative<coding::CoolscanRgb>(f.coding)) {
        return Road::ThreeColor;
    }
    if (f.photometric == kPhotometricLinearRaw && f.samples_per_pixel == 3) {
        return Road::ThreeColor;
    }
    if (f.photometric == kPhotometricLinearRaw && f.samples_per_pixel == 1) {
        return Road::Monochrome;
    }
    return Road::Mosaic;
}

// The largest value of a buffer, rows of `row_length` in parallel; 0 when empty.
std::uint16_t largest_sample(std::span<const std::uint16_t> samples, std::uint64_t row_length) {
    if (samples.empty() || row_length == 0) return 0;
    const std::uint64_t rows = samples.size() / row_length;
    // One slot per row lets the parallel rows write without a lock, and the slots are reduced
    // afterwards on the calling thread. Rows peaking at 10, 900 and 40 give 900.
    std::vector<std::uint16_t> row_max(rows, 0);
    engine::parallel_for_each_row(rows, [&](std::uint64_t y) {
        const auto row = samples.subspan(y * row_length, row_length);
        row_max[y] = *std::ranges::max_element(row);
    });
    return rows == 0 ? 0 : *std::ranges::max_element(row_max);
}

struct Timing {
    // The moment unpacking ended. finished() measures the develop time from it, so a Timing has to
    // be built right after the unpack and before any later work.
    DevelopClock::time_point unpacked;
    double unpack_seconds = 0.0;
};

// A small-RAW stream converted and placed at the origin of a frame-sized image (the conversion
// may produce less than the frame when the body's active area starts at the origin).
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> read_sraw_frame(
    std::span<const std::uint8_t> file, const RawFrame& f, const coding::CanonSrawLayout& layout) {
    // The emptiness test has to come first, since front() on an empty list is undefined. The range
    // test then guards the subspan taken below.
    if (f.pieces.empty() || !piece_in_file(f.pieces.front(), file.size())) {
        return fail_damaged(kDevelopStopReason);
    }
    const RawPiece& piece = f.pieces.front();
    auto rgb = convert_sraw(file.subspan(piece.offset, piece.length), layout);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    const std::uint64_t ow = layout.output_width;
    const std::uint64_t oh = layout.output_height;
    // Tested before the copy because each row writes ow * 3 samples at a stride of f.width * 3. A
    // larger conversion would run into the next row or past the end of the frame.
    if (ow > f.width || oh > f.height) return fail_damaged(kSrawOutsideImage);
    // Filled with zeros since the conversion may cover less than the frame. With a frame 6 wide
    // and an output 4 wide, row y starts at sample 18y, receives 12 samples and keeps 6 zeros on
    // its right.
    auto frame = engine::alloc_filled<std::uint16_t>(f.width * f.height * 3, 0, kRawSamplesLabel);
    if (!frame) return std::unexpected(RawdecError::from_memory(frame.error()));
    std::uint16_t* out = frame->data();
    engine::parallel_for_each_row(oh, [&](std::uint64_t y) {
        std::copy_n(rgb->data() + y * ow * 3, ow * 3, out + y * f.width * 3);
    });
    return std::move(*frame);
}

// The whole stored frame of a three-colour frame; a pixel-shift frame also gives its measured
// maximum (its second green included), a YCbCr frame the width of its image (the crop's).
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> read_three_color(
    std::span<const std::uint8_t> file, const PreparedRaw& p,
    std::optional<std::uint16_t>& measured, std::uint64_t& image_width,
    std::uint64_t& image_height) {
    const RawFrame& f = p.frame;
    // The frame's own size is the default, and only the YCbCr branch replaces it. The caller tests
    // the crop against these two values and uses the width as its row stride, so they must
    // describe the buffer actually returned.
    image_width = f.width;
    image_height = f.height;
    if (const auto* ycc = std::get_if<coding::SonyYcc>(&f.coding)) {
        const SonyYccGeometry g = sony_ycc_geometry(*ycc->layout);
        image_width = g.crop_width;
        image_height = g.crop_height;
        return convert_sony_ycc(file, *ycc->layout);
    }
    if (const auto* shift = std::get_if<coding::SonyPixelShift>(&f.coding)) {
        auto rgb = unpack_arq_rgb(file, arq_layout_of(*shift));
        if (!rgb) return std::unexpected(std::move(rgb.error()));
        // The one branch that fills `measured`. For other codings it stays empty, and
        // three_color_road then decides whether to measure the maximum itself.
        measured = rgb->largest;
        return std::move(rgb->samples);
    }
    if (const auto* sraw = std::get_if<coding::CanonSraw>(&f.coding)) {
        return read_sraw_frame(file, f, *sraw->layout);
    }
    if (const auto* small = std::get_if<coding::NikonSmall>(&f.coding)) {
        return unpack_small_nef(file, *small);
    }
    if (const auto* scan = std::get_if<coding::CoolscanRgb>(&f.coding)) {
        return unpack_coolscan_scan(file, *scan->layout);
    }
    if (const auto* kodak = std::get_if<coding::KodakHeaderless>(&f.coding)) {
        return decode_kodak_headerless_frame(file, kodak->kind, kodak->first, kodak->second,
                                             f.width, f.height);
    }
    // Every coding with its own three-colour decoder has returned by now. What is left must be
    // plain; anything else is refused, not read as if it were plain samples.
    if (!std::holds_alternative<coding::Plain>(f.coding)) {
        return fail_not_here(kThreeColorNotRead);
    }
    if (f.compression == develop_steps::kCompressionLossyJpeg) {
        // The opcode list is turned into curves first, because the lossy decoder takes them as an
        // input and applies no list of its own accord here. A list that fails stops the read
        // before any piece is decoded.
        auto curves = apply_opcode_lists(f.opcode_list2, f.width, f.height, f.samples_per_pixel);
        if (!curves) return std::unexpected(std::move(curves.error()));
        return decode_lossy_dng(file, f.pieces, f.piece_width, f.piece_height, f.width, f.height, 3,
                                *curves);
    }
    return read_linear_rgb_pieces(file, p);
}

// The develop time is taken inside this call, so it belongs at the very end of a road. Work done
// after it would appear in none of the three durations.
DevelopedRaw finished(DevelopedImage image, float gain, double prepare, const Timing& t) {
    DevelopedRaw out;
    out.samples = std::move(image.samples);
    out.width = image.width;
    out.height = image.height;
    out.highlight_gain = gain;
    out.prepare_seconds = prepare;
    out.unpack_seconds = t.unpack_seconds;
    out.develop_seconds = seconds_since(t.unpacked);
    return out;
}

// Modes below kHighlightBlend report a neutral 1.0; from that mode upwards the gain is the ratio
// computed from the levels.
float road_gain(const DevelopLevels& levels) {
    return levels.highlight_mode >= kHighlightBlend ? highlight_ratio(levels) : 1.0F;
}

// The developed window of a three-colour frame, three samples a pixel; a pixel-shift frame also
// gives its measured maximum.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> read_three_color_window(
    std::span<const std::uint8_t> file, const PreparedRaw& p,
    std::optional<std::uint16_t>& measured) {
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    std::uint64_t fw = 0;
    std::uint64_t fh = 0;
    auto decoded = read_three_color(file, p, measured, fw, fh);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The crop must lie inside the decoded image, or crop_rgb_rows would read outside it. This
    // also makes the shortcut below sound: when w equals fw, crop_left can only be 0, and likewise
    // for the height.
    if (p.crop_left + w > fw || p.crop_top + h > fh) return fail_damaged(kSrawOutsideImage);
    // Checks the last sample's index against what the decoder delivered, as the crop relies on fw
    // and fh and not on the buffer's size. An image of 4 by 2 needs index 23.
    checked_index(fw * fh * 3 - 1, decoded->size());
    // A window of the whole image is the image as decoded.
    if (w == fw && h == fh && decoded->size() == w * h * 3) return std::move(*decoded);
    auto window = engine::alloc_filled<std::uint16_t>(w * h * 3, 0, kRawSamplesLabel);
    if (!window) return std::unexpected(RawdecError::from_memory(window.error()));
    const ActiveArea area{p.crop_top, p.crop_left, w, h};
    const std::span<const std::uint16_t> src(decoded->data(), decoded->size());
    const std::span<std::uint16_t> dst(window->data(), window->size());
    // Each row writes its own w * 3 slice of the window, so the rows are independent of one
    // another.
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        crop_rgb_rows(src, fw, area, y, dst.subspan(y * w * 3, w * 3));
    });
    return std::move(*window);
}

std::expected<DevelopedRaw, RawdecError> three_color_road(std::span<const std::uint8_t> file,
                                                          const PreparedRaw& p,
                                                          const RawDevelopOptions& options,
                                                          CancelFlag cancel, double prepare) {
    const DevelopClock::time_point unpack_start = DevelopClock::now();
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    std::optional<std::uint16_t> measured;
    auto window = read_three_color_window(file, p, measured);
    if (!window) return std::unexpected(std::move(window.error()));
    const std::span<std::uint16_t> samples(window->data(), window->size());
    const auto& black = p.black_table;
    // The black table is read here as one level per colour, with at most three entries used. A
    // shorter table leaves the remaining colours as they are, and an empty one skips the
    // subtraction.
    const std::size_t channels = std::min<std::size_t>(3, black.size());
    if (std::any_of(black.begin(), black.begin() + static_cast<std::ptrdiff_t>(channels),
                    [](std::uint32_t v) { return v != 0; })) {
        engine::parallel_for_each_row(h, [&](std::uint64_t y) {
            std::uint16_t* row = samples.data() + y * w * 3;
            for (std::uint64_t x = 0; x < w; ++x) {
                for (std::size_t c = 0; c < channels; ++c) {
                    std::uint16_t& s = row[x * 3 + c];
                    // The comparison stops the unsigned sample from wrapping round. With a black
                    // of 128, a sample of 600 becomes 472 and one of 100 becomes 0, where a bare
                    // subtraction would give 65508.
                    s = s > black[c] ? static_cast<std::uint16_t>(s - black[c]) : 0;
                }
            }
        });
    }
    // The black subtraction is counted as unpacking on this road, since the clock is read only
    // after it.
    Timing t{DevelopClock::now(), seconds_since(unpack_start)};
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    // Small NEFs and film scans develop without a measured maximum; a scan of linear samples
    // takes grey-world multipliers measured on its window. A display-encoded scan is a finished
    // picture, now linear: it keeps its balance, so that it develops as it is stored.
    const bool small = std::holds_alternative<coding::NikonSmall>(p.frame.coding);
    // A private copy for scans, because `p` is const and the multipliers may have to be replaced.
    // It feeds develop_levels only; the output stage still takes `p`. Being set also marks the
    // frame as a scan when the maximum is chosen.
    std::optional<PreparedRaw> scan;
    if (const auto* coolscan = std::get_if<coding::CoolscanRgb>(&p.frame.coding)) {
        scan = p;
        if (!display_encoded(coolscan->layout->curves)) {
            // Measured after the black subtraction, on the cropped window only, so samples outside
            // the crop have no influence on the balance.
            scan->wb_multipliers = measure_grey_world_balance(samples, w, h, p.white_level);
        }
    }
    // A maximum found while unpacking wins. Small NEFs and scans pass 0, and all other frames are
    // measured on the black-subtracted window.
    const std::uint16_t maximum = measured        ? *measured
                                  : small || scan ? 0
                                                  : largest_sample(samples, w * 3);
    const DevelopLevels levels = develop_levels(scan ? *scan : p, options, maximum);
    auto out = oriented_output(p, w, h);
    if (!out) return std::unexpected(std::move(out.error()));
    const std::vector<PreparedCorrection> gains = plan_pixel_gains(p, false);
    // The context writes through a span over the output's samples, so `out` may be moved into the
    // result only once the parallel loop has ended.
    const FinishContext ctx = finish_context(
        p, levels, gains, w, h, std::span<std::uint16_t>(out->samples.data(), out->samples.size()));
    const std::array<float, 4> scale = levels.scale;
    engine::ScratchPool<std::vector<PackedRgb>> rows;
    engine::parallel_rows(h, [&](std::uint64_t begin, std::uint64_t end) {
        // The lease gives each range of rows a line buffer of its own, so ranges running at once
        // never share one. It is taken per range, not per row, and every pixel of it is
        // overwritten before use, so leftovers from an earlier lease do no harm.
        const auto lease = rows.take([&] { return std::make_unique<std::vector<PackedRgb>>(w); });
        std::vector<PackedRgb>& row = *lease;
        for (std::uint64_t y = begin; y < end; ++y) {
            const std::uint16_t* src = samples.data() + y * w * 3;
            for (std::uint64_t x = 0; x < w; ++x) {
                // Only the first three scales apply, as these frames carry one green. Each product
                // is clamped before packing: 1000 at a scale of 2.0 gives 2000, while 50000 at 2.0
                // would not fit in sixteen bits.
                row[x] = pack_rgb(clamped_sample(static_cast<float>(src[3 * x]) * scale[0]),
                                  clamped_sample(static_cast<float>(src[3 * x + 1]) * scale[1]),
                                  clamped_sample(static_cast<float>(src[3 * x + 2]) * scale[2]));
            }
            finish_pixel_run(ctx, y, 0, row);
        }
    });
    return finished(std::move(*out), road_gain(levels), prepare, t);
}

// Four values a pixel (red, green, blue, second green) scaled by their colour's factor; a pixel
// with a value above the four-channel clip level is rebuilt from its clipped chroma.
PackedRgb pixel_shift_pixel(const std::uint16_t* s, const std::array<float, 4>& scale,
                            std::int32_t clip) {
    std::array<std::int64_t, 4> v{};
    bool over = false;
    for (std::size_t c = 0; c < 4; ++c) {
        // Converted with saturation and then limited to 0 to 65535, so a very large product cannot
        // overflow the integer. The sums below rely on this range.
        v[c] = std::min<std::int64_t>(saturating_i32(static_cast<float>(s[c]) * scale[c]), 65535);
        v[c] = std::max<std::int64_t>(v[c], 0);
        over = over || v[c] > clip;
    }
    // One value over the level, the second green included, sends the whole pixel through the
    // rebuild. Otherwise the first three are packed as they are and the second green is dropped.
    if (!over) {
        return pack_rgb(static_cast<std::uint16_t>(v[0]), static_cast<std::uint16_t>(v[1]),
                        static_cast<std::uint16_t>(v[2]));
    }
    const auto clipped = [clip](std::int64_t x) { return std::min<std::int64_t>(x, clip); };
    const std::int64_t r = v[0], g1 = v[1], b = v[2], g2 = v[3];
    const std::int64_t rc = clipped(r), g1c = clipped(g1), bc = clipped(b), g2c = clipped(g2);
    // l0 is the sum of the four values and stands for brightness; l1 to l3 are signed differences
    // that hold the colour. c1 to c3 are the same differences taken from the clipped values. Only
    // the colour is reduced below, so brightness above the clip level survives.
    const double l0 = static_cast<double>(r + g1 + b + g2);
    double l1 = static_cast<double>(r - g1 + b - g2);
    double l2 = static_cast<double>(r + g1 - b - g2);
    double l3 = static_cast<double>(r - g1 - b + g2);
    const double c1 = static_cast<double>(rc - g1c + bc - g2c);
    const double c2 = static_cast<double>(rc + g1c - bc - g2c);
    const double c3 = static_cast<double>(rc - g1c - bc + g2c);
    const double den = l3 * l3 + (l2 * l2 + l1 * l1);
    // The denominator is zero only when all four values are equal, which means there is no colour
    // to scale and the division must be avoided. The pixel then keeps its value, a quarter of l0.
    if (den != 0.0) {
        // Scales the colour to the strength it has after clipping while keeping its direction.
        // With a clip of 100 and the values 200, 100, 100, 100, the clipped differences are all 0,
        // so k is 0. As l0 is 500, the pixel becomes a neutral 125 in each colour.
        const double k = std::sqrt((c2 * c2 + c1 * c1 + c3 * c3) / den);
        l1 *= k;
        l2 *= k;
        l3 *= k;
    } else {
        l1 = l2 = l3 = 0.0;
    }
    // The inverse of the sums above: the sign patterns are orthogonal with four terms each, hence
    // the quarter. With k at 1 this would return the red, first green and blue unchanged. The
    // second green is not rebuilt, as the output has three colours.
    return pack_rgb(clamped_sample(static_cast<float>((l2 + (l0 + l1) + l3) * 0.25)),
                    clamped_sample(static_cast<float>((l0 - l1 + l2 - l3) * 0.25)),
                    clamped_sample(static_cast<float>(((l0 + l1) - l2 - l3) * 0.25)));
}

// Pixel-shift frames in highlight-blend mode: the four values a pixel go through the four-channel
// blend, then the output stage; the three-value blend never runs on this road.
std::expected<DevelopedRaw, RawdecError> pixel_shift_blend_road(std::span<const std::uint8_t> file,
                                                                const PreparedRaw& p,
                                                                const RawDevelopOptions& options,
                                                                CancelFlag cancel, double prepare) {
    const DevelopClock::time_point unpack_start = DevelopClock::now();
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const ArqLayout layout = arq_layout_of(std::get<coding::SonyPixelShift>(p.frame.coding));
    auto four = unpack_arq_four_channel(file, layout);
    if (!four) return std::unexpected(std::move(four.error()));
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    // The loop below steps through the unpacked buffer at w * 4 samples a row from its first
    // sample and does no cropping. The crop therefore has to match the active area exactly.
    if (layout.active_width != w || layout.active_height != h || p.crop_top != 0 ||
        p.crop_left != 0) {
        return fail_damaged("an image area outside the pixel shift image");
    }
    Timing t{DevelopClock::now(), seconds_since(unpack_start)};
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    DevelopLevels levels = develop_levels(p, options, four->largest);
    // The clip level is the smallest multiplier times 65535. Multipliers of 2.0, 0.75, 1.5 and
    // 0.75 give 49151. As pixel values are limited to 65535, the rebuild can only run when some
    // multiplier is below 1.0; otherwise no value exceeds the level.
    std::int32_t clip = INT32_MAX;
    for (std::size_t c = 0; c < 4; ++c) {
        clip = std::min(clip, saturating_i32(levels.wb[c] * 65535.0F));
    }
    auto out = oriented_output(p, w, h);
    if (!out) return std::unexpected(std::move(out.error()));
    const std::vector<PreparedCorrection> gains = plan_pixel_gains(p, false);
    levels.highlight_mode = 0;  // the four-channel blend replaces the three-value one
    const FinishContext ctx = finish_context(
        p, levels, gains, w, h, std::span<std::uint16_t>(out->samples.data(), out->samples.size()));
    const std::uint16_t* samples = four->samples.data();
    engine::ScratchPool<std::vector<PackedRgb>> rows;
    engine::parallel_rows(h, [&](std::uint64_t begin, std::uint64_t end) {
        const auto lease = rows.take([&] { return std::make_unique<std::vector<PackedRgb>>(w); });
        std::vector<PackedRgb>& row = *lease;
        for (std::uint64_t y = begin; y < end; ++y) {
            const std::uint16_t* src = samples + y * w * 4;
            for (std::uint64_t x = 0; x < w; ++x) {
                row[x] = pixel_shift_pixel(src + 4 * x, levels.scale, clip);
            }
            finish_pixel_run(ctx, y, 0, row);
        }
    });
    // Put back after the loop so that the reported ratio is computed for the mode the caller asked
    // for, not for the 0 handed to the output stage.
    levels.highlight_mode = options.highlights;
    return finished(std::move(*out), highlight_ratio(levels), prepare, t);
}

std::expected<DevelopedRaw, RawdecError> monochrome_road(std::span<const std::uint8_t> file,
                                                         const PreparedRaw& p,
                                                         const RawDevelopOptions& options,
                                                         CancelFlag cancel, double prepare) {
    const DevelopClock::time_point unpack_start = DevelopClock::now();
    auto mosaic = unpack_mosaic(file, p, cancel);
    if (!mosaic) return std::unexpected(std::move(mosaic.error()));
    Timing t{DevelopClock::now(), seconds_since(unpack_start)};
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::span<std::uint16_t> m(mosaic->data(), mosaic->size());
    // An absent maximum becomes 0, the same value the other roads pass when nothing was measured.
    const std::uint16_t maximum = subtract_black_and_maximum(m, p).value_or(0);
    const DevelopLevels levels = develop_levels(p, options, maximum);
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    auto out = oriented_output(p, w, h);
    if (!out) return std::unexpected(std::move(out.error()));
    // An empty window leaves here because w * h - 1 below would wrap to a huge index.
    if (w == 0 || h == 0) return finished(std::move(*out), 1.0F, prepare, t);
    checked_index(w * h - 1, m.size());
    const std::vector<PreparedCorrection> gains = plan_pixel_gains(p, false);
    const float scale = levels.scale[0];
    // Bit 1 mirrors columns, bit 2 mirrors rows and bit 4 swaps the axes. The mirrors are applied
    // in source coordinates, before the swap, so the order matters for rotations.
    const bool mirror_cols = (p.flip & 1U) != 0;
    const bool mirror_rows = (p.flip & 2U) != 0;
    const bool transpose = (p.flip & 4U) != 0;
    // After a swap the output is h pixels wide, so its stride changes too.
    const std::uint64_t row_length = transpose ? h : w;
    std::uint16_t* dst = out->samples.data();
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        const std::uint64_t yy = mirror_rows ? h - 1 - y : y;
        for (std::uint64_t x = 0; x < w; ++x) {
            std::array<std::uint16_t, 1> v = {
                clamped_sample(static_cast<float>(m[y * w + x]) * scale)};
            // The gains are looked up at the unrotated position, y and x, before the pixel is
            // moved to its place in the output.
            if (!gains.empty()) apply_pixel_gains(gains, y, x, v);
            const std::uint64_t xx = mirror_cols ? w - 1 - x : x;
            // With w = 3, h = 2 and a flip of 6, the source pixel at 0, 0 gets yy = 1 and xx = 0,
            // so its index is 0 * 2 + 1 = 1. It lands at the top right, a quarter turn clockwise.
            // Every source pixel has its own target, so parallel rows never write the same one.
            const std::uint64_t index = transpose ? xx * row_length + yy : yy * row_length + xx;
            std::fill_n(dst + index * 3, 3, v[0]);
        }
    });
    return finished(std::move(*out), 1.0F, prepare, t);
}

// `unpacked` is the preparation the mosaic was read with, and a borrower compares its own against
// it. `p` drives the rest of the develop and may carry a measured black cell or a rendered
// balance. Mixing them up would make the loan comparison use values found only after unpacking.
std::expected<DevelopedRaw, RawdecError> develop_mosaic(engine::OwnedArray<std::uint16_t> mosaic,
                                                        const PreparedRaw& unpacked,
                                                        const PreparedRaw& p,
                                                        const RawDevelopOptions& options,
                                                        CancelFlag cancel, double prepare,
                                                        DevelopClock::time_point unpack_start);
// Expects a mosaic that is already black-subtracted and scaled. Both the develop that unpacks and
// the one that borrows end here.
std::expected<DevelopedRaw, RawdecError> develop_scaled(
    engine::OwnedArray<std::uint16_t> mosaic, const PreparedRaw& p, const DevelopLevels& levels,
    const RawDevelopOptions& options, CancelFlag cancel, double prepare, const Timing& t);

// A lender's part closed however its road ends (a no-op once it has lent).
struct LenderPart {
    // Null when the develop lends nothing, in which case the destructor does nothing.
    MosaicHandOff* hand_off;
    ~LenderPart() {
        if (hand_off != nullptr) hand_off->close_lender();
    }
};

// The develop from a mosaic another develop of the file lends (MosaicHandOff): its own copy,
// scaled from the lent samples with its own levels. None when no loan comes or it was unpacked
// otherwise (then the develop unpacks its own).
std::optional<std::expected<DevelopedRaw, RawdecError>> borrowed_develop(
    MosaicHandOff& hand_off, const PreparedRaw& p, const RawDevelopOptions& options,
    CancelFlag cancel, double prepare) {
    const MosaicHandOff::Loan* loan = hand_off.borrow();
    if (loan == nullptr) return std::nullopt;
    // Declined unless a copy is taken below (also when this throws).
    struct Decline {
        MosaicHandOff& hand_off;
        ~Decline() { hand_off.decline(); }
    } decline{hand_off};
    // These cases need a different treatment of the mosaic from the full-size one that is lent.
    // The comparison uses the lender's preparation as it stood at unpacking, so values it measured
    // later do not count as a difference.
    if (options.half_size || p.four_color_matrix || !unpack_alike(*loan->unpacked, p))
        return std::nullopt;
    const DevelopClock::time_point copy_start = DevelopClock::now();
    // Copied from the lender so that its measured black and balance carry over without being
    // measured again; only the options are this develop's own. It has to be a copy, as it is used
    // after the loan has been returned.
    PreparedRaw levels_of = *loan->levels;
    levels_of.options = options;
    // With both factors at 1 the result is a count of samples, not bytes. It then sizes the
    // allocation and is the least the lent mosaic must hold; a shorter one makes this develop
    // unpack for itself.
    const auto count = engine::buffer_byte_size(p.crop_width, p.crop_height, 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    if (loan->mosaic.size() < *count) return std::nullopt;
    auto mosaic = engine::alloc_filled<std::uint16_t>(*count, 0, kRawMosaicLabel);
    if (!mosaic) return std::unexpected(RawdecError::from_memory(mosaic.error()));
    const DevelopLevels levels = develop_levels(levels_of, options, loan->maximum.value_or(0));
    scale_mosaic_into(loan->mosaic, std::span<std::uint16_t>(mosaic->data(), mosaic->size()),
                      levels_of, levels);
    // Called as soon as the samples are copied, because the lender scales that same buffer in
    // place after lending. Nothing reached through `loan` may be read past this point.
    hand_off.give_back();
    // For a borrower the unpack time is the copying and scaling. The clock started after borrow()
    // returned, so any wait for the loan is left out.
    const Timing t{DevelopClock::now(), seconds_since(copy_start)};
    return develop_scaled(std::move(*mosaic), levels_of, levels, options, cancel, prepare, t);
}

// The window's mosaic: unpacked directly, or cut from the whole frame after its black level was
// measured on the masked border (the rest of the road then uses the measured 2 x 2 black cell).
std::expected<DevelopedRaw, RawdecError> mosaic_road(std::span<const std::uint8_t> file,
                                                     const PreparedRaw& p,
                                                     const RawDevelopOptions& options,
                                                     CancelFlag cancel, double prepare) {
    // Only an empty optional leads on to unpacking. A borrowed develop that ran and failed, or was
    // cancelled, returns its error here and is not tried again.
    if (options.borrow_from != nullptr) {
        if (auto borrowed = borrowed_develop(*options.borrow_from, p, options, cancel, prepare))
            return std::move(*borrowed);
    }
    // Declared before the unpack so that each early return, and an exception as well, closes the
    // lender's part. A borrower would otherwise not be told that no mosaic is coming.
    const LenderPart lender{options.lend_to};
    const DevelopClock::time_point unpack_start = DevelopClock::now();
    std::optional<PreparedRaw> measured;
    auto mosaic = [&]() -> std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> {
        if (const auto* phase = std::get_if<coding::PhaseOneCoded>(&p.frame.coding)) {
            return unpack_calibrated_mosaic(file, p, *phase, cancel);
        }
        if (!p.frame.needs_reframe) return unpack_mosaic(file, p, cancel);
        auto masked = unpack_masked_black_mosaic(file, p, cancel);
        if (!masked) return std::unexpected(std::move(masked.error()));
        // The frame's stated black is replaced by the four levels measured on the border, and the
        // pattern size must change with it, since the table is read by rows and columns. `p`
        // itself stays as prepared for the loan comparison.
        measured = p;
        measured->black_table.assign(masked->black.begin(), masked->black.end());
        measured->black_pattern_rows = 2;
        measured->black_pattern_cols = 2;
        return std::move(masked->mosaic);
    }();
    if (!mosaic) return std::unexpected(std::move(mosaic.error()));
    // A frame that states no balance but keeps the camera's rendering takes that rendering's.
    const PreparedRaw& levels = measured ? *measured : p;
    // Looked for on the mosaic as unpacked, before repair and black subtraction. When a balance is
    // found the develop goes on with the adjusted preparation, which was built from the measured
    // black if there is one.
    if (auto rendered = with_rendered_balance(
            file, std::span<const std::uint16_t>(mosaic->data(), mosaic->size()), levels,
            options.camera_wb)) {
        return develop_mosaic(std::move(*mosaic), p, *rendered, options, cancel, prepare,
                              unpack_start);
    }
    return develop_mosaic(std::move(*mosaic), p, levels, options, cancel, prepare, unpack_start);
}

std::expected<DevelopedRaw, RawdecError> develop_mosaic(engine::OwnedArray<std::uint16_t> mosaic,
                                                        const PreparedRaw& unpacked,
                                                        const PreparedRaw& p,
                                                        const RawDevelopOptions& options,
                                                        CancelFlag cancel, double prepare,
                                                        DevelopClock::time_point unpack_start) {
    // A view of the storage `mosaic` owns, so it must not be used after the mosaic is moved into
    // develop_scaled at the end.
    const std::span<std::uint16_t> m(mosaic.data(), mosaic.size());
    // Only a full-size Bayer or X-Trans mosaic is lent; any other says so now.
    if (options.lend_to != nullptr && (options.half_size || p.four_color_matrix))
        options.lend_to->close_lender();
    // Runs before the black subtraction, because a sample equal to its black level becomes 0 there
    // and could no longer be told from one that was stored as 0.
    repair_zero_pixels(m, p);
    Timing t{DevelopClock::now(), seconds_since(unpack_start)};
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    // The four-colour demosaic takes the mosaic with its black still in, and gives its own
    // highlight ratio. It therefore leaves before the gain maps, the subtraction and the scaling
    // below.
    if (p.four_color_matrix) {
        auto developed = demosaic_four_color(m, p, options, cancel);
        if (!developed) return std::unexpected(std::move(developed.error()));
        return finished(std::move(developed->image), developed->highlight_ratio, prepare, t);
    }
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    if (!p.gain_maps.empty()) {
        // The maps are applied while the black is still in the samples, so they need the pattern
        // with them. A pattern size of 0 is raised to 1, giving a cell of at least one by one.
        const BlackPattern black{p.black_table, std::max<std::uint64_t>(p.black_pattern_rows, 1),
                                 std::max<std::uint64_t>(p.black_pattern_cols, 1)};
        apply_gain_maps(p.gain_maps, m, w, h, black);
    }
    std::optional<std::uint16_t> maximum = subtract_black_and_maximum(m, p);
    // `w | h` is odd when either side is, as with 4001 by 3000. The maximum is then measured again
    // on the even area, leaving out the odd last row or column. X-Trans mosaics keep the first
    // measurement.
    if (options.half_size && ((w | h) & 1U) != 0 && !p.xtrans_pattern) {
        maximum = even_area_maximum(m, w, h);
    }
    // The mosaic is the same for a develop of another highlight mode up to here.
    if (options.lend_to != nullptr && !options.half_size)
        options.lend_to->lend({m, &unpacked, &p, maximum});
    const DevelopLevels levels = develop_levels(p, options, maximum.value_or(0));
    // Overwrites the samples in place, so it must come after the loan: a borrower applies its own
    // scale and needs the values before this one.
    scale_mosaic(m, p, levels);
    return develop_scaled(std::move(mosaic), p, levels, options, cancel, prepare, t);
}

std::expected<DevelopedRaw, RawdecError> develop_scaled(
    engine::OwnedArray<std::uint16_t> mosaic, const PreparedRaw& p, const DevelopLevels& levels,
    const RawDevelopOptions& options, CancelFlag cancel, double prepare, const Timing& t) {
    const std::span<std::uint16_t> m(mosaic.data(), mosaic.size());
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    auto image =
        options.half_size ? develop_half_size(m, p, levels) : demosaic_frame(m, p, levels, cancel);
    if (!image) return std::unexpected(std::move(image.error()));
    // A flip with bit 4 has swapped the image's axes, so the stretch needs to know which one now
    // matches the sensor's rows.
    const bool transposed = (p.flip & 4U) != 0;
    const auto aspect = p.frame.default_scale;
    if (aspect[0] == 1.0 && aspect[1] == kTallAspect) {
        image = stretch_aspect_double(std::move(*image), transposed);
    } else if (aspect[0] == kWideAspect && aspect[1] == 1.0) {
        image = stretch_aspect_wide(std::move(*image), transposed);
    }
    // Tested a second time because a stretch replaces the image and can fail in its turn.
    if (!image) return std::unexpected(std::move(image.error()));
    return finished(std::move(*image), road_gain(levels), prepare, t);
}

}  // namespace

// The mode passed does not affect the answer: a pixel-shift frame takes one of two roads depending
// on it, and both count as three-colour.
bool three_color_frame(const PreparedRaw& prepared) {
    const Road road = choose_road(prepared, 0);
    return road == Road::ThreeColor || road == Road::PixelShiftBlend;
}

// Gives the cropped window as decoded, with black neither subtracted nor scaled. Cancelling is
// looked at once, before the read; the maximum a pixel-shift frame reports is discarded.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_three_color(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel) {
    if (!three_color_frame(prepared)) return fail_not_here(kMosaicNotThreeColor);
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    std::optional<std::uint16_t> measured;
    return catch_develop_stop(
        [&]() -> std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> {
            return read_three_color_window(file, prepared, measured);
        });
}

std::expected<DevelopedRaw, RawdecError> develop_raw(std::span<const std::uint8_t> file,
                                                     const PreparedRaw& prepared,
                                                     const RawDevelopOptions& options,
                                                     CancelFlag cancel,
                                                     DevelopClock::time_point started) {
    const auto bytes = working_buffer_bytes(prepared, options.half_size);
    if (!bytes) return std::unexpected(RawdecError::from_memory(bytes.error()));
    // The reservation is held by `scope` until this function returns, so it covers the whole road.
    // It is made before any file data is unpacked, and a refusal ends the develop early.
    auto scope = engine::reserve_memory_scoped(*bytes, kRawDevelopLabel);
    if (!scope) return std::unexpected(RawdecError::from_memory(scope.error()));
    const double prepare = seconds_since(started);
    switch (choose_road(prepared, options.highlights)) {
        case Road::ThreeColor:
            return three_color_road(file, prepared, options, cancel, prepare);
        case Road::PixelShiftBlend:
            return pixel_shift_blend_road(file, prepared, options, cancel, prepare);
        case Road::Monochrome:
            return monochrome_road(file, prepared, options, cancel, prepare);
        case Road::Mosaic:
            // Leaves the switch for the mosaic road, which is also the common way out at the end
            // of the function.
            break;
    }
    return mosaic_road(file, prepared, options, cancel, prepare);
}

}  // namespace tervix::rawdec
