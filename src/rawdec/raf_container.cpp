// The RAF container: header, RAF directory, inner TIFF of the raw section and the EXIF block of
// the JPEG preview.
#include <algorithm>

#include "rawdec/fuji.h"
#include "rawdec/orf.h"
#include "rawdec/raf.h"

namespace tervix::rawdec {
namespace {

// The last header field read is the four-byte raw section length at 104, so from this size on the
// fixed fields can be dereferenced unchecked.
constexpr std::uint64_t kMinHeader = 108;
// The stated count is a 32-bit number from the file; this cap limits the walk whatever it says.
constexpr std::uint32_t kMaxRecords = 4096;
// The kRecord tags are looked up in the big-endian RAF directory, the kTag ones in the inner TIFF
// of the raw section.
constexpr std::uint16_t kRecordFrameSize = 0x0100;
constexpr std::uint16_t kRecordXTrans = 0x0131;
constexpr std::uint16_t kRecordCropTopLeft = 0x0110;
constexpr std::uint16_t kRecordCropSize = 0x0111;
constexpr std::uint16_t kRecordWhiteBalance = 0x2FF0;
constexpr std::uint16_t kRecordBlack = 0x4000;
constexpr std::uint16_t kTagRawIfd = 0xF000;
constexpr std::uint16_t kTagRafWidth = 0xF001;
constexpr std::uint16_t kTagRafHeight = 0xF002;
constexpr std::uint16_t kTagBits = 0xF003;
constexpr std::uint16_t kTagPacking = 0xF004;
constexpr std::uint16_t kTagPackedForm = 0xF006;
constexpr std::uint16_t kTagSampleOffset = 0xF007;
constexpr std::uint16_t kTagSampleBytes = 0xF008;
constexpr std::uint16_t kTagRafBlack = 0xF00A;
constexpr std::uint16_t kTagRafWhiteBalance = 0xF00E;

constexpr RawdecReason kRafRawDirectory = "the RAF raw directory";
constexpr RawdecReason kEarlierLayout = "an earlier RAF layout not read here";
constexpr RawdecReason kPackingNotRead = "a RAF packing not read here";

std::optional<std::uint32_t> be32(std::span<const std::uint8_t> file, std::uint64_t at) {
    // false selects big-endian order, true little-endian as for the inner TIFF.
    return base::ByteView{file, false}.u32(at);
}

// The data of the directory's first record with the tag, or none (walk bounded by the count,
// kMaxRecords and the file's end).
std::optional<std::span<const std::uint8_t>> find_record(std::span<const std::uint8_t> file,
                                                         std::uint16_t tag) {
    // The directory offset occupies bytes 92 to 95.
    if (file.size() < 96) return std::nullopt;
    const std::uint64_t dir = *be32(file, 92);
    const auto count = be32(file, dir);
    if (!count || *count == 0) return std::nullopt;
    const base::ByteView view{file, false};
    // Records follow the four-byte count back to back, each a two-byte tag, a two-byte size and
    // the data. A record at 100 with size 8 has its data at 104 and its successor at 112.
    std::uint64_t at = dir + 4;
    for (std::uint32_t i = 0; i < std::min(*count, kMaxRecords); ++i) {
        const auto record_tag = view.u16(at);
        const auto size = view.u16(at + 2);
        if (!record_tag || !size) return std::nullopt;
        const std::uint64_t data = at + 4;
        if (*record_tag == tag) {
            // A first match that runs past the file ends the search; later records with the same
            // tag are not tried.
            if (data + *size > file.size()) return std::nullopt;
            return file.subspan(data, *size);
        }
        at = data + *size;
    }
    return std::nullopt;
}

// (found, value) of the first entry with the tag read as u32 values.
std::optional<std::uint32_t> first_u32_of_tag(const Ifd& ifd, const TiffView& view,
                                              std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    if (e == nullptr) return std::nullopt;
    const auto values = e->values_u32(view);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::expected<RafLayout, RawdecError> read_inner_tiff(std::span<const std::uint8_t> file,
                                                      std::uint64_t raw_offset,
                                                      std::uint64_t raw_length) {
    if (raw_length < 8) return fail_damaged(kRafRawDirectory);
    // The view starts at the raw section, so offsets inside this TIFF count from there and not
    // from the start of the file.
    const TiffView view{file.subspan(raw_offset, raw_length), true};
    const auto ifd0_at = view.u32(4);
    const auto ifd0 = ifd0_at ? TiffReader::parse_ifd(view, *ifd0_at) : std::nullopt;
    if (!ifd0) return fail_damaged(kRafRawDirectory);
    // IFD0 only links to the directory that describes the samples; a missing or unreadable link
    // counts as damage.
    const TiffEntry* link = ifd0->ifd.find(kTagRawIfd);
    const auto raw_at = link ? link->first_u32(view) : std::nullopt;
    const auto raw = raw_at ? TiffReader::parse_ifd(view, *raw_at) : std::nullopt;
    if (!raw) return fail_damaged(kRafRawDirectory);
    const Ifd& ifd = raw->ifd;
    const auto value = [&](std::uint16_t tag) {
        // A missing tag reads as 0. For width, height or depth that is refused just below; for the
        // packing it selects plain 16-bit rows.
        return first_u32_of_tag(ifd, view, tag).value_or(0);
    };
    RafLayout out;
    out.width = value(kTagRafWidth);
    out.height = value(kTagRafHeight);
    out.bits = value(kTagBits);
    const std::uint64_t offset = value(kTagSampleOffset);
    const std::uint64_t bytes = value(kTagSampleBytes);
    // An even width also keeps 12-bit rows to whole bytes: 6 samples take 9.
    if (out.width % 2 != 0 || out.width == 0 || out.height == 0 || out.bits < 12 || out.bits > 16) {
        return fail_not_here("a RAF frame of this size or depth");
    }
    if (offset + bytes > raw_length) {  // both 32-bit: no overflow
        return fail_damaged("RAF samples past the end of the raw section");
    }
    // From here on the offset counts from the start of the file, as the frame's pieces expect.
    out.sample_offset = raw_offset + offset;
    out.sample_bytes = bytes;
    const auto pattern = read_raf_xtrans_pattern(file);
    auto header =
        read_fuji_compression_header(file, out.sample_offset, bytes, out.width, out.height,
                                     static_cast<std::uint32_t>(out.bits), pattern);
    // Three outcomes: an error is passed on, a header means compressed samples, and an empty
    // result means the packing tags decide.
    if (!header) return std::unexpected(header.error());
    if (*header) {
        out.coding = coding::FujiCompressed{std::move(**header)};
    } else {
        const std::uint32_t packing = value(kTagPacking);
        const std::optional<std::uint32_t> form = first_u32_of_tag(ifd, view, kTagPackedForm);
        std::uint64_t row_bytes = 0;
        if (packing == 0) {
            row_bytes = out.width * 2;
            out.coding = coding::HeaderlessPacked{out.sample_offset, row_bytes, 2, 0, 0, 16, 0};
        } else if (packing == 4 && form == 1u) {
            // 14 bits at width 4096 make 7168 bytes a row.
            row_bytes = out.bits * out.width / 8;
            out.coding = coding::HeaderlessPacked{
                out.sample_offset, row_bytes, 4, 0, 0, static_cast<std::uint32_t>(out.bits), 0};
        } else if (packing == 4 && (!form || *form == 0) && out.bits == 12) {
            // Two samples share three bytes, so width 4096 gives 6144 bytes a row.
            row_bytes = out.width + out.width / 2;
            out.coding = coding::Plain{};
        } else {
            return fail_not_here(kPackingNotRead);
        }
        // Dividing avoids a product of height and row size that could pass 64 bits. row_bytes is
        // at least 3 here, as the width is at least 2. Surplus bytes are accepted, but 12287 bytes
        // with rows of 6144 hold one full row and fail a height of 2.
        if (bytes / row_bytes < out.height) return fail_not_here("a RAF coding not read here");
    }
    if (const TiffEntry* e = ifd.find(kTagRafBlack)) {
        // Unreadable levels become an empty list, which decode_raf_with refuses by its count.
        out.black_levels = e->values_u32(view).value_or(std::vector<std::uint32_t>{});
    }
    if (const TiffEntry* e = ifd.find(kTagRafWhiteBalance)) out.white_balance = e->values_u32(view);
    return out;
}

std::expected<RafLayout, RawdecError> read_earlier_layout(std::span<const std::uint8_t> file,
                                                          std::uint64_t raw_offset,
                                                          std::uint64_t raw_length) {
    const std::uint64_t dir = *be32(file, 92);
    const auto count = be32(file, dir);
    if (!count || *count == 0) return fail_not_here(kEarlierLayout);
    const auto size = find_record(file, kRecordFrameSize);
    // be_u16_values drops an odd last byte, so 4 or 5 bytes both give exactly the two values read
    // below.
    if (!size || (size->size() != 4 && size->size() != 5)) return fail_not_here(kEarlierLayout);
    const std::vector<std::uint32_t> hw = be_u16_values(*size);
    RafLayout out;
    out.height = hw[0];
    out.width = hw[1];
    if (out.height == 0 || out.width == 0 || out.width % 2 != 0 ||
        raw_length != out.height * out.width * 2) {
        return fail_not_here(kEarlierLayout);
    }
    if (const auto wb = find_record(file, kRecordWhiteBalance)) {
        const auto v = be_u16_values(*wb);
        // Stored as green, red, blue; the third value of the record is skipped. With fewer than
        // four values the balance stays unset and decode_raf_with refuses the file.
        if (v.size() >= 4) out.white_balance = std::vector<std::uint32_t>{v[0], v[1], v[3]};
    }
    if (const auto black = find_record(file, kRecordBlack)) {
        const auto v = be_u16_values(*black);
        // A missing or short record leaves the four levels at zero, which is not an error.
        if (v.size() >= 4) out.earlier_black = {v[0], v[1], v[2], v[3]};
    }
    // One model needs another byte group; a file whose names can't be read keeps 2.
    std::uint64_t group = 2;
    if (const auto names = read_raf_make_model(file)) {
        if (names->second == "FinePixS2Pro") group = 1;
        // These models are refused even when their frame size matches the raw section.
        if (names->second == "FinePix F700" || names->second == "DBP for GX680") {
            return fail_not_here(kEarlierLayout);
        }
    }
    out.coding = coding::HeaderlessPacked{raw_offset, out.width * 2, group, 0, 0, 16, 0};
    out.bits = 16;
    out.sample_offset = raw_offset;
    out.sample_bytes = raw_length;
    out.earlier_layout = true;
    return out;
}

}  // namespace

std::vector<std::uint32_t> be_u16_values(std::span<const std::uint8_t> data) {
    std::vector<std::uint32_t> out;
    out.reserve(data.size() / 2);
    // Testing i + 1 leaves out an odd last byte and copes with empty data. Bytes 0x12, 0x34 give
    // 0x1234, or 4660.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        out.push_back(std::uint32_t{data[i]} << 8 | data[i + 1]);
    }
    return out;
}

std::expected<RafLayout, RawdecError> read_raf_header(std::span<const std::uint8_t> file) {
    if (file.size() < kMinHeader) return fail_damaged("the RAF header");
    const std::uint64_t offset = *be32(file, 100);
    const std::uint64_t length = *be32(file, 104);
    // Both values were widened from 32 bits, so the sum can't wrap. The two layout readers rely on
    // this test when they take the section's range.
    if (offset + length > file.size()) {
        return fail_damaged("a RAF raw section past the end of the file");
    }
    // The length test comes first so that the four signature bytes lie inside the section. Those
    // of a little-endian TIFF select the inner directory; anything else is tried as the earlier
    // layout.
    const bool inner = length >= 4 && file[offset] == 0x49 && file[offset + 1] == 0x49 &&
                       file[offset + 2] == 0x2A && file[offset + 3] == 0x00;
    if (inner) return read_inner_tiff(file, offset, length);
    return read_earlier_layout(file, offset, length);
}

std::optional<std::array<std::uint8_t, 36>> read_raf_xtrans_pattern(
    std::span<const std::uint8_t> file) {
    const auto data = find_record(file, kRecordXTrans);
    if (!data || data->size() != 36) return std::nullopt;
    std::array<std::uint8_t, 36> out{};
    for (std::size_t k = 0; k < 36; ++k) {
        // The record runs backwards, so out[0] is its byte 35.
        const std::uint8_t c = (*data)[35 - k];
        // One value outside the colour codes 0 to 2 drops the whole pattern, and decode_raf_with
        // then goes on with a 2 x 2 one.
        if (c > 2) return std::nullopt;
        out[k] = c;
    }
    return out;
}

std::optional<StatedFrame::Crop> read_raf_crop(std::span<const std::uint8_t> file) {
    const auto origin = find_record(file, kRecordCropTopLeft);
    const auto size = find_record(file, kRecordCropSize);
    if (!origin || !size) return std::nullopt;
    const auto o = be_u16_values(*origin);
    const auto s = be_u16_values(*size);
    if (o.size() != 2 || s.size() != 2) return std::nullopt;
    // The size record holds height before width; the two are swapped here.
    return StatedFrame::Crop{o[0], o[1], s[1], s[0]};
}

std::optional<std::array<std::uint8_t, 4>> read_raf_bayer_pattern(
    std::span<const std::uint8_t> file) {
    if (const auto exif = find_raf_exif(file)) {
        // A preview EXIF block without a pattern does not end the search; the inner TIFF is tried
        // next.
        if (auto p = file_cfa_pattern(*exif, TiffReader::collect_ifds(*exif))) return p;
    }
    if (file.size() < 108) return std::nullopt;
    const std::uint64_t offset = *be32(file, 100);
    const std::uint64_t length = *be32(file, 104);
    // A bad range only means no stated pattern here, where read_raf_header reports it as damage.
    if (offset > file.size() || length > file.size() - offset) return std::nullopt;
    const auto inner = TiffHeader::parse(file.subspan(offset, length));
    if (!inner) return std::nullopt;
    return file_cfa_pattern(*inner, TiffReader::collect_ifds(*inner));
}

std::optional<TiffView> find_raf_exif(std::span<const std::uint8_t> file) {
    if (file.size() < 92) return std::nullopt;
    const std::uint64_t offset = *be32(file, 84);
    const std::uint64_t length = *be32(file, 88);
    if (offset + length > file.size() || length < 6) return std::nullopt;
    const auto jpeg = file.subspan(offset, length);
    static constexpr std::array<std::uint8_t, 6> kExif = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
    // Every step moves p forward by at least 2 bytes, so the walk ends within length / 2 steps.
    std::uint64_t p = 2;
    while (p + 4 <= length) {
        if (jpeg[p] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[p + 1];
        // The big-endian segment length counts its own two bytes but not the marker, so the next
        // segment starts at p + 2 + s: from p = 2 with s = 16 at 20.
        const std::uint64_t s = std::uint64_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
        // Other data can use the same marker, so the six identifier bytes must match too; a
        // segment without them is stepped over.
        if (marker == 0xE1 && p + 10 <= length &&
            std::equal(kExif.begin(), kExif.end(),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(p + 4))) {
            const std::uint64_t end = p + 2 + s;
            // A length below 8 would end the segment inside its own identifier and make the size
            // below wrap: s = 7 gives p + 9.
            if (end < p + 10 || end > length) return std::nullopt;
            // Marker, length and identifier take 10 bytes. The TIFF view begins after them because
            // its offsets count from its own header.
            return TiffHeader::parse(jpeg.subspan(p + 10, end - (p + 10)));
        }
        p += 2 + s;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> read_raf_make_model(
    std::span<const std::uint8_t> file) {
    const auto exif = find_raf_exif(file);
    if (!exif) return std::nullopt;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*exif);
    if (ifds.empty()) return std::nullopt;
    // Tags 271 and 272 are Make and Model, taken from the first directory only; both must be
    // present and readable as text.
    const TiffEntry* make = ifds.front().find(271);
    const TiffEntry* model = ifds.front().find(272);
    if (make == nullptr || model == nullptr) return std::nullopt;
    auto make_text = make->ascii(*exif);
    auto model_text = model->ascii(*exif);
    if (!make_text || !model_text) return std::nullopt;
    return std::pair{std::move(*make_text), std::move(*model_text)};
}

std::optional<std::uint32_t> read_raf_orientation(const TiffView& exif) {
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(exif);
    if (ifds.empty()) return std::nullopt;
    // Tag 274 is Orientation. Its range is not checked here; decode_raf_with does that and takes 1
    // when the tag is missing.
    return first_u32_of_tag(ifds.front(), exif, 274);
}

}  // namespace tervix::rawdec
