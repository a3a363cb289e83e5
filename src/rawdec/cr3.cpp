// The Canon CR3 container reader.
#include "rawdec/cr3.h"

#include <cstring>
#include <string_view>

#include "base/byte_view.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon.h"
#include "rawdec/canon_stated.h"
#include "rawdec/crx.h"
#include "rawdec/orf.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// Turns a Canon CR3 file into a RawFrame. A walk over the nested boxes comes first and notes where
// IFD0, the maker notes and each track's header and data lie; every later step reads through those
// positions. The raw track is found by its place, third, and the metadata track by its handler
// type. Geometry and white level come from the camera tables when they have them, otherwise from
// the file, while black levels and white balance come from the metadata track's ColorData. Box
// fields are read big-endian, the metadata records little-endian.
constexpr std::array<std::uint8_t, 16> kCanonUuid = {
    0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// Bytes of fixed fields between a CRAW box's header and its child boxes.
constexpr std::uint64_t kCrawSkip = 82;
constexpr std::uint16_t kColorDataRecord = 8;
// The Exif MakerNote tag number, which also serves as the type of a sub-record in the metadata
// track.
constexpr std::uint32_t kMakerNoteTag = 37500;
constexpr std::uint32_t kCompressionCrx = 0;
// The 2 x 2 pattern at the frame's origin of CFA layout 0, the one layout read here.
constexpr std::array<std::uint8_t, 4> kCrxLayout0Pattern = {0, 1, 1, 2};

// A range being walked and how deep it lies.
struct BoxFrame {
    // Offset in the file of the next box to read; limit is the offset one past the range's end.
    std::uint64_t position = 0;
    std::uint64_t limit = 0;
    std::uint64_t depth = 0;
};

// Does no bounds check: four bytes must exist at `at`. The walk calls it only once eight bytes are
// known to remain.
bool is_type(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view type) {
    return std::memcmp(bytes.data() + at, type.data(), 4) == 0;
}

// The first track with the "meta" handler wins. The pointer leads into boxes.tracks, so it holds
// only while that vector lives unchanged.
const Cr3Track* metadata_track(const Cr3Boxes& boxes) {
    for (const Cr3Track& t : boxes.tracks) {
        if (std::memcmp(t.handler.data(), "meta", 4) == 0) return &t;
    }
    return nullptr;
}

// The frame the maker notes' SensorInfo states, for a frame without a geometry row.
std::optional<CameraGeometry> stated_geometry(std::span<const std::uint8_t> bytes,
                                              const Cr3Boxes& boxes, std::uint64_t width,
                                              std::uint64_t height) {
    if (!boxes.maker_note) return std::nullopt;
    // The maker notes are a TIFF of their own with offsets counted from their own start, hence the
    // subspan.
    const auto view =
        TiffHeader::parse(bytes.subspan(boxes.maker_note->offset, boxes.maker_note->length));
    if (!view) return std::nullopt;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    if (ifds.empty()) return std::nullopt;
    const auto info = canon_sensor_info(*view, ifds.front());
    if (!info) return std::nullopt;
    return canon_sensor_geometry(*info, width, height, kCrxLayout0Pattern);
}

// The white level the metadata track's ColorData states, for a row without one.
std::optional<std::uint32_t> stated_white(std::span<const std::uint8_t> bytes,
                                          const Cr3Boxes& boxes, std::uint32_t bits) {
    const Cr3Track* meta = metadata_track(boxes);
    const auto color = meta ? read_cr3_color_data(bytes, *meta) : std::nullopt;
    if (!color || color->empty()) return std::nullopt;
    const std::uint32_t version = (*color)[0];
    const auto index =
        canon_white_level_index(color->size(), static_cast<std::int32_t>(version), true);
    const auto places = cr3_color_data_indices(version);
    // The second place is where the four black levels start, and all four must be present. Version
    // 34 starts them at 363, so it needs at least 367 values.
    if (!index || !places || places->second + 4 > color->size()) return std::nullopt;
    const auto black = color->begin() + static_cast<std::ptrdiff_t>(places->second);
    // The highest of the four black levels is the one handed on.
    return canon_stated_white(*color, *index, bits, *std::max_element(black, black + 4));
}

}  // namespace

