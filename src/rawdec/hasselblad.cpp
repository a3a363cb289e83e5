// The Hasselblad 3FR reader and its coded stream.
#include "rawdec/hasselblad.h"

#include "base/byte_view.h"
#include "rawdec/camera_tables.h"
#include "rawdec/develop.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/helpers.h"
#include "rawdec/orf.h"
#include "rawdec/reader_helpers.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagBlackLevel = 50714;
constexpr std::uint16_t kTagAsShotNeutral = 50728;
constexpr std::uint16_t kTagMaskedAreas = 50830;
constexpr std::uint32_t kCompressionStream = 7;
// Only a compressed frame of exactly this width and height gets kBase; decode_3fr tests both.
constexpr std::uint64_t kBasedWidth = 9044;
constexpr std::uint64_t kBasedHeight = 6732;
// Added to every decoded sample of a based frame, and its black level too when no masked areas are
// given. The two uses must stay equal.
constexpr std::uint16_t kBase = 256;

// Sizes the small lookup in decode_hasselblad_stream: 10 bits make 1024 entries. It must stay at
// or below 16, the width of the full table's index.
constexpr std::uint32_t kShortCode = 10;  // bits

// Second bytes of JPEG markers; the first is 0xFF.
constexpr std::uint8_t kMarkerFrame = 0xC3;
constexpr std::uint8_t kMarkerTable = 0xC4;
constexpr std::uint8_t kMarkerScan = 0xDA;
constexpr std::uint8_t kMarkerEnd = 0xD9;

// Bits of little-endian 32-bit words from the top bit down; missing bytes read as zero. A plain
// record so that the row loop keeps it in registers.
struct StreamBits {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t first = 0;  // where the bits start
    std::uint64_t next = 0;   // the next word's first byte
    // Only the low held bits are still to be read; bits above them are already used and must be
    // masked off.
    std::uint64_t cache = 0;
    std::uint32_t held = 0;
};

// A word at the end of the bytes or past it, its missing bytes zero.
[[gnu::noinline]] std::uint32_t edge_word(const std::uint8_t* data, std::uint64_t size,
                                          std::uint64_t at) {
    std::uint32_t w = 0;
    for (std::uint64_t k = 0; k < 4; ++k) {
        // With 10 bytes and at = 8, bytes 8 and 9 fill the low half of the word and the high half
        // stays zero.
        if (at + k < size) w |= std::uint32_t{data[at + k]} << (8 * k);
    }
    return w;
}

// At least 33 bits held afterwards: two codes, or two differences (16 bits each at most), are
// then read without a check.
[[gnu::always_inline]] inline void top_up(StreamBits& b) {
    // With 0 to 32 bits held, 32 more fit into the 64-bit cache without pushing out an unread one,
    // and two 16-bit reads are then covered.
    if (b.held > 32) return;
    const std::uint64_t at = b.next;
    // Moves on even past the end of the data, which lets used_bits show afterwards that more was
    // read than exists.
    b.next += 4;
    std::uint32_t w = 0;
    // The first test keeps the unsigned subtraction from wrapping once next has run past the end.
    if (at < b.size && b.size - at >= 4) {
        const std::uint8_t* p = b.data + at;
        w = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
            (std::uint32_t{p[3]} << 24);
    } else {
        w = edge_word(b.data, b.size, at);
    }
    b.cache = (b.cache << 32) | w;
    b.held += 32;
}

// Needs at least 16 bits held, or the shift count would wrap. After a top_up this is still true
// once one code of up to 16 bits is gone.
[[gnu::always_inline]] inline std::uint32_t peek16(const StreamBits& b) {
    return static_cast<std::uint32_t>((b.cache >> (b.held - 16)) & 0xFFFF);
}

[[gnu::always_inline]] inline std::uint32_t take(StreamBits& b, std::uint32_t n) {  // 1..16
    b.held -= n;
    return static_cast<std::uint32_t>((b.cache >> b.held) & ((1U << n) - 1));
}

// Bits taken so far: every bit fetched that is no longer held.
std::uint64_t used_bits(const StreamBits& b) {
    // With first 100, next 108 and 20 bits held, 64 - 20 = 44 bits are used.
    return 8 * (b.next - b.first) - b.held;
}

// The difference of a code's length n from the bits held.
[[gnu::always_inline]] inline std::int32_t difference(StreamBits& bits, std::uint32_t n) {
    if (n == 0) return 0;
    if (n == 16) {
        bits.held -= 16;
        return -32768;
    }
    const auto v = static_cast<std::int32_t>(take(bits, n));
    return v >= (1 << (n - 1)) ? v : v - (1 << n) + 1;
}

