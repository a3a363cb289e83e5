// The Canon CRW reader and its CIFF heap walk.
#include "rawdec/crw.h"

#include <algorithm>

#include "base/byte_view.h"
#include "base/text.h"
#include "rawdec/camera_tables.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// A heap record is a 2-byte tag, a 4-byte length and a 4-byte position relative to the heap's
// start.
constexpr std::uint64_t kRecordBytes = 10;
constexpr std::uint64_t kSkippedBytes = 514;
constexpr std::uint32_t kCompressionNone = 1;
constexpr std::uint32_t kFourColorIlluminant = 21;

// A sensor size of a body without record 0x1031, by its raw data's exact length.
struct CiffSensorSize {
    std::string_view make;
    std::string_view model;
    std::uint64_t length;
    std::uint64_t width;
    std::uint64_t height;
};
// Each length equals width x height x 10 / 8, as in 3360 x 2460 x 10 / 8 = 10332000, which is why
// decode_crw passes 10 bits and plain coding for these bodies. A new row must keep that relation.
constexpr std::array<CiffSensorSize, 4> kSensorSizes = {{
    {"SONY", "DSC-F828", 10332000, 3360, 2460},
    {"Canon", "Canon PowerShot G1", 4180800, 2144, 1560},
    {"Canon", "Canon PowerShot Pro70", 1986560, 1552, 1024},
    {"NIKON", "E5700", 6195280, 2576, 1924},
}};

// One heap being walked: its range, table and the next record to read; `holder` is the record
// of the parent that names this heap, appended once the heap is done.
struct HeapFrame {
    // Absolute file offset; the positions in this heap's records are added to it.
    std::uint64_t start = 0;
    // Absolute offset of the record count; the records follow 2 bytes later.
    std::uint64_t table = 0;
    std::uint64_t records = 0;
    std::uint64_t next = 0;
    std::uint64_t depth = 0;
    // Empty for the root heap, which no record names.
    std::optional<CiffEntry> holder;
};

std::string trimmed_text(std::span<const std::uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string text = base::utf8_lossy(raw);
    return std::string(base::trim_white_space(text));
}

// A word outside the file reads as 0. crw_white_balance and the frame size test in decode_crw both
// refuse a zero, so there a missing word acts like an invalid one.
std::uint16_t le16_or_zero(const base::ByteView& view, std::uint64_t at) {
    return view.u16(at).value_or(0);
}

}  // namespace

bool is_crw(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, true};
    // The 14 bytes cover the signature at 6 to 13. parse_ciff_heap and ciff_cut_short also lean on
    // this minimum when they dereference the words at offset 2 and at the file's end without a
    // test.
    return bytes.size() >= 14 && view.matches(0, "II") && view.matches(6, "HEAPCCDR");
}

