// The two variants of the decode core: the reduced decode (previews and bounded decodes) and the
// thumbnail decode.
#include <algorithm>

#include "engine/downscale.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_openexr.h"
#include "io/codecs/fast_jpeg.h"
#include "io/codecs/heic.h"
#include "io/color/heif_color.h"
#include "io/decode.h"
#include "io/dng_gain.h"
#include "io/dng_jxl.h"
#include "io/exr/exr_decode.h"
#include "io/image_decode.h"
#include "io/orientation.h"
#include "io/oriented_reduce.h"
#include "io/raw_develop.h"
#include "io/raw_probe.h"

namespace tervix::io {

namespace {

using DecodeResult = std::expected<engine::RgbaImage, ImageIoError>;

// The picture fitted to the edge when the caller asked for a fit and it is larger.
engine::RgbaImage fitted(engine::RgbaImage image, std::optional<std::uint64_t> edge, bool fit) {
    // With no fit asked for or no edge given, the picture passes through at full size. When
    // fit_dims answers with the picture's own size it is returned without a resize, so calling
    // this on a picture that is already fitted costs nothing.
    if (!fit || !edge) return image;
    const auto [w, h] = engine::fit_dims(image.width, image.height, *edge);
    if (w == image.width && h == image.height) return image;
    return resize_reserved(image, w, h);
}

// A failure passes through untouched, so callers can hand over any outcome and fit only where
// there is a picture.
DecodeResult fitted(DecodeResult result, std::optional<std::uint64_t> edge, bool fit) {
    if (!result) return result;
    return fitted(std::move(*result), edge, fit);
}

// The codecs on the whole file with its JPEG/TIFF orientation and input colour, and the bake
// exposure. A fit reduces while converting (the same values as decoding whole, then fitting).
DecodeResult decode_file_with_codecs(std::span<const std::uint8_t> bytes,
                                     std::optional<std::uint64_t> fit_edge) {
    const std::uint16_t orientation = image_orientation(bytes);
    // The bake gain goes into the reducing conversion here, while the whole decode below applies
    // it afterwards. Each road applies it once, so a caller must not apply it again.
    if (fit_edge) {
        return decode_from_bytes_reduced(bytes, true, orientation,
                                         ReduceTarget{ReduceTarget::Kind::FitLongSide, *fit_edge},
                                         bake_exposure_gain(bytes));
    }
    auto image = decode_from_bytes(bytes, true, orientation);
    if (image) apply_bake_exposure(*image, bytes);
    return image;
}

// A RAW develop result turned into the outcome of the reduced decode, or none to go on.
struct ReducedRaw {
    // When set, it is final, be it a picture or an error, and decode_image_reduced returns it
    // after fitting. When empty, the remaining roads are tried.
    std::optional<DecodeResult> outcome;
    bool not_raw = false;        // the front end said "not a DNG" / "not a TIFF"
    bool non_raw_steps = false;  // a stack member goes on as if the file were not RAW
};

ReducedRaw reduced_raw_roads(std::span<const std::uint8_t> bytes, const ImageDecodeOptions& options,
                             bool stack_member) {
    ReducedRaw out;
    if (is_jxl_dng(bytes)) {
        // A failure here ends the decode only for lack of memory or for a stack member. Any other
        // file falls through to the RAW develop below, and its error is dropped.
        auto image = decode_jxl_dng_guarded(bytes);
        if (image) {
            if (!stack_member) apply_dng_gain_map(*image, bytes);
            out.outcome = std::move(image);
            return out;
        }
        if (image.error().is<ImageIoError::Memory>() || stack_member) {
            out.outcome = std::move(image);
            return out;
        }
    }
    auto developed =
        develop_raw_file_simple(bytes, raw_develop_options(options, stack_member, true));
    if (!developed) {
        const raw::RawError& error = developed.error();
        if (error.kind == raw::RawError::Kind::Memory) {
            out.outcome = DecodeResult(std::unexpected(error.memory));
            return out;
        }
        out.not_raw = raw_error_says_not_raw(error);
        // The front end recognised the file but refused it, so the codecs get one try. Their
        // picture counts only if it holds at least a quarter of the declared pixels: for a
        // declared 6000 x 4000 that is 6 million, so a 1600 x 1200 picture (1.9 million) is
        // dropped and the refusal returned. An error that is no refusal, such as "not a DNG", goes
        // on past this block.
        if (auto refusal = raw_refusal(error)) {
            auto image = decode_from_bytes(bytes, true, image_orientation(bytes));
            if (image && !develop_smaller_than_declared(*image, bytes)) {
                apply_bake_exposure(*image, bytes);
                out.outcome = std::move(image);
            } else {
                out.outcome = DecodeResult(std::unexpected(std::move(*refusal)));
            }
            return out;
        }
    } else {
        // Read before the develop is moved from on the next line, since it is needed twice below.
        const bool sharpen = developed->mosaic;
        engine::RgbaImage image = raw_develop_to_rgba(std::move(*developed));
        if (sharpen && options.sharpen_percent != 0) {
            // The percentage becomes a fraction, so the default 60 sharpens by 0.6. Only mosaic
            // develops are sharpened, and 0 percent skips the step.
            io::capture_sharpen_image(image, static_cast<float>(options.sharpen_percent) / 100.0f,
                                      kReducedSharpenRadius);
        }
        // A file for which bake_baseline_exposure finds a value skips the noise test, as the left
        // side short-circuits. A develop that fails this test or the size test below is discarded
        // without an error, and the steps after it decide.
        const bool photograph = bake_baseline_exposure(bytes) || looks_like_photograph(image);
        // A mosaic develop is accepted whatever its size; any other must reach a quarter of the
        // declared pixels. A half-size develop of 3000 x 2000 from 6000 x 4000 sits exactly on
        // that limit and passes, since only less than a quarter is refused.
        if (photograph && (sharpen || !develop_smaller_than_declared(image, bytes))) {
            if (!stack_member) apply_dng_gain_map(image, bytes);
            apply_bake_exposure(image, bytes);
            out.outcome = std::move(image);
            return out;
        }
    }
    // A stack member must stay scene-linear, so it leaves before the embedded preview is tried and
    // continues with the fast JPEG and codec steps.
    if (stack_member) {
        out.non_raw_steps = true;
        return out;
    }
    // The preview is decoded whole so that its pixel count can be compared with the declared size;
    // the caller fits it later. One that is too small leaves the outcome empty, and the codecs
    // follow.
    if (auto preview = decode_embedded_preview(bytes);
        preview && !develop_smaller_than_declared(*preview, bytes)) {
        out.outcome = std::move(*preview);
    }
    return out;
}

// The codecs on a RAW file: a picture smaller than a quarter of the declared size is a thumbnail.
DecodeResult raw_file_with_codecs(std::span<const std::uint8_t> bytes, bool stack_member) {
    // No fit edge is passed on purpose: the size check below counts pixels, and a picture already
    // reduced to the edge would be mistaken for a thumbnail.
    auto image = decode_file_with_codecs(bytes, std::nullopt);
    if (!image) {
        if (stack_member) return image;
        return embedded_jpeg_after(std::move(image), bytes, true);
    }
    if (const auto declared = develop_smaller_than_declared(*image, bytes)) {
        if (stack_member) {
            return std::unexpected(ImageIoError::unsupported_detail(
                "scene-linear stack member needs a sensor develop, not a thumbnail"));
        }
        return std::unexpected(thumbnail_only_refusal(*declared, image->width, image->height,
                                                      image_orientation(bytes)));
    }
    return image;
}

}  // namespace

// The order of the roads matters: signatures that identify a file outright come first, then the
// RAW roads, the fast JPEG for stack members and the codecs. The span refers to the buffer owned
// by file, which therefore has to live until the function returns.
DecodeResult decode_image_reduced(const std::filesystem::path& path,
                                  const ImageDecodeOptions& options,
                                  std::optional<std::uint64_t> edge, bool stack_member, bool fit) {
    auto file = read_image_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::span<const std::uint8_t> bytes(file->data(), file->size());
    const bool is_raw = is_raw_file_with_bytes(path, bytes);

    // OpenEXR is bounded even when fit is false. An edge of 0 is raised to 1, and without an edge
    // kReducedExrEdge applies.
    if (is_openexr_signature(bytes))
        return decode_exr_bounded(bytes,
                                  edge ? std::max<std::uint64_t>(*edge, 1) : kReducedExrEdge);
    // If the system codec yields nothing, no error is returned here and the file goes on to the
    // roads below.
    if (is_heif_file(bytes)) {
        if (fit && edge) {
            // Fitted while its samples convert: the values of fitting the whole decode, without
            // its float frame.
            std::optional<DecodeResult> reduced;
            // The callback stores its result in reduced, which is dereferenced unchecked below.
            // This relies on visit_heif_samples having run the callback whenever it reports
            // success.
            const auto reduce = [&](const SampleView& view) {
                reduced = samples_to_rgba_reduced(
                    view, ReduceTarget{ReduceTarget::Kind::FitLongSide, *edge});
            };
            if (visit_heif_samples(bytes, reduce)) return std::move(*reduced);
        } else if (auto image = decode_with_system_codec(bytes, std::nullopt)) {
            return fitted(std::move(*image), edge, fit);
        }
    }
    ReducedRaw raw;
    if (is_raw) {
        raw = reduced_raw_roads(bytes, options, stack_member);
        if (raw.outcome) return fitted(std::move(*raw.outcome), edge, fit);
    }
    // The fast road needs an edge and serves stack members only, including RAW files whose develop
    // gave no usable picture. It has three outcomes: an error ends the decode, an empty optional
    // moves on to the codecs, and a picture is turned, exposed and fitted.
    if ((!is_raw || raw.non_raw_steps) && stack_member && edge) {
        auto fast = decode_jpeg_fast(bytes, true, *edge);
        if (!fast) return std::unexpected(std::move(fast.error()));
        if (*fast) {
            engine::RgbaImage image =
                apply_orientation(std::move(**fast), image_orientation(bytes));
            apply_bake_exposure(image, bytes);
            return fitted(std::move(image), edge, fit);
        }
    }
    // RAW files are decoded whole for the thumbnail check and fitted at the end; others are
    // reduced inside the codecs, where the final fit finds nothing left to do.
    DecodeResult result = is_raw ? raw_file_with_codecs(bytes, stack_member)
                                 : decode_file_with_codecs(bytes, fit ? edge : std::nullopt);
    // raw_file_with_codecs has already tried the embedded JPEG where it is allowed, so only files
    // that are not RAW get that try here.
    if (!result && !is_raw) result = embedded_jpeg_after(std::move(result), bytes, false);
    // The general "unsupported" text replaces a codec error only when the front end denied that
    // the file is RAW. Memory failures and errors that already carry a detailed sentence are kept,
    // as they say more.
    if (!result && raw.not_raw && !result.error().is<ImageIoError::Memory>() &&
        !result.error().is<ImageIoError::UnsupportedDetail>() && !is_memory_text(result.error())) {
        return std::unexpected(raw_format_unsupported());
    }
    return fitted(std::move(result), edge, fit);
}

DecodeResult decode_thumbnail(const std::filesystem::path& path,
                              std::optional<std::uint64_t> edge) {
    auto file = read_image_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::span<const std::uint8_t> bytes(file->data(), file->size());
    const bool is_raw = is_raw_file_with_bytes(path, bytes);
    // With an edge, the embedded previews and the codecs' pictures are fitted to it while they
    // decode: the caller fits the thumbnail to that edge anyway, and a thumbnail never holds a
    // picture's full-size frame.
    const std::optional<std::uint64_t> fit_edge =
        edge && *edge > 0 ? edge : std::optional<std::uint64_t>();

    if (is_openexr_signature(bytes)) {
        auto layout = inspect_exr_passes_bytes(bytes);
        if (!layout) return std::unexpected(std::move(layout.error()));
        const std::uint64_t longer = std::max(layout->display_width, layout->display_height);
        // Rounds the division up so that the reduced side does not exceed the thumbnail edge. With
        // an edge of 512, a longer side of 1300 gives (1300 + 511) / 512 = 3, so about 433 pixels;
        // rounding down would give 2 and 650.
        const std::uint64_t reduction =
            longer <= kThumbnailEdge ? 1 : (longer + kThumbnailEdge - 1) / kThumbnailEdge;
        return decode_exr_beauty(bytes, *layout, linear_srgb_space(), reduction);
    }
    if (is_heif_file(bytes)) {
        if (auto image = decode_with_system_codec(bytes, kThumbnailEdge)) return std::move(*image);
    }
    if (is_raw) {
        // Turns a develop into a final outcome: a picture with gain table and bake exposure, or a
        // memory error. Any other failure gives none, which tells the caller to try the next road.
        auto developed_image = [&](RawDevelopResult developed) -> std::optional<DecodeResult> {
            if (developed) {
                engine::RgbaImage image = raw_develop_to_rgba(std::move(*developed));
                apply_dng_gain_map(image, bytes);
                apply_bake_exposure(image, bytes);
                return DecodeResult(std::move(image));
            }
            if (developed.error().kind == raw::RawError::Kind::Memory)
                return DecodeResult(std::unexpected(developed.error().memory));
            return std::nullopt;
        };
        // For VC-5 a failed develop is final and reported in the front end's own words. That
        // leaves only success or a memory error for developed_image, so its result can be
        // dereferenced.
        if (is_vc5_dng(bytes)) {
            auto developed = develop_raw_half_default(bytes);
            if (!developed && developed.error().kind != raw::RawError::Kind::Memory)
                return std::unexpected(raw_error_text(developed.error()));
            return *developed_image(std::move(developed));
        }
        // Files with a TIFF extension are developed before their preview is considered; other RAW
        // files take the preview first and reach a develop only at the end.
        if (has_tiff_extension(path)) {
            if (auto outcome = developed_image(develop_raw_half_default(bytes)))
                return std::move(*outcome);
        }
        if (auto preview = decode_embedded_preview(bytes, fit_edge)) return std::move(*preview);
        // Reached when no preview decoded. The result is returned even if it is an error, so the
        // codecs are not tried on such a file.
        if (is_jxl_dng(bytes)) {
            auto image = decode_jxl_dng_guarded(bytes);
            if (image) {
                apply_dng_gain_map(*image, bytes);
                apply_bake_exposure(*image, bytes);
            }
            return image;
        }
    }
    if (edge && *edge > 0 && !is_raw && has_jpeg_start_of_image(bytes)) {
        // Only the eighth of the DCT that covers the edge is decoded.
        if (auto scaled = decode_with_system_codec(bytes, edge)) return std::move(*scaled);
    }
    auto image = decode_file_with_codecs(bytes, fit_edge);
    if (image || !is_raw) return image;
    // Last resort for a RAW file the codecs cannot read. If the develop fails too, the codecs'
    // error is returned, not the develop's.
    auto developed = develop_raw_full_default(bytes);
    if (!developed) return image;
    engine::RgbaImage full = raw_develop_to_rgba(std::move(*developed));
    apply_dng_gain_map(full, bytes);
    apply_bake_exposure(full, bytes);
    return full;
}

}  // namespace tervix::io
