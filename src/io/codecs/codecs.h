#pragma once
// The image codecs behind the general decode, as one table of rows (codecs.cpp): a row per format
// holds the format's record, the probe that recognises it from the first bytes, the opener of its
// decoder over bytes in memory under an allocation limit and, where the format has one, its own
// reader of the embedded profile. A decoder reports the picture's size and sample layout, the
// embedded ICC profile and decodes the first image into a caller's buffer (16-bit samples in
// machine byte order). A new codec is its own files here (codec_<name>.h with its format record,
// probe and opener; codec_<name>.cpp) plus one row in the table.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/codecs/lazy_libraries.h"
#include "io/color/cmyk_color.h"
#include "io/color/icc_extract.h"

namespace tervix::io {

// ---------------------------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------------------------

// A format the rows recognise: its name (also its display text, e.g. "Png") and the stable number
// guess_image_format reports for it (never reused or changed). Each codec header defines its own.
struct ImageFormat {
    std::string_view name;
    std::uint8_t number = 0;
    bool operator==(const ImageFormat&) const = default;
};

// What the guess answers when no row recognises the bytes.
inline constexpr ImageFormat kUnknownFormat{"unknown", 255};

// True when bytes hold magic at offset at; too few bytes is no. The probes' one byte comparison.
inline bool has_bytes_at(std::span<const std::uint8_t> bytes, std::size_t at,
                         std::span<const std::uint8_t> magic) {
    if (bytes.size() < at || bytes.size() - at < magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i) {
        if (bytes[at + i] != magic[i]) return false;
    }
    return true;
}
inline bool has_bytes_at(std::span<const std::uint8_t> bytes, std::size_t at,
                         std::initializer_list<std::uint8_t> magic) {
    return has_bytes_at(bytes, at, std::span<const std::uint8_t>(magic.begin(), magic.size()));
}

// ---------------------------------------------------------------------------------------------
// Decoders
// ---------------------------------------------------------------------------------------------

// Sample layout of a decoded image: channels 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA);
// bytes per channel 1, 2 or 4 (4: 32-bit float, RGB and RGBA only).
struct CodecHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    std::uint8_t bytes_per_channel = 0;
    // Set when the file stores inks: the decoder delivers them as RGB (or RGBA) samples of the
    // layout above, by its plain formula unless given the file's conversion (convert_inks).
    std::optional<CmykSamples> inks;
    std::uint64_t total_bytes() const {
        return std::uint64_t{width} * height * channels * bytes_per_channel;
    }
};

// Why a decoder could not be opened: the allocation limit, or the codec's own message.
struct CodecOpenError {
    bool over_limit = false;
    std::string message;
};

class CodecDecoder {
public:
    virtual ~CodecDecoder() = default;
    const CodecHeader& header() const { return header_; }
    // Raises or lowers the allocation limit for the decode; false when the codec refuses.
    virtual bool set_limit(std::uint64_t bytes) {
        limit_ = bytes;
        return true;
    }
    // The embedded ICC profile (none when absent), or the codec's error text.
    virtual std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() = 0;
    // For a file that stores inks: decode() turns them into sRGB codes through this conversion.
    virtual void convert_inks(std::shared_ptr<const CmykTransform> transform) {
        inks_ = std::move(transform);
    }
    // Decodes the first image into out (exactly header().total_bytes() bytes), rows top to bottom
    // in storage order; the codec's error text on failure.
    virtual std::expected<void, std::string> decode(std::span<std::uint8_t> out) = 0;
    // Whether decode_rows hands the picture out a band of rows at a time, so that a reduced decode
    // never holds the whole picture's samples.
    virtual bool reads_rows() const { return false; }
    // The next `rows` rows of the picture (top to bottom in storage order, each call going on
    // where the last ended; used instead of decode) into out (rows x width x channels x bytes per
    // channel); the codec's error text on failure.
    virtual std::expected<void, std::string> decode_rows(std::span<std::uint8_t> /*out*/,
                                                         std::uint32_t /*rows*/) {
        return std::unexpected(std::string("the decoder reads whole pictures only"));
    }
    // What decode_rows holds beside the caller's rows (blocks it decodes whole), allocated on its
    // first call within the caller's reservation.
    virtual std::uint64_t row_working_bytes() const { return 0; }

protected:
    CodecHeader header_;
    std::uint64_t limit_ = 0;
    std::shared_ptr<const CmykTransform> inks_;
};

