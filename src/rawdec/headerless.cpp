// Headerless files: the Kodak sizes told apart by their first bytes, and the parallel row unpack.
#include "rawdec/headerless.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_view.h"
#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/camera_tables.h"
#include "rawdec/first_error.h"
#include "rawdec/kodak_codec.h"
#include "rawdec/orf.h"
#include "rawdec/pieces.h"

namespace tervix::rawdec {
namespace {

// The sizes follow from the stored frame: 1232 x 912 is 1,123,584 pixels, and the two C330 files
// hold two and three bytes for each; 2848 x 2134 at 1.5 bytes gives 9,116,448. The C330 rows store
// 1232 columns and show 1216.
constexpr std::array<HeaderlessKodakFormat, 5> kKodakHeaderless = {{
    {"C330", 2247168, 1232, 912, 1216, 912, 0, false},
    {"C330", 3370752, 1232, 912, 1216, 912, 1, false},
    {"C603", 6163328, 2864, 2152, 2864, 2152, 2, false},
    {"C603", 6166488, 2864, 2152, 2864, 2152, 3, true},
    {"C603", 9116448, 2848, 2134, 2848, 2134, 5, false},
}};

constexpr RawdecReason kShortFile = "a headerless file shorter than its rows";
constexpr std::uint32_t kMaxSampleBits = 32;

// The offset of the first row. Without a stated one the rows are counted back from the end of the
// file: 9 rows of 100 bytes in a 1,000-byte file start at 100. A stated offset is passed on
// untested, because row_bytes_at checks each row's range.
std::expected<std::uint64_t, RawdecError> data_start(std::span<const std::uint8_t> file,
                                                     const HeaderlessRows& rows) {
    if (rows.data_start) return *rows.data_start;
    const std::uint64_t row_bytes = rows.layout.row_bytes;
    // Dividing avoids the overflow a product could have, and passing this test keeps the
    // subtraction below from wrapping.
    if (row_bytes != 0 && rows.rows > file.size() / row_bytes) return fail_damaged(kShortFile);
    return file.size() - rows.rows * row_bytes;
}

// Where row r starts: in order from the start, or, interlaced, even rows from the start and odd
// rows from half the file. Damaged when the row leaves the file.
std::expected<std::span<const std::uint8_t>, RawdecError> row_bytes_at(
    std::span<const std::uint8_t> file, const HeaderlessRows& rows, std::uint64_t start,
    std::uint64_t r) {
    const std::uint64_t row_bytes = rows.layout.row_bytes;
    const std::uint64_t index = rows.layout.interlaced ? r / 2 : r;
    // Odd rows ignore `start`: in a 1,000-byte file with 100-byte rows, row 5 has index 2 and base
    // 500, so it begins at byte 700.
    const std::uint64_t base = rows.layout.interlaced && r % 2 == 1 ? file.size() / 2 : start;
    const base::ByteView view{file, false};
    // The product is tested here, the sum by checked_add and the row's end by the view, so a huge
    // row number ends in a refusal and not in a wrapped offset.
    if (row_bytes != 0 && index > UINT64_MAX / row_bytes) return fail_damaged(kShortFile);
    const auto position = base::checked_add(base, index * row_bytes);
    if (!position || !view.has(*position, row_bytes)) return fail_damaged(kShortFile);
    return file.subspan(*position, row_bytes);
}

// Runs store(r, samples of row r) for every row on the pool under the first-error rule, with one
// sample buffer per chunk of rows. wanted(r) says whether a row's samples are needed; every row's
// range is checked.
template <class Wanted, class Store>
std::expected<void, RawdecError> unpack_rows(std::span<const std::uint8_t> file,
                                             const HeaderlessRows& rows, Wanted&& wanted,
                                             Store&& store) {
    const auto start = data_start(file, rows);
    if (!start) return std::unexpected(start.error());
    FirstErrorSlot slot;
    engine::ScratchPool<std::vector<std::uint16_t>> buffers;
    engine::parallel_rows(rows.rows, [&](std::uint64_t begin, std::uint64_t end) {
        // One buffer serves row after row without being cleared, which works because
        // unpack_headerless_samples writes each of its elements.
        const auto lease = buffers.take(
            [&] { return std::make_unique<std::vector<std::uint16_t>>(rows.samples_per_row); });
        std::vector<std::uint16_t>& samples = *lease;
        for (std::uint64_t r = begin; r < end && !slot.should_skip(r); ++r) {
            const auto bytes = row_bytes_at(file, rows, *start, r);
            if (!bytes) {
                keep_first_error(slot, r, std::unexpected(bytes.error()));
                continue;
            }
            // Tested after the range check, so a row that the crop drops must still lie inside the
            // file or the frame counts as damaged.
            if (!wanted(r)) continue;
            unpack_headerless_samples(*bytes, rows.layout, samples);
            store(r, std::span<const std::uint16_t>(samples));
        }
    });
    if (auto error = slot.take()) return std::unexpected(std::move(*error));
    return {};
}

}  // namespace

std::span<const HeaderlessKodakFormat> kodak_headerless_table() {
    return kKodakHeaderless;
}

const HeaderlessKodakFormat* find_kodak_headerless(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kKodakCommonInfo.size()) return nullptr;
    const bool common_info = base::ByteView{bytes, false}.matches(0, kKodakCommonInfo);
    for (const HeaderlessKodakFormat& row : kKodakHeaderless) {
        // The flag must be equal, not merely satisfied: with the text at its front a file of
        // 6,166,488 bytes matches the fourth row, while one of 6,163,328 bytes matches none. The
        // pointer stays valid because it points into the constant table.
        if (row.file_size == bytes.size() && row.needs_common_info == common_info) return &row;
    }
    return nullptr;
}

