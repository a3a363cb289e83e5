// Canon CR2 (mosaic and small-RAW) and EOS-1D raw TIFF files.
#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {
namespace {

// Writes small Canon raw files in memory from samples and an options struct. make_cr2 cuts the
// samples into slices, codes them as lossless JPEG and hangs the stream on the last of four
// directories, while make_canon_tif codes pairs of mosaic rows and appends the stream after the
// directories. Both hand their directories to write_tiff_with_maker_note, which places the maker
// note at its final offset. cr2_color_data and canon_white_place settle where balance, black and
// white levels sit in the ColorData words.
constexpr std::uint16_t kMakerNoteTag = 37500;
constexpr std::uint16_t kExifTag = 34665;

// A run of bytes that no other part of a written file holds, to find the note's place.
Bytes placeholder(std::uint64_t n) {
    // The product is cut to eight bits and 37 is odd, so the pattern repeats only after 256 bytes.
    // It starts 0xA5, 0x80.
    Bytes out(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
    return out;
}

// Overwrites two bytes that must already exist: at + 1 has to be below the size of b, as nothing
// is grown or checked.
void put16(Bytes& b, std::uint64_t at, std::uint32_t v, bool le) {
    b[at] = static_cast<std::uint8_t>(le ? v : v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(le ? v >> 8 : v);
}

// The stream's samples in slice order: all rows of slice 0, then of slice 1, and so on.
std::vector<std::uint16_t> sliced(std::span<const std::uint16_t> image, std::uint64_t width,
                                  std::uint64_t height, const std::array<std::uint32_t, 3>& s) {
    // s holds a count, the width of that many slices, and the width of one last slice. {1, 24, 24}
    // gives widths 24 and 24. They must add up to width, or the copy below leaves its row.
    std::vector<std::uint64_t> widths(s[0], s[1]);
    widths.push_back(s[2]);
    std::vector<std::uint16_t> out;
    out.reserve(image.size());
    std::uint64_t column = 0;
    for (const std::uint64_t w : widths) {
        for (std::uint64_t r = 0; r < height; ++r) {
            const auto* row = image.data() + r * width + column;
            out.insert(out.end(), row, row + w);
        }
        column += w;
    }
    return out;
}

// Three zeros mean an unsliced image; one nonzero entry is enough to turn slicing on.
bool has_slices(const Cr2Options& o) {
    return o.slices[0] != 0 || o.slices[1] != 0 || o.slices[2] != 0;
}

}  // namespace

// The note's offsets count from the start of the file, so the note can't be built before its place
// is known. A placeholder of the same size goes through write_tiff first, is searched for, and is
// then overwritten with the header and the directory built for that place.
Bytes write_tiff_with_maker_note(std::vector<TiffDir> chain, std::size_t exif_in, TiffDir note,
                                 bool little_endian, std::uint64_t first_ifd_at,
                                 const Bytes& note_header) {
    const std::uint64_t head = note_header.size();
    // Built at offset 0, the directory's buffer is exactly as long as the directory, which gives
    // the size to reserve behind the header.
    const std::uint64_t size = head + write_dir_at(note, little_endian, 0).size();
    const Bytes mark = placeholder(size);
    TiffDir exif;
    exif.set_bytes(kMakerNoteTag, kUndefined, mark);
    // An exif_in beyond the chain throws std::out_of_range here.
    chain.at(exif_in).link(kExifTag, std::move(exif));
    Bytes file = write_tiff(chain, little_endian, nullptr, first_ifd_at);
    const auto found = std::search(file.begin(), file.end(), mark.begin(), mark.end());
    if (found == file.end()) throw std::logic_error("maker note not placed");
    const auto at = static_cast<std::uint64_t>(found - file.begin());
    // The buffer returned is indexed by file offset, so the directory starts at at + head within
    // it. With at 200 and a 10-byte header, the bytes wanted start at index 210.
    const Bytes placed = write_dir_at(note, little_endian, at + head);
    // A directory that changed length with its offset would overrun or underfill the reserved
    // bytes, so this is checked before anything is copied.
    if (placed.size() != at + size) throw std::logic_error("maker note moved");
    std::copy(note_header.begin(), note_header.end(), found);
    std::copy(placed.begin() + static_cast<std::ptrdiff_t>(at + head), placed.end(),
              found + static_cast<std::ptrdiff_t>(head));
    return file;
}

// Returns the index of the first of two white level words in ColorData, from its length n and
// version v. 0 means no known place, which can't clash with a real one because word 0 holds the
// version. For a CR3 only the version counts and n is ignored.
std::uint64_t canon_white_place(std::uint64_t n, std::int32_t v, bool cr3) {
    if (cr3) {
        return v >= 16 && v <= 19   ? 0x31C
               : v == 32 || v == 33 ? 0x32A
               : v == 34 || v == 48 ? 0x280
               : v >= 64 && v <= 66 ? 0x294
                                    : 0;
    }
    const auto in = [n](std::initializer_list<std::uint64_t> sizes) {
        return std::find(sizes.begin(), sizes.end(), n) != sizes.end();
    };
    if (in({674, 692, 702, 1227, 1250, 1251, 1337, 1338, 1346})) {
        return v == 4 || v == 5 ? 0x2B8 : v == 6 || v == 7 ? 0x2CF : v == 9 ? 0x2D3 : 0;
    }
    if (n == 2560) return v == -4 ? 0x569 : 0;
    if (in({1273, 1275})) return v == 10 ? 0x1E3 : 0;
    if (in({1312, 1313, 1316, 1506})) return v == 10 ? 0x1FC : v == 11 ? 0x2DC : 0;
    // Version 14 is tested before the range 12 to 15 that contains it, so 0x30E is left for 12, 13
    // and 15.
    if (in({1353, 1560, 1592, 1602})) return v == 14 ? 0x230 : v >= 12 && v <= 15 ? 0x30E : 0;
    return 0;
}

// Fills a zeroed block of the requested length. Length alone picks the balance's place, length and
// version pick the black and white places, and version alone picks the place of the sRAW levels.
// Later writes win where places overlap.
std::vector<std::uint16_t> cr2_color_data(const Cr2Options& o) {
    std::vector<std::uint16_t> c(o.color_data_size, 0);
    if (c.empty()) return c;
    // A negative version is stored as its 16-bit pattern, so -4 becomes 65532.
    c[0] = static_cast<std::uint16_t>(o.color_data_version);
    const std::uint64_t n = c.size();
    const std::uint64_t i = n == 582 ? 25 : n == 653 ? 34 : n == 2560 ? 71 : 63;
    // Words past the end of a short block are dropped, so any length can be asked for.
    const auto put4 = [&](std::uint64_t at, const std::array<std::uint32_t, 4>& v) {
        for (std::uint64_t k = 0; k < 4 && at + k < n; ++k) {
            c[at + k] = static_cast<std::uint16_t>(v[k]);
        }
    };
    put4(i, o.wb);
    if (n == 2560 && o.color_data_version == -4) put4(333, o.black);
    if (n == 2560 && o.color_data_version == -3) put4(264, o.black);
    const std::int16_t v = o.color_data_version;
    const std::uint64_t l = (v == 3 || v == 6 || v == 7 || v == 9) ? 78
                            : (v == 10 || v == 11)                 ? 123
                            : (v == 12 || v == 13 || v == 15)      ? 128
                                                                   : 0;
    if (l != 0) put4(l, o.sraw_levels);
    // Both white words must fit, so a pair that would straddle the end is not written at all.
    if (const std::uint64_t w = canon_white_place(n, v, false); w != 0 && w + 1 < n) {
        c[w] = static_cast<std::uint16_t>(o.white_levels[0]);
        c[w + 1] = static_cast<std::uint16_t>(o.white_levels[1]);
    }
    return c;
}

// Turns interleaved MCUs into prediction differences. Each MCU has spm - 2 luma samples and then
// two chroma samples, and each component is predicted from its own previous sample. The caller
// passes samples already in slice order.
std::vector<std::int32_t> sraw_differences(std::span<const std::uint16_t> mcus,
                                           std::uint64_t mcu_columns, std::uint64_t mcu_rows,
                                           std::uint32_t spm, std::uint32_t precision) {
    // The first prediction is half the range: 16384 for precision 15.
    const std::int32_t initial = 1 << (precision - 1);
    std::array<std::int32_t, 3> line_start{initial, initial, initial};
    std::vector<std::int32_t> out;
    out.reserve(mcus.size());
    // With spm 4, positions 0 and 1 are luma, 2 is the first chroma and 3 the second; with spm 6,
    // positions 0 to 3 are luma.
    const auto slot_of = [&](std::uint32_t k) { return k < spm - 2 ? 0 : (k == spm - 2 ? 1 : 2); };
    for (std::uint64_t y = 0; y < mcu_rows; ++y) {
        // A row starts from the first samples of the row above, not from the end of that row.
        std::array<std::int32_t, 3> running = line_start;
        for (std::uint64_t t = 0; t < mcu_columns; ++t) {
            const std::uint16_t* m = mcus.data() + (y * mcu_columns + t) * spm;
            for (std::uint32_t k = 0; k < spm; ++k) {
                const auto slot = static_cast<std::size_t>(slot_of(k));
                // Differences are taken modulo 65536 and brought into -32767 to 32768. Going from
                // 10 to 5 gives 65531, which becomes -5.
                std::int32_t d = (static_cast<std::int32_t>(m[k]) - running[slot]) & 0xFFFF;
                if (d > 32768) d -= 65536;
                out.push_back(d);
                running[slot] = m[k];
                // Of several luma samples in the first MCU, only the first is kept as the next
                // row's prediction.
                if (t == 0 && (k == 0 || k >= spm - 2)) line_start[slot] = m[k];
            }
        }
    }
    return out;
}

// Builds MCUs in the order sraw_differences expects: v rows of h luma samples, then two chroma
// samples.
std::vector<std::uint16_t> make_sraw_mcus(std::uint64_t width, std::uint64_t height,
                                          std::uint32_t h, std::uint32_t v, std::uint64_t seed) {
    const auto luma = make_mosaic(width, height, 14, seed);
    const std::uint64_t cols = width / h;
    const std::uint64_t rows = height / v;
    const std::uint32_t spm = h * v + 2;
    std::vector<std::uint16_t> out;
    out.reserve(cols * rows * spm);
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t j = 0; j < cols; ++j) {
            for (std::uint32_t m = 0; m < v; ++m) {
                for (std::uint32_t p = 0; p < h; ++p) {
                    out.push_back(
                        static_cast<std::uint16_t>(luma[(i * v + m) * width + j * h + p] / 2));
                }
            }
            // The chroma stays near the 15-bit midpoint: this one runs from 15934 to 16833, the
            // next from 16034 to 16733.
            out.push_back(static_cast<std::uint16_t>(16384 + (j * 7 + i * 3) % 900 - 450));
            out.push_back(static_cast<std::uint16_t>(16384 + (j * 5 + i * 11) % 700 - 350));
        }
    }
    return out;
}