// Walks depth first with a stack of its own instead of recursion. A malformed box ends only the
// range it lies in; the walk resumes after the parent, and what was gathered stays.
Cr3Boxes walk_cr3_boxes(std::span<const std::uint8_t> bytes, std::uint64_t start,
                        std::uint64_t end) {
    const base::ByteView v{bytes, false};
    Cr3Boxes out;
    // Clamping the limit to the file's size is what lets the reads below dereference their results
    // unchecked.
    std::vector<BoxFrame> stack{{start, std::min<std::uint64_t>(end, bytes.size()), 0}};
    while (!stack.empty()) {
        BoxFrame& frame = stack.back();
        const std::uint64_t p = frame.position;
        // The limit is compared with 8 first, as the unsigned subtraction would wrap for a smaller
        // one.
        if (frame.limit < 8 || p > frame.limit - 8) {
            stack.pop_back();
            continue;
        }
        const std::uint64_t size32 = *v.u32(p);
        std::uint64_t header = 8;
        std::uint64_t size = size32;
        // A size of 0 means the box runs to the end of its range; 1 means a 64-bit size follows
        // the type, which makes the header 16 bytes long.
        if (size32 == 0) {
            size = frame.limit - p;
        } else if (size32 == 1) {
            if (p > frame.limit - 16) {
                stack.pop_back();
                continue;
            }
            size = *v.u64(p + 8);
            header = 16;
        }
        // A size below the header's would stall the walk or step into the header. Comparing with
        // the bytes left, not with p + size, keeps a huge 64-bit size from wrapping.
        if (size < header || size > frame.limit - p) {
            stack.pop_back();
            continue;
        }
        const std::uint64_t content = p + header;
        const std::uint64_t box_end = p + size;
        const std::uint64_t depth = frame.depth;
        frame.position = box_end;  // the next sibling; `frame` is not used past a push
        // Queues the box's content as a range one level deeper. Content that is too deep, or whose
        // skipped fields pass the box's end, is left out, and the walk goes on with the next
        // sibling.
        const auto descend = [&](std::uint64_t from) {
            if (depth + 1 <= kCr3MaxDepth && from <= box_end) {
                stack.push_back({from, box_end, depth + 1});
            }
        };
        // Boxes are met in file order, children before the next sibling, so the newest track is
        // the one that the track boxes below describe.
        Cr3Track* track = out.tracks.empty() ? nullptr : &out.tracks.back();
        if (is_type(bytes, p + 4, "moov") || is_type(bytes, p + 4, "mdia") ||
            is_type(bytes, p + 4, "minf") || is_type(bytes, p + 4, "stbl")) {
            descend(content);
        } else if (is_type(bytes, p + 4, "trak")) {
            if (out.tracks.size() < kCr3MaxTracks) out.tracks.emplace_back();
            descend(content);
        } else if (is_type(bytes, p + 4, "stsd")) {
            // Skips the version and flags and the entry count, four bytes each, to reach the
            // sample entries.
            descend(content + 8);
        } else if (is_type(bytes, p + 4, "CRAW")) {
            descend(content + kCrawSkip);
        } else if (is_type(bytes, p + 4, "uuid")) {
            // Only the uuid box with Canon's identifier is entered, past its 16 bytes; others are
            // stepped over.
            if (v.has(content, 16) &&
                std::memcmp(bytes.data() + content, kCanonUuid.data(), 16) == 0) {
                descend(content + 16);
            }
        } else if (is_type(bytes, p + 4, "CMT1")) {
            out.ifd0 = RawPiece{content, box_end - content};
        } else if (is_type(bytes, p + 4, "CMT3")) {
            out.maker_note = RawPiece{content, box_end - content};
        } else if (track == nullptr) {
            // A track box before the first trak has no track to describe.
            continue;
        } else if (is_type(bytes, p + 4, "CMP1")) {
            track->cmp1 = RawPiece{content, box_end - content};
        } else if (is_type(bytes, p + 4, "co64")) {
            // After the version and flags and the entry count comes the first chunk's 64-bit
            // offset, the only one kept.
            if (v.has(content, 16)) track->chunk_offset = *v.u64(content + 8);
        } else if (is_type(bytes, p + 4, "hdlr")) {
            if (v.has(content, 12))
                std::memcpy(track->handler.data(), bytes.data() + content + 8, 4);
        } else if (is_type(bytes, p + 4, "stsz")) {
            if (v.has(content, 16)) {
                // A nonzero size here is shared by all samples. Zero means a table of sizes
                // follows the sample count, and its first entry at content + 12 is taken.
                const std::uint32_t fixed = *v.u32(content + 4);
                track->sample_size = fixed != 0 ? fixed : *v.u32(content + 12);
            }
        }
    }
    return out;
}

