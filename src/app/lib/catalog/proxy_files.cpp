/*
 * Keeps finished pictures on disk as raw float samples behind a small header, each under a name
 * hashed from what the picture was made from. A changed source gives another key, so an outdated
 * file is simply no longer found and goes when the folder is pruned. Writing stages the whole file
 * under a partial name, renames it into place and then prunes the folder by age. Reading trusts a
 * file only if its length matches its header exactly; a damaged one counts as absent, while a lack
 * of memory is reported as an error. Listing, pruning, clearing and measuring share one folder
 * walk.
 */
#include "app/lib/catalog/proxy_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/kill_points.h"
#include "base/fs.h"
#include "base/text.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/color/icc_extract.h"
#include "io/color/input_color_key.h"
#include "io/image_work.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    // The result of this close is lost, which is fine for reading; the writer takes the stream out
    // of its owner and closes it by hand to see a late error.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open stream, closed on every path.
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const fs::path& path, const char* mode) {
    // When the open fails the owner is empty, and unique_ptr does not call its deleter on null.
    return File(std::fopen(path.c_str(), mode));
}

// Reads exactly out.size() bytes; false on a short file or a read error.
bool read_exact(std::FILE* file, std::span<std::uint8_t> out) {
    return std::fread(out.data(), 1, out.size(), file) == out.size();
}

