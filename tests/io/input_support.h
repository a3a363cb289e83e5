#pragma once
// Fixture builders of the input tests: small classic TIFF files with chosen directories, matrix/TRC
// ICC profiles, JPEG marker streams, and the transicc oracle.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output_support.h"

namespace tervix::io::test {

using Bytes = std::vector<std::uint8_t>;

// Where the shared Debian test material lives.
inline const std::filesystem::path kJxlTestdata = "/usr/share/libjxl-testdata/jxl";
inline const std::filesystem::path kIccDir = "/usr/share/color/icc";

// A classic TIFF assembled from directories of entries. Values longer than 4 bytes go after their
// directory; an entry may point at another directory (SubIFDs) or at an appended blob.
class TiffBuilder {
public:
    struct Entry {
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        Bytes value;                        // raw bytes in file order (little or big endian)
        std::vector<std::size_t> ifd_refs;  // LONG offsets of these directories (SubIFDs)
        std::optional<std::size_t> blob;    // LONG offset of this blob
    };

    explicit TiffBuilder(bool little_endian = true) : little_(little_endian) {}

    // Adds a directory and returns its index; IFD0 is the first added.
    std::size_t add_ifd();
    void add(std::size_t ifd, Entry entry);
    void add_short(std::size_t ifd, std::uint16_t tag, std::uint16_t value);
    void add_shorts(std::size_t ifd, std::uint16_t tag, std::span<const std::uint16_t> values);
    void add_long(std::size_t ifd, std::uint16_t tag, std::uint32_t value);
    void add_ascii(std::size_t ifd, std::uint16_t tag, const std::string& text);
    void add_bytes(std::size_t ifd, std::uint16_t tag, std::uint16_t type,
                   std::span<const std::uint8_t> bytes);
    void add_rational(std::size_t ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t num,
                      std::uint32_t den);
    void add_sub_ifds(std::size_t ifd, std::vector<std::size_t> children);
    // Entry whose LONG value is the blob's offset.
    void add_blob_offset(std::size_t ifd, std::uint16_t tag, std::size_t blob);
    std::size_t add_blob(Bytes blob);
    // next-directory link of a directory (0 ends the chain; by default IFDs are not chained).
    void link(std::size_t from, std::size_t to) { next_[from] = to; }

    Bytes u16(std::uint16_t v) const;
    Bytes u32(std::uint32_t v) const;
    Bytes build() const;

private:
    bool little_;
    std::vector<std::vector<Entry>> ifds_;
    std::vector<std::optional<std::size_t>> next_;
    std::vector<Bytes> blobs_;
};

// A matrix/TRC RGB ICC profile. Curves are given as ready tag bytes.
struct IccProfileFields {
    std::uint8_t version = 2;
    std::string color_space = "RGB ";
    std::string pcs = "XYZ ";
    std::array<double, 3> illuminant = {0.9642, 1.0, 0.8249};
    std::array<std::array<double, 3>, 3> colorants{};  // rXYZ, gXYZ, bXYZ (D50)
    std::vector<std::pair<std::string, Bytes>> extra_tags;
    std::array<std::optional<Bytes>, 3> trc;  // rTRC, gTRC, bTRC
};
Bytes build_icc(const IccProfileFields& spec);
Bytes curv_gamma(double gamma);
Bytes curv_table(std::span<const std::uint16_t> entries);
Bytes para_curve(std::uint16_t type, std::span<const double> params);
Bytes para_srgb();  // type 3 with the sRGB parameters
Bytes xyz_tag(std::array<double, 3> xyz);

// Colorants (D50, Bradford-adapted from D65) of an RGB space given by chromaticities with a D65
// white.
std::array<std::array<double, 3>, 3> d50_colorants(std::array<double, 6> primaries_xy);
// Display P3 with the sRGB curve, and linear Rec.709 (identity curves), as ICC profiles.
Bytes display_p3_profile();
Bytes linear_rec709_profile();

// Runs transicc (-t1 relative colorimetric, -c0 no precalculation) from one profile to another on
// RGB triples in 0..255; the output triples.
std::vector<std::array<double, 3>> transicc_rgb(const std::filesystem::path& in,
                                                const std::filesystem::path& out,
                                                const std::vector<std::array<double, 3>>& rgb);
// The same for any input profile: `input` holds its values, one pixel a line.
std::vector<std::array<double, 3>> transicc_triples(const std::filesystem::path& in,
                                                    const std::filesystem::path& out,
                                                    const std::string& input);

// JPEG marker helpers: a segment FF code, length, payload.
Bytes jpeg_segment(std::uint8_t code, std::span<const std::uint8_t> payload);
// The JPEG with comment segments of `padding` bytes in all after its SOI: the same picture, in a
// file long enough to hold what its header claims.
Bytes jpeg_with_padding(const Bytes& jpeg, std::size_t padding);
// An APP2 ICC chunk payload "ICC_PROFILE\0" + sequence + total + share.
Bytes icc_chunk(std::uint8_t sequence, std::uint8_t total, std::span<const std::uint8_t> share);
Bytes concat(std::initializer_list<Bytes> parts);
inline Bytes text_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A HEIF file whose image extent properties ("ispe") all declare width x height instead: what the
// file claims changes, its coded picture does not.
Bytes heif_claiming(Bytes heif, std::uint32_t width, std::uint32_t height);

// Writes an 8-bit RGB PNG with libpng (no colour chunks).
void write_png_rgb8(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> rgb);
// Writes a PPM and turns it into a baseline JPEG with cjpeg at quality 100, 4:4:4.
void write_jpeg_rgb8(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgb);

}  // namespace tervix::io::test