using CodecOpenResult = std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError>;

// A profile reader's outcome in the decoder's terms: the bytes, none, or the failure text.
inline std::expected<std::optional<std::vector<std::uint8_t>>, std::string> decoder_profile(
    IccExtraction extraction) {
    if (extraction.is_failed()) return std::unexpected(std::move(extraction.failure));
    if (extraction.is_none()) return std::nullopt;
    return std::move(extraction.profile);
}

// Makes a decoder of the given type over the bytes (and any further constructor arguments) and
// opens it (Decoder::open(limit)).
template <class Decoder, class... Extra>
CodecOpenResult make_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                           Extra... extra) {
    auto decoder = std::make_unique<Decoder>(bytes, extra...);
    if (auto opened = decoder->open(limit); !opened)
        return std::unexpected(std::move(opened.error()));
    return decoder;
}

// The refusal of a codec whose library cannot be opened (codecs/lazy_libraries.h), or none.
std::optional<CodecOpenError> missing_codec_library(CodecLibrary library);

// The refusal every codec gives when the picture's samples exceed the allocation limit.
inline CodecOpenError over_limit_error() {
    return {true, "memory limit exceeded"};
}

// ---------------------------------------------------------------------------------------------
// The rows
// ---------------------------------------------------------------------------------------------

// A probe looks at the leading bytes it needs (the caller passes all it holds: the whole file
// everywhere today) and answers whether they are its format; too few bytes is no.
using CodecProbe = bool (*)(std::span<const std::uint8_t> bytes);
// An opener makes the format's decoder over bytes in memory (which must outlive it).
using CodecOpener = CodecOpenResult (*)(std::span<const std::uint8_t> bytes, std::uint64_t limit);

// A profile reader finds the embedded colour profile in the bytes itself, with its own fixed
// failure texts (icc_extract.h), where the format has one; the other formats ask their decoder.
using CodecProfileReader = IccExtraction (*)(std::span<const std::uint8_t> bytes);

// One format: its record, its probe, its opener (null: recognised, not decoded by the codecs), its
// profile reader (null: the decoder's icc_profile) and whether the format guess names it (false
// for formats the decode reads but the guess does not report, such as HEIF).
struct CodecRow {
    ImageFormat format;
    CodecProbe probe = nullptr;
    CodecOpener open = nullptr;
    CodecProfileReader read_profile = nullptr;
    bool guessed = true;
};

// The rows in the order the guess tries them.
std::span<const CodecRow> codec_rows();
// The first row whose probe accepts the bytes; a row of kUnknownFormat with no functions when none
// does.
const CodecRow& guess_codec(std::span<const std::uint8_t> bytes);

// What a decoder is opened for: decoding pixels (whose sample bytes must fit the limit), decoding
// them a band of rows at a time where the decoder can (only a decoder of whole pictures must fit
// its samples in the limit), or only reading the embedded profile (the limit then bounds the
// codec's own metadata allocations).
enum class CodecPurpose : std::uint8_t { Decode, DecodeRows, ProfileOnly };

// Opens the row's decoder for the bytes (which must outlive it) with an allocation limit; a row
// without an opener gives "The image format could not be determined".
CodecOpenResult open_codec(std::span<const std::uint8_t> bytes, const CodecRow& row,
                           std::uint64_t limit, CodecPurpose purpose = CodecPurpose::Decode);

}  // namespace tervix::io
