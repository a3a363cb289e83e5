// Operations of the lut family (rows joined by the dispatch; see engine/ops/families.h): the 3D
// .cube reader, the file cache and "tervix.lut".
#include "engine/ops/lut.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

#include "base/cpu.h"
#include "base/text.h"
#include "engine/cube_text.h"
#include "engine/ops/families.h"
#include "engine/ops/lut_kernels.h"

namespace tervix::engine {

namespace {

// ---- reading ----

std::unexpected<std::string> refuse_lut(std::string text) {
    // Wraps a message so that functions with different result types can all return it directly as
    // their error.
    return std::unexpected(std::move(text));
}

// The title of a TITLE line: the rest after the keyword, trimmed, without its quotes.
std::string title_of(std::string_view line) {
    // Skips the five characters of the keyword. The loops below strip repeated quotes at both
    // ends, but quotes inside the title stay.
    std::string_view rest = cube_text::trim(line.substr(5));
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    return std::string(rest);
}

// 256 cubed is 16,777,216 entries, or 50,331,648 floats.
constexpr std::uint64_t kMaxLut3dEntries = kMaxLut3dSize * kMaxLut3dSize * kMaxLut3dSize;

// ---- the file cache ----

struct LutCacheEntry {
    std::uint64_t stamp = 0;
    // Shared, so a render that holds a table keeps it alive after the entry is replaced.
    std::shared_ptr<const Lut3d> lut;
};

struct LutCache {
    // Guards entries; hold it for every look-up and change.
    std::mutex mutex;
    std::unordered_map<std::string, LutCacheEntry> entries;
};

// Made by its first user; lives until the process ends.
LutCache& lut_cache() {
    static LutCache cache;
    return cache;
}

// Atomic and apart from the mutex, so reading the count never waits for a file being loaded.
std::atomic<std::uint64_t> g_cache_reads{0};

std::expected<std::uint64_t, std::string> modification_stamp(const std::string& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return refuse_lut(ec.message());
    // The number is only good for testing equality; its unit and starting point depend on the
    // platform.
    return static_cast<std::uint64_t>(time.time_since_epoch().count());
}

struct FileCloser {
    // unique_ptr calls this only for a pointer that is not null, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole of a regular file, refused past kMaxCubeFileBytes; the error is the reason. Devices
// and pipes are refused before they are opened (they may never end or never answer).
std::expected<std::string, std::string> read_bounded(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return refuse_lut(ec ? ec.message() : std::string("not a regular file"));
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return refuse_lut(std::strerror(errno));
    std::string text;
    // The size is only a hint to reserve memory, since the file may change while it is read. The
    // limit itself is enforced on the bytes that arrive.
    if (const auto size = std::filesystem::file_size(path, ec); !ec)
        text.reserve(std::min<std::uintmax_t>(size, kMaxCubeFileBytes));
    char buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        // Checked before the append, so text never grows past the limit; a file of exactly the
        // limit passes.
        if (text.size() + n > kMaxCubeFileBytes)
            return refuse_lut(fmt::format("the file is larger than {} bytes", kMaxCubeFileBytes));
        text.append(buf, n);
        // A short read means the end of the file or an error, and ferror tells which. A file whose
        // length is a multiple of the buffer ends with a read of 0 bytes.
        if (n == sizeof buf) continue;
        if (std::ferror(file.get())) return refuse_lut(std::strerror(errno));
        return text;
    }
}

std::string cannot_read(std::string_view path, std::string_view why) {
    return fmt::format("cannot read LUT {}: {}", path, why);
}

// ---- the operation ----

struct LutSettings {
    std::string path;       // trimmed; empty: no LUT
    float strength = 1.0f;  // "amount" / 100 in 0..1
};

// Both the operation and lut_file_stamp take their settings from here, so the render and its cache
// key agree on the path and on whether a file is needed.
LutSettings lut_settings(const graph::ParamMap& params) {
    LutSettings s;
    auto it = params.find("path");
    if (it != params.end())
        if (const std::string* text = it->second.as_text())
            s.path = std::string(base::trim_white_space(*text));
    // An amount of 25 gives 0.25, and 250 is limited to 1.
    s.strength = std::clamp(number_param_or(params, "amount", 100.0), 0.0f, 100.0f) / 100.0f;
    return s;
}

// Nothing to do: no path, or a strength at or below 0 (NaN too).
bool lut_is_identity(const LutSettings& s) {
    return s.path.empty() || !(s.strength > 0.0f);
}

}  // namespace

// Reads the text in one pass. Since the entries are counted and compared with the size only at the
// end, the size line may stand anywhere in the file.
std::expected<Lut3d, std::string> read_cube_3d(std::string_view text) {
    Lut3d lut;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    cube_text::CubeLines lines(text);
    while (auto line = lines.next()) {
        const std::string_view first = line->first;
        cube_text::TokenCursor& tokens = line->tokens;
        if (first == "LUT_3D_SIZE") {
            const auto token = tokens.next();
            const auto v = token ? cube_text::parse_unsigned(*token) : std::nullopt;
            if (!v) return refuse_lut("bad LUT_3D_SIZE");
            // The range is checked before the size is cubed, which rules out overflow and bounds
            // the reservation: a size of 33 reserves 107,811 floats. A later size line replaces an
            // earlier one.
            if (*v < kMinLut3dSize || *v > kMaxLut3dSize)
                return refuse_lut(fmt::format("unreasonable LUT size {}", *v));
            size = *v;
            lut.table.reserve(3 * size * size * size);
        } else if (first == "LUT_1D_SIZE") {
            return refuse_lut("1D LUTs are not supported; this needs a 3D .cube");
        } else if (first == "TITLE") {
            lut.title = title_of(line->text);
        } else if (first == "DOMAIN_MIN" || first == "DOMAIN_MAX") {
            std::array<float, 3> v{};
            // All three numbers must parse before either domain field is changed.
            for (float& e : v) {
                const auto token = tokens.next();
                const auto number = token ? cube_text::parse_f32(*token) : std::nullopt;
                if (!number) return refuse_lut("bad DOMAIN line");
                e = *number;
            }
            (first == "DOMAIN_MIN" ? lut.domain_min : lut.domain_max) = v;
        } else {
            // A data line when its first three tokens are numbers; anything else is ignored.
            const auto g = tokens.next();
            // Each step runs only if the one before gave a value, so testing the last is enough. A
            // line such as "0.1 0.2" has too few tokens and is skipped.
            const auto b = g ? tokens.next() : std::nullopt;
            if (!b) continue;
            const auto rv = cube_text::parse_f32(first);
            const auto gv = rv ? cube_text::parse_f32(*g) : std::nullopt;
            const auto bv = gv ? cube_text::parse_f32(*b) : std::nullopt;
            if (!bv) continue;
            // Entries past the largest table only count toward the mismatch message.
            if (entries < kMaxLut3dEntries) {
                lut.table.push_back(*rv);
                lut.table.push_back(*gv);
                lut.table.push_back(*bv);
            }
            // Counts entries that were not stored as well. No accepted size expects more than the
            // storage limit, so a table cut short there always fails the comparison below.
            ++entries;
        }
    }
    if (size == 0) return refuse_lut("no LUT_3D_SIZE line; not a 3D .cube file");
    const std::uint64_t expected = size * size * size;
    // Past this check the table holds exactly 3 * size^3 floats, which indexing by grid point
    // relies on. A size of 2 needs 8 entries, or 24 floats.
    if (entries != expected)
        return refuse_lut(fmt::format("expected {} entries for a {}\u00b3 LUT, found {}", expected,
                                      size, entries));
    lut.size = static_cast<std::uint32_t>(size);
    return lut;
}

std::array<float, 3> lut3d_sample(const Lut3d& lut, float red, float green, float blue) {
    // The sampler overwrites its three colour arguments, here the function's own copies, with the
    // result.
    lut_kernel::sample(lut_kernel::grid_of(lut), red, green, blue);
    return {red, green, blue};
}

namespace lut_kernel {

// Tells whether this processor can run a given row kernel; the portable one needs nothing special.
bool lut_rows_available(LutRows rows) {
    switch (rows) {
        case LutRows::Avx2Wide:
            return base::cpu_has_avx512_lanes();
        case LutRows::Avx2:
            return base::cpu_has_avx2();
        default:
            return true;
    }
}

LutRows best_lut_rows() {
    // Tried from the widest down. The processor is asked once, and the initialisation of a local
    // static is thread-safe.
    static const LutRows best = lut_rows_available(LutRows::Avx2Wide) ? LutRows::Avx2Wide
                                : lut_rows_available(LutRows::Avx2)   ? LutRows::Avx2
                                                                      : LutRows::Portable;
    return best;
}

}  // namespace lut_kernel

RgbaPixel apply_lut_pixel(const Lut3d& lut, float strength, RgbaPixel px) {
    return lane_kernel_pixel(lut_kernel::Settings{lut_kernel::grid_of(lut), strength},
                             lut_kernel::Lanes{}, px);
}

std::expected<std::shared_ptr<const Lut3d>, std::string> load_cube_3d(const std::string& path) {
    // fopen takes a C string, which would end at the NUL and name a different file.
    if (path.find('\0') != std::string::npos)
        return refuse_lut(cannot_read(path, "the path holds a NUL character"));
    LutCache& cache = lut_cache();
    // The stamp is taken before the file is read. If the file is rewritten in between, the new
    // content is stored under the old stamp, and the next call sees a different stamp and reads
    // again.
    const auto stamp = modification_stamp(path);
    if (!stamp) return refuse_lut(cannot_read(path, stamp.error()));

    // Held until the table is stored, so threads that ask for the same new file parse it once.
    // Requests for other paths wait meanwhile, even those already cached.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(path); it != cache.entries.end() && it->second.stamp == *stamp)
        return it->second.lut;
    auto text = read_bounded(path);
    if (!text) return refuse_lut(cannot_read(path, text.error()));
    if (!base::is_valid_utf8(*text))
        return refuse_lut(cannot_read(path, "the file is not UTF-8 text"));
    // Counted before parsing, so a file whose content the reader then refuses counts too.
    g_cache_reads.fetch_add(1, std::memory_order_relaxed);
    auto lut = read_cube_3d(*text);
    if (!lut) {
        const std::string name = std::filesystem::path(path).filename().string();
        return refuse_lut(
            fmt::format("{}: {}", base::is_valid_utf8(name) ? name : path, lut.error()));
    }
    auto shared = std::make_shared<const Lut3d>(std::move(*lut));
    // Reached only on success, so a failed reload leaves the older entry with its older stamp,
    // which no longer matches the changed file.
    cache.entries.insert_or_assign(path, LutCacheEntry{*stamp, shared});
    return shared;
}

std::uint64_t lut_cache_reads() {
    return g_cache_reads.load(std::memory_order_relaxed);
}

LutFileStamp lut_file_stamp(const graph::ParamMap& params) {
    const LutSettings s = lut_settings(params);
    LutFileStamp out;
    if (lut_is_identity(s) || s.path.find('\0') != std::string::npos) {
        // A path with a NUL is reported as a file that is read but not found, matching the error
        // load_cube_3d gives for it.
        out.reads_file = !lut_is_identity(s);
        return out;
    }
    out.reads_file = true;
    // On failure found stays false, so the key changes once the file appears.
    if (const auto stamp = modification_stamp(s.path)) {
        out.found = true;
        out.stamp = *stamp;
    }
    return out;
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

constexpr std::uint32_t kMaxPairedLutSize = 65;

OpResult lut(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const LutSettings s = lut_settings(node.params);
    // Hands back the input image itself and touches no file, so a bad path with an amount of 0 is
    // no error.
    if (lut_is_identity(s)) return NodeValue{std::in_place_index<0>, std::move(*in)};
    // This shared pointer keeps the table alive until the image is mapped, even if another thread
    // replaces the cache entry.
    const auto table = load_cube_3d(s.path);
    if (!table) return std::unexpected(EngineError::invalid_param(node.id, "path", table.error()));

    lut_kernel::Settings settings{lut_kernel::grid_of(**table), s.strength};
    // Rows built for AVX2 read each pixel's corners and their red differences with plain loads
    // (the same bits as the one-pixel function) from a layout of the table made for this render:
    // 32 bytes an entry, so only for tables up to kMaxPairedLutSize points a side (8.8 MB).
    lut_kernel::RedPairs pairs;
    // The pairs are declared outside this block because the settings use their entries until
    // map_lut returns. Larger tables leave the grid without pairs.
    if ((**table).size <= kMaxPairedLutSize) {
        pairs = lut_kernel::red_pairs(**table);
        settings.grid.pairs = pairs.entries();
    }
    RgbaImage out = lut_kernel::map_lut(**in, settings);
    return make_image_value(std::move(out));
}

constexpr OpRow kLutRows[] = {
    {"tervix.lut", lut},
};

}  // namespace

// The span refers to a constant array of static lifetime.
std::span<const OpRow> lut_rows() {
    return kLutRows;
}

}  // namespace tervix::engine::ops
