// The Phase One IIQ reader and the unpacking of its rows.
#include "rawdec/iiq.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/byte_view.h"
#include "engine/parallel.h"
#include "rawdec/camera_tables.h"
#include "rawdec/develop.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/first_error.h"
#include "rawdec/iiq_cal.h"
#include "rawdec/orf.h"
#include "rawdec/reader_helpers.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Turns the Phase One block of an IIQ file into a frame description, and later turns the stored
// rows into 16-bit samples. decode_iiq reads the directory entries, checks sizes and offsets,
// looks up the camera's geometry and calibration, and packs what the unpacking needs into a
// PhaseOneLayout: kind, shift, row width, row offsets and calibration. That layout is the only
// state the two halves share. unpack_iiq works through it row by row in parallel, and
// decode_iiq_stored_row does no bounds checks itself, so check_iiq_rows or the same tests must
// come first.
constexpr std::uint32_t kTagOrientationCode = 256;
constexpr std::uint32_t kTagIiqWhiteBalance = 263;
constexpr std::uint32_t kTagWidth = 264;
constexpr std::uint32_t kTagHeight = 265;
constexpr std::uint32_t kTagFormat = 270;
constexpr std::uint32_t kTagSamples = 271;
constexpr std::uint32_t kTagRowOffsets = 540;
constexpr std::uint32_t kTagIiqBlackLevel = 541;

constexpr std::uint32_t kFormatPlain = 0;
constexpr std::uint32_t kFormatCompressed = 6;
constexpr std::uint32_t kFormatCurve = 5;
constexpr std::uint32_t kFormatUnshifted = 8;
constexpr std::int64_t kWhiteCeiling = 65532;

constexpr RawdecReason kIiqSamplesShort = "IIQ samples shorter than the frame";
constexpr RawdecReason kIiqRowPastOffsets = "an IIQ row past its offsets";
constexpr RawdecReason kIiqRowPastSamples = "an IIQ row past its samples";

// Format 3 has no named constant because nothing else singles it out: it takes the decode_iiq_row
// path with shift 2, as format 5 does, but gets no linearization curve.
bool known_format(std::uint32_t f) {
    return f == kFormatPlain || f == 3 || f == kFormatCurve || f == kFormatCompressed ||
           f == kFormatUnshifted;
}

// The three multipliers red, green, blue: present, inside the file and all above 0.
std::optional<std::array<float, 3>> iiq_white_balance(const base::ByteView& v, const IiqEntry* e) {
    if (e == nullptr) return std::nullopt;
    std::array<float, 3> wb{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Entry values count from the start of the Phase One block, hence the 8 added here and to
        // the sample and row offset positions in decode_iiq.
        const auto bits = v.u32(std::uint64_t{e->value} + 8 + 4 * i);
        if (!bits) return std::nullopt;
        wb[i] = std::bit_cast<float>(*bits);
        // The negated comparison also refuses NaN, which a plain test for at most 0 would let
        // through; decode_iiq later divides by red and blue.
        if (!(wb[i] > 0.0F)) return std::nullopt;
    }
    return wb;
}

}  // namespace

std::uint32_t iiq_white_level(std::uint32_t table_white, std::uint32_t level) {
    // Signed 64-bit arithmetic keeps a level above the ceiling from wrapping: level 70000 gives
    // -4468, raised to 1. With level 1024 the ceiling is 64508, so a table white of 65000 yields
    // 64508 and one of 60000 stays 60000.
    const std::int64_t ceiling = std::max<std::int64_t>(1, kWhiteCeiling - std::int64_t{level});
    const std::int64_t white =
        table_white == 0 ? ceiling : std::min<std::int64_t>(table_white, ceiling);
    return static_cast<std::uint32_t>(white);
}

// Looks at the directory alone, so a file that passes can still be refused by decode_iiq, for
// instance for missing samples or an unknown camera.
bool is_iiq(std::span<const std::uint8_t> bytes) {
    return read_iiq_directory(bytes).has_value();
}

