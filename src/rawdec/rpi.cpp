// The Raspberry Pi capture reader.
#include "rawdec/rpi.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "rawdec/camera_tables.h"
#include "rawdec/develop.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/orf.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint64_t kGainWindow = 65536;
constexpr std::uint64_t kRpiWidth = 3280;
constexpr std::string_view kMake = "Broadcom";
constexpr std::string_view kModel = "RPi IMX219";
constexpr double kRpiBlack = 66;

bool number_byte(std::uint8_t b) {
    return (b >= '0' && b <= '9') || b == '.';
}

}  // namespace

std::optional<float> rpi_gain(std::span<const std::uint8_t> window, std::string_view key) {
    const std::string_view text(reinterpret_cast<const char*>(window.data()), window.size());
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + key.size();
    std::size_t end = start;
    while (end < text.size() && number_byte(static_cast<std::uint8_t>(text[end]))) ++end;
    if (end == text.size() || end == start) return std::nullopt;
    return base::parse_float(text.substr(start, end - start));
}

std::expected<RawFrame, RawdecError> decode_rpi(std::span<const std::uint8_t> bytes) {
    const auto block = find_rpi_block(bytes);
    if (!block) return fail_not_here("not a Raspberry Pi capture");
    const auto window = bytes.first(std::min<std::size_t>(bytes.size(), kGainWindow));
    const auto red = rpi_gain(window, "gain_r=");
    const auto blue = rpi_gain(window, "gain_b=");
    if (!red || !blue || !(*red > 0.0F) || !(*blue > 0.0F)) {
        return fail_not_here("no stated white balance");
    }
    const auto geometry = require_geometry(kMake, kModel, kRpiWidth, kRpiFirstRowCount);
    if (!geometry) return std::unexpected(geometry.error());
    if (!geometry->cfa) return fail_not_here("a camera and frame size without geometry");
    const auto camera = require_calibration(kMake, kModel);
    if (!camera) return std::unexpected(camera.error());

    RawFrame f;
    f.make = std::string(kMake);
    f.model = std::string(kModel);
    fill_maker_frame(f, **camera, *geometry, *geometry->cfa);
    const std::uint64_t start = *block + kRpiHeaderBytes;
    f.pieces = {RawPiece{start, bytes.size() - start}};
    f.piece_width = kRpiWidth;
    f.piece_height = kRpiFirstRowCount;
    f.black_levels = {kRpiBlack};
    f.sources.black = ValueSource::Reader;
    f.black_rows = 1;
    f.black_cols = 1;
    f.white_levels = {static_cast<double>(geometry->white)};
    f.as_shot_neutral =
        std::vector<double>{1.0 / static_cast<double>(*red), 1.0, 1.0 / static_cast<double>(*blue)};
    f.stated_white = std::array<float, 4>{*red, 1.0F, *blue, 1.0F};
    f.coding = coding::RaspberryPi{kRpiRowBytes};
    f.width = kRpiWidth;
    f.height = kRpiFirstRowCount;
    f.bits_per_sample = 10;
    f.compression = 1;
    f.orientation = 1;
    f.format = RawFormat::Headerless;
    return f;
}

void unpack_raw10_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    unpack_mipi10_row(row, out);
}

}  // namespace tervix::rawdec
