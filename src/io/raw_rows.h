#pragma once
// RAW develop row sources: a RAW file developed once when it is opened, its 16-bit samples kept,
// and any run of rows converted to linear floats each time a band is read, with capture
// sharpening (banded, through the RAW front end's seam), the DNG gain table and the exposure of
// the program's own bakes applied on the way. The rows equal those of the whole-image decode.
//
// Opening gives no source, without an error, for files the whole decode handles better: JPEG XL
// DNGs, develops the front end refuses for a reason other than memory, develops that read as
// noise and develops far smaller than the file's declared picture. A source never changes after
// opening, so concurrent reads need no lock; nothing is cached between reads.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/row_source.h"
#include "io/decode_core.h"
#include "io/dng_gain.h"
#include "io/image_work.h"
#include "io/io_error.h"
#include "io/raw_front_end.h"

namespace tervix::io {

inline constexpr std::string_view kBlendDevelopRowsLabel = "Blend develop rows";
inline constexpr std::string_view kRawDevelopRowsLabel = "RAW develop rows";
// The row-map entry of a row without blended pixels.
inline constexpr std::uint32_t kNoBlendRow = 0xFFFFFFFF;
// Rows the photograph test develops at a time.
inline constexpr std::uint64_t kPhotographTestRows = 64;

// A develop kept whole: its samples (three a pixel, row-major) and its scale (at least 1).
struct PlainDevelop {
    IoBuffer<std::uint16_t> samples;
    float scale = 1.0f;
};
// The clip-and-blend develop: the clip develop's samples, and only the blend develop's rows that
// hold blended pixels (compact, in row order, blend_width x 3 samples each), found through the row
// map (one entry a row: its compact index, or kNoBlendRow), with the mask (a byte a pixel).
struct BlendDevelop {
    IoBuffer<std::uint16_t> clip;
    IoBuffer<std::uint32_t> row_map;
    IoBuffer<std::uint16_t> blend_rows;
    std::uint64_t blend_width = 0;
    IoBuffer<std::uint8_t> mask;
    float blend_scale = 1.0f;
};
using DevelopedRaw = std::variant<PlainDevelop, BlendDevelop>;

class RawRowSource final : public engine::RowSource {
public:
    std::optional<DngGainTableRender> gain_table;
    DevelopedRaw develop;
    std::shared_ptr<const SharpenPlan> sharpen_plan;  // null: rows are not sharpened
    std::uint64_t width = 0;                          // in display orientation
    std::uint64_t height = 0;
    float exposure_gain = 1.0f;  // 2^BaselineExposure of the program's own bakes

    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override {
        return {width, height};
    }
    // Plain: 2 x samples. Blend: 2 x (clip + compact samples) + 4 x row-map entries + mask bytes.
    std::uint64_t held_bytes() const override;
    // The sharpening plan's working bytes, or 0 without one.
    std::expected<std::uint64_t, engine::MemoryError> read_working_bytes() const override;
    // read_developed_rows.
    std::expected<engine::RgbaImage, engine::EngineError> read_rows(
        std::uint64_t first, std::uint64_t end) const override;
};

// The source of a RAW file's bytes, or null for no source. Memory refusals are ImageIoError
// Memory; a capture-sharpening gate or a photograph-test band that fails otherwise is
// "unsupported: {}" with the engine error's text.
std::expected<std::shared_ptr<const RawRowSource>, ImageIoError> open_raw_row_source(
    std::span<const std::uint8_t> bytes, const ImageDecodeOptions& options);

// Rows [first, end), sharpened when the source has a plan; reserves held + working + the band's
// floats under "RAW develop rows" for the call.
std::expected<engine::RgbaImage, engine::EngineError> read_raw_develop_rows(
    const RawRowSource& source, std::uint64_t first, std::uint64_t end);
// read_raw_develop_rows, then the DNG gain table (lined up with the whole picture) and the
// exposure gain.
std::expected<engine::RgbaImage, engine::EngineError> read_developed_rows(
    const RawRowSource& source, std::uint64_t first, std::uint64_t end);
// The kept samples of rows [first, end) as floats, unsharpened and without a reservation (rows
// converted on the pool).
std::expected<engine::RgbaImage, engine::EngineError> develop_rows(const RawRowSource& source,
                                                                   std::uint64_t first,
                                                                   std::uint64_t end);
// The same rows written into `rows` ((end - first) x width x 4 floats, every value written);
// Banded when the span has another size.
std::expected<void, engine::EngineError> develop_rows_into(const RawRowSource& source,
                                                           std::uint64_t first, std::uint64_t end,
                                                           std::span<float> rows);

}  // namespace tervix::io