// Expands a JPEG Huffman table so that any 16 bits index their code's length and symbol directly.
// Bytes 1 to 16 of the payload count the codes of each length, and the symbols follow from byte 17
// in code order.
std::expected<void, RawdecError> read_table(std::span<const std::uint8_t> payload,
                                            HasselbladTable& table) {
    if (payload.size() <= 16) return fail_damaged("a short Huffman table");
    std::uint64_t total = 0;
    for (std::size_t i = 1; i <= 16; ++i) total += payload[i];
    if (payload.size() < 17 + total) return fail_damaged("a short Huffman table");
    // Entries that no code covers keep length 0, which the decoder takes as an invalid code.
    // Clearing also removes what an earlier table segment left.
    table.entries.fill({});
    std::uint32_t code = 0;
    std::uint64_t next = 17;
    for (std::uint32_t n = 1; n <= 16; ++n) {
        for (std::uint32_t k = 0; k < payload[n]; ++k) {
            const std::uint8_t symbol = payload[next++];
            // The symbol is the bit count passed to difference, which handles 0 to 16 only.
            if (symbol > 16) return fail_damaged("a Huffman length past 16");
            // A code of n bits owns every index that starts with it: code 10 with n = 2 fills
            // 32768 to 49151.
            const std::uint64_t first = std::uint64_t{code} << (16 - n);
            const std::uint64_t span = std::uint64_t{1} << (16 - n);
            // Keeps the fill inside the table when the counts claim more codes than fit, such as
            // three codes of one bit.
            if (first + span > 65536) return fail_damaged("a Huffman table of too many codes");
            for (std::uint64_t e = first; e < first + span; ++e) {
                table.entries[e] = {static_cast<std::uint8_t>(n), symbol};
            }
            ++code;
        }
        // Codes of the next length continue from the last one with a zero bit appended.
        code <<= 1;
    }
    return {};
}

}  // namespace

// Walks the marker segments from the start of the image to the scan, checking the frame against
// the TIFF's size and keeping the Huffman table. On success the table is always set and
// data_offset, counted from the start of the strip, points just behind the scan header.
std::expected<HasselbladHeader, RawdecError> parse_hasselblad_jpeg(
    std::span<const std::uint8_t> strip, std::uint64_t width, std::uint64_t rows) {
    if (strip.size() < 2 || strip[0] != 0xFF || strip[1] != 0xD8) {
        return fail_damaged("not a Hasselblad JPEG stream");
    }
    const base::ByteView v{strip, false};
    HasselbladHeader out;
    std::uint64_t pos = 2;
    while (true) {
        while (pos + 1 < strip.size() && strip[pos] == 0xFF && strip[pos + 1] == 0xFF) ++pos;
        if (!v.has(pos, 4)) return fail_damaged("a short JPEG header");
        const std::uint16_t marker = *v.u16(pos);
        const std::uint16_t length = *v.u16(pos + 2);
        // The length counts its own two bytes, so anything below 2 is invalid and would make the
        // payload size below wrap.
        if (length < 2 || !v.has(pos + 2, length)) return fail_damaged("a short JPEG header");
        const auto payload = strip.subspan(pos + 4, length - 2u);
        const std::uint64_t after = pos + 2 + length;
        // A word without 0xFF in its high byte becomes 0 and, like an unlisted marker, is stepped
        // over by its length.
        switch (marker >> 8 == 0xFF ? marker & 0xFF : 0) {
            case kMarkerFrame: {
                if (payload.size() < 6) return fail_damaged("the Hasselblad stream's header");
                const base::ByteView p{payload, false};
                // The frame must have 16-bit samples, one component and exactly this width; it may
                // have more rows than asked for, but not fewer.
                if (payload[0] != 16 || *p.u16(1) < rows || *p.u16(3) != width || payload[5] != 1) {
                    return fail_not_here("a Hasselblad frame unlike its TIFF's");
                }
                break;
            }
            case kMarkerTable: {
                // One table is held, so a later segment replaces an earlier one.
                if (!out.table) out.table = std::make_unique<HasselbladTable>();
                if (auto ok = read_table(payload, *out.table); !ok) {
                    return std::unexpected(ok.error());
                }
                break;
            }
            case kMarkerEnd:
                return fail_damaged("an image with no scan");
            case kMarkerScan:
                if (!out.table) return fail_damaged("a scan before its table");
                out.data_offset = after;
                return out;
            default:
                break;
        }
        pos = after;
    }
}

