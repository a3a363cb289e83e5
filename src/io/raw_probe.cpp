/*
 * Decides whether a path holds RAW data. A known RAW extension settles it without opening the
 * file, while a TIFF extension leads to a probe of the content. That probe goes from cheap to
 * costly: header, first directory, then the front end's size query on the whole file. Answers for
 * TIFF paths are kept in a map shared under a mutex and reused while the file's length and
 * modification time stay the same.
 */
#include "io/raw_probe.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/byte_view.h"
#include "io/file_reader.h"
#include "io/raw_front_end.h"

namespace tervix::io {

namespace {

// Lower case and without the dot, the form lower_extension returns.
constexpr std::array<std::string_view, 30> kRawExtensions = {
    "dng", "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf",
    "rw2", "pef", "srw", "3fr", "iiq", "erf", "crw", "rwl", "raw", "ori",
    "fff", "mrw", "kdc", "dcr", "mos", "mef", "arq", "sti", "mdc", "gpr"};

struct RawProbeMemoEntry {
    std::uint64_t length;
    std::filesystem::file_time_type modified;
    bool answer;
};

// Held for the lookup and for the store but not during the probe, so slow file reads don't block
// other paths. Two threads may then probe the same file, and the later store replaces the earlier
// one.
std::mutex g_memo_lock;
std::unordered_map<std::string, RawProbeMemoEntry>& raw_probe_memo() {
    static std::unordered_map<std::string, RawProbeMemoEntry> map;
    return map;
}

// Turns "photo.DNG" into "dng". Only ASCII letters are folded, so the result does not depend on
// the locale.
std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return {};
    ext.erase(0, 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

bool probe_bytes(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    // Eight bytes cover the u16 at 2 and the u32 at 4, which are dereferenced below without a
    // test.
    if (!little || bytes.size() < 8) return false;
    const base::ByteView view{bytes, *little};
    if (*view.u16(2) != 42) return false;
    const std::uint32_t ifd = *view.u32(4);
    // Keeps subspan within its precondition. An offset equal to the size gives an empty directory,
    // which the entry count check then turns down.
    if (ifd > bytes.size()) return false;
    if (!tiff_ifd0_looks_raw(*little, bytes.subspan(ifd))) return false;
    return raw_develop_size(bytes).has_value();
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Reads 8 header bytes, the entry count and the directory first, so that an ordinary TIFF is
// usually turned down without loading its pixels.
bool probe_file(const std::filesystem::path& path) {
    auto reader = FileReader::open(path);
    if (!reader) return false;
    std::array<std::uint8_t, 8> head{};
    if (!reader->read_exact(head)) return false;
    const auto little = base::tiff_byte_order(head);
    if (!little) return false;
    const base::ByteView view{head, *little};
    if (*view.u16(2) != 42) return false;
    if (!reader->seek(*view.u32(4))) return false;
    std::array<std::uint8_t, 2> count_bytes{};
    if (!reader->read_exact(count_bytes)) return false;
    const std::uint16_t count = *base::ByteView{count_bytes, *little}.u16(0);
    // The 16-bit count bounds this buffer at 2 + 65535 x 12 = 786422 bytes. The count bytes are
    // put back in front because tiff_ifd0_looks_raw expects them at offset 0.
    std::vector<std::uint8_t> directory(2 + std::size_t{count} * 12);
    directory[0] = count_bytes[0];
    directory[1] = count_bytes[1];
    const auto got = reader->read_some({directory.data() + 2, directory.size() - 2});
    if (!got) return false;
    // Trimmed to what was read, so zero filler past the end of the file is not taken for entries.
    directory.resize(2 + *got);
    if (!tiff_ifd0_looks_raw(*little, directory)) return false;
    const auto whole = read_whole(path);
    return whole && probe_bytes(*whole);
}

}  // namespace

bool has_tiff_extension(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    return ext == "tif" || ext == "tiff";
}

bool has_raw_extension(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    if (ext.empty()) return false;
    for (std::string_view raw : kRawExtensions) {
        if (ext == raw) return true;
    }
    return false;
}

bool tiff_ifd0_looks_raw(bool little_endian, std::span<const std::uint8_t> directory) {
    const base::ByteView view{directory, little_endian};
    const auto count = view.u16(0);
    if (!count || *count == 0) return false;
    // The last entry needs only its tag and type present: 10 entries require 2 + 108 + 4 = 114
    // bytes, not the full 122.
    if (2 + 12 * (std::uint64_t{*count} - 1) + 4 > directory.size()) return false;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool make = false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t entry = 2 + 12 * std::uint64_t{i};
        const auto tag = view.u16(entry);
        const auto type = view.u16(entry + 2);
        if (!tag || !type) break;
        if (*tag == 271) {
            make = true;
            continue;
        }
        if (*tag != 256 && *tag != 257) continue;
        std::optional<std::uint32_t> value;
        if (*type == 4) {
            value = view.u32(entry + 8);
        } else if (*type == 3) {
            // A SHORT sits in the first two bytes of the value field in either byte order, so it
            // is read as a u16 at the same offset.
            if (const auto v = view.u16(entry + 8)) value = *v;
        }
        // Only a readable LONG or SHORT makes the size known; a later entry replaces it.
        if (*tag == 256) {
            width = value;
        } else {
            height = value;
        }
    }
    // Requires a Make tag (271) and both sides, the larger within the limit; a directory with a
    // larger image is not taken for RAW.
    return make && width && height && std::max(*width, *height) <= kRawIfd0MaxSide;
}

bool tiff_holds_raw(const std::filesystem::path& path,
                    std::optional<std::span<const std::uint8_t>> bytes) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    std::filesystem::file_time_type modified;
    if (!ec) modified = std::filesystem::last_write_time(path, ec);
    // Without a length and time there is nothing to check a stored answer against, so the memo is
    // bypassed.
    if (ec) return bytes ? probe_bytes(*bytes) : false;
    // The absolute, normalized path lets "a/../b.tif" and "b.tif" share one entry.
    const std::string key = std::filesystem::absolute(path, ec).lexically_normal().string();
    {
        std::lock_guard lock(g_memo_lock);
        const auto it = raw_probe_memo().find(key);
        if (it != raw_probe_memo().end() && it->second.length == length &&
            it->second.modified == modified) {
            return it->second.answer;
        }
    }
    const bool answer = bytes ? probe_bytes(*bytes) : probe_file(path);
    std::lock_guard lock(g_memo_lock);
    raw_probe_memo()[key] = {length, modified, answer};
    return answer;
}

bool is_raw_file(const std::filesystem::path& path) {
    return has_raw_extension(path) ||
           (has_tiff_extension(path) && tiff_holds_raw(path, std::nullopt));
}

bool is_raw_file_with_bytes(const std::filesystem::path& path,
                            std::span<const std::uint8_t> bytes) {
    return has_raw_extension(path) || (has_tiff_extension(path) && tiff_holds_raw(path, bytes));
}

}  // namespace tervix::io
