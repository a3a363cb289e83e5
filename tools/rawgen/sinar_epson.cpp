// rawgen's Sinar, Epson and Mamiya makers: STI tiles, ERF groups and MEF rows.
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/medium_format.h"

namespace tervix::rawgen {

Bytes make_sti(std::span<const std::uint16_t> mosaic, const StiOptions& o) {
    // The single tile must hold the frame exactly, because its length comes from the mosaic while
    // the tags come from the options.
    if (mosaic.size() != o.width * o.height) throw std::invalid_argument("STI mosaic size");
    TiffDir ifd0;
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    if (!o.text.empty()) ifd0.set_ascii(50455, o.text);
    TiffDir raw;
    raw.set(256, kLong, {o.width});
    raw.set(257, kLong, {o.height});
    raw.set(258, kShort, {16});
    raw.set(259, kShort, {1});
    raw.set(262, kShort, {32803});
    raw.set(274, kShort, {o.orientation});
    raw.set(277, kShort, {1});
    // The tile is as large as the image, so one tile covers it without padding.
    raw.set(322, kLong, {o.width});
    raw.set(323, kLong, {o.height});
    raw.tiled = true;
    Bytes tile;
    tile.reserve(mosaic.size() * 2);
    for (const std::uint16_t v : mosaic) {
        // Samples follow the file's byte order: 0x1234 is written as 34 12 when little-endian and
        // as 12 34 otherwise.
        tile.push_back(static_cast<std::uint8_t>(o.little_endian ? v : v >> 8));
        tile.push_back(static_cast<std::uint8_t>(o.little_endian ? v >> 8 : v));
    }
    raw.pieces.push_back(std::move(tile));
    // Adds a second tile of 16 zero bytes although the first already covers the frame, giving a
    // file whose tile count disagrees with its dimensions.
    if (o.two_tiles) raw.pieces.push_back(Bytes(16, 0));
    ifd0.sub_dirs.push_back(std::move(raw));
    const std::vector<TiffDir> chain = {ifd0};
    return write_tiff(chain, o.little_endian);
}

Bytes pack_erf_mef_rows(std::span<const std::uint16_t> mosaic, std::uint64_t width, bool mamiya) {
    Bytes out;
    // A zero width gives no rows rather than a division by zero. Samples beyond the last whole row
    // are left out.
    const std::uint64_t rows = width == 0 ? 0 : mosaic.size() / width;
    for (std::uint64_t y = 0; y < rows; ++y) {
        const auto row = mosaic.subspan(y * width, width);
        if (mamiya) {
            // Mamiya rows are one run of 12-bit values, high bits first. Flushing after each row
            // makes the next one start on a byte boundary.
            MsbWriter bits(out);
            for (const std::uint16_t v : row) bits.put(v, 12);
            bits.flush();
            continue;
        }
        // Ten samples fill 15 bytes, and the resize adds a sixteenth zero byte. A width of 12 ends
        // in a group of two samples, 3 bytes and 13 zeros, so every row takes whole 16-byte
        // groups.
        for (std::uint64_t g = 0; g < width; g += 10) {
            Bytes group;
            MsbWriter bits(group);
            for (std::uint64_t i = g; i < std::min(width, g + 10); ++i) bits.put(row[i], 12);
            bits.flush();
            group.resize(16, 0);
            out.insert(out.end(), group.begin(), group.end());
        }
    }
    return out;
}

Bytes make_erf_mef(std::span<const std::uint16_t> mosaic, const ErfMefOptions& o) {
    if (mosaic.size() != o.width * o.height) throw std::invalid_argument("ERF mosaic size");
    // A make given in the options wins; otherwise the Mamiya flag picks the default. The model
    // follows the same rule.
    const std::string make = !o.make.empty() ? o.make
                             : o.mamiya      ? "Mamiya-OP Co.,Ltd."
                                             : "SEIKO EPSON CORP.";
    const std::string model = !o.model.empty() ? o.model : o.mamiya ? "MAMIYA ZD" : "R-D1";
    TiffDir ifd0;
    ifd0.set_ascii(271, make);
    ifd0.set_ascii(272, model);
    ifd0.set(274, kShort, {o.orientation});
    TiffDir raw;
    raw.set(256, kLong, {o.width});
    raw.set(257, kLong, {o.height});
    raw.set(258, kShort, {12});
    raw.set(259, kShort, {o.mamiya ? 1u : 32769u});
    raw.set(262, kShort, {32803});
    raw.set(277, kShort, {1});
    // One strip holds all rows, matching the single piece below.
    raw.set(278, kLong, {o.height});
    raw.pieces.push_back(pack_erf_mef_rows(mosaic, o.width, o.mamiya));
    ifd0.sub_dirs.push_back(std::move(raw));
    std::vector<TiffDir> chain = {ifd0};
    // Without a maker note the file still gets an Exif directory, holding just the version 0230,
    // and the function returns here.
    if (!o.maker_note) {
        TiffDir exif;
        exif.set(0x9000, kUndefined, {'0', '2', '3', '0'});
        chain[0].link(34665, std::move(exif));
        return write_tiff(chain, o.little_endian);
    }
    TiffDir note;
    note.set(0x0401, kLong, std::vector<std::uint64_t>(o.black.begin(), o.black.end()));
    // The white balance pair sits in the last two of 26 words, and the 24 before it stay zero.
    std::vector<std::uint64_t> words(26, 0);
    words[24] = o.wb[0];
    words[25] = o.wb[1];
    note.set(0x0E80, kShort, words);
    const Bytes header = {'E', 'P', 'S', 'O', 'N', 0, 1, 0};
    return write_tiff_with_maker_note(chain, 0, note, o.little_endian, 8, header);
}

}  // namespace tervix::rawgen