// Decodes the rows in order, two columns at a time, with even and odd columns each predicted from
// the previous sample of their own kind. Any error can leave earlier rows already written to the
// sink.
std::expected<void, RawdecError> decode_hasselblad_stream(std::span<const std::uint8_t> strip,
                                                          std::uint64_t width, std::uint64_t rows,
                                                          std::uint16_t base,
                                                          const MosaicSink& sink,
                                                          CancelFlag cancel) {
    auto header = parse_hasselblad_jpeg(strip, width, rows);
    if (!header) return std::unexpected(std::move(header.error()));
    // The parser succeeds only with a table present, so this needs no null check.
    const HasselbladTable& table = *header->table;
    // The codes of up to kShortCode bits by the next kShortCode bits, a table small enough to stay
    // in the nearest cache; a longer code (or none) reads the whole table.
    std::array<HasselbladTable::Entry, std::size_t{1} << kShortCode> short_codes{};
    for (std::size_t i = 0; i < short_codes.size(); ++i) {
        // A code of at most 10 bits covers all 64 full-table entries that share its first 10 bits,
        // so the first of them speaks for the rest. Longer codes leave length 0 here, which sends
        // the lookup to the full table.
        const HasselbladTable::Entry e = table.entries[i << (16 - kShortCode)];
        if (e.length != 0 && e.length <= kShortCode) short_codes[i] = e;
    }
    const auto code = [&](std::uint32_t next16) {
        const HasselbladTable::Entry e = short_codes[next16 >> (16 - kShortCode)];
        return e.length != 0 ? e : table.entries[next16];
    };
    // Positions count from the start of the strip, not of the scan data, so the size is that of
    // the whole strip.
    StreamBits bits{strip.data(), strip.size(), header->data_offset, header->data_offset};
    std::vector<std::uint16_t> row(width);
    for (std::uint64_t r = 0; r < rows; ++r) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        // A whole row landing as it is decodes straight into the mosaic.
        const MosaicSink::Landing landing = sink.land(r, 0, width);
        const bool straight = sink.table.empty() && landing.offset == 0 && landing.count == width;
        std::uint16_t* out = straight ? sink.mosaic.data() + landing.index : row.data();
        // Both predictions start afresh in each row, so no row depends on the samples of another.
        std::uint16_t even = 32768;
        std::uint16_t odd = 32768;
        // Handles whole pairs only; an odd last column would not be written. decode_3fr turns odd
        // widths away.
        for (std::uint64_t c = 0; c + 1 < width; c += 2) {
            top_up(bits);
            const HasselbladTable::Entry first = code(peek16(bits));
            bits.held -= first.length;
            // Both codes come before both differences in the stream, so this order of reads cannot
            // change.
            const HasselbladTable::Entry second = code(peek16(bits));
            bits.held -= second.length;
            // Testing both at once is enough: an invalid code has length 0 and uses no bits. It
            // has to happen before the symbols are used.
            if (first.length == 0 || second.length == 0) {
                return fail_damaged("a Hasselblad code outside its table");
            }
            top_up(bits);
            // The sum wraps at 16 bits: 32768 with a difference of -32768 becomes 0.
            even = static_cast<std::uint16_t>(even + difference(bits, first.symbol));
            odd = static_cast<std::uint16_t>(odd + difference(bits, second.symbol));
            // The base goes into the output only. Adding it to even or odd would pile it up along
            // the row.
            out[c] = static_cast<std::uint16_t>(base + even);
            out[c + 1] = static_cast<std::uint16_t>(base + odd);
        }
        if (!straight) sink.put_row(r, row);
    }
    // Missing bytes read as zeros without an error, so a short stream may decode to the last row
    // and be noticed only here. Zero padding that was fetched but not used does not count.
    if (used_bits(bits) > 8 * (strip.size() - header->data_offset)) {
        return fail_damaged("a Hasselblad stream cut short");
    }
    return {};
}

