// The Sony YCbCr tiles.
#include "rawdec/sony_ycc.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/parallel.h"
#include "rawdec/ljpeg.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

// A tile's outcome, kept as a value so that a failing tile does not stop the others;
// convert_sony_ycc looks at the errors once all are done.
struct TileResult {
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t width = 0;  // the visible part
    std::uint64_t height = 0;
    std::vector<std::uint16_t> rgb;
    std::optional<RawdecError> error;
};

TileResult decode_tile(std::span<const std::uint8_t> file, const SonyYccGeometry& g,
                       std::uint64_t across, std::uint64_t index,
                       const std::pair<std::uint64_t, std::uint64_t>& piece) {
    TileResult t;
    // Tiles are numbered row by row: with three across, index 4 is column 1 of tile row 1.
    t.x0 = (index % across) * g.tile_width;
    t.y0 = (index / across) * g.tile_height;
    const RawPiece p{piece.first, piece.second};
    if (!piece_in_file(p, file.size())) {
        t.error = RawdecError::damaged("a tile past the end of the file");
        return t;
    }
    // A tile past the crop has no visible part; its stream is still decoded, so that a damaged
    // tile fails the frame wherever it lies.
    t.width = t.x0 < g.crop_width ? std::min(g.crop_width - t.x0, g.tile_width) : 0;
    // The comparison comes before the subtraction, which would wrap for a tile below the crop.
    // With a crop height of 1000 and tiles of 512, tile row 1 keeps 488 rows.
    t.height = t.y0 < g.crop_height ? std::min(g.crop_height - t.y0, g.tile_height) : 0;
    t.rgb.assign(t.width * t.height * 3, 0);
    LjpegYccTile tile{g.h_sampling, g.v_sampling, 0, t.height, t.width, t.rgb};
    if (auto done = decode_ljpeg_subsampled_ycc(file.subspan(p.offset, p.length), tile); !done) {
        t.error = done.error();
    }
    return t;
}

}  // namespace

SonyYccGeometry sony_ycc_geometry(const coding::SonyYccLayout& layout) {
    const auto& p = layout.params;
    // The parameters are positional, so this order has to stay that of SonyYccGeometry's fields.
    return {p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> convert_sony_ycc(
    std::span<const std::uint8_t> file, const coding::SonyYccLayout& layout) {
    const SonyYccGeometry g = sony_ycc_geometry(layout);
    // The tile sizes divide below, so zero is refused first.
    if (g.tile_width == 0 || g.tile_height == 0 || g.h_sampling != 2 ||
        (g.v_sampling != 1 && g.v_sampling != 2)) {
        return fail_damaged("the tile or strip layout");
    }
    const auto count = engine::buffer_byte_size(g.crop_width, g.crop_height, 3, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto out = engine::alloc_filled<std::uint16_t>(*count, 0, kRawSamplesLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(out.error()));
    // Counted over the image width, not the crop, since the numbering includes tiles past the
    // crop. The floor of 1 keeps decode_tile's division valid when the image width is 0.
    const std::uint64_t across =
        std::max<std::uint64_t>(1, (g.image_width + g.tile_width - 1) / g.tile_width);
    std::vector<TileResult> tiles(layout.tiles.size());
    // Each call writes only its own element of the presized vector, so no lock is needed.
    engine::parallel_for_each_row(tiles.size(), [&](std::uint64_t a) {
        tiles[a] = decode_tile(file, g, across, a, layout.tiles[a]);
    });
    for (const TileResult& t : tiles) {
        if (t.error) return std::unexpected(*t.error);
        for (std::uint64_t i = 0; i < t.height; ++i) {
            // The tile's rows are packed at its visible width, while the image's rows are a crop
            // width apart.
            std::copy_n(t.rgb.data() + i * t.width * 3, t.width * 3,
                        out->data() + ((t.y0 + i) * g.crop_width + t.x0) * 3);
        }
    }
    return std::move(*out);
}

}  // namespace tervix::rawdec
