/*
 * Assembles test files in memory, byte by byte, and hands some jobs to libpng and to the
 * command-line tools transicc and cjpeg. TIFF directories and blobs are first collected under
 * indices, and build() turns those indices into file offsets, so an entry may refer to a directory
 * added later. ICC profiles are put together from finished tag bytes, and icc_chunk and
 * jpeg_segment then wrap them for a JPEG. Tag order, counts and sizes are mostly taken as given,
 * which lets tests make malformed files on purpose. A tool or file that fails ends in a
 * std::runtime_error.
 */
#include "input_support.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace tervix::io::test {

namespace {

// ICC profiles and JPEG segments are big-endian, so these two helpers do not depend on the byte
// order chosen for a TIFF.
void put_be16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Converts to the signed 15.16 fixed-point numbers of ICC: 1.0 becomes 65536 and 0.9642 becomes
// 63190. Callers cast the result to unsigned, which keeps the two's complement bits of negative
// values.
std::int32_t s15(double v) {
    return static_cast<std::int32_t>(std::lround(v * 65536.0));
}

using M3 = std::array<std::array<double, 3>, 3>;
// The product applies b first and then a to a column vector. The result must start at zero because
// the loop adds into it.
M3 mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
// Divides the adjugate by the determinant, so the matrix must not be singular. For a matrix of
// primaries, that means three points not on one line.
M3 inverse(const M3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    M3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}
std::array<double, 3> mat_apply(const M3& m, std::array<double, 3> v) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

}  // namespace

std::size_t TiffBuilder::add_ifd() {
    // Both vectors grow together, so one index serves a directory and its link. An empty link ends
    // the chain, and since nothing is ever removed, returned indices stay valid.
    ifds_.emplace_back();
    next_.emplace_back();
    return ifds_.size() - 1;
}

void TiffBuilder::add(std::size_t ifd, Entry entry) {
    // Entries keep the order in which they are added and build() does not sort them, so callers
    // add tags in ascending order if they want a well-formed directory. The index must come from
    // add_ifd().
    ifds_[ifd].push_back(std::move(entry));
}