// Walks the heaps depth first with an explicit stack and lists a heap's contents before the heap
// itself: a root holding A, a heap H of B and C, then D gives A, B, C, H, D. That order matters
// because find_ciff_entry takes the first match. One unreadable record or refused heap discards
// the whole list.
std::optional<std::vector<CiffEntry>> parse_ciff_heap(std::span<const std::uint8_t> bytes) {
    if (!is_crw(bytes)) return std::nullopt;
    const base::ByteView view{bytes, true};
    const std::uint64_t size = bytes.size();
    std::vector<CiffEntry> entries;
    std::vector<HeapFrame> stack;
    // Counts the heaps opened over the whole walk, not those on the stack, so heaps that name one
    // another many times still come to an end.
    std::uint64_t heaps = 0;
    // Opens the heap [start, end) at a depth: false when it breaks a limit or leaves the file.
    const auto open = [&](std::uint64_t start, std::uint64_t end, std::uint64_t depth,
                          std::optional<CiffEntry> holder) {
        ++heaps;
        // The tests on `end` come before the subtraction and the read: end >= 4 keeps end - 4 from
        // wrapping, and end <= size makes the dereference of the heap's last word valid.
        if (depth > kCiffMaxDepth || heaps > kCiffMaxHeaps || end < 4 || end > size ||
            end - 4 < start || entries.size() > kCiffMaxEntries) {
            return false;
        }
        // A heap's last four bytes give its table's offset from its start. For a heap [26, 1000)
        // whose word at 996 is 900, the count lies at 926 and the first record at 928.
        const std::uint64_t table = start + *view.u32(end - 4);
        const auto count = view.u16(table);
        if (!count) return false;
        stack.push_back(
            {start, table, std::min<std::uint64_t>(*count, kCiffMaxRecords), 0, depth, holder});
        return true;
    };
    // Bytes 2 to 5 of the header say where the root heap starts; it runs to the end of the file.
    if (!open(*view.u32(2), size, 0, std::nullopt)) return std::nullopt;
    while (!stack.empty()) {
        HeapFrame& heap = stack.back();
        if (heap.next == heap.records) {
            // Copied before the pop, which destroys the frame that `heap` refers to.
            const std::optional<CiffEntry> holder = heap.holder;
            stack.pop_back();
            if (holder) entries.push_back(*holder);
            continue;
        }
        // `next` moves on before the record is handled, so the parent resumes at the following
        // record once a child heap is done.
        const std::uint64_t record = heap.table + 2 + kRecordBytes * heap.next++;
        const auto tag = view.u16(record);
        if (!tag) return std::nullopt;
        // The top two bits say where the data is stored; the low 14 are the tag that lookups
        // compare.
        const auto low_tag = static_cast<std::uint16_t>(*tag & 0x3FFF);
        // Storage bits 01 keep the 8 data bytes in the record itself; the others place the data
        // in the heap.
        if ((*tag & 0xC000) == 0x4000) {
            entries.push_back({record + 2, 8, low_tag});
            continue;
        }
        // Makes the two dereferenced reads below valid; the tag read above proved only the first 2
        // bytes.
        if (!view.has(record, kRecordBytes)) return std::nullopt;
        const std::uint64_t length = *view.u32(record + 2);
        const auto position = base::checked_add(heap.start, *view.u32(record + 6));
        if (!position) return std::nullopt;
        const CiffEntry entry{*position, length, low_tag};
        // Bits 11 to 13 of the tag give the type, and two of its values mark a nested heap. Tag
        // 0x300A yields 0x30 and is opened, while 0x1031 yields 0x10 and is plain data.
        const std::uint32_t type = (*tag >> 8) & 0x38;
        if (type == 0x28 || type == 0x30) {
            const auto end = base::checked_add(*position, length);
            // Opening a heap pushes onto the stack and may move its frames, so `heap` must not be
            // used after this call; the loop fetches it again.
            if (!end || !open(*position, *end, heap.depth + 1, entry)) return std::nullopt;
            continue;
        }
        // The data range is not compared with the file here, so whoever reads an entry has to
        // check its position and length.
        entries.push_back(entry);
    }
    return entries;
}

// Returns the first match in walk order, so later duplicates are ignored. The pointer refers into
// the caller's entries and lasts only as long as they stay in place.
const CiffEntry* find_ciff_entry(std::span<const CiffEntry> entries, std::uint16_t tag) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [tag](const CiffEntry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

std::optional<std::pair<std::string, std::string>> ciff_make_model(
    std::span<const std::uint8_t> bytes) {
    const auto entries = parse_ciff_heap(bytes);
    if (!entries) return std::nullopt;
    const CiffEntry* e = find_ciff_entry(*entries, kCiffMakeModel);
    // The range must lie in the file before subspan cuts it out.
    if (e == nullptr || !base::ByteView{bytes, true}.has(e->position, e->length)) {
        return std::nullopt;
    }
    const auto data = bytes.subspan(e->position, e->length);
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    // Make and model are stored one after the other, as in "Canon", 0, "Canon PowerShot G1", 0.
    // Without the first zero the two cannot be told apart, so there is no result; without the
    // second, the model runs to the end of the record.
    if (zero == data.end()) return std::nullopt;
    const auto rest = data.subspan(static_cast<std::size_t>(zero - data.begin()) + 1);
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    return std::pair{trimmed_text(data.first(static_cast<std::size_t>(zero - data.begin()))),
                     trimmed_text(rest.first(static_cast<std::size_t>(end - rest.begin())))};
}

// Gives the four words in the order red, green, second green, blue, as decode_crw unpacks them. A
// white balance record of 10 bytes or more is final: if its words are out of range the result is
// none, and the colour info record is not tried.
std::optional<std::array<double, 4>> crw_white_balance(std::span<const std::uint8_t> bytes,
                                                       std::span<const CiffEntry> entries) {
    const base::ByteView view{bytes, true};
    std::array<std::uint16_t, 4> v{};
    const CiffEntry* wb = find_ciff_entry(entries, kCiffWhiteBalance);
    if (wb != nullptr && wb->length >= 10) {
        for (std::uint64_t k = 0; k < 4; ++k) v[k] = le16_or_zero(view, wb->position + 2 + 2 * k);
    } else {
        const CiffEntry* info = find_ciff_entry(entries, kCiffColorInfo);
        if (info == nullptr || info->length < 128) return std::nullopt;
        const auto at = [&](std::uint64_t k) { return le16_or_zero(view, info->position + k); };
        // The record stores each pair in another order, so the offsets are not ascending. When all
        // four words are zero, a second set at 120 to 127 is read, which has its own order.
        v = {at(102), at(100), at(106), at(104)};
        if (v == std::array<std::uint16_t, 4>{}) v = {at(124), at(126), at(122), at(120)};
    }
    std::array<double, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        // One bad word rejects the whole balance. The lower bound also keeps the divisions by red
        // and blue in decode_crw away from zero.
        if (v[k] < 1 || v[k] > 16383) return std::nullopt;
        out[k] = v[k];
    }
    return out;
}

