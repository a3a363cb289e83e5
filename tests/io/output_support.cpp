/*
 * Moves files, tool output and image structure into plain values that tests can compare. Commands
 * run as child processes whose combined output comes back through a pipe, and the exiftool lookup
 * is built on that. The TIFF, PNG and JPEG walkers read container bytes directly, while full PNG
 * decoding goes through libpng from memory. No state is kept between calls.
 */
#include "output_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <png.h>

#include "base/fs.h"

extern char** environ;

namespace tervix::io::test {

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in error, so a missing folder is caught here too.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An unreadable file gives an empty vector, the same result as an empty file.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return {};
    return {text->begin(), text->end()};
}

// An exit code of -1 covers a failed pipe, a failed start and a child ended by a signal; only a
// failed start adds its own message.
ToolResult run_tool(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // With empty standard input, a tool that tries to read it gets end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ToolResult result;
    if (rc != 0) {
        ::close(fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    // The read ends only when no write end is open, hence the parent's close above. Draining
    // before waitpid matters: a child filling the pipe would block and never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        result.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string exiftool_value(const std::filesystem::path& file, const std::string& tag) {
    auto r = run_tool({"exiftool", "-s3", "-n", "-" + tag, file.string()});
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r'))
        r.output.pop_back();
    return r.output;
}

std::vector<TiffEntryView> tiff_directory(std::span<const std::uint8_t> file,
                                          std::uint32_t offset) {
    std::vector<TiffEntryView> entries;
    const std::uint16_t n = le16(file, offset);
    for (std::uint16_t i = 0; i < n; ++i) {
        // Entries of 12 bytes follow a 2-byte count: with offset 8, entry 1 starts at 8 + 2 + 12 =
        // 22.
        const std::size_t p = offset + 2 + 12u * i;
        entries.push_back({le16(file, p), le16(file, p + 2), le32(file, p + 4), le32(file, p + 8)});
    }
    return entries;
}

DecodedPng decode_png(std::span<const std::uint8_t> png) {
    DecodedPng out;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    struct Source {
        std::span<const std::uint8_t> bytes;
        std::size_t pos = 0;
    } source{png};
    // Errors raised inside libpng, including the callback's short read, jump back here and become
    // an exception.
    if (setjmp(png_jmpbuf(p)) != 0) {
        png_destroy_read_struct(&p, &info, nullptr);
        throw std::runtime_error("libpng could not read the PNG");
    }
    png_set_read_fn(p, &source, [](png_structp pp, png_bytep data, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(pp));
        // Since pos never passes the size, this subtraction cannot wrap.
        if (s->bytes.size() - s->pos < n) png_error(pp, "short");
        std::memcpy(data, s->bytes.data() + s->pos, n);
        s->pos += n;
    });
    png_read_info(p, info);
    out.width = png_get_image_width(p, info);
    out.height = png_get_image_height(p, info);
    out.color_type = png_get_color_type(p, info);
    out.bit_depth = png_get_bit_depth(p, info);
    out.channels = png_get_channels(p, info);
    const std::size_t rowbytes = png_get_rowbytes(p, info);
    std::vector<std::uint8_t> raw(rowbytes * out.height);
    std::vector<png_bytep> rows(out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = raw.data() + y * rowbytes;
    png_read_image(p, rows.data());
    png_destroy_read_struct(&p, &info, nullptr);
    // PNG stores 16-bit samples high byte first: 0x12, 0x34 becomes 0x1234.
    if (out.bit_depth == 16) {
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            out.samples.push_back(static_cast<std::uint16_t>(raw[i] << 8 | raw[i + 1]));
    } else {
        // Bytes are widened without scaling, so 255 stays 255.
        out.samples.assign(raw.begin(), raw.end());
    }
    return out;
}

std::vector<std::string> png_chunk_types(std::span<const std::uint8_t> png) {
    std::vector<std::string> types;
    // Chunks start after the 8-byte signature. Length, type and CRC add 12 bytes to the data, so a
    // 13-byte IHDR puts the next chunk at 8 + 12 + 13 = 33.
    for (std::size_t pos = 8; pos + 8 <= png.size();) {
        types.emplace_back(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
        pos += 12 + be32(png, pos);
    }
    return types;
}

std::vector<std::uint8_t> jpeg_markers(std::span<const std::uint8_t> jpeg) {
    std::vector<std::uint8_t> markers;
    for (std::size_t pos = 2; pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF;) {
        markers.push_back(jpeg[pos + 1]);
        // Entropy-coded data follows the scan header, so segment lengths can no longer be
        // followed.
        if (jpeg[pos + 1] == 0xDA) break;
        // The stored length counts its own two bytes but not the marker: length 16 at position 2
        // leads to 20.
        pos += 2 + (std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
    }
    return markers;
}

}  // namespace tervix::io::test