// Looks through the metadata track's records for the Canon maker note and returns its ColorData
// values, or none when the track has no position or a step fails.
std::optional<std::vector<std::uint32_t>> read_cr3_color_data(std::span<const std::uint8_t> bytes,
                                                              const Cr3Track& t) {
    if (!t.chunk_offset || !t.sample_size) return std::nullopt;
    const base::ByteView le{bytes, true};
    const std::uint64_t start = std::min<std::uint64_t>(*t.chunk_offset, bytes.size());
    // A sum that overflows becomes the largest value and is then cut to the file's size, so a
    // track running past the end is read as far as it goes.
    const std::uint64_t end = std::min<std::uint64_t>(
        bytes.size(), base::checked_add(*t.chunk_offset, *t.sample_size).value_or(UINT64_MAX));
    for (std::uint64_t r = start; r + 12 <= end;) {
        const std::uint64_t size = *le.u32(r);
        // The size counts the 12-byte record header, so a smaller one is refused; this also
        // guarantees that the loop moves forward.
        if (size < 12 || size > end - r) return std::nullopt;
        if (*le.u16(r + 4) == kColorDataRecord) {
            const std::uint64_t record_end = r + size;
            for (std::uint64_t s = r + 12; s + 8 <= record_end;) {
                const std::uint64_t sub = *le.u32(s);
                // A bad sub-record ends only this record's search; the outer loop goes on to the
                // next record.
                if (sub < 8 || sub > record_end - s) break;
                if (*le.u32(s + 4) == kMakerNoteTag) {
                    if (sub < 12) return std::nullopt;
                    // The TIFF starts after the 8-byte sub-record header, and its offsets count
                    // from there.
                    const auto block = bytes.subspan(s + 8, sub - 8);
                    const auto view = TiffHeader::parse(block);
                    if (!view) return std::nullopt;
                    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
                    const TiffEntry* tag =
                        ifds.empty() ? nullptr : ifds.front().find(kTagCanonColorData);
                    // The first maker note found decides: without the tag in it, later records are
                    // not searched.
                    if (tag == nullptr) return std::nullopt;
                    return read_color_data(*view, *tag);
                }
                s += sub;
            }
        }
        r += size;
    }
    return std::nullopt;
}

// Gives the places in ColorData of the four white balance values and then the four black levels,
// chosen by the version in its first element. Versions 64 to 66 share the white balance place 105
// with 34 and 48, but their black levels start at 383, not 363.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cr3_color_data_indices(
    std::uint32_t version) {
    switch (version) {
        case 16:
        case 17:
        case 18:
        case 19:
            return std::pair<std::uint64_t, std::uint64_t>{71, 329};
        case 32:
        case 33:
            return std::pair<std::uint64_t, std::uint64_t>{85, 343};
        case 34:
        case 48:
            return std::pair<std::uint64_t, std::uint64_t>{105, 363};
        case 64:
        case 65:
        case 66:
            return std::pair<std::uint64_t, std::uint64_t>{105, 383};
        // An unknown version gives none, so the caller refuses the file instead of reading
        // unrelated numbers as levels.
        default:
            return std::nullopt;
    }
}