std::uint16_t crw_orientation(std::span<const std::uint8_t> bytes,
                              std::span<const CiffEntry> entries) {
    const base::ByteView view{bytes, true};
    const CiffEntry* info = find_ciff_entry(entries, kCiffImageInfo);
    if (info == nullptr || info->length < 16 || !view.has(info->position, 16)) return 1;
    // The word at byte 12 is a rotation in degrees, turned into the TIFF orientation value; any
    // other angle, like a missing or short record, counts as upright.
    switch (*view.u32(info->position + 12)) {
        case 270:
            return 8;
        case 180:
            return 3;
        case 90:
            return 6;
        default:
            return 1;
    }
}

bool crw_has_low_bits(std::span<const std::uint8_t> raw, std::uint64_t width,
                      std::uint64_t height) {
    // The low bits take 2 bits a sample, four samples to a byte, at the start of the data. A 2144
    // x 1560 frame has q = 836160, so bytes 836160 to 836673 decide: all zero, or starting with FF
    // D8, means the low bits are present.
    const std::uint64_t q = static_cast<std::uint32_t>(width * height / 4);
    if (raw.size() <= q + kSkippedBytes) return false;
    const auto skipped = raw.subspan(q, kSkippedBytes);
    if (std::all_of(skipped.begin(), skipped.end(), [](std::uint8_t b) { return b == 0; })) {
        return true;
    }
    return skipped[0] == 0xFF && skipped[1] == 0xD8;
}

