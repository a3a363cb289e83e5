/*
 * Turns the way a file's colours are to be read into a short text for use in cache keys. RAW files
 * get a fixed text; for others the first bytes pick a reader, or else the image decoder is asked,
 * and the profile, its absence or the failure is folded into the text. Errors travel as a failed
 * extraction and end as an "invalid" key, so the caller still gets a text. Opening and reading the
 * file is skipped when a mutex-guarded memo holds an entry with the same path, length and
 * modification time.
 */
#include "io/color/input_color_key.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_png.h"
#include "io/codecs/codec_tiff.h"
#include "io/codecs/codecs.h"
#include "io/color/heif_color.h"
#include "io/color/input_color.h"
#include "io/raw_probe.h"

namespace tervix::io {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::size_t kSignatureBytes = 12;
constexpr std::uint64_t kDecoderLimit = 4194304;
constexpr std::uint64_t kMaxWholeFileBytes = 1ull << 30;

struct ColorKeyMemoEntry {
    std::uint64_t length;
    std::filesystem::file_time_type modified;
    std::string key;
};

// Guards the map returned by color_key_memo(), which takes no lock itself: hold this for as long
// as an iterator or reference into the map is in use.
std::mutex g_lock;
std::unordered_map<std::string, ColorKeyMemoEntry>& color_key_memo() {
    static std::unordered_map<std::string, ColorKeyMemoEntry> map;
    return map;
}

// Lets different spellings of one path share a memo entry, such as "a/../b.png" and "b.png". Links
// are not resolved, so two links to one file keep separate entries.
std::string memo_key(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal().string();
}

bool is_dng_name(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so ".dng" has four characters and the letters start at index
    // 1.
    if (ext.size() != 4) return false;
    const std::array<char, 3> want = {'d', 'n', 'g'};
    for (int i = 0; i < 3; ++i) {
        char c = ext[1 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// The colour-data readers chosen by the file's first bytes, tried in order: a TIFF byte-order mark
// (any TIFF-structured file), a JPEG start-of-image marker, a HEIF file type. Any other file asks
// its image decoder.
struct SignatureReader {
    bool (*matches)(std::span<const std::uint8_t> head);
    IccExtraction (*read)(FileReader& reader);
};
constexpr SignatureReader kSignatureReaders[] = {
    {has_tiff_byte_order, extract_tiff_icc_file},
    {has_jpeg_start_of_image, read_jpeg_icc_file},
    {is_heif_file, read_heif_color_properties},
};

// Any other format: the image decoder asked for its embedded profile over the whole file. A format
// recognised but not decoded by the codecs has no profile to report.
IccExtraction decoder_profile(FileReader& reader, bool png_has_iccp) {
    const auto length = reader.seek_end();
    if (!length) return IccExtraction::failed(IoError::from_errno(reader.last_errno()).message);
    // Checked before the buffer is sized from the length, so a file over 1 GiB ends as a failure
    // and not as a huge allocation.
    if (*length > kMaxWholeFileBytes) return IccExtraction::failed("file too large to inspect");
    if (!reader.seek(0))
        return IccExtraction::failed(IoError::from_errno(reader.last_errno()).message);
    std::vector<std::uint8_t> bytes(*length);
    if (!reader.read_exact(bytes)) return IccExtraction::failed(IoError::unexpected_eof().message);
    const CodecRow& row = guess_codec(bytes);
    // A known format without an open function stops here; an unknown one goes on to open_codec,
    // whose error message then becomes the failure text.
    if (row.format != kUnknownFormat && !row.open) return IccExtraction::none();
    auto decoder = open_codec(bytes, row, kDecoderLimit, CodecPurpose::ProfileOnly);
    if (!decoder) return IccExtraction::failed(decoder.error().message);
    auto profile = (*decoder)->icc_profile();
    if (!profile) return IccExtraction::failed(profile.error());
    if (*profile) return IccExtraction::of(std::move(**profile));
    // The probe saw a profile in the PNG but the decoder returned none. Reporting a failure keeps
    // this file's key apart from that of an untagged picture.
    if (png_has_iccp) return IccExtraction::failed("cannot read embedded PNG ICC profile");
    return IccExtraction::none();
}

}  // namespace

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = kFnvOffset;
    for (std::uint8_t b : bytes) {
        hash ^= b;
        hash *= kFnvPrime;
    }
    return hash;
}

std::string input_color_key_of_profile(const IccExtraction& extraction) {
    std::string part;
    switch (extraction.kind) {
        case IccExtraction::Kind::NoProfile:
            part = "untagged-srgb";
            break;
        case IccExtraction::Kind::Profile:
            part = fmt::format("icc{:016x}", fnv1a64(extraction.profile));
            // CMYK and grey profiles were once read as sRGB: pictures cached then are made again.
            if (extraction.profile.size() >= 20 &&
                (std::memcmp(extraction.profile.data() + 16, "CMYK", 4) == 0 ||
                 std::memcmp(extraction.profile.data() + 16, "GRAY", 4) == 0))
                part += "-v2";
            break;
        case IccExtraction::Kind::Failed:
            // The message itself is hashed, so files failing with the same words share a key, and
            // rewording a message changes the keys built from it.
            part = fmt::format(
                "invalid{:016x}",
                fnv1a64({reinterpret_cast<const std::uint8_t*>(extraction.failure.data()),
                         extraction.failure.size()}));
            break;
    }
    return fmt::format("{}:icc-v1:{}", linear_srgb_space().name, part);
}

IccExtraction file_input_color_extraction(const std::filesystem::path& path) {
    IoError error;
    auto reader = FileReader::open(path, &error);
    if (!reader) return IccExtraction::failed(error.message);
    std::array<std::uint8_t, kSignatureBytes> signature{};
    const auto got = reader->read_some(signature);
    if (!got) return IccExtraction::failed(IoError::from_errno(reader->last_errno()).message);
    // A file shorter than 12 bytes gives a shorter head: the matchers see just the bytes read, not
    // the zero filler behind them.
    const std::span<const std::uint8_t> head(signature.data(), *got);
    if (!reader->seek(0))
        return IccExtraction::failed(IoError::from_errno(reader->last_errno()).message);
    for (const SignatureReader& signature : kSignatureReaders) {
        if (signature.matches(head)) return signature.read(*reader);
    }
    const bool png_has_iccp =
        is_png_signature(head) && probe_png_file_icc(*reader).kind == PngIccProbe::Kind::Found;
    if (!reader->seek(0))
        return IccExtraction::failed(IoError::from_errno(reader->last_errno()).message);
    return decoder_profile(*reader, png_has_iccp);
}

std::string file_input_color_key(const std::filesystem::path& path) {
    return input_color_key_of_profile(file_input_color_extraction(path));
}

std::string input_color_cache_key(const std::filesystem::path& path) {
    if (is_raw_file(path)) {
        std::string key(kRawColorKey);
        if (is_dng_name(path)) key += kDngColorKeySuffix;
        return key;
    }
    std::error_code ec;
    // Length and time are taken before the file is read. If the file changes during the read, the
    // entry carries the old values, so a later call finds a mismatch and reads again.
    const auto length = std::filesystem::file_size(path, ec);
    std::filesystem::file_time_type modified;
    if (!ec) modified = std::filesystem::last_write_time(path, ec);
    // Without both values an entry could not be checked for staleness, so the key is worked out
    // but not stored.
    if (ec) return file_input_color_key(path);
    const std::string key = memo_key(path);
    {
        std::lock_guard lock(g_lock);
        const auto it = color_key_memo().find(key);
        if (it != color_key_memo().end() && it->second.length == length &&
            it->second.modified == modified) {
            return it->second.key;
        }
    }
    // Read without the lock, so a slow file does not hold up other threads. Two threads may work
    // out the same key at once; the later one overwrites the entry.
    std::string text = file_input_color_key(path);
    std::lock_guard lock(g_lock);
    // The test comes before the insert: with 4095 entries one more is added, making 4096, and the
    // next store empties the map and leaves one entry.
    if (color_key_memo().size() > kInputColorKeyMemoLimit) color_key_memo().clear();
    color_key_memo()[key] = {length, modified, text};
    return text;
}

std::size_t input_color_key_memo_size() {
    std::lock_guard lock(g_lock);
    return color_key_memo().size();
}

}  // namespace tervix::io
