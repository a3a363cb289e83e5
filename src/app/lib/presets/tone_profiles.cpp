/*
 * Turns tone-curve files of several kinds into one rounded curve value and keeps curves as text
 * files in a folder. Reading goes by the file extension: text kinds pass through a bounded text
 * read and a parser, while camera profiles are read by position through a ByteSource, so a large
 * DNG costs a few short reads. Import uses the same reading path and then claims an unused file
 * name for its copy, whereas saving replaces the file of that name. Failures travel back as
 * sentences in std::expected; listing keeps them beside the entry they belong to. The functions
 * share no state besides the folder itself.
 */
#include "app/lib/presets/tone_profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/list_orders.h"
#include "app/lib/presets/tone_profile_files.h"
#include "base/fs.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kProfileToneCurveTag = 50940;
// In TIFF, field type 11 is a 32-bit IEEE float, hence the four bytes per value further down.
constexpr std::uint16_t kFloatType = 11;
constexpr std::uint16_t kTiffMagic = 42;
constexpr std::uint16_t kCameraProfileMagic = 0x4352;
// Numbered copies ("Look 2", "Look 3", ...) are tried this far before an import gives up.
constexpr int kMaxFreeNameTries = 10000;

// Does no bounds check, so the caller must have two bytes at `at`. The bytes 2A 00 give 42 when
// little and 0x2A00 when big.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at, bool little) {
    return little ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8))
                  : static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at, bool little) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Bytes are taken from the most significant down, so little-endian data is walked
        // backwards: 08 00 00 00 is read as 00, 00, 00, 08 and gives 8. Widening to 32 bits before
        // the shift keeps a high top byte out of signed arithmetic.
        const std::uint32_t byte = b[at + (little ? 3 - i : i)];
        v = (v << 8) | byte;
    }
    return v;
}

std::string stem_name(const fs::path& path) {
    const std::string stem = base::utf8_lossy(path.stem().string());
    return stem.empty() ? std::string("Custom") : stem;
}

// Gives find_profile_tone_curve a positioned reader over the open file and converts the pairs it
// finds. The reader captures the bare descriptor, so it must not be kept beyond this call.
std::expected<engine::ToneCurve, std::string> read_camera_profile_curve(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // Closes the descriptor on the error returns as well. A returned error text is built before
    // this destructor runs, so close() cannot disturb the errno it was made from.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
    // The bounds checks of the search rest on st_size, which describes the content of a regular
    // file but not of a pipe or device.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the file is not a regular file"));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxCameraProfileBytes) {
        return std::unexpected(std::string(kCameraProfileTooLargeText));
    }
    ByteSource source;
    source.size = size;
    source.read = [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            // pread may deliver fewer bytes than asked, so the loop goes on from `done`. A result
            // of 0 is the end of the file, possible if it shrank after fstat, and counts as a
            // failure; an interrupted call is repeated.
            const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    auto pairs = find_profile_tone_curve(source);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    return engine::profile_curve_to_tone_curve(stem_name(path), *pairs);
}

// The first free "{stem}.tervixprofile", "{stem} 2.tervixprofile", ... of the folder: a name is
// taken when the file system reports anything about it. A name it cannot examine (too long, say)
// is free, and the write that claims it says why it cannot be used.
std::expected<fs::path, std::string> free_profile_path(const fs::path& folder,
                                                       const std::string& stem) {
    for (int n = 1; n <= kMaxFreeNameTries; ++n) {
        const std::string name = n == 1
                                     ? fmt::format("{}.{}", stem, kToneProfileFileExtension)
                                     : fmt::format("{} {}.{}", stem, n, kToneProfileFileExtension);
        const fs::path candidate = folder / name;
        // Nothing reserves the name found here, so the caller has to create the file exclusively
        // and be ready to search again.
        if (!file_name_taken(candidate)) return candidate;
    }
    return std::unexpected(fmt::format("no free name for {} in {}", stem, shown_path(folder)));
}

}  // namespace