Bytes TiffBuilder::u16(std::uint16_t v) const {
    return little_ ? Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}
                   : Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes TiffBuilder::u32(std::uint32_t v) const {
    Bytes b(4);
    // Byte i, counted from the least significant, goes to position i or, for big-endian files, 3 -
    // i. The value 42 gives 2A 00 00 00 or 00 00 00 2A.
    for (int i = 0; i < 4; ++i) b[little_ ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

void TiffBuilder::add_short(std::size_t ifd, std::uint16_t tag, std::uint16_t value) {
    // Only two bytes are stored. build() pads on the right, which leaves a SHORT left-aligned in
    // its 4-byte field, as TIFF wants in both byte orders.
    add(ifd, {tag, 3, 1, u16(value), {}, {}});
}
void TiffBuilder::add_shorts(std::size_t ifd, std::uint16_t tag,
                             std::span<const std::uint16_t> values) {
    Bytes b;
    for (auto v : values) {
        const Bytes one = u16(v);
        b.insert(b.end(), one.begin(), one.end());
    }
    // The count is in values, not bytes: three shorts have count 3 and occupy 6 bytes, so they are
    // written after the directory.
    add(ifd, {tag, 3, static_cast<std::uint32_t>(values.size()), b, {}, {}});
}
void TiffBuilder::add_long(std::size_t ifd, std::uint16_t tag, std::uint32_t value) {
    add(ifd, {tag, 4, 1, u32(value), {}, {}});
}
void TiffBuilder::add_ascii(std::size_t ifd, std::uint16_t tag, const std::string& text) {
    Bytes b(text.begin(), text.end());
    // The terminating NUL belongs to the count, so "Camera Maker" with its 12 letters is stored
    // with count 13.
    b.push_back(0);
    add(ifd, {tag, 2, static_cast<std::uint32_t>(b.size()), b, {}, {}});
}
void TiffBuilder::add_bytes(std::size_t ifd, std::uint16_t tag, std::uint16_t type,
                            std::span<const std::uint8_t> bytes) {
    // The count equals the number of bytes, which fits types with one-byte elements, such as 7
    // (UNDEFINED).
    add(ifd, {tag,
              type,
              static_cast<std::uint32_t>(bytes.size()),
              Bytes(bytes.begin(), bytes.end()),
              {},
              {}});
}
void TiffBuilder::add_rational(std::size_t ifd, std::uint16_t tag, std::uint16_t type,
                               std::uint32_t num, std::uint32_t den) {
    Bytes b = u32(num);
    const Bytes d = u32(den);
    b.insert(b.end(), d.begin(), d.end());
    // One rational is a single value of 8 bytes, so it is never stored inline. The type is left to
    // the caller, who can choose signed or unsigned.
    add(ifd, {tag, type, 1, b, {}, {}});
}
void TiffBuilder::add_sub_ifds(std::size_t ifd, std::vector<std::size_t> children) {
    // The children's positions are unknown until build(), so zeros hold their place. They must
    // have the final length, 4 bytes per child, because the layout pass measures them.
    add(ifd, {330,
              4,
              static_cast<std::uint32_t>(children.size()),
              Bytes(4 * children.size()),
              children,
              {}});
}
void TiffBuilder::add_blob_offset(std::size_t ifd, std::uint16_t tag, std::size_t blob) {
    // Four zero bytes reserve room for the offset, which build() fills in from the blob's index.
    add(ifd, {tag, 4, 1, Bytes(4), {}, blob});
}
std::size_t TiffBuilder::add_blob(Bytes blob) {
    blobs_.push_back(std::move(blob));
    return blobs_.size() - 1;
}

Bytes TiffBuilder::build() const {
    // Layout: header, then each directory followed by its long values, then the blobs.
    std::vector<std::size_t> ifd_pos(ifds_.size());
    // The first pass only computes positions, since offsets can point forward. The header takes 8
    // bytes.
    std::size_t cursor = 8;
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
        ifd_pos[i] = cursor;
        // A directory takes a 2-byte count, 12 bytes per entry and a 4-byte link. With three
        // entries that is 42 bytes, so the long values of the first directory start at 50.
        cursor += 2 + 12 * ifds_[i].size() + 4;
        for (const Entry& e : ifds_[i]) {
            // Long values are padded to an even length so that the next offset is even: 13 bytes
            // take up 14. The writing pass below must use the same rule, or its offsets drift from
            // these positions.
            if (e.value.size() > 4) cursor += e.value.size() + (e.value.size() & 1);
        }
    }
    std::vector<std::size_t> blob_pos(blobs_.size());
    for (std::size_t b = 0; b < blobs_.size(); ++b) {
        // Blobs are placed back to back without padding, so one that follows a blob of odd length
        // can start at an odd offset.
        blob_pos[b] = cursor;
        cursor += blobs_[b].size();
    }
    Bytes out;
    out.push_back(little_ ? 'I' : 'M');
    out.push_back(little_ ? 'I' : 'M');
    const Bytes magic = u16(42);
    out.insert(out.end(), magic.begin(), magic.end());
    const Bytes first = u32(ifds_.empty() ? 0 : static_cast<std::uint32_t>(ifd_pos[0]));
    out.insert(out.end(), first.begin(), first.end());
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
        const auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
        append(u16(static_cast<std::uint16_t>(ifds_[i].size())));
        // Tracks where the next long value of this directory will land, starting right behind the
        // link field.
        std::size_t data = ifd_pos[i] + 2 + 12 * ifds_[i].size() + 4;
        std::vector<Bytes> long_values;
        for (const Entry& e : ifds_[i]) {
            Bytes value = e.value;
            // Replaces the zeros with the real directory offsets. The length stays the same, so
            // the positions from the first pass still hold.
            if (!e.ifd_refs.empty()) {
                value.clear();
                for (std::size_t ref : e.ifd_refs) {
                    const Bytes o = u32(static_cast<std::uint32_t>(ifd_pos[ref]));
                    value.insert(value.end(), o.begin(), o.end());
                }
            }
            if (e.blob) value = u32(static_cast<std::uint32_t>(blob_pos[*e.blob]));
            append(u16(e.tag));
            append(u16(e.type));
            append(u32(e.count));
            // The 4-byte field holds either the value itself or its offset. The count was written
            // before any padding, so readers never see the pad byte as data.
            if (value.size() > 4) {
                append(u32(static_cast<std::uint32_t>(data)));
                data += value.size() + (value.size() & 1);
                if (value.size() & 1) value.push_back(0);
                // Kept back until the link field is written, because the values come after the
                // whole directory.
                long_values.push_back(std::move(value));
            } else {
                value.resize(4, 0);
                append(value);
            }
        }
        append(u32(next_[i] ? static_cast<std::uint32_t>(ifd_pos[*next_[i]]) : 0));
        for (const Bytes& v : long_values) append(v);
    }
    for (const Bytes& b : blobs_) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The tag is 20 bytes long: signature, four reserved zeros and three fixed-point numbers.
Bytes xyz_tag(std::array<double, 3> xyz) {
    Bytes out = text_bytes("XYZ ");
    put_be32(out, 0);
    for (double v : xyz) put_be32(out, static_cast<std::uint32_t>(s15(v)));
    return out;
}

Bytes curv_gamma(double gamma) {
    Bytes out = text_bytes("curv");
    put_be32(out, 0);
    // In a curv tag a count of 1 means that the single entry is a gamma in 8.8 fixed point, not a
    // table. A gamma of 2.2 is stored as 563.
    put_be32(out, 1);
    put_be16(out, static_cast<std::uint16_t>(std::lround(gamma * 256.0)));
    return out;
}

Bytes curv_table(std::span<const std::uint16_t> entries) {
    Bytes out = text_bytes("curv");
    put_be32(out, 0);
    // A table needs at least two entries to be read as one: a count of 0 means identity and a
    // count of 1 a gamma.
    put_be32(out, static_cast<std::uint32_t>(entries.size()));
    for (auto e : entries) put_be16(out, e);
    return out;
}

// The function type fixes how many parameters a reader expects, five for type 3 for instance. The
// number passed in is not compared with it.
Bytes para_curve(std::uint16_t type, std::span<const double> params) {
    Bytes out = text_bytes("para");
    put_be32(out, 0);
    put_be16(out, type);
    put_be16(out, 0);
    for (double p : params) put_be32(out, static_cast<std::uint32_t>(s15(p)));
    return out;
}

Bytes para_srgb() {
    // The order is g, a, b, c, d: the curve is (a x + b)^g from d upwards and c x below it. At x =
    // 0.04045 the linear part gives about 0.0031308.
    const double params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return para_curve(3, params);
}

Bytes build_icc(const IccProfileFields& spec) {
    std::vector<std::pair<std::string, Bytes>> tags;
    const char* names[3] = {"rXYZ", "gXYZ", "bXYZ"};
    // The colorants are written whatever colour space the spec names, so a CMYK or GRAY test
    // profile carries them too.
    for (int i = 0; i < 3; ++i) tags.emplace_back(names[i], xyz_tag(spec.colorants[i]));
    const char* trc[3] = {"rTRC", "gTRC", "bTRC"};
    for (int i = 0; i < 3; ++i) {
        // An unset curve leaves its tag out altogether.
        if (spec.trc[i]) tags.emplace_back(trc[i], *spec.trc[i]);
    }
    tags.emplace_back("wtpt", xyz_tag({0.9642, 1.0, 0.8249}));
    for (const auto& t : spec.extra_tags) tags.push_back(t);
    // The header's 128 bytes and the 4-byte tag count come before the 12-byte rows. The default
    // spec has four tags, so its data starts at 132 + 48 = 180.
    const std::size_t table_end = 132 + 12 * tags.size();
    Bytes data;
    std::vector<std::array<std::uint32_t, 2>> rows;
    for (const auto& [name, bytes] : tags) {
        while ((table_end + data.size()) % 4) data.push_back(0);
        // Offsets count from the start of the profile and are taken after the alignment padding.
        // The size leaves padding out, so a 14-byte gamma curve is recorded as 14.
        rows.push_back({static_cast<std::uint32_t>(table_end + data.size()),
                        static_cast<std::uint32_t>(bytes.size())});
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    while ((table_end + data.size()) % 4) data.push_back(0);  // profiles end on a 4-byte boundary
    Bytes out;
    put_be32(out, static_cast<std::uint32_t>(table_end + data.size()));
    put_be32(out, 0);
    out.push_back(spec.version);
    // The minor version sits in the high four bits, giving 4.3 for version 4 and 2.1 otherwise.
    out.push_back(spec.version == 4 ? 0x30 : 0x10);
    out.push_back(0);
    out.push_back(0);
    // These three signatures fill offsets 12 to 23 and must have four characters each, which is
    // why "RGB " ends in a space. A shorter one would shift the fields after it.
    for (const auto& s : {std::string("mntr"), spec.color_space, spec.pcs})
        out.insert(out.end(), s.begin(), s.end());
    // The resizes fill unused header fields with zeros up to fixed offsets: the "acsp" signature
    // at 36, the illuminant at 68 and the tag table at 128.
    out.resize(36, 0);
    for (char c : std::string("acsp")) out.push_back(static_cast<std::uint8_t>(c));
    out.resize(68, 0);
    for (double v : spec.illuminant) put_be32(out, static_cast<std::uint32_t>(s15(v)));
    out.resize(128, 0);
    put_be32(out, static_cast<std::uint32_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        out.insert(out.end(), tags[i].first.begin(), tags[i].first.end());
        put_be32(out, rows[i][0]);
        put_be32(out, rows[i][1]);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::array<std::array<double, 3>, 3> d50_colorants(std::array<double, 6> xy) {
    // Turns the chromaticity (0.3127, 0.3290) into XYZ with Y = 1: X = x / y and Z = (1 - x - y) /
    // y.
    const std::array<double, 3> d65 = {0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
    const std::array<double, 3> d50 = {0.9642, 1.0, 0.8249};
    M3 p{};
    for (int c = 0; c < 3; ++c) {
        p[0][c] = xy[2 * c];
        p[1][c] = xy[2 * c + 1];
        p[2][c] = 1 - xy[2 * c] - xy[2 * c + 1];
    }
    // Finds the amount of each primary for which red, green and blue at full strength add up to
    // the D65 white. Scaling the columns by these amounts gives RGB to XYZ.
    const auto s = mat_apply(inverse(p), d65);
    M3 rgb_to_xyz = p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rgb_to_xyz[r][c] *= s[c];
    const M3 bradford = {
        {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const auto cone_src = mat_apply(bradford, d65);
    const auto cone_dst = mat_apply(bradford, d50);
    M3 scale{};
    // Scales each cone response by the ratio of the two whites, so that D65 lands exactly on D50
    // once the product below converts back to XYZ.
    for (int i = 0; i < 3; ++i) scale[i][i] = cone_dst[i] / cone_src[i];
    const M3 adapt = mul(inverse(bradford), mul(scale, bradford));
    const M3 d50_matrix = mul(adapt, rgb_to_xyz);
    std::array<std::array<double, 3>, 3> colorants{};
    // The matrix has one primary per column, while the result has one per row, so the indices
    // swap.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) colorants[c][r] = d50_matrix[r][c];
    return colorants;
}

Bytes display_p3_profile() {
    IccProfileFields spec;
    spec.version = 4;
    spec.colorants = d50_colorants({0.680, 0.320, 0.265, 0.690, 0.150, 0.060});
    spec.trc = {para_srgb(), para_srgb(), para_srgb()};
    // A version 2 style text tag: signature, four reserved bytes, the text and its NUL.
    spec.extra_tags.emplace_back(
        "cprt", concat({text_bytes("text"), Bytes(4), text_bytes("test"), Bytes(1)}));
    return build_icc(spec);
}

Bytes linear_rec709_profile() {
    IccProfileFields spec;
    spec.colorants = d50_colorants({0.64, 0.33, 0.30, 0.60, 0.15, 0.06});
    // The eight zeros are the reserved field and a count of 0, which makes the curve an identity.
    const Bytes identity = concat({text_bytes("curv"), Bytes(8)});
    spec.trc = {identity, identity, identity};
    return build_icc(spec);
}

std::vector<std::array<double, 3>> transicc_rgb(const std::filesystem::path& in,
                                                const std::filesystem::path& out,
                                                const std::vector<std::array<double, 3>>& rgb) {
    std::ostringstream input;
    for (const auto& v : rgb) input << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
    return transicc_triples(in, out, input.str());
}

std::vector<std::array<double, 3>> transicc_triples(const std::filesystem::path& in,
                                                    const std::filesystem::path& out,
                                                    const std::string& input) {
    const std::string command =
        "transicc -n -t1 -c0 -i'" + in.string() + "' -o'" + out.string() + "'";
    // The input goes through a file with a fixed name beside the input profile. That folder must
    // be writable, and calls that share it must not overlap.
    const std::filesystem::path feed = in.parent_path() / "transicc_input.txt";
    write_text(feed, input);
    std::FILE* pipe = popen((command + " < '" + feed.string() + "'").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run transicc");
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    // The exit status is known only after the output has been read to its end, and the message
    // then includes that output.
    if (pclose(pipe) != 0) throw std::runtime_error("transicc failed: " + text);
    std::istringstream lines(text);
    std::vector<std::array<double, 3>> result;
    // Parsing ends at the first text that is not a number, and an incomplete last triple is
    // dropped.
    std::array<double, 3> v{};
    while (lines >> v[0] >> v[1] >> v[2]) result.push_back(v);
    return result;
}

Bytes jpeg_segment(std::uint8_t code, std::span<const std::uint8_t> payload) {
    Bytes out = {0xFF, code};
    out.reserve(4 + payload.size());
    // The length field counts its own two bytes but not the marker, so a 10-byte payload is stored
    // as 12. A payload may have at most 65533 bytes to fit in 16 bits.
    put_be16(out, static_cast<std::uint16_t>(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes jpeg_with_padding(const Bytes& jpeg, std::size_t padding) {
    Bytes out(jpeg.begin(), jpeg.begin() + std::min<std::size_t>(2, jpeg.size()));
    constexpr std::size_t kMostPerSegment = 65533;
    // The padding counts comment text only, and each segment adds 4 bytes of its own. For 70000 it
    // writes segments of 65533 and 4467, and the file grows by 70008 bytes.
    while (padding > 0) {
        const std::size_t n = std::min(padding, kMostPerSegment);
        const Bytes comment = jpeg_segment(0xFE, Bytes(n, ' '));
        out.insert(out.end(), comment.begin(), comment.end());
        padding -= n;
    }
    out.insert(out.end(), jpeg.begin() + std::min<std::size_t>(2, jpeg.size()), jpeg.end());
    return out;
}

// Sequence numbers start at 1 in the ICC convention. Neither number is checked, so a test can
// announce two chunks and supply one.
Bytes icc_chunk(std::uint8_t sequence, std::uint8_t total, std::span<const std::uint8_t> share) {
    Bytes out = text_bytes("ICC_PROFILE");
    out.push_back(0);
    out.push_back(sequence);
    out.push_back(total);
    out.insert(out.end(), share.begin(), share.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes heif_claiming(Bytes heif, std::uint32_t width, std::uint32_t height) {
    constexpr std::string_view kExtent = "ispe";
    // The box type, then version and flags (4 bytes), then the two sides big-endian.
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) heif[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    };
    bool found = false;
    // Searches the raw bytes instead of walking the boxes. The bound leaves room for the 16 bytes
    // from the type to the end of the height, and the scan goes on after a match so that each
    // property gets changed.
    for (std::size_t at = 0; at + kExtent.size() + 12 <= heif.size(); ++at) {
        if (!std::equal(kExtent.begin(), kExtent.end(), heif.begin() + at)) continue;
        put(at + 8, width);
        put(at + 12, height);
        found = true;
    }
    // Without this, a test would go on with an unchanged file and prove nothing.
    if (!found) throw std::runtime_error("no ispe property in the HEIF file");
    return heif;
}

void write_png_rgb8(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> rgb) {
    // The classic interface, so that no colour chunk (sRGB, gAMA) is written.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot create PNG");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so the branch releases its structures
    // and closes the file before throwing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("cannot write PNG");
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Widening y first keeps the row offset from overflowing 32 bits in a large picture. The
        // buffer must hold width x height x 3 bytes.
        png_write_row(png, const_cast<png_bytep>(rgb.data() + std::size_t{y} * width * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void write_jpeg_rgb8(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgb) {
    // The intermediate picture stays beside the JPEG, so the target should be in a temporary
    // folder.
    const std::filesystem::path ppm = path.string() + ".ppm";
    Bytes file =
        text_bytes("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    file.insert(file.end(), rgb.begin(), rgb.end());
    write_bytes(ppm, file);
    const ToolResult r = run_tool(
        {"cjpeg", "-quality", "100", "-sample", "1x1", "-outfile", path.string(), ppm.string()});
    if (r.exit_code != 0) throw std::runtime_error("cjpeg failed: " + r.output);
}

}  // namespace tervix::io::test