std::expected<RawFrame, RawdecError> decode_cr3(std::span<const std::uint8_t> bytes) {
    const Cr3Boxes boxes = walk_cr3_boxes(bytes, 0, bytes.size());
    if (!boxes.ifd0) return fail_not_here("a CR3 without IFD0");
    const auto view = TiffHeader::parse(bytes.subspan(boxes.ifd0->offset, boxes.ifd0->length));
    if (!view) return fail_damaged("the CR3's IFD0");
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    if (ifds.empty()) return fail_damaged("the CR3's IFD0");
    const Ifd& ifd0 = ifds.front();
    RawFrame f;
    f.make = ifd_text(*view, ifd0, kTagMake);
    f.model = ifd_text(*view, ifd0, kTagModel);
    const std::uint32_t orient = ifd_first_u32(*view, ifd0, kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");

    // The raw image is taken to be the third track, and its CMP1 header is needed for the frame's
    // size and depth.
    if (boxes.tracks.size() < 3 || !boxes.tracks[2].cmp1) {
        return fail_not_here("a CR3 without its raw track");
    }
    const Cr3Track& raw = boxes.tracks[2];
    auto header = read_crx_header(bytes.subspan(raw.cmp1->offset, raw.cmp1->length));
    if (!header) return std::unexpected(header.error());
    // The tables' row wins; without one, the frame the maker notes state (its pattern that of
    // the frame's CFA layout); without a white level in the row, the level ColorData states.
    auto geometry = find_geometry(f.make, f.model, header->width, header->height);
    // A row without a pattern counts as no row: the stated geometry replaces all of it, not just
    // the pattern.
    if (!geometry || !geometry->cfa) {
        geometry = stated_geometry(bytes, boxes, header->width, header->height);
        f.sources.area = f.sources.cfa = ValueSource::File;
    } else {
        f.sources.area = f.sources.cfa = ValueSource::Table;
    }
    if (!geometry) return fail_not_here("a camera and frame size without geometry");
    f.sources.white = ValueSource::Table;
    // Zero marks a geometry without a white level.
    if (geometry->white == 0) {
        const auto white = stated_white(bytes, boxes, header->bits);
        if (!white) return fail_not_here("a CR3 camera without a white level");
        geometry->white = static_cast<std::uint16_t>(*white);
        f.sources.white = ValueSource::File;
    }
    if (!raw.chunk_offset) return fail_damaged("the raw track's offset");
    if (!raw.sample_size) return fail_damaged("the raw track's size");
    // The addition is checked because both numbers come from the file and could wrap to a small
    // end that passes the test.
    const auto track_end = base::checked_add(*raw.chunk_offset, *raw.sample_size);
    if (!track_end || *track_end > bytes.size() || *raw.sample_size < header->header_size) {
        return fail_damaged("a raw track past the end of the file");
    }
    const auto records = read_crx_records(bytes, *raw.chunk_offset, *raw.sample_size, *header);
    if (!records) return std::unexpected(records.error());
    auto coding = crx_coding(bytes, *header, *records);
    if (!coding) return std::unexpected(coding.error());

    const Cr3Track* meta = metadata_track(boxes);
    if (meta == nullptr) return fail_not_here("a CR3 without its metadata track");
    // read_cr3_color_data cuts its range to the file's end, so without this test a truncated file
    // could be reported as having no ColorData instead of as damaged.
    if (meta->chunk_offset && meta->sample_size) {
        const auto end = base::checked_add(*meta->chunk_offset, *meta->sample_size);
        if (!end || *end > bytes.size())
            return fail_damaged("a CR3 cut short of its metadata track");
    }
    const auto color = read_cr3_color_data(bytes, *meta);
    if (!color) return fail_not_here("no ColorData");
    const auto indices = color->empty() ? std::nullopt : cr3_color_data_indices((*color)[0]);
    if (!indices) return fail_not_here("a ColorData layout not read here");
    const auto [wi, bi] = *indices;
    // Both groups of four must fit: version 16, with places 71 and 329, needs at least 333 values.
    if (color->size() < wi + 4 || color->size() < bi + 4) return fail_damaged("ColorData");
    const std::vector<std::uint32_t>& c = *color;
    std::array<double, 4> black{};
    for (std::size_t k = 0; k < 4; ++k) {
        // Levels must lie within the sample range: at 14 bits, 16383 passes and 16384 is refused.
        if (c[bi + k] >= (std::uint64_t{1} << header->bits)) {
            return fail_damaged("a black level past the white");
        }
        black[k] = c[bi + k];
    }
    const std::array<std::uint32_t, 4> wb{c[wi], c[wi + 1], c[wi + 2], c[wi + 3]};  // R G G2 B
    // Red and blue are divisors in the neutral below, and a zero green would make its red and blue
    // zero.
    for (const std::uint32_t w : wb) {
        if (w == 0) return fail_not_here("no white balance as shot");
    }
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    // Kept aside and put back so that the sources settled above stand whatever fill_maker_frame
    // sets.
    const ValueSources sources = f.sources;
    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    f.sources = sources;
    for (const CrxSubbandRecord& r : records->subbands) f.pieces.push_back({r.offset, r.size});
    f.piece_width = header->width;
    f.piece_height = header->height;
    const auto placed = cfa_black_levels(*geometry, black);
    f.black_levels.assign(placed->begin(), placed->end());
    f.white_levels = {static_cast<double>(geometry->white)};
    // The neutral is the inverse of the gains relative to the first green: gains of 2048, 1024,
    // 1024 and 1536 give 0.5, 1.0 and about 0.667.
    f.as_shot_neutral = std::vector<double>{static_cast<double>(wb[1]) / wb[0], 1.0,
                                            static_cast<double>(wb[1]) / wb[3]};
    // The order changes here from the file's R G G2 B to R G B G2, so the last two swap places.
    f.stated_white = std::array<float, 4>{static_cast<float>(wb[0]), static_cast<float>(wb[1]),
                                          static_cast<float>(wb[3]), static_cast<float>(wb[2])};
    f.coding = std::move(*coding);
    f.width = header->width;
    f.height = header->height;
    f.bits_per_sample = header->bits;
    f.compression = kCompressionCrx;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Cr3;
    return f;
}

}  // namespace tervix::rawdec
