/*
 * Builds the inputs of the decode tests in memory: each builder starts a TIFF with one IFD, adds
 * tags and blobs, and returns the finished bytes, which the fixture then writes to its folder for
 * the path-based entry points.
 */
#include "decode_fixtures.h"

namespace tervix::io::test {

std::filesystem::path DecodeFixture::file(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path path = dir_ / name;
    write_bytes(path, bytes);
    return path;
}

void DecodeFixture::TearDown() {
    (void)engine::take_preview_fallback_note();
}

// A success becomes a fixed text, so a test expecting a refusal fails on a plain string comparison
// instead of reading an error that is not there.
std::string error_text(const std::expected<engine::RgbaImage, ImageIoError>& result) {
    return result ? std::string("(an image)") : result.error().fmt();
}

Bytes empty_dng(std::uint16_t compression) {
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_short(ifd0, 259, compression);
    b.add_ascii(ifd0, 271, "Maker");
    return b.build();
}

Bytes bake_dng(std::int32_t num, std::int32_t den, const std::string& model) {
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_ascii(ifd0, 50708, model);
    // Type 10 is a signed rational; the casts keep the two's complement bits, so -1 is stored as
    // 0xFFFFFFFF and reads back as -1.
    b.add_rational(ifd0, 50730, 10, static_cast<std::uint32_t>(num),
                   static_cast<std::uint32_t>(den));
    return b.build();
}

Bytes RawTiff::build() const {
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    Bytes pixels(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 200);
    const auto blob = b.add_blob(pixels);
    if (reduced_ifd0) b.add_long(ifd0, 254, 1);
    b.add_long(ifd0, 256, width);
    b.add_long(ifd0, 257, height);
    const std::uint16_t bps[] = {8, 8, 8};
    b.add_shorts(ifd0, 258, bps);
    b.add_short(ifd0, 259, 1);
    b.add_short(ifd0, 262, 2);
    b.add_ascii(ifd0, 271, "Maker");
    b.add_blob_offset(ifd0, 273, blob);
    if (orientation != 0) b.add_short(ifd0, 274, orientation);
    b.add_short(ifd0, 277, 3);
    b.add_long(ifd0, 278, height);
    // Rows per strip equal the height, so one offset and one byte count cover the picture: 160 x
    // 120 x 3 = 57600 bytes.
    b.add_long(ifd0, 279, static_cast<std::uint32_t>(pixels.size()));
    if (jpeg) {
        b.add_blob_offset(ifd0, 513, b.add_blob(*jpeg));
        b.add_long(ifd0, 514, static_cast<std::uint32_t>(jpeg->size()));
    }
    if (sensor) {
        // The SubIFD states a size but has no strips, so a 6000 x 4000 sensor costs no pixel data.
        const auto sub = b.add_ifd();
        b.add_sub_ifds(ifd0, {sub});
        b.add_long(sub, 254, 0);
        b.add_long(sub, 256, sensor->first);
        b.add_long(sub, 257, sensor->second);
    }
    return b.build();
}

}  // namespace tervix::io::test
