// The Sinar STI reader.
#include "rawdec/sti.h"

#include "base/text.h"
#include "rawdec/camera_tables.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagSinarText = 50455;
constexpr std::string_view kNeutral = "Neutral ";

// The text's words at runs of Unicode white space (an ill-formed byte is a letter).
std::vector<std::string_view> words(std::string_view text) {
    // The words are views into the caller's text and must not outlive it. A start of npos means no
    // word is open, so a run of several spaces adds no empty word.
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = base::decode_utf8_at(text, at);
        const std::size_t length = cp ? cp->length : 1;
        const bool space = cp && base::is_white_space(cp->value);
        if (space && start != std::string_view::npos) {
            out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
        at += length;
    }
    // A word that reaches the end of the text has no space after it to close it.
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

}  // namespace

std::optional<std::array<float, 3>> parse_sti_neutral(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // On a last line without a line feed, find gives npos and the minimum turns it into the
        // text's size. The next position is then past the end, which stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::trim_white_space(line);
        // The prefix ends in a space and the line is already trimmed, so a bare "Neutral" is
        // passed over and the search goes on, while "Neutral 1 2" matches and ends it with none.
        if (!line.starts_with(kNeutral)) continue;
        const auto numbers = words(line.substr(kNeutral.size()));
        if (numbers.size() != 3) return std::nullopt;
        std::array<float, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto v = base::parse_float(numbers[i]);
            // Zero has to be refused because decode_sti divides by these numbers; the negated test
            // refuses NaN too.
            if (!v || !(*v > 0.0F)) return std::nullopt;
            out[i] = *v;
        }
        return out;
    }
    return std::nullopt;
}

std::expected<RawFrame, RawdecError> decode_sti(std::span<const std::uint8_t> bytes) {
    const ParsedTiff parsed = ParsedTiff::parse(bytes);
    const auto probe = probe_sti(parsed);
    if (!probe) return fail_not_here("not an STI");
    const TiffView& view = probe->view;
    const Ifd& raw = probe->raw_ifd;
    RawFrame f;
    f.make = ifd_text(view, probe->ifd0, kTagMake);
    f.model = ifd_text(view, probe->ifd0, kTagModel);
    const std::uint64_t width = ifd_first_u32(view, raw, kTagImageWidth).value_or(0);
    const std::uint64_t height = ifd_first_u32(view, raw, kTagImageLength).value_or(0);
    const auto offsets =
        raw.find(kTagTileOffsets) ? raw.find(kTagTileOffsets)->values_u32(view) : std::nullopt;
    if (!offsets || offsets->empty()) return fail_damaged("TileOffsets");
    const auto counts = raw.find(kTagTileByteCounts)
                            ? raw.find(kTagTileByteCounts)->values_u32(view)
                            : std::nullopt;
    if (!counts || counts->empty()) return fail_damaged("TileByteCounts");
    const std::uint64_t offset = offsets->front();
    const std::uint64_t count = counts->front();
    // An absent tile tag compares unequal to the dimension, so it is refused like a tile smaller
    // than the frame. Dividing the byte count avoids overflow in width x height x 2: a 6000 x 4000
    // frame needs 48000000 bytes, and one byte fewer gives 3999 rows and fails. Offset and count
    // are 32-bit values, so their 64-bit sum cannot wrap.
    if (width == 0 || height == 0 || ifd_first_u32(view, raw, kTagTileWidth) != width ||
        ifd_first_u32(view, raw, kTagTileLength) != height || count / 2 / width < height ||
        offset + count > bytes.size()) {
        return fail_not_here("an STI frame of this size or layout");
    }
    const TiffEntry* text_entry = probe->ifd0.find(kTagSinarText);
    const auto text = text_entry ? text_entry->ascii(view) : std::nullopt;
    // A missing text tag and a text without a usable line end in the same refusal.
    const auto wb = parse_sti_neutral(text.value_or(""));
    if (!wb) return fail_not_here("no stated white balance");
    // The narrowing loses nothing, since both dimensions were read as 32-bit values.
    const auto geometry = find_geometry(f.make, f.model, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
    if (!geometry || !geometry->cfa) {
        return fail_not_here("a camera and frame size without geometry");
    }
    // A file without the tag is taken as orientation 1, TIFF's upright order.
    const std::uint32_t orientation = ifd_first_u32(view, raw, kTagOrientation).value_or(1);
    if (orientation < 1 || orientation > 8) {
        return fail_not_here("an orientation tag outside 1 to 8");
    }
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_maker_frame(f, **camera, *geometry, *geometry->cfa);
    f.pieces = {RawPiece{offset, count}};
    f.piece_width = width;
    f.piece_height = height;
    // No black level is looked up in the file: the reader sets a single 0, repeated as a 1 x 1
    // pattern, and records itself as the source.
    f.black_levels = {0.0};
    f.sources.black = ValueSource::Reader;
    f.black_rows = 1;
    f.black_cols = 1;
    f.white_levels = {static_cast<double>(geometry->white)};
    const auto [r, g, b] = *wb;
    // The neutral is the reciprocal of each multiplier: 2, 1 and 1.6 give 0.5, 1 and 0.625.
    f.as_shot_neutral = std::vector<double>{
        1.0 / static_cast<double>(r), 1.0 / static_cast<double>(g), 1.0 / static_cast<double>(b)};
    // The multipliers themselves are kept here, with green repeated in the fourth place.
    f.stated_white = std::array<float, 4>{r, g, b, g};
    f.coding = coding::Plain{};
    f.width = width;
    f.height = height;
    f.bits_per_sample = 16;
    f.compression = 1;
    f.orientation = static_cast<std::uint16_t>(orientation);
    f.format = RawFormat::Sti;
    return f;
}

}  // namespace tervix::rawdec