// Two paths: a direct one for 12-bit rows in single bytes or byte pairs, and a general one that
// first copies the row into reading order. Both fill all of `out`; in the general one, samples
// past the row's bytes are made of zero bits.
void unpack_headerless_samples(std::span<const std::uint8_t> row_bytes,
                               const HeaderlessLayout& layout, std::span<std::uint16_t> out) {
    const std::uint32_t bits = std::min(layout.bits, kMaxSampleBits);
    const std::uint64_t group = std::max<std::uint64_t>(layout.byte_group, 1);
    // Zero bits needs its own exit, since the general path would shift a 64-bit value by 64, which
    // C++ leaves undefined.
    if (bits == 0) {
        std::fill(out.begin(), out.end(), std::uint16_t{0});
        return;
    }
    const std::uint64_t size = row_bytes.size();
    // Rounded up to whole bytes: 5 samples of 12 bits are 60 bits and need 8 bytes.
    const std::uint64_t needed = (out.size() * bits + 7) / 8;
    const std::uint64_t whole = size - size % group;
    // Needing no more than the complete groups lets this path index the row without checks. With
    // byte pairs `whole` is even, so the swapped partner of each byte is inside the row too. A
    // shorter row takes the general path, which pads with zeros.
    if (bits == 12 && group <= 2 && layout.shift < 16 && needed <= whole) {
        // Packed 12-bit rows in bytes or swapped byte pairs: every three bytes in reading order
        // hold two samples, read straight from the row.
        const std::uint8_t* in = row_bytes.data();
        // XOR with 1 swaps the neighbours of a pair: index 2 reads byte 3 and index 3 reads byte
        // 2. XOR with 0 changes nothing, so one loop serves both orders.
        const std::uint64_t flip = group == 2 ? 1 : 0;
        const std::uint32_t shift = layout.shift;
        const std::uint64_t pairs = out.size() / 2;
        for (std::uint64_t k = 0; k < pairs; ++k) {
            const std::uint64_t at = 3 * k;
            const std::uint32_t b0 = in[at ^ flip];
            const std::uint32_t b1 = in[(at + 1) ^ flip];
            const std::uint32_t b2 = in[(at + 2) ^ flip];
            // The bytes AB CD EF in hex give ABC and DEF; a shift of 2 then turns ABC into 2AF.
            out[2 * k] = static_cast<std::uint16_t>(((b0 << 4) | (b1 >> 4)) >> shift);
            out[2 * k + 1] = static_cast<std::uint16_t>((((b1 & 15) << 8) | b2) >> shift);
        }
        // An odd last sample reads two bytes only, as `needed` counts it; a third could lie past
        // the row.
        if (out.size() % 2 != 0) {
            const std::uint64_t at = 3 * pairs;
            const std::uint32_t b0 = in[at ^ flip];
            const std::uint32_t b1 = in[(at + 1) ^ flip];
            out[2 * pairs] = static_cast<std::uint16_t>(((b0 << 4) | (b1 >> 4)) >> shift);
        }
        return;
    }
    // The bytes in reading order (each group reversed, 0 past the row), then eight zero bytes so
    // that every sample is one unaligned 64-bit big-endian read.
    thread_local std::vector<std::uint8_t> ordered;
    // Each thread keeps its own buffer, so parallel rows do not meet in it. assign clears the
    // whole length, so no byte of an earlier row shows through.
    ordered.assign(std::max(size, needed) + 8, 0);
    if (group == 1) {
        std::copy(row_bytes.begin(), row_bytes.end(), ordered.begin());
    } else if (group == 2) {
        for (std::uint64_t k = 0; k < whole; k += 2) {
            ordered[k] = row_bytes[k + 1];
            ordered[k + 1] = row_bytes[k];
        }
    } else {
        for (std::uint64_t k = 0; k < whole; k += group) {
            std::reverse_copy(row_bytes.begin() + static_cast<std::ptrdiff_t>(k),
                              row_bytes.begin() + static_cast<std::ptrdiff_t>(k + group),
                              ordered.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    for (std::uint64_t k = whole; k < size; ++k) {  // a partial last group
        const std::uint64_t at = (k / group + 1) * group - k % group - 1;
        if (at < size) ordered[k] = row_bytes[at];
    }
    const std::uint8_t* in = ordered.data();
    std::uint64_t position = 0;
    for (std::uint16_t& sample : out) {
        std::uint64_t word = 0;
        // memcpy permits a read at any byte offset. With 10-bit samples, out[3] begins at bit 30,
        // so the word starts at byte 3 and its first 6 bits belong to out[2].
        std::memcpy(&word, in + position / 8, sizeof word);
        word = __builtin_bswap64(word);
        // The left shift drops the bits already used and the right shift brings the sample down to
        // the lowest bits: for that 10-bit sample, left by 6 and right by 54.
        const std::uint64_t value = (word << (position % 8)) >> (64 - bits);
        position += bits;
        sample = static_cast<std::uint16_t>(value >> layout.shift);
    }
}

std::expected<void, RawdecError> unpack_headerless_rows(std::span<const std::uint8_t> file,
                                                        const HeaderlessRows& rows,
                                                        const HeaderlessMosaic& target) {
    // The raw pointer writes below rely on this test, which divides so that a huge height cannot
    // overflow. A width of 0 passes because no column is then written.
    if (target.active_width != 0 &&
        target.active_height > target.samples.size() / target.active_width) {
        return fail_damaged(kPieceOutsideFile);
    }
    const std::uint64_t first_column = target.first_column;
    // Columns stop where the unpacked row ends: from column 8, a width of 100 in rows of 104
    // samples copies 96 and leaves the last 4 of the mosaic row untouched.
    const std::uint64_t end_column =
        std::min(first_column + target.active_width, rows.samples_per_row);
    return unpack_rows(
        file, rows,
        [&](std::uint64_t r) {
            // The first comparison guards the unsigned subtraction, which would wrap for rows
            // above the active area.
            return r >= target.first_row && r - target.first_row < target.active_height;
        },
        [&](std::uint64_t r, std::span<const std::uint16_t> samples) {
            std::uint16_t* out =
                target.samples.data() + (r - target.first_row) * target.active_width;
            const std::span<const std::uint16_t> curve = target.curve;
            for (std::uint64_t s = first_column; s < end_column; ++s) {
                const std::uint16_t v = samples[s];
                // Values past the curve take its last entry: 5000 through a curve of 4096 entries
                // gives entry 4095.
                out[s - first_column] =
                    curve.empty() ? v : curve[std::min<std::uint64_t>(v, curve.size() - 1)];
            }
        });
}

std::expected<void, RawdecError> unpack_headerless_rows_shared(std::span<const std::uint8_t> file,
                                                               const HeaderlessRows& rows,
                                                               HeaderlessSharedRows& target) {
    if (rows.samples_per_row != 0 && rows.rows > target.samples.size() / rows.samples_per_row) {
        return fail_damaged(kPieceOutsideFile);
    }
    return unpack_rows(
        file, rows, [](std::uint64_t) { return true; },
        [&](std::uint64_t r, std::span<const std::uint16_t> samples) {
            // The lock covers the copy alone; range checks and bit unpacking run outside it, so
            // workers still unpack in parallel.
            const std::lock_guard guard(target.lock);
            std::copy(
                samples.begin(), samples.end(),
                target.samples.begin() + static_cast<std::ptrdiff_t>(r * rows.samples_per_row));
        });
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kKodakWhiteAt = 678;
constexpr std::uint16_t kKodakLogWhite = 65535;
constexpr std::uint64_t kG600BalanceAt = 2030;
constexpr double kG600Green = 256;

// Rows whose geometry is stated here rather than asked of the geometry table.
struct StatedGeometry {
    std::string_view model;
    CameraGeometry geometry;
};
// The A610 must stay first, because headerless_stated_geometry uses entry 0 for the S2 IS.
const std::array<StatedGeometry, 2>& stated_geometries() {
    static const std::array<StatedGeometry, 2> rows = {{
        {"Canon PowerShot A610",
         {"Canon", "Canon PowerShot A610", 2672, 1968, 8, 12, 2616, 1960,
          std::array<std::uint8_t, 4>{0, 1, 1, 2}, 1023, 0, 0, ""}},
        {"Canon PowerShot S100",
         {"Canon", "Canon PowerShot S100", 4160, 3124, 12, 104, 4048, 3046,
          std::array<std::uint8_t, 4>{1, 2, 0, 1}, 4095, 0, 0, ""}},
    }};
    return rows;
}

}  // namespace

// For the S2 IS the result is the A610's row unchanged, with the A610's model name in it. An
// unlisted model gives none, and the reader then searches the geometry rows it was handed.
std::optional<CameraGeometry> headerless_stated_geometry(std::string_view model) {
    // The S2 IS shares the A610's file size and frame.
    if (model == kHeaderlessProbedModel) model = stated_geometries()[0].model;
    for (const StatedGeometry& stated : stated_geometries()) {
        if (stated.model == model) return stated.geometry;
    }
    return std::nullopt;
}

namespace {

// The lengths are spelled out because each literal holds a zero byte, where a string_view made
// from the pointer alone would stop.
bool tiff_start(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, false};
    return view.matches(0, std::string_view("II*\0", 4)) ||
           view.matches(0, std::string_view("MM\0*", 4));
}

// Must run before the callers' own settings, which overwrite part of what it sets, such as the
// empty piece. It dereferences the colour pattern untested, so a geometry without one has to be
// refused before the call.
void fill_headerless_common(RawFrame& f, const CameraCalibration& camera,
                            const CameraGeometry& geometry) {
    fill_maker_frame(f, camera, geometry, *geometry.cfa);
    f.pieces = {RawPiece{0, 0}};
    f.bits_per_sample = 16;
    f.compression = 1;
    f.orientation = 1;
    f.format = RawFormat::Headerless;
}

std::expected<RawFrame, RawdecError> decode_kodak_rows(std::span<const std::uint8_t> bytes,
                                                       const HeaderlessKodakFormat& row) {
    RawFrame f;
    f.make = "Kodak";
    f.model = std::string(row.model);
    std::uint16_t white = kKodakLogWhite;
    if (row.needs_common_info) {
        const base::ByteView view{bytes, true};
        // The length is tested first because the white level, read little-endian, is dereferenced
        // without a check.
        if (bytes.size() < kKodakHeaderBytes) return fail_damaged("a Kodak header");
        white = *view.u16(kKodakWhiteAt);
    }
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());
    // Built from the shown size for both the full frame and the active area; the stored size,
    // wider for the C330, travels only in the coding at the end.
    const CameraGeometry whole{"Kodak",
                               row.model,
                               static_cast<std::uint32_t>(row.width),
                               static_cast<std::uint32_t>(row.height),
                               0,
                               0,
                               static_cast<std::uint32_t>(row.width),
                               static_cast<std::uint32_t>(row.height),
                               std::array<std::uint8_t, 4>{0, 1, 1, 2},
                               white,
                               0,
                               0,
                               ""};
    fill_headerless_common(f, **camera, whole);
    // Kinds 0, 1 and 5 give three samples a pixel and a balance of ones; kinds 2 and 3 give one
    // sample and leave the balance fields alone.
    const bool rgb = row.coding_kind == 0 || row.coding_kind == 1 || row.coding_kind == 5;
    f.pieces = {RawPiece{0, bytes.size()}};
    f.piece_width = row.width;
    f.piece_height = row.height;
    f.width = row.width;
    f.height = row.height;
    f.black_levels = {0.0};
    f.black_rows = 1;
    f.black_cols = 1;
    f.white_levels = {static_cast<double>(white)};
    // A Kodak frame is its whole stored frame, its level the header's or the log curve's top.
    f.sources = {ValueSource::Reader, ValueSource::Reader,
                 row.needs_common_info ? ValueSource::File : ValueSource::Reader,
                 ValueSource::Reader};
    if (rgb) {
        f.as_shot_neutral = std::vector<double>{1.0, 1.0, 1.0};
        f.stated_white = std::array<float, 4>{1.0F, 1.0F, 1.0F, 1.0F};
    }
    f.samples_per_pixel = rgb ? 3 : 1;
    f.coding = coding::KodakHeaderless{row.coding_kind, row.raw_width, row.raw_height};
    return f;
}

}  // namespace

std::expected<RawFrame, RawdecError> decode_headerless(std::span<const std::uint8_t> bytes) {
    return decode_headerless_with(bytes, geometry_table());
}

std::expected<RawFrame, RawdecError> decode_headerless_with(
    std::span<const std::uint8_t> bytes, std::span<const CameraGeometry> geometry_rows) {
    // A TIFF can happen to have a listed length, so it is turned away before either table is
    // searched.
    if (tiff_start(bytes)) return fail_not_here("a headerless file of an unknown size");
    if (const HeaderlessKodakFormat* kodak = find_kodak_headerless(bytes)) {
        return decode_kodak_rows(bytes, *kodak);
    }
    const HeaderlessSize* row = find_headerless_size(bytes.size());
    if (row == nullptr) return fail_not_here("a headerless file of an unknown size");
    RawFrame f;
    f.make = std::string(row->make);
    f.model = std::string(row->model);
    if (f.model == "DiMAGE G600") {
        const base::ByteView view{bytes, false};
        std::array<std::uint16_t, 4> v{};
        // A value past the end of the file becomes 0 and is refused below together with stored
        // zeros, which matters because v[0] and v[1] are divisors.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = view.u16(kG600BalanceAt + 2 * i).value_or(0);
        if (v[0] == 0 || v[1] == 0 || v[2] != kG600Green || v[3] != kG600Green) {
            return fail_not_here("no stated white balance");
        }
        f.stated_white = std::array<float, 4>{static_cast<float>(v[0]), 256.0F,
                                              static_cast<float>(v[1]), 256.0F};
        // The neutral is the inverse of the balance relative to green: a first value of 512 gives
        // 0.5.
        f.as_shot_neutral = std::vector<double>{kG600Green / v[0], 1.0, kG600Green / v[1]};
    }
    // Looked up under the A610's name, before the probe can rename the model; the calibration
    // further down is asked for under the new name.
    std::optional<CameraGeometry> geometry = headerless_stated_geometry(f.model);
    if (f.model == "Canon PowerShot A610" && bytes.size() > kHeaderlessProbeOffset &&
        bytes[kHeaderlessProbeOffset] >= kHeaderlessProbeThreshold) {
        f.model = std::string(kHeaderlessProbedModel);  // the same geometry
    }
    if (!geometry) {
        auto found =
            require_geometry(f.make, f.model, row->raw_width, row->raw_height, geometry_rows);
        if (!found) return std::unexpected(found.error());
        geometry = *found;
    }
    if (!geometry->cfa) return fail_not_here("a camera and frame size without geometry");
    // A geometry with white 0 gets the largest value the packing can give after the shift: 12 bits
    // unshifted give 4095, 16 bits shifted by 2 give 16383.
    const std::uint32_t white =
        geometry->white != 0
            ? geometry->white
            : static_cast<std::uint32_t>(((std::uint64_t{1} << row->bits) - 1) >> row->shift);
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_headerless_common(f, **camera, *geometry);
    f.pieces = {RawPiece{0, bytes.size()}};
    f.piece_width = row->raw_width;
    f.piece_height = row->raw_height;
    f.width = row->raw_width;
    f.height = row->raw_height;
    const double black = row->black.value_or(0);
    f.black_levels = {black, black, black, black};
    // A table row without a black level leaves zeros in black_levels, sets this flag and names the
    // file as the source. A stated level of 0 differs: it counts as the table's and sets no flag.
    f.needs_reframe = !row->black.has_value();
    f.white_levels = {static_cast<double>(white)};
    f.sources.black = row->black ? ValueSource::Table : ValueSource::File;
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    coding::HeaderlessPacked packed;
    const std::string_view notes = row->notes;
    // The size table's notes act as switches, so rewording one changes how its files are read.
    // "interlaced" counts anywhere in the text, "zero repair" only at its start, and without the
    // phrase tested here the data begin at offset 0.
    if (notes.find("data offset not given") == std::string_view::npos) packed.data_offset = 0;
    packed.row_pitch = row->pitch;
    packed.byte_group = row->group;
    packed.interlaced = notes.find("interlaced") != std::string_view::npos ? 1 : 0;
    packed.repair_zero_pixels = notes.starts_with("zero repair") ? 1 : 0;
    packed.bits = row->bits;
    packed.shift = row->shift;
    f.coding = packed;
    return f;
}

}  // namespace tervix::rawdec