Bytes make_cr2(std::span<const std::uint16_t> samples, const Cr2Options& o) {
    const bool le = o.little_endian;
    // A nonzero sraw_h alone selects the sRAW path, where o.bits is ignored and the precision is
    // 15.
    const bool sraw = o.sraw_h != 0;
    LjpegOptions j;
    j.precision = sraw ? 15 : o.bits;
    j.predictor = 1;
    Bytes stream;
    if (sraw) {
        if (o.sraw_h != 2 || (o.sraw_v != 1 && o.sraw_v != 2) || o.width % o.sraw_h != 0 ||
            o.height % o.sraw_v != 0) {
            throw std::invalid_argument("an sRAW needs 2 x 1 or 2 x 2 sampling filling the image");
        }
        const std::uint32_t spm = o.sraw_h * o.sraw_v + 2;
        const std::uint64_t cols = o.width / o.sraw_h;
        const std::uint64_t rows = o.height / o.sraw_v;
        if (samples.size() != cols * rows * spm) throw std::invalid_argument("sRAW MCU count");
        // The un-sliced image's rows of E = cols x spm samples, cut into the slices.
        std::vector<std::uint16_t> coded(samples.begin(), samples.end());
        // Slice widths count coded samples here, not pixels. A 48-pixel row with 2 x 1 sampling
        // has 24 MCUs of 4 samples, so 96 to divide.
        if (has_slices(o)) coded = sliced(samples, cols * spm, rows, o.slices);
        j.components = 3;
        j.h_sampling = o.sraw_h;
        j.v_sampling = o.sraw_v;
        j.width = o.width;
        j.height = o.height;
        stream = write_ljpeg(sraw_differences(coded, cols, rows, spm, j.precision), j);
    } else {
        const std::uint64_t line = o.width;
        if (samples.size() != o.width * o.height || line % o.components != 0) {
            throw std::invalid_argument("a CR2 mosaic of its width and height");
        }
        std::vector<std::uint16_t> coded(samples.begin(), samples.end());
        if (has_slices(o)) {
            // The 64-bit product can't wrap before the comparison. {1, 24, 24} passes for a width
            // of 48.
            if (std::uint64_t{o.slices[0]} * o.slices[1] + o.slices[2] != o.width) {
                throw std::invalid_argument("slices that do not add up to the width");
            }
            coded = sliced(samples, o.width, o.height, o.slices);
        }
        j.components = o.components;
        // A JPEG column holds one sample of each component, so 48 pixels in two components make 24
        // columns.
        j.width = line / o.components;
        j.height = o.height;
        stream = encode_ljpeg(coded, j);
    }

    // The chain gets its full size at once, because ifd0 and raw are references into it and growth
    // would leave them dangling.
    std::vector<TiffDir> chain(4);
    TiffDir& ifd0 = chain[0];
    ifd0.set(256, kShort, {64});
    ifd0.set(257, kShort, {48});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    chain[1].set(256, kShort, {16});
    chain[2].set(256, kShort, {32});
    TiffDir& raw = chain[3];
    raw.set(259, kShort, {6});
    if (has_slices(o)) raw.set(50752, kShort, {o.slices[0], o.slices[1], o.slices[2]});
    raw.pieces.push_back(std::move(stream));

    TiffDir note;
    note.set(0x0001, kShort, {0, 0, 0, 0});
    if (o.color_data_size != 0) {
        const auto c = cr2_color_data(o);
        if (o.color_data_undefined) {
            Bytes b;
            // Undefined data is a plain byte string, so the words are put into the file's byte
            // order by hand.
            for (const std::uint16_t v : c) {
                b.push_back(static_cast<std::uint8_t>(le ? v : v >> 8));
                b.push_back(static_cast<std::uint8_t>(le ? v >> 8 : v));
            }
            note.set_bytes(0x4001, kUndefined, b);
        } else {
            note.set(0x4001, kShort, std::vector<std::uint64_t>(c.begin(), c.end()));
        }
    } else {
        std::vector<std::uint64_t> settings(8, 0);
        // Names the record the balance is to be read from. Slot 2 holds three times o.wb, which
        // leaves the ratios between the channels unchanged.
        settings[7] = o.wb_index;
        note.set(0x0004, kShort, settings);
        // Ten 32-byte records; slot s holds G, R, B, G2 scaled by s + 1 at bytes 8 to 23.
        std::vector<std::uint64_t> records(10 * 8, 0);
        for (std::uint64_t s = 0; s < 10; ++s) {
            records[s * 8 + 2] = o.wb[1] * (s + 1);
            records[s * 8 + 3] = o.wb[0] * (s + 1);
            records[s * 8 + 4] = o.wb[3] * (s + 1);
            records[s * 8 + 5] = o.wb[2] * (s + 1);
        }
        note.set(0x0029, kLong, records);
    }
    // Starting the first directory at 16 leaves bytes 8 to 15 free for the CR2 mark written next.
    Bytes file = write_tiff_with_maker_note(std::move(chain), 0, std::move(note), le, 16);
    file[8] = 'C';
    file[9] = 'R';
    file[10] = 2;
    file[11] = 0;
    return file;
}