// Goes from the eight-byte header to the first directory, then to its entries, then to the data of
// one tag, and compares each position with source.size before reading there. Positions are held in
// 64 bits, so adding to a 32-bit offset from the file cannot wrap.
std::expected<std::vector<engine::PointF>, std::string> find_profile_tone_curve(
    const ByteSource& source) {
    const std::string not_profile = "the file is not a DNG or DNG camera profile";
    std::uint8_t head[8];
    if (source.size < sizeof head || !source.read(0, head)) return std::unexpected(not_profile);
    bool little = false;
    // "II" marks little-endian and "MM" big-endian data. This must be settled first, because each
    // number after it is decoded by it.
    if (head[0] == 'I' && head[1] == 'I') {
        little = true;
    } else if (!(head[0] == 'M' && head[1] == 'M')) {
        return std::unexpected(not_profile);
    }
    const std::uint16_t magic = u16_at(head, 2, little);
    if (magic != kTiffMagic && magic != kCameraProfileMagic) return std::unexpected(not_profile);
    const std::uint64_t ifd = u32_at(head, 4, little);
    std::uint8_t count_bytes[2];
    // An offset below 8 would place the directory inside the header just read.
    if (ifd < 8 || ifd + 2 > source.size || !source.read(ifd, count_bytes)) {
        return std::unexpected(std::string("the file's first directory lies outside the file"));
    }
    const std::uint64_t count = u16_at(count_bytes, 0, little);
    // The count is a 16-bit number from the file and could claim 65,535 entries; the limit holds
    // the buffer below to 4096 * 12 = 49,152 bytes.
    if (count > kMaxProfileDirectoryEntries) {
        return std::unexpected(
            fmt::format("the file's first directory has {} entries; at most {} "
                        "are read",
                        count, kMaxProfileDirectoryEntries));
    }
    // An entry is twelve bytes: tag (2), type (2), value count (4), and value or offset (4).
    std::vector<std::uint8_t> entries(count * 12);
    if (ifd + 2 + entries.size() > source.size || !source.read(ifd + 2, entries)) {
        return std::unexpected(std::string("the file's first directory lies outside the file"));
    }
    for (std::uint64_t e = 0; e < count; ++e) {
        const std::span<const std::uint8_t> entry(entries.data() + e * 12, 12);
        if (u16_at(entry, 0, little) != kProfileToneCurveTag) continue;
        const std::uint16_t type = u16_at(entry, 2, little);
        const std::uint64_t values = u32_at(entry, 4, little);
        // Two pairs are the least accepted. Four floats take 16 bytes, more than the entry's own
        // four-byte field can hold, so that field can be read as an offset below.
        if (type != kFloatType || values < 4 || values % 2 != 0) {
            return std::unexpected(std::string(
                "the file's ProfileToneCurve is not a list of (input, output) number pairs"));
        }
        // Checked before the allocation, since the count comes from the file. In 64 bits the
        // product of a 32-bit count and 4 cannot overflow.
        const std::uint64_t bytes = values * 4;
        if (bytes > kMaxProfileToneCurveBytes) {
            return std::unexpected(
                fmt::format("the file's ProfileToneCurve is {} MB; at most {} MB "
                            "are read",
                            bytes >> 20, kMaxProfileToneCurveBytes >> 20));
        }
        const std::uint64_t offset = u32_at(entry, 8, little);
        std::vector<std::uint8_t> data(bytes);
        // The first test keeps the subtraction from wrapping. With a size of 1000, an offset of
        // 900 and 128 bytes, 128 > 100 refuses the tag.
        if (offset > source.size || bytes > source.size - offset || !source.read(offset, data)) {
            return std::unexpected(
                std::string("the file's ProfileToneCurve lies outside the file"));
        }
        std::vector<engine::PointF> pairs(values / 2);
        for (std::uint64_t i = 0; i < values; ++i) {
            const float v = std::bit_cast<float>(u32_at(data, i * 4, little));
            // Even indexes are inputs and odd ones outputs: value 5 lands in pairs[2][1], the
            // output of the third pair.
            pairs[i / 2][i % 2] = v;
        }
        return pairs;
    }
    return std::unexpected(std::string(kNoProfileToneCurveText));
}

std::expected<std::string, std::string> read_curve_file_text(const fs::path& path) {
    return read_user_text_file(path, kMaxCurveFileBytes, "curve");
}

std::expected<engine::ToneCurve, std::string> read_profile_tone_curve(const fs::path& path) {
    std::string extension = base::ascii_lower(path.extension().string());
    // extension() includes the dot. A path without an extension leaves an empty string, which
    // matches no branch below.
    if (!extension.empty()) extension.erase(0, 1);
    // Starts out as the refusal, so an extension that matches no branch returns the sentence
    // listing the supported kinds.
    std::expected<engine::ToneCurve, std::string> curve =
        std::unexpected(std::string(kCurveFileKindsText));
    if (extension == "tervixprofile" || extension == "yaml" || extension == "yml") {
        auto text = read_curve_file_text(path);
        if (!text) return std::unexpected(std::move(text.error()));
        curve = parse_tone_profile(*text);
    } else if (extension == "cube" || extension == "txt" || extension == "csv") {
        auto text = read_curve_file_text(path);
        if (!text) return std::unexpected(std::move(text.error()));
        curve = extension == "cube" ? engine::read_cube_1d(stem_name(path), *text)
                                    : engine::read_curve_text(stem_name(path), *text);
    } else if (extension == "dng" || extension == "dcp") {
        curve = read_camera_profile_curve(path);
    }
    if (!curve) return curve;
    // Rounding comes after the branches so that the file kinds share it: 0.123456 becomes 0.1235
    // whichever reader produced it.
    return round_curve_values(std::move(*curve));
}