// Reads the directories and describes the frame without decoding a sample: the strip's place,
// size, levels, white balance and the coding settings go into the RawFrame. Camera name,
// orientation and neutral come from the first directory, while size, strip and levels come from
// the first CFA directory with strip offsets.
std::expected<RawFrame, RawdecError> decode_3fr(std::span<const std::uint8_t> bytes) {
    const auto view = TiffHeader::parse(bytes);
    if (!view) return fail_not_here("not a TIFF");
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd* raw = nullptr;
    for (const Ifd& ifd : ifds) {
        const TiffEntry* photometric = ifd.find(kTagPhotometric);
        const auto values = photometric ? photometric->values_u32(*view) : std::nullopt;
        if (values && !values->empty() && values->front() == kPhotometricCfa &&
            ifd.find(kTagStripOffsets) != nullptr) {
            raw = &ifd;
            break;
        }
    }
    if (raw == nullptr) return fail_not_here("no CFA raw frame");
    RawFrame f;
    f.make = ifd_text(*view, ifds.front(), kTagMake);
    f.model = ifd_text(*view, ifds.front(), kTagModel);
    const std::uint64_t width = ifd_first_u32(*view, *raw, kTagImageWidth).value_or(0);
    const std::uint64_t height = ifd_first_u32(*view, *raw, kTagImageLength).value_or(0);
    // The stream decoder works on column pairs, hence the even width. A missing size tag counts as
    // 0 and a missing depth does not equal 16, so both are refused.
    if (width == 0 || width % 2 != 0 || height == 0 ||
        ifd_first_u32(*view, *raw, kTagBitsPerSample) != 16u) {
        return fail_not_here("a Hasselblad frame of this size or depth");
    }
    const auto offset = ifd_first_u32(*view, *raw, kTagStripOffsets);
    if (!offset) return fail_damaged("StripOffsets");
    // This check also keeps the subtraction below from wrapping.
    if (*offset >= bytes.size()) return fail_damaged("a Hasselblad strip past the end of the file");
    const auto stated = ifd_first_u32(*view, *raw, kTagStripByteCounts);
    if (!stated) return fail_damaged("StripByteCounts");
    // A strip said to run past the end of the file is cut to what is there; the stated length is
    // kept to tell the cases below apart.
    const std::uint64_t length = std::min<std::uint64_t>(*stated, bytes.size() - *offset);
    const auto compression = ifd_first_u32(*view, *raw, kTagCompression);
    const bool compressed = compression == kCompressionStream;
    if (compression == 1u) {
        const std::uint64_t needed = width * height * 2;
        if (length < needed) {
            // If the stated length would have been enough, the file is cut short. If it was too
            // small from the start, the data is not plain 16-bit samples.
            if (*stated >= needed)
                return fail_damaged("an uncompressed Hasselblad strip cut short");
            return fail_not_here("a Hasselblad coding not read here");
        }
    } else if (!compressed) {
        return fail_not_here("a Hasselblad coding not read here");
    }
    const TiffEntry* masked_entry = raw->find(kTagMaskedAreas);
    const auto masked_values = masked_entry ? masked_entry->values_u32(*view) : std::nullopt;
    std::vector<coding::MaskedArea> masked =
        masked_values ? masked_area_rectangles(*masked_values, height, width)
                      : std::vector<coding::MaskedArea>{};
    const bool based = compressed && width == kBasedWidth && height == kBasedHeight;
    double black = 0.0;
    // With masked areas the level stays 0 here and the rectangles travel in the layout. Otherwise
    // a based frame takes kBase, ignoring the tag, because decoding lifts its samples by that
    // amount.
    if (masked.empty()) {
        black = based ? kBase : ifd_first_u32(*view, *raw, kTagBlackLevel).value_or(0);
    }
    const TiffEntry* neutral_entry = ifds.front().find(kTagAsShotNeutral);
    const auto neutral =
        keep_positive_triple(neutral_entry ? neutral_entry->values_f64(*view) : std::nullopt);
    if (!neutral) return fail_not_here("no AsShotNeutral");
    const auto geometry = find_geometry(f.make, f.model, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    double white = geometry->white;
    // A zero in the geometry means no white level is given there; the file's tag is next, then the
    // full 16-bit range.
    if (white == 0) white = ifd_first_u32(*view, *raw, kTagWhiteLevel).value_or(65535);
    const std::uint32_t orientation =
        ifd_first_u32(*view, ifds.front(), kTagOrientation).value_or(1);
    if (orientation < 1 || orientation > 8) {
        return fail_not_here("an orientation tag outside 1 to 8");
    }
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_maker_frame(f, **camera, *geometry, *geometry->cfa);
    // One piece, with the length already cut to the file's end.
    f.pieces = {RawPiece{*offset, length}};
    f.piece_width = width;
    f.piece_height = height;
    f.black_levels = {black};
    f.black_rows = 1;
    f.black_cols = 1;
    f.white_levels = {white};
    if (geometry->white == 0) f.sources.white = ValueSource::File;
    f.as_shot_neutral = *neutral;
    const auto n = *neutral;
    // Gains are the reciprocals of the neutral, with green fixed at 1: 0.5, 1, 0.625 gives 2, 1,
    // 1.6, 1.
    f.stated_white = std::array<float, 4>{static_cast<float>(1.0 / n[0]), 1.0F,
                                          static_cast<float>(1.0 / n[2]), 1.0F};
    // Must be set before masked is moved into the layout below.
    f.needs_reframe = !masked.empty();
    coding::HasselbladLayout layout;
    layout.masked_areas = std::move(masked);
    layout.base = based ? kBase : 0;
    layout.compressed = compressed ? 1 : 0;
    // A TIFF starts with II for little-endian and MM for big-endian, so the first byte decides.
    layout.little_endian = bytes[0] == 'I' ? 1 : 0;
    f.coding = coding::HasselbladStream{std::move(layout)};
    f.width = width;
    f.height = height;
    f.bits_per_sample = 16;
    f.compression = compressed ? kCompressionStream : 1;
    f.orientation = static_cast<std::uint16_t>(orientation);
    f.format = RawFormat::Fr3;
    return f;
}

}  // namespace tervix::rawdec