// Shared by both paths of decode_crw: bodies sized from kSensorSizes and those with a sensor
// record. Geometry and calibration are looked up before the frame is filled, so a refusal never
// returns a partial frame.
std::expected<RawFrame, RawdecError> build_four_color_crw_frame(
    std::span<const std::uint8_t> bytes, std::span<const CiffEntry> entries,
    const std::string& make, const std::string& model, std::uint64_t width, std::uint64_t height,
    std::uint32_t bits, RawPiece raw, RawCoding coding) {
    const FourColorGeometry* g = find_four_color_geometry(
        make, model, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (g == nullptr) return fail_not_here("a camera and frame size without geometry");
    const FourColorCalibration* cal = find_four_color_calibration(make, model);
    if (cal == nullptr) return fail_not_here("a camera without calibrations");
    RawFrame f;
    f.make = make;
    f.model = model;
    f.unique_camera_model = model;
    f.pieces = {raw};
    f.piece_width = width;
    f.piece_height = height;
    f.width = width;
    f.height = height;
    f.cfa_pattern.assign(g->pattern.begin(), g->pattern.end());
    f.cfa_rows = 8;
    f.cfa_cols = 2;
    // One level for each cell of the 8 x 2 pattern, in the pattern's order, taken from the black
    // level of that cell's colour.
    for (const std::uint8_t c : g->pattern) f.black_levels.push_back(g->black[c]);
    f.black_rows = 8;
    f.black_cols = 2;
    // Ten-bit samples top out at 2^10 - 1 whatever the geometry states; its white level applies to
    // the 12-bit case.
    f.white_levels = {bits == 10 ? 1023.0 : static_cast<double>(g->white)};
    // Top, left, then the exclusive bottom and right; the casts make the additions 64-bit.
    f.active_area = {g->top, g->left, std::uint64_t{g->top} + g->active_height,
                     std::uint64_t{g->left} + g->active_width};
    // The four words in the order the record holds them.
    if (const auto wb = crw_white_balance(bytes, entries)) {
        f.stated_white =
            std::array<float, 4>{static_cast<float>((*wb)[0]), static_cast<float>((*wb)[1]),
                                 static_cast<float>((*wb)[2]), static_cast<float>((*wb)[3])};
    }
    f.bits_per_sample = bits;
    f.compression = kCompressionNone;
    f.photometric = kPhotometricCfa;
    f.samples_per_pixel = 1;
    f.color_matrices[0] = std::vector<double>(cal->values.begin(), cal->values.end());
    f.illuminants = {kFourColorIlluminant, 0, 0};
    f.orientation = crw_orientation(bytes, entries);
    f.format = RawFormat::Crw;
    f.coding = std::move(coding);
    return f;
}

// Tells a truncated CRW from a file that is unreadable for other reasons. The root table's offset
// is the file's last word, so after a cut that word is unrelated data and often points too far. In
// a 1000-byte file with start 26 and last word 970, the table would be at 996 and its count would
// overlap that word, so the answer is true.
bool ciff_cut_short(std::span<const std::uint8_t> bytes) {
    if (!is_crw(bytes)) return false;
    const base::ByteView view{bytes, true};
    const std::uint64_t start = *view.u32(2);
    const std::uint64_t end = bytes.size();
    const std::uint64_t table = start + *view.u32(end - 4);
    // Also guarantees that the count dereferenced below lies inside the file.
    if (start + 4 > end || table + 2 > end - 4) return true;
    const std::uint64_t records = std::min<std::uint64_t>(*view.u16(table), kCiffMaxRecords);
    return table + 2 + records * 10 > end - 4;
}

// Pairs the embedded JPEG with the sensor area it shows; decode_crw asks for it only when no white
// balance was found.
std::optional<CameraRendering> crw_rendering(std::span<const std::uint8_t> bytes,
                                             std::span<const CiffEntry> entries,
                                             const CiffEntry& sensor, std::uint64_t width,
                                             std::uint64_t height) {
    const CiffEntry* jpeg = find_ciff_entry(entries, kCiffJpeg);
    const base::ByteView view{bytes, true};
    if (jpeg == nullptr || !view.has(jpeg->position, jpeg->length) || sensor.length < 18) {
        return std::nullopt;
    }
    // The sensor record's inclusive borders of the area the camera renders: left, top, right and
    // bottom at bytes 10 to 17.
    const std::uint64_t left = le16_or_zero(view, sensor.position + 10);
    const std::uint64_t top = le16_or_zero(view, sensor.position + 12);
    const std::uint64_t right = le16_or_zero(view, sensor.position + 14);
    const std::uint64_t bottom = le16_or_zero(view, sensor.position + 16);
    // Borders are inclusive in the record and exclusive in the result: left 20 and right 2163
    // become columns 20 to 2164, a width of 2144.
    if (left > right || top > bottom || right >= width || bottom >= height) return std::nullopt;
    return CameraRendering{{jpeg->position, jpeg->length}, {top, left, bottom + 1, right + 1}};
}

std::expected<RawFrame, RawdecError> decode_crw(std::span<const std::uint8_t> bytes) {
    const auto entries = parse_ciff_heap(bytes);
    if (!entries) {
        // A CIFF file whose root table would lie past its end was cut short.
        return ciff_cut_short(bytes) ? fail_damaged("a CRW cut short") : fail_not_here("not a CRW");
    }
    const auto names = crw_make_model(bytes);
    if (!names) return fail_not_here("a CRW without Make and Model");
    const auto& [make, model] = *names;
    const CiffEntry* data = find_ciff_entry(*entries, kCiffRawData);
    if (data == nullptr) return fail_not_here("a CRW without samples");
    const base::ByteView view{bytes, true};
    const RawPiece raw{data->position, data->length};
    // Computed here but tested later, so a file whose camera or coding is not handled is refused
    // for that reason before it is called damaged.
    const bool inside = view.has(raw.offset, raw.length);

    const CiffEntry* sensor = find_ciff_entry(*entries, kCiffSensorInfo);
    // Without a sensor record the size comes from kSensorSizes, and make, model and data length
    // must all match.
    if (sensor == nullptr) {
        const auto* row =
            std::find_if(kSensorSizes.begin(), kSensorSizes.end(), [&](const auto& s) {
                return s.make == make && s.model == model && s.length == raw.length;
            });
        if (row == kSensorSizes.end()) return fail_not_here("a CRW without its sensor's size");
        if (!inside) return fail_damaged("CRW samples past the end of the file");
        return build_four_color_crw_frame(bytes, *entries, make, model, row->width, row->height, 10,
                                          raw, coding::Plain{});
    }
    const std::uint64_t width = le16_or_zero(view, sensor->position + 2);
    const std::uint64_t height = le16_or_zero(view, sensor->position + 4);
    const CiffEntry* table = find_ciff_entry(*entries, kCiffDecoderTable);
    const auto set = table ? view.u32(table->position) : std::nullopt;
    // A missing table set is tested first because *set is read later in the condition. Sets 0 to 2
    // are accepted, and the sample count must be a multiple of 64: 2144 x 1560 = 64 x 52260
    // passes.
    if (!set || width == 0 || height == 0 || *set > 2 || (width * height) % 64 != 0) {
        return fail_not_here("a CRW frame or table set not read here");
    }
    // Must precede the subspan below, which needs the whole range to lie in the file.
    if (!inside) return fail_damaged("CRW samples past the end of the file");
    const bool low = crw_has_low_bits(bytes.subspan(raw.offset, raw.length), width, height);
    coding::CanonCrw crw{*set, height, static_cast<std::uint8_t>(low), 0};

    // The same lookup opens build_four_color_crw_frame, so its geometry test cannot fail from
    // here. Other cameras go on to the ordinary path below.
    if (find_four_color_geometry(make, model, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height)) != nullptr) {
        return build_four_color_crw_frame(bytes, *entries, make, model, width, height,
                                          low ? 12 : 10, raw, crw);
    }
    const auto wb = crw_white_balance(bytes, *entries);
    const auto geometry = find_geometry(make, model, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    // Three cases: 1023 without low bits, the geometry's white with them, and 4095 when that white
    // is 0.
    const std::uint32_t white = low ? (geometry->white != 0 ? geometry->white : 4095) : 1023;
    const std::uint16_t orientation = crw_orientation(bytes, *entries);
    const auto calibration = require_calibration(make, model);
    if (!calibration) return std::unexpected(calibration.error());

    RawFrame f;
    f.make = make;
    f.model = model;
    // Runs before the assignments below, so the levels and sizes set there replace whatever it
    // filled in.
    fill_maker_frame(f, **calibration, *geometry, *geometry->cfa);
    f.pieces = {raw};
    f.piece_width = width;
    f.piece_height = height;
    f.black_levels = {0.0, 0.0, 0.0, 0.0};
    f.white_levels = {static_cast<double>(white)};
    // Marks the white level as the reader's own in the two cases where 1023 or 4095 was used
    // instead of the geometry's value.
    if (!low || geometry->white == 0) f.sources.white = ValueSource::Reader;
    if (!wb) f.rendering = crw_rendering(bytes, *entries, *sensor, width, height);
    if (wb) {
        const auto [r, g, g2, b] = *wb;
        // The neutral is the inverse of the gains, scaled to green: red 2048, green 1024 and blue
        // 1536 give 0.5, 1.0 and about 0.667.
        f.as_shot_neutral = std::vector<double>{g / r, 1.0, g / b};
        // Here the second green goes last, unlike the four-colour frame, which keeps the record's
        // order.
        f.stated_white = std::array<float, 4>{static_cast<float>(r), static_cast<float>(g),
                                              static_cast<float>(b), static_cast<float>(g2)};
    }
    // Has to be set before crw is copied into the frame on the next line.
    crw.width_2672 = width == 2672 ? 1 : 0;
    f.coding = crw;
    f.width = width;
    f.height = height;
    f.bits_per_sample = low ? 12 : 10;
    f.compression = kCompressionNone;
    f.orientation = orientation;
    f.needs_reframe = true;
    f.format = RawFormat::Crw;
    return f;
}

}  // namespace tervix::rawdec