std::expected<ToneProfileImport, std::string> import_tone_profile(const fs::path& profiles_folder,
                                                                  const fs::path& picked) {
    // Parsing comes first, so a file that holds no valid curve leaves the profiles folder
    // untouched and does not create it.
    auto curve = read_profile_tone_curve(picked);
    if (!curve) return std::unexpected(std::move(curve.error()));
    ToneProfileImport answer{curve->name, engine::tone_curve_to_json(*curve), std::nullopt};
    const std::string extension = base::ascii_lower(picked.extension().string());
    if (extension != ".tervixprofile" && extension != ".yaml" && extension != ".yml") {
        return answer;
    }
    // The reader above returns the curve but not its text. Copying the text keeps the person's
    // comments and unrounded numbers, while the answer carries the rounded curve.
    auto text = read_curve_file_text(picked);
    if (!text) return std::unexpected(std::move(text.error()));
    std::error_code ec;
    fs::create_directories(profiles_folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    // The stem comes from the name inside the file, not from the picked file's name: a
    // "portrait.yaml" whose curve is named "Look" is stored under "Look".
    const std::string stem = sanitized_recipe_name(curve->name);
    // A name taken between the search and the write is searched again: an import never replaces.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto target = free_profile_path(profiles_folder, stem);
        if (!target) return std::unexpected(std::move(target.error()));
        auto written = base::write_file_new(*target, *text);
        if (written) {
            answer.saved = shown_path(*target);
            return answer;
        }
        // The failure names the profile file the import was to write, never its temporary.
        if (written.error().code != EEXIST) {
            return std::unexpected(file_error_text(*target, written.error().code));
        }
    }
    return std::unexpected(
        fmt::format("no free name for {} in {}", stem, shown_path(profiles_folder)));
}

std::expected<std::string, std::string> save_tone_profile(const fs::path& profiles_folder,
                                                          std::string_view curve_json,
                                                          std::string_view name) {
    const std::string trimmed(base::trim_white_space(name));
    if (trimmed.empty()) return std::unexpected(std::string("a tone profile needs a name"));
    auto curve = engine::parse_tone_curve(curve_json);
    if (!curve) return std::unexpected(std::move(curve.error()));
    // The name argument replaces the one in the JSON, so the file's content and its file name come
    // from the same text.
    curve->name = trimmed;
    const std::string text = format_tone_profile(round_curve_values(std::move(*curve)));
    // The write below replaces an existing profile, so the text is parsed back first; a text that
    // did not parse would cost the person the earlier file.
    if (auto back = parse_tone_profile(text); !back) {
        return std::unexpected(fmt::format(
            "Tervix wrote a profile it cannot read back ({}); nothing was saved.", back.error()));
    }
    const fs::path target = profiles_folder / fmt::format("{}.{}", sanitized_recipe_name(trimmed),
                                                          kToneProfileFileExtension);
    if (auto written = write_text_file_atomic(target, text); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return shown_path(target);
}

std::vector<ToneProfileEntry> list_tone_profiles(const fs::path& profiles_folder) {
    std::vector<ToneProfileEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(profiles_folder, ec);
    // A missing or unreadable folder sets ec in the constructor and gives an empty list. An error
    // while stepping ends the loop and keeps the entries found so far. increment(ec) is used
    // because ++ would throw.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string file_name = base::utf8_lossy(path.filename().string());
        if (file_name.starts_with('.')) continue;
        // Compared with exact case, unlike read_profile_tone_curve, which lowers the extension
        // first.
        if (path.extension().string() != ".tervixprofile") continue;
        ToneProfileEntry entry;
        entry.path = shown_path(path);
        entry.file = base::utf8_lossy(path.stem().string());
        auto text = read_curve_file_text(path);
        // A read failure is put into the same type as a parse failure, so one branch below handles
        // both. The curve is listed with the file's own numbers, without rounding.
        auto curve = text ? parse_tone_profile(*text)
                          : std::expected<engine::ToneCurve, std::string>(
                                std::unexpected(std::move(text.error())));
        if (curve) {
            entry.name = curve->name;
            entry.curve = engine::tone_curve_to_json(*curve);
        } else {
            // A file that fails still needs a label in the list, so its stem stands in for the
            // name.
            entry.name = entry.file;
            entry.error = std::move(curve.error());
        }
        entries.push_back(std::move(entry));
    }
    // Directory iteration has no specified order, so the sort is what makes the list repeatable.
    sort_tone_profiles(entries);
    return entries;
}

}  // namespace tervix::app