// The checks run from the container inwards and the first one that fails decides the error: "not
// here" for something this reader does not handle, "damaged" for samples or row offsets that are
// missing or do not fit.
std::expected<RawFrame, RawdecError> decode_iiq(std::span<const std::uint8_t> bytes) {
    const auto entries = read_phase_one_directory(bytes);
    if (!entries) return fail_not_here("not an IIQ");
    const auto view = TiffHeader::parse(bytes);
    if (!view) return fail_not_here("not a TIFF");
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    if (ifds.empty()) return fail_not_here("no directory");
    RawFrame f;
    f.make = ifd_text(*view, ifds.front(), kTagMake);
    f.model = ifd_text(*view, ifds.front(), kTagModel);

    // An absent tag stays distinct from a stored 0 until the caller picks a default: a missing
    // width becomes 0 and is refused, while a missing black level or orientation simply counts as
    // 0.
    const auto value_of = [&](std::uint32_t tag) -> std::optional<std::uint32_t> {
        const IiqEntry* e = find_iiq_entry(*entries, tag);
        return e ? std::optional{e->value} : std::nullopt;
    };
    const std::uint64_t width = value_of(kTagWidth).value_or(0);
    const std::uint64_t height = value_of(kTagHeight).value_or(0);
    if (width == 0 || height == 0) return fail_not_here("an IIQ frame of this size");
    const auto format = value_of(kTagFormat);
    if (!format || !known_format(*format)) return fail_not_here("a Phase One coding not read here");

    const IiqEntry* samples = find_iiq_entry(*entries, kTagSamples);
    if (samples == nullptr) return fail_damaged("no IIQ samples");
    const std::uint64_t offset = samples->value;
    const std::uint64_t length = samples->size;
    if (offset + length + 8 > bytes.size()) {
        return fail_damaged("IIQ samples past the end of the file");
    }
    std::vector<std::uint64_t> row_offsets;
    if (*format == kFormatPlain) {
        // Dividing the length avoids a width times height product that could overflow. For 10 rows
        // of 100 samples, 1999 bytes give 999 whole samples and 9 whole rows, so the frame is
        // refused; 2000 bytes pass.
        if (length / 2 / width < height) return fail_damaged(kIiqSamplesShort);
    } else {
        const IiqEntry* table = find_iiq_entry(*entries, kTagRowOffsets);
        if (table == nullptr) return fail_damaged("no IIQ row offsets");
        if (table->size < 4 * height ||
            std::uint64_t{table->value} + 4 * height + 8 > bytes.size()) {
            return fail_damaged("IIQ row offsets past the end of the file");
        }
        row_offsets = read_iiq_row_offsets(bytes, table->value, height);
        // An offset equal to the length is refused too, so every coded row has at least one byte
        // to start from. Where a row ends is not checked here.
        if (std::ranges::any_of(row_offsets, [&](std::uint64_t o) { return o >= length; })) {
            return fail_damaged(kIiqRowPastSamples);
        }
    }
    const base::ByteView v{bytes, true};
    const auto wb = iiq_white_balance(v, find_iiq_entry(*entries, kTagIiqWhiteBalance));
    if (!wb) return fail_not_here("no stated white balance");
    const std::uint32_t code = value_of(kTagOrientationCode).value_or(0);
    if (code > 1) return fail_not_here("a Phase One orientation not read here");
    const auto geometry = find_geometry(f.make, f.model, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    auto calibration = read_iiq_calibration(bytes);
    if (!calibration) return std::unexpected(std::move(calibration.error()));
    // Two layers: the outer result carries a read error, passed on unchanged above, and an empty
    // inner value means the calibration is of a kind not handled.
    if (!*calibration) return fail_not_here("a Phase One calibration not read here");
    const std::uint32_t white =
        iiq_white_level(geometry->white, value_of(kTagIiqBlackLevel).value_or(0));
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_maker_frame(f, **camera, *geometry, *geometry->cfa);
    f.pieces = {RawPiece{offset + 8, length}};
    f.piece_width = width;
    f.piece_height = height;
    // Zero because the calibration step subtracts its own black from each sample; a level stated
    // here as well would be taken off twice.
    f.black_levels = {0.0, 0.0, 0.0, 0.0};
    f.white_levels = {static_cast<double>(white)};
    // With no white in the camera table, the level comes from the ceiling and the file's black
    // level alone, so its source is recorded as the reader.
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    if (*format == kFormatCurve) f.linearization = iiq_format5_curve();
    const auto [r, g, b] = *wb;
    // The neutral is the inverse of the multipliers, scaled to green: multipliers 2, 1, 1.5 give
    // 0.5, 1, 0.667.
    f.as_shot_neutral =
        std::vector<double>{static_cast<double>(g / r), 1.0, static_cast<double>(g / b)};
    f.stated_white = std::array<float, 4>{r, g, b, g};
    coding::PhaseOneLayout layout;
    layout.calibration = std::move(**calibration);
    layout.row_offsets = std::move(row_offsets);
    layout.row_width = static_cast<std::uint32_t>(width);
    // Only decode_iiq_row uses the shift. Format 6 scales its samples by 4 in its own decoder, and
    // format 0 is copied as stored.
    layout.shift = *format == kFormatUnshifted ? 0 : 2;
    layout.kind = *format;
    f.coding = coding::PhaseOneCoded{std::move(layout)};
    f.width = width;
    f.height = height;
    f.bits_per_sample = 16;
    f.compression = 1;
    f.orientation = code == 1 ? 6 : 1;
    f.format = RawFormat::Iiq;
    return f;
}

std::expected<void, RawdecError> check_iiq_rows(std::span<const std::uint8_t> samples,
                                                std::uint64_t width, std::uint64_t rows,
                                                const coding::PhaseOneLayout& layout) {
    if (layout.kind == kFormatPlain) {
        // A width of 0 is treated as 1 so the division is defined; unpack_calibrated_iiq calls
        // this before it refuses an empty frame.
        if (samples.size() / 2 / std::max<std::uint64_t>(width, 1) < rows) {
            return fail_damaged(kIiqSamplesShort);
        }
        return {};
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
        if (r >= layout.row_offsets.size()) return fail_damaged(kIiqRowPastOffsets);
        if (layout.row_offsets[r] >= samples.size()) return fail_damaged(kIiqRowPastSamples);
    }
    return {};
}

// The caller must have checked row r, since neither the offset list nor the sample span is tested
// here. For format 0 the size of `out` also sets the row stride, so it must be the full stored
// width and not a cropped one.
void decode_iiq_stored_row(std::span<const std::uint8_t> samples,
                           const coding::PhaseOneLayout& layout, std::uint64_t r,
                           std::span<std::uint16_t> out) {
    if (layout.kind == kFormatPlain) {
        const std::uint8_t* in = samples.data() + r * out.size() * 2;
        for (std::uint64_t c = 0; c < out.size(); ++c) {
            out[c] = static_cast<std::uint16_t>(in[2 * c] | (in[2 * c + 1] << 8));
        }
        return;
    }
    // The span runs to the end of all samples rather than to the next row's offset, so offsets
    // need not be in ascending order.
    const auto bits = samples.subspan(layout.row_offsets[r]);
    if (layout.kind == kFormatCompressed) {
        decode_iiq_compressed_row(bits, out);
    } else {
        decode_iiq_row(bits, layout.shift, out);
    }
}

std::expected<void, RawdecError> unpack_iiq(std::span<const std::uint8_t> samples,
                                            std::uint64_t width, std::uint64_t rows,
                                            const coding::PhaseOneLayout& layout,
                                            const MosaicSink& sink, CancelFlag cancel) {
    if (layout.kind == kFormatPlain) {
        auto checked = check_iiq_rows(samples, width, rows, layout);
        if (!checked) return checked;
        // Both ends are held to the stored rows, so a window starting past the last row gives zero
        // items. With 100 rows and a window of 20 from row 90, rows 90 to 99 are decoded.
        const std::uint64_t first = std::min(sink.crop_top, rows);
        const std::uint64_t end = std::min(rows, sink.crop_top + sink.crop_height);
        return try_each_item(end - first, [&](std::uint64_t k) -> std::expected<void, RawdecError> {
            if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
            std::vector<std::uint16_t> row(width);
            decode_iiq_stored_row(samples, layout, first + k, row);
            sink.put_row(first + k, row);
            return {};
        });
    }
    // Every stored row gets an item, not just those in the window, so a row without an offset is
    // refused even where its samples are not wanted.
    return try_each_item(rows, [&](std::uint64_t r) -> std::expected<void, RawdecError> {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        if (r >= layout.row_offsets.size()) return fail_damaged(kIiqRowPastOffsets);
        // The first comparison guards the unsigned subtraction in the second, which would wrap for
        // rows above the window.
        if (r < sink.crop_top || r - sink.crop_top >= sink.crop_height) return {};
        if (layout.row_offsets[r] >= samples.size()) return fail_damaged(kIiqRowPastSamples);
        // A whole row landing as it is decodes straight into the mosaic.
        const MosaicSink::Landing landing = sink.land(r, 0, width);
        // A lookup table or a cropped row rules out the direct path: the decoder writes the full
        // width, and put_row then has to place the row from a buffer of its own.
        if (sink.table.empty() && landing.offset == 0 && landing.count == width) {
            decode_iiq_stored_row(samples, layout, r, sink.mosaic.subspan(landing.index, width));
            return {};
        }
        std::vector<std::uint16_t> row(width, 0);
        decode_iiq_stored_row(samples, layout, r, row);
        sink.put_row(r, row);
        return {};
    });
}

}  // namespace tervix::rawdec
