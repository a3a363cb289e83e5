// rawgen's Leaf maker: the PKTS metadata block and MOS files.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rawgen/medium_format.h"

namespace tervix::rawgen {

// Each record becomes a 52-byte header followed directly by its value, with no padding, so the
// next header starts wherever the value ends. A reader has to walk from record to record by the
// stored sizes. Header bytes that nothing is written to stay zero, and a name longer than 40 bytes
// is cut so that it can't run into the size at offset 48.
Bytes leaf_metadata_block(std::span<const LeafRecord> records) {
    Bytes out;
    for (const LeafRecord& r : records) {
        const std::size_t at = out.size();
        out.resize(at + 52, 0);
        std::memcpy(out.data() + at, "PKTS", 4);
        std::memcpy(out.data() + at + 8, r.name.data(), std::min<std::size_t>(r.name.size(), 40));
        const auto size = static_cast<std::uint32_t>(r.value.size());
        // The size is big-endian whatever the byte order of the TIFF around it: 300 bytes are
        // stored as 00 00 01 2C.
        for (int k = 0; k < 4; ++k)
            out[at + 48 + k] = static_cast<std::uint8_t>(size >> (24 - 8 * k));
        out.insert(out.end(), r.value.begin(), r.value.end());
    }
    return out;
}

Bytes make_mos(std::span<const std::uint16_t> mosaic, const MosOptions& o) {
    if (mosaic.size() != o.width * o.height) throw std::invalid_argument("MOS mosaic size");
    TiffDir ifd0;
    ifd0.set_ascii(271, "Leaf");
    ifd0.set(256, kLong, {o.width});
    ifd0.set(257, kLong, {o.height});
    ifd0.set(258, kShort, {16});
    ifd0.set(259, kShort, {o.compressed ? 99u : 1u});
    ifd0.set(262, kShort, {32803});
    ifd0.set(277, kShort, {1});
    ifd0.set(322, kLong, {o.width});
    ifd0.set(323, kLong, {o.height});
    ifd0.set_bytes(34310, kUndefined, leaf_metadata_block(o.records));
    ifd0.tiled = true;
    if (o.compressed) {
        std::vector<std::uint16_t> lines(mosaic.size());
        for (std::uint64_t a = 0; a < o.height; ++a) {
            const std::uint64_t row =
                !o.alternating_lines ? a : (a % 2 == 0 ? a / 2 : o.height - 1 - (a - 1) / 2);
            std::copy_n(mosaic.begin() + static_cast<std::ptrdiff_t>(row * o.width), o.width,
                        lines.begin() + static_cast<std::ptrdiff_t>(a * o.width));
        }
        // Two components of half the width, as the backs write their lines.
        LjpegOptions j;
        // With an even width one JPEG line holds exactly one mosaic row, and a sample's left
        // neighbour in its component lies two columns away, on the same colour of a Bayer row.
        j.components = 2;
        j.width = o.width / 2;
        j.height = o.height;
        ifd0.pieces.push_back(encode_ljpeg(lines, j));
    } else {
        Bytes tile;
        for (const std::uint16_t v : mosaic) {
            tile.push_back(static_cast<std::uint8_t>(o.little_endian ? v : v >> 8));
            tile.push_back(static_cast<std::uint8_t>(o.little_endian ? v >> 8 : v));
        }
        ifd0.pieces.push_back(std::move(tile));
    }
    const std::vector<TiffDir> chain = {ifd0};
    return write_tiff(chain, o.little_endian);
}

}  // namespace tervix::rawgen