// Each JPEG row carries two mosaic rows: a 32 x 16 frame is coded as 32 columns, 2 components and
// 8 rows, again 512 samples. That is why the height must be even.
Bytes make_canon_tif(std::span<const std::uint16_t> mosaic, const CanonTifOptions& o) {
    if (o.height % 2 != 0 || mosaic.size() != o.width * o.height) {
        throw std::invalid_argument("an EOS-1D frame of even height");
    }
    LjpegOptions j;
    j.precision = 12;
    j.components = 2;
    j.width = o.width;
    j.height = o.height / 2;
    Bytes stream = encode_ljpeg(mosaic, j);
    if (o.jpeg_gap != 0) {
        // A comment segment after SOI moves the frame header further in.
        if (o.jpeg_gap < 4 || o.jpeg_gap > 65537) throw std::invalid_argument("jpeg gap");
        Bytes com = {0xFF, 0xFE, 0, 0};
        // jpeg_gap counts the whole segment, while its length field leaves out the two marker
        // bytes. A gap of 4 stores 2, and 65537 stores 65535, the most the field holds. JPEG
        // lengths are big-endian whatever the TIFF's order.
        put16(com, 2, static_cast<std::uint32_t>(o.jpeg_gap - 2), false);
        com.resize(o.jpeg_gap, 0);
        stream.insert(stream.begin() + 2, com.begin(), com.end());
    }
    const auto write = [&](std::uint64_t stream_at) {
        std::vector<TiffDir> chain(1);
        TiffDir& ifd0 = chain[0];
        ifd0.set(256, kShort, {64});
        ifd0.set(257, kShort, {48});
        ifd0.set_ascii(271, "Canon");
        ifd0.set_ascii(272, o.model);
        ifd0.set(274, kShort, {1});
        TiffDir note;
        note.set(0x0081, kLong, {stream_at});
        note.set(0x00A4, kShort, {o.wb[0], o.wb[1], o.wb[2]});
        Bytes out =
            write_tiff_with_maker_note(std::move(chain), 0, std::move(note), o.little_endian);
        // Padding to an even size makes the stream that follows start at an even offset.
        if (out.size() % 2 != 0) out.push_back(0);
        return out;
    };
    // The directories do not change size with the offset they hold: the stream starts where the
    // first writing ended.
    Bytes file = write(write(0).size());
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

}  // namespace tervix::rawgen