// Reads exactly out.size() bytes at `offset` (a read cut short by a signal goes on); false at
// the end of the file or on an error.
bool pread_exact(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        // A read may return fewer bytes than asked, so the loop goes on from where it stopped.
        // Zero means the end of the file; errno has a meaning only when the result is negative.
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool write_all_file(std::FILE* file, std::span<const std::uint8_t> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, since shifting a plain int by 24 could
    // reach the sign bit. The bytes 00 02 00 00 give 512.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The header of an open proxy: width and height when the magic holds and neither side is 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_header(std::FILE* file) {
    std::uint8_t header[kProxyHeaderBytes];
    // Width sits at byte 8 and height at byte 12, in the order the writer puts them. The stream is
    // left behind the header.
    if (!read_exact(file, header)) return std::nullopt;
    if (std::memcmp(header, kProxyMagic.data(), kProxyMagic.size()) != 0) return std::nullopt;
    const std::uint32_t width = le32(header + 8);
    const std::uint32_t height = le32(header + 12);
    if (width == 0 || height == 0) return std::nullopt;
    return std::pair{width, height};
}

std::optional<std::uint64_t> open_file_length(std::FILE* file) {
    struct stat info {};
    // Asks the open descriptor rather than the path, so the length belongs to the very file whose
    // header was read, even if a rename has since put another one under that name.
    if (::fstat(::fileno(file), &info) != 0 || info.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// A proxy of the folder listing: its path, last-write time and size.
struct ProxyEntry {
    fs::path path;
    fs::file_time_type written;
    std::uint64_t size = 0;
};

// The readable ".tprx" entries in listing order, whatever their kind (an entry that is not a
// file counts with no bytes); none when the folder cannot be listed.
std::optional<std::vector<ProxyEntry>> list_proxies(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<ProxyEntry> out;
    while (auto path = next_proxy_file(it)) {
        std::error_code time_ec, size_ec;
        const auto written = fs::last_write_time(*path, time_ec);
        // An entry whose time cannot be read has no place in the age order, so it is left out, and
        // pruning, clearing and the usage count all pass it by.
        if (time_ec) continue;
        const auto size = fs::file_size(*path, size_ec);
        out.push_back({std::move(*path), written, size_ec ? 0 : static_cast<std::uint64_t>(size)});
    }
    return out;
}

// Deletes a proxy file; a folder of that name is never removed.
bool remove_proxy_file(const fs::path& path) {
    // unlink refuses a folder, whereas fs::remove would delete an empty one.
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

// Moves the caller's iterator along and answers one match per call, so a caller can stop early
// without listing the whole folder.
std::optional<fs::path> next_proxy_file(fs::directory_iterator& walk) {
    for (const fs::directory_iterator end; walk != end;) {
        // The path is copied out before the step, which changes the entry it came from. If the
        // step fails the walk ends, but the entry already in hand is still tested and answered.
        fs::path path = walk->path();
        std::error_code ec;
        walk.increment(ec);
        if (ec) walk = end;
        if (path.extension().native() == kProxyExtension) return path;
    }
    return std::nullopt;
}

std::string proxy_key_of_text(std::string_view text) {
    const auto hash = io::fnv1a64(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Padding keeps the key at 16 digits whatever the hash: 0x1a becomes "000000000000001a".
    return fmt::format("{:016x}", hash);
}

// Joins the colour key for no profile, the document's text, a section for each member and the
// extra text, then hashes the result. The order of members counts, and so does every piece of this
// format: changing one gives new keys and leaves the existing files unused.
std::string make_proxy_key(const fs::path& document, std::span<const std::string> members,
                           std::string_view extra) {
    std::string text = io::input_color_key_of_profile(io::IccExtraction::none());
    // A document that cannot be read or is not valid UTF-8 adds nothing; the key then rests on the
    // members and the extra text.
    if (auto contents = base::read_file(document); contents && base::is_valid_utf8(*contents))
        text += *contents;
    // Member names are resolved beside the document, or in the working folder when its path has no
    // parent.
    const fs::path folder = document.has_parent_path() ? document.parent_path() : fs::path(".");
    for (const std::string& name : members) {
        const fs::path path = folder / name;
        text += "|" + name;
        text += io::input_color_cache_key(path);
        std::error_code size_ec, time_ec;
        const auto size = fs::file_size(path, size_ec);
        const auto written = fs::last_write_time(path, time_ec);
        // A missing member still marks the text, so the key changes when the file appears or goes
        // away.
        if (size_ec || time_ec) {
            text += ":missing";
            continue;
        }
        text += fmt::format(":{}", size);
        const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
        // A time before 1970 is left out and the size stands alone. Otherwise whole milliseconds
        // are added: 12 s and 345,678,901 ns give ":12345".
        if (since.count() >= 0) {
            const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
            const auto nanos =
                std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
            text += fmt::format(":{}", seconds.count() * 1000 + nanos.count() / 1000000);
        }
    }
    text += "|";
    text += extra;
    return proxy_key_of_text(text);
}

fs::path proxy_file_path(const fs::path& folder, std::string_view key) {
    return folder / (std::string(key) + std::string(kProxyExtension));
}

// Answers the sides without reading or reserving memory for the samples, which makes it a cheap
// test of whether a proxy is there and complete.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_proxy_file(const fs::path& folder,
                                                                        std::string_view key) {
    const File file = open_file(proxy_file_path(folder, key), "rb");
    if (!file) return std::nullopt;
    const auto sides = read_header(file.get());
    if (!sides) return std::nullopt;
    std::uint64_t pixels = 0, expected = 0;
    // A damaged header can claim any sides, so each step is checked for overflow; a wrapped
    // product could match a short file by chance. Four floats a pixel make 16 bytes: 2 by 3 pixels
    // need 96 bytes after the header.
    if (__builtin_mul_overflow(std::uint64_t{sides->first}, std::uint64_t{sides->second},
                               &pixels) ||
        __builtin_mul_overflow(pixels, std::uint64_t{16}, &expected) ||
        __builtin_add_overflow(expected, kProxyHeaderBytes, &expected))
        return std::nullopt;
    // A length that could not be read is an empty optional, which compares unequal to any number
    // and so is refused too.
    if (open_file_length(file.get()) != expected) return std::nullopt;
    return sides;
}

// None means there is no usable proxy and the picture has to be made again; an error means the
// proxy looked whole but memory for it was refused.
std::expected<std::optional<engine::RgbaImage>, std::string> read_proxy_file(const fs::path& folder,
                                                                             std::string_view key) {
    const fs::path path = proxy_file_path(folder, key);
    const File file = open_file(path, "rb");
    if (!file) return std::nullopt;
    const auto sides = read_header(file.get());
    if (!sides) return std::nullopt;
    auto refused = [&](const engine::MemoryError& error) {
        return std::unexpected(fmt::format("{}: {}", error.message(), path.string()));
    };
    const auto pixel_bytes = engine::buffer_byte_size(sides->first, sides->second, 4, 4);
    // Sides too large to address cannot match any file's length: a damaged header, not a proxy
    // (answering a refusal would keep the stitch from ever replacing it).
    if (!pixel_bytes) return std::nullopt;
    if (open_file_length(file.get()) != kProxyHeaderBytes + *pixel_bytes) return std::nullopt;
    // The reservation comes before the allocation and lasts until this function returns, so the
    // limit is tested before the memory is taken.
    const auto reserve = io::sum_working_bytes_2(*pixel_bytes, kProxyBufferBytes);
    if (!reserve) return refused(reserve.error());
    auto scope = engine::reserve_memory_scoped(*reserve, kProxyReadLabel);
    if (!scope) return refused(scope.error());
    // Left unset: every byte is read in below, or the picture is dropped.
    std::optional<engine::RgbaImage> image;
    try {
        image = engine::RgbaImage::create_uninit(sides->first, sides->second);
    } catch (const engine::MemoryError& error) {
        return refused(error);
    }
    // The samples are little-endian floats, as this machine holds them, so they are read
    // straight into the picture: one copy, from the system, in chunks read side by side (a
    // page-cached proxy then comes in at the speed of several cores, and so does the picture's
    // first touch of its fresh pages).
    static_assert(std::endian::native == std::endian::little);
    auto* out = reinterpret_cast<std::uint8_t*>(image->values().data());
    const int fd = ::fileno(file.get());
    // Rounded up, so a remainder gets a chunk of its own: two and a half chunks of bytes make
    // three, the last one cut to what is left.
    const std::uint64_t chunks = (*pixel_bytes + kProxyReadChunk - 1) / kProxyReadChunk;
    std::atomic<bool> whole{true};
    // Each chunk fills its own range of the picture, and pread takes its offset as an argument
    // without moving the shared file position, so the threads need no lock. After one failure the
    // others stop before their next chunk.
    engine::parallel_rows(chunks, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t chunk = first; chunk < end && whole.load(); ++chunk) {
            const std::uint64_t at = chunk * kProxyReadChunk;
            const std::uint64_t n = std::min(kProxyReadChunk, *pixel_bytes - at);
            if (!pread_exact(fd, std::span(out + at, n), kProxyHeaderBytes + at)) whole = false;
        }
    });
    if (!whole.load()) return std::nullopt;
    return std::optional<engine::RgbaImage>(std::move(*image));
}

// Reports nothing to the caller: a proxy that could not be written is only missing at the next
// read.
void write_proxy_file(const fs::path& folder, std::string_view key,
                      const engine::RgbaImage& image) {
    const fs::path partial = folder / (std::string(key) + std::string(kProxyPartialExtension));
    const auto write = [&]() -> bool {
        // The header holds 32-bit sides, so larger ones would be cut. The sample count is checked
        // as well, because the copy below reads as many bytes as the sides promise.
        if (image.width > UINT32_MAX || image.height > UINT32_MAX) return false;
        const auto bytes = engine::buffer_byte_size(image.width, image.height, 4, 4);
        if (!bytes || image.values().size() != image.width * image.height * 4) return false;
        std::error_code ec;
        fs::create_directories(folder, ec);
        File file = open_file(partial, "wb");
        if (!file) return false;
        // The data already goes out in large blocks, so the stream's own buffer would only add a
        // copy.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
        std::vector<std::uint8_t> buffer;
        buffer.reserve(kProxyBufferBytes);
        buffer.insert(buffer.end(), kProxyMagic.begin(), kProxyMagic.end());
        put_le32(buffer, static_cast<std::uint32_t>(image.width));
        put_le32(buffer, static_cast<std::uint32_t>(image.height));
        const auto* samples = reinterpret_cast<const std::uint8_t*>(image.values().data());
        // The header shares the first block with the samples, so that block takes fewer of them:
        // the room is the limit less what the buffer already holds. A block is written when full
        // or when the last sample is in.
        for (std::uint64_t done = 0; done < *bytes;) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kProxyBufferBytes - buffer.size(), *bytes - done));
            buffer.insert(buffer.end(), samples + done, samples + done + n);
            done += n;
            if (buffer.size() == kProxyBufferBytes || done == *bytes) {
                if (!write_all_file(file.get(), buffer)) return false;
                buffer.clear();
            }
        }
        // The buffer is normally empty by now, and writing nothing counts as success. The sync
        // comes before the rename so that the final name does not reach the disk ahead of the
        // contents.
        if (!write_all_file(file.get(), buffer) || std::fflush(file.get()) != 0 ||
            ::fsync(::fileno(file.get())) != 0)
            return false;
        // Released first, or the owner would close the stream a second time. A write error may
        // show up only at the close, so its result decides too.
        return std::fclose(file.release()) == 0;
    };
    // The stream is closed once the lambda returns, on success or failure, before the partial file
    // is renamed or removed.
    if (write()) {
        kill_point(kKillProxyStaged);
        std::error_code ec;
        // A rename within one folder replaces an older proxy in a single step, so a reader opens
        // either the old file or the new one, never half of one.
        fs::rename(partial, proxy_file_path(folder, key), ec);
    } else {
        std::error_code ec;
        fs::remove(partial, ec);
    }
    prune_proxy_folder(folder, kProxyFolderLimit);
}

// Walks from newest to oldest, adding up sizes, and deletes from the point where the sum passes
// the limit.
void prune_proxy_folder(const fs::path& folder, std::uint64_t limit) {
    auto proxies = list_proxies(folder);
    if (!proxies) return;
    std::stable_sort(
        proxies->begin(), proxies->end(),
        [](const ProxyEntry& a, const ProxyEntry& b) { return a.written > b.written; });
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < proxies->size(); ++i) {
        const std::uint64_t size = (*proxies)[i].size;
        total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
        // The newest proxy stays even when it is over the limit alone. Deleted sizes stay in the
        // sum, so everything older goes too: with a limit of 100 and sizes 60, 50 and 10, the sums
        // are 60, 110 and 120, and the last two are deleted.
        if (i > 0 && total > limit) (void)remove_proxy_file((*proxies)[i].path);
    }
}

// Works on a list taken at the start, so proxies written meanwhile are left alone. A folder that
// cannot be listed counts as nothing deleted.
std::expected<std::uint64_t, std::string> clear_proxy_folder(const fs::path& folder,
                                                             ProxyCancelCheck cancel,
                                                             ProxyProgress progress,
                                                             void* context) {
    const auto proxies = list_proxies(folder);
    if (!proxies) return 0;
    const std::uint64_t total = proxies->size();
    std::uint64_t deleted = 0;
    for (const ProxyEntry& proxy : *proxies) {
        // Asked before each file, so a cancel never interrupts a deletion; files already deleted
        // stay deleted and are counted in the text.
        if (cancel && cancel(context))
            return std::unexpected(
                fmt::format("canceled; stopped after {} of {} files", deleted, total));
        if (remove_proxy_file(proxy.path)) ++deleted;
        // Called after a failed deletion as well, so the last call may show fewer deleted than the
        // total.
        if (progress) progress(context, deleted, total);
    }
    return deleted;
}

std::pair<std::uint64_t, std::uint64_t> proxy_folder_usage(const fs::path& folder) {
    const auto proxies = list_proxies(folder);
    if (!proxies) return {0, 0};
    std::uint64_t bytes = 0;
    // Entries without a readable size add no bytes but still count as files.
    for (const ProxyEntry& proxy : *proxies) bytes += proxy.size;
    return {proxies->size(), bytes};
}

}  // namespace tervix::app
