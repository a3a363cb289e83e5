/*
 * Builds a full-size depth map for an export, caches it on disk and registers it under the graph's
 * depth keys. Control enters at export_depth_maps, which settles whether a map is needed, reserves
 * memory, derives a slot key and tries the slot files. On a miss it makes the plane, refines and
 * levels it, and hands it to the slot writer. Geometry comes last and is not part of the cached
 * map, so hits and misses share that final stage. Writers share one staging file, guarded by a
 * process-wide lock, while readers take no lock and check the header twice instead.
 */
#include "app/lib/export/export_depth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/lib/export/export_depth_slots.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/export_frames.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "graph/node.h"
#include "io/color/srgb.h"
#include "vision/prepare.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Header fields and depth values are copied to and from disk as raw memory, so a big-endian build
// would read and write a different format.
static_assert(std::endian::native == std::endian::little, "slot files are written as in memory");

// The node type that makes a depth wire count in export_triggers_depth when the format has no
// layers.
constexpr std::string_view kDepthExportLayerType = "tervix.export_layer";

// Copied with memcpy because the key sits at byte 4 of the header, an address that need not be
// aligned for a 64-bit load.
std::uint64_t read_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t read_u32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void append_le(std::string& out, T value) {
    // The width of T decides the width of the field, so callers must pass exactly sized integers:
    // a 64-bit key and two 32-bit sides after the 4-byte magic give the 20 header bytes.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Two exports writing at once would share the staging file.
std::mutex& slot_write_lock() {
    // Created on first use, which the language makes thread-safe, and shared by all writers in the
    // process.
    static std::mutex lock;
    return lock;
}

// The red channel of a picture whose red, green and blue are bit-identical and whose alpha is
// exactly 1; none for any other picture. Rows in parallel.
std::optional<std::unique_ptr<float[]>> grey_values(const engine::RgbaImage& picture) {
    const std::uint64_t width = picture.width;
    // Left uncleared because the row tasks write each value, even in a picture that turns out not
    // to be grey.
    auto values = std::make_unique_for_overwrite<float[]>(width * picture.height);
    const float* p = picture.data.data();
    float* out = values.get();
    std::atomic<bool> plain{true};
    engine::parallel_rows(picture.height, [&](std::uint64_t y0, std::uint64_t y1) {
        bool ok = true;
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            const float* px = p + i * 4;
            // Compared as bits, not as floats: a NaN repeated in all three channels passes, while
            // 0.0 beside -0.0 does not, so the stored red value stands for all three exactly.
            const auto red = std::bit_cast<std::uint32_t>(px[0]);
            ok &= red == std::bit_cast<std::uint32_t>(px[1]) &&
                  red == std::bit_cast<std::uint32_t>(px[2]) && px[3] == 1.0f;
            std::memcpy(out + i, &red, sizeof red);
        }
        // Tasks only ever change the flag from true to false, so their order does not matter. It
        // is read after the parallel loop.
        if (!ok) plain.store(false, std::memory_order_relaxed);
    });
    if (!plain.load()) return std::nullopt;
    return values;
}

// Writes all `count` bytes, interrupted writes repeated; false on any failure.
bool write_all_fd(int fd, const char* bytes, std::uint64_t count) {
    // A short write moves the pointer on and loops for the rest. A count of zero succeeds without
    // touching the descriptor.
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        // A write that makes no progress counts as a failure, which keeps the loop from spinning
        // forever.
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Reads `count` bytes at `offset`, interrupted reads repeated; false when the file ends first.
bool read_at(int fd, char* out, std::uint64_t count, std::uint64_t offset) {
    while (count > 0) {
        // pread takes its own offset and leaves the descriptor's position alone, so parallel row
        // tasks can share one descriptor.
        const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The values of a slot file whose header was read, straight into a grey opaque picture: a regular
// file of exactly `expected` bytes whose header is still `header`, rows read in parallel. None on
// any difference or failure.
std::optional<engine::RgbaImage> read_slot_values(const fs::path& path,
                                                  const ExportDepthHeader& header,
                                                  std::uint64_t expected) {
    // O_NONBLOCK keeps the open from hanging if the name belongs to a pipe; the regular-file check
    // below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on all the early returns, and also when allocating the picture throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // The length must match exactly, so a file cut short is refused, and so is one with extra
    // bytes at the end.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != expected)
        return std::nullopt;
    std::array<std::uint8_t, kExportDepthHeaderBytes> head{};
    // The caller read the header through an earlier open, and a writer may have renamed a new file
    // onto this slot since. Reading it again from this descriptor ties the key and size to the
    // values that follow.
    if (!read_at(fd, reinterpret_cast<char*>(head.data()), head.size(), 0)) return std::nullopt;
    const auto again = parse_export_depth_header(head);
    if (!again || *again != header) return std::nullopt;
    // The pixels start uninitialised. Either the row tasks fill them all or the picture is dropped
    // below.
    engine::RgbaImage picture = engine::RgbaImage::create_uninit(header.width, header.height);
    const std::uint64_t width = header.width;
    float* out = picture.data.data();
    std::atomic<bool> whole{true};
    engine::parallel_rows(header.height, [&](std::uint64_t y0, std::uint64_t y1) {
        // A strip at a time through a small buffer that stays in the cache (and below the
        // allocator's own mappings, whose unmapping would stall every thread).
        constexpr std::uint64_t kStripValues = 1u << 14;
        // A full strip is 16384 values, or 65536 bytes. A task with fewer values takes a smaller
        // buffer: 10 rows of 100 pixels need room for 1000.
        const std::uint64_t size = std::min<std::uint64_t>(kStripValues, (y1 - y0) * width);
        const auto values = std::make_unique_for_overwrite<float[]>(size);
        for (std::uint64_t i = y0 * width; i < y1 * width;) {
            const std::uint64_t n = std::min<std::uint64_t>(size, y1 * width - i);
            // Value i lies at byte 20 + 4 x i. In a map 100 wide, row 2 starts at value 200, which
            // is byte 820.
            if (!read_at(fd, reinterpret_cast<char*>(values.get()), n * 4,
                         kExportDepthHeaderBytes + i * 4)) {
                // Ends this task alone; other tasks may go on filling rows, but the flag makes the
                // whole picture a miss.
                whole.store(false, std::memory_order_relaxed);
                return;
            }
            for (std::uint64_t j = 0; j < n; ++j) {
                float* px = out + (i + j) * 4;
                px[0] = px[1] = px[2] = values[j];
                px[3] = 1.0f;
            }
            i += n;
        }
    });
    if (!whole.load()) return std::nullopt;
    return picture;
}

}  // namespace

// ---- slot files ----

std::optional<ExportDepthHeader> parse_export_depth_header(std::span<const std::uint8_t> bytes) {
    // The length check comes first because the magic and the fixed offsets below are read without
    // further bounds checks.
    if (bytes.size() < kExportDepthHeaderBytes) return std::nullopt;
    if (std::memcmp(bytes.data(), kExportDepthMagic.data(), kExportDepthMagic.size()) != 0)
        return std::nullopt;
    // The offsets follow the layout: magic at 0, key at 4, width at 12, height at 16, end at 20.
    // Zero sides are accepted here and refused by read_export_depth_slot.
    return ExportDepthHeader{read_u64(bytes.data() + 4), read_u32(bytes.data() + 12),
                             read_u32(bytes.data() + 16)};
}

// Looks at the header alone, so a result says nothing about the file's length; read_slot_values
// checks that before any value is used.
std::optional<ExportDepthHeader> read_export_depth_header(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::array<std::uint8_t, kExportDepthHeaderBytes> header{};
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop collects them until the header is
    // full, the file ends or an error stops it.
    while (got < header.size()) {
        const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < header.size()) return std::nullopt;
    return parse_export_depth_header(header);
}

// For 1000 x 500 this gives 500000 pixels, 2000000 bytes of values and 2000020 in total. With both
// sides near the 32-bit limit, the step to four bytes per pixel overflows and the result is none.
std::optional<std::uint64_t> export_depth_file_bytes(std::uint32_t width, std::uint32_t height) {
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &pixels) ||
        __builtin_mul_overflow(pixels, std::uint64_t{4}, &bytes) ||
        __builtin_add_overflow(bytes, std::uint64_t{kExportDepthHeaderBytes}, &total))
        return std::nullopt;
    return total;
}

// Goes through the same slot naming and folder name as write_export_depth_plane, so reader and
// writer meet at the same files.
fs::path export_depth_path(const fs::path& vision, std::size_t slot) {
    return export_depth_slot_path(vision / kSmartMasksName, slot);
}

std::optional<engine::RgbaImage> read_export_depth_slot(const fs::path& vision,
                                                        std::uint64_t key) {
    // A slot with another key costs just a 20-byte read, because the values are loaded after the
    // key matches.
    for (std::size_t slot = 0; slot < kExportDepthSlots; ++slot) {
        const fs::path path = export_depth_path(vision, slot);
        const auto header = read_export_depth_header(path);
        if (!header || header->key != key) continue;
        // The first slot holding the key decides: a damaged one is a miss.
        const auto expected = export_depth_file_bytes(header->width, header->height);
        // An empty map has a valid file length of 20 bytes, so zero sides need their own check.
        if (!expected || header->width == 0 || header->height == 0) return std::nullopt;
        auto picture = read_slot_values(path, *header, *expected);
        if (!picture) return std::nullopt;
        // Recently used: the slot is kept longest.
        std::error_code ignored;
        // The modification time is what ranks slots for replacement. If it cannot be set, the
        // picture is still returned and the slot merely looks older than it is.
        fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
        return picture;
    }
    return std::nullopt;
}

bool write_export_depth_slot(const fs::path& vision, std::uint64_t key,
                             const engine::RgbaImage& picture) {
    // The header holds 32-bit sides; a larger picture is refused, since the casts below would cut
    // its size down to a wrong one.
    if (picture.width > UINT32_MAX || picture.height > UINT32_MAX) return false;
    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);
    // Checked before grey_values allocates a buffer for the whole picture.
    if (!export_depth_file_bytes(width, height)) return false;
    const auto values = grey_values(picture);
    if (!values) return false;
    return write_export_depth_plane(
        vision, key, {values->get(), std::size_t{width} * height}, width, height);
}

bool write_export_depth_plane(const fs::path& vision, std::uint64_t key,
                              std::span<const float> plane, std::uint32_t width,
                              std::uint32_t height) {
    const auto total = export_depth_file_bytes(width, height);
    // The plane must fill the stated size exactly, because readers work out the expected file
    // length from the header's sides.
    if (!total || plane.size() != std::uint64_t{width} * height) return false;
    std::string header;
    header.append(kExportDepthMagic);
    append_le(header, key);
    append_le(header, width);
    append_le(header, height);
    const fs::path folder = vision / kSmartMasksName;
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, ec);
    if (ec) return false;
    // Taken before the slot is chosen and held through the rename, so that two writers in this
    // process neither pick the same free slot nor mix their bytes in the staging file.
    const std::lock_guard held(slot_write_lock());
    const std::size_t slot = choose_export_depth_slot(folder);
    const fs::path staging = folder / kExportDepthStagingName;
    {
        // O_TRUNC clears what an earlier failed write left behind, and O_NOFOLLOW makes the open
        // fail if the staging name is a symbolic link.
        const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                              0644);
        if (fd < 0) return false;
        // The values go out as they lie in memory (little-endian floats).
        const bool written =
            write_all_fd(fd, header.data(), header.size()) &&
            write_all_fd(fd, reinterpret_cast<const char*>(plane.data()), plane.size_bytes());
        // Closed in a separate statement so that it happens after a failed write too. The result
        // counts because some file systems report a write error only at close.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) return false;
    }
    // Both names are in one folder, so the rename swaps the slot in a single step: a reader finds
    // the old file or the finished new one, and one that already has the old file open keeps
    // reading it.
    fs::rename(staging, export_depth_slot_path(folder, slot), ec);
    return !ec;
}

bool is_export_depth_file_name(std::string_view name) {
    // The same files the smart-raster sweep takes.
    return is_smart_raster_name(name);
}

// ---- keys ----

std::uint64_t export_levels_key(std::uint64_t depth_key,
                                const std::optional<engine::DepthBand>& levels) {
    // The slot key is built from this value, so a change of levels leads to another slot key,
    // while without levels the depth key passes through unchanged.
    return levels ? levels_stamp(depth_key, *levels) : depth_key;
}

std::string export_depth_key_text(std::uint64_t depth_key, std::optional<std::uint64_t> file_depth,
                                  std::uint64_t pass_fingerprint, std::string_view identity,
                                  std::uint64_t width, std::uint64_t height) {
    // The dash cannot be mistaken for a key, which always has 16 digits. Depth key 0x1f, no file
    // depth, fingerprint 0, identity "a" and 40 x 30 give
    // "exportdepth|1|000000000000001f|-|0000000000000000|a|40x30".
    return fmt::format("exportdepth|1|{:016x}|{}|{:016x}|{}|{}x{}", depth_key,
                       file_depth ? fmt::format("{:016x}", *file_depth) : std::string("-"),
                       pass_fingerprint, identity, width, height);
}

// ---- the step ----

bool export_triggers_depth(const UiGraphWire& graph, bool layered) {
    // One matching wire is enough. A wire whose source node is not in the graph is passed over,
    // and with a layered format the target node is not looked up at all.
    for (const UiConnection& c : graph.connections) {
        if (c.from_port() != kDepthPort) continue;
        const auto from = std::ranges::find(graph.nodes, c.from_node(), &UiNode::id);
        if (from == graph.nodes.end() || from->type != kDepthMapType) continue;
        if (layered) return true;
        const auto to = std::ranges::find(graph.nodes, c.to_node(), &UiNode::id);
        if (to != graph.nodes.end() && to->type == kDepthExportLayerType) return true;
    }
    return false;
}

namespace {

// The picture entering the depth node at full size, without the geometry the depth model does
// not see; none on any failure.
engine::SharedImage render_depth_guide(const UiGraphWire& ui, const engine::SharedImage& photo,
                                       const SourceValueMap& planted) {
    const UiGraphWire reduced = graph_without_depth_geometry(ui);
    const UiNode* depth = first_depth_map_node(reduced);
    if (depth == nullptr) return nullptr;
    auto resolved = resolve_export_layer_graph(reduced, photo, planted);
    if (!resolved) return nullptr;
    // The wire into the depth node names the output to render, so the picture is taken just before
    // that node and the node itself is not the one asked for.
    const graph::Wire* wire = resolved->graph.wire_into(depth->id, "in");
    if (wire == nullptr) return nullptr;
    engine::Executor executor;
    auto rendered = engine::render_node_output(executor, resolved->graph,
                                               {wire->from_node, wire->from_port},
                                               resolved->sources);
    if (!rendered) return nullptr;
    // The output may hold something other than an image, which ends as null like the other
    // failures.
    const auto* image = engine::as_image(rendered->value);
    return image != nullptr ? *image : nullptr;
}

// Display values 0..255 of a picture's red, green and blue, three to a pixel. Every value is
// written by the pool's tasks, so the buffer is not cleared first.
std::unique_ptr<float[]> display_guide(const engine::RgbaImage& picture) {
    const std::uint64_t count = picture.width * picture.height;
    auto guide = std::make_unique_for_overwrite<float[]>(count * 3);
    const float* p = picture.data.data();
    float* out = guide.get();
    const std::uint64_t width = picture.width;
    const io::SrgbEncodeTable& table = io::srgb_encode_table();
    engine::parallel_rows(picture.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            // Alpha is dropped: pixel i is read from 4 x i and written to 3 x i, so pixel 2 goes
            // from floats 8 to 10 into 6 to 8.
            for (int c = 0; c < 3; ++c)
                out[i * 3 + c] = static_cast<float>(io::srgb_byte_from(table, p[i * 4 + c]));
        }
    });
    return guide;
}

}  // namespace

// Results are gathered in a local table and reach `planted` at the very end, so the early returns
// and a thrown memory error leave it untouched.
ExportDepthOutcome export_depth_maps(const UiGraphWire& graph, const ExportDepthInputs& inputs,
                                     SourceValueMap& planted) {
    ExportDepthOutcome outcome;
    // 1. Settings: nothing to refine and no pass keeps the preview rasters.
    const DepthMapSettings settings = depth_map_settings(graph);
    // Without refinement or a pass, a full-size map would be just the stored raster scaled up.
    if (depth_refinement_off(settings) && !inputs.exr) return outcome;
    // 2. D with the levels.
    const auto levels = depth_levels_params(graph);
    // The model key covers the image, the depth settings and the file's depth key; `d` adds the
    // levels. `d` then goes into both the slot key and the planted sources.
    const std::uint64_t model_key = depth_cache_key(inputs.image_id, settings, inputs.file_depth);
    const std::uint64_t d = export_levels_key(model_key, levels);
    // 3. The keys that need depth.
    std::vector<std::string> keys = wired_depth_keys(graph);
    // Wired keys come first, then needed ones not yet listed, so a key found by both walks is
    // planted once.
    for (std::string& key : collect_needed_depth_keys(planted, graph)) {
        if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
    if (keys.empty()) return outcome;
    // 4. Only a depth port that reaches a layer asks for the full-size map.
    if (!export_triggers_depth(graph, inputs.layered)) return outcome;
    if (!inputs.photograph || inputs.photograph->width == 0 || inputs.photograph->height == 0)
        return outcome;
    const std::uint64_t width = inputs.photograph->width;
    const std::uint64_t height = inputs.photograph->height;
    // The slot header and the refinement take 32-bit sides; the casts further down rely on this
    // check.
    if (width > UINT32_MAX || height > UINT32_MAX) return outcome;
    // The working buffers of the full-size map, refined or read back.
    const auto bytes = engine::buffer_byte_size(
        width, height, 1,
        depth_refinement_off(settings) ? kExportDepthBytesPerPixel : kRefineDepthBytesPerPixel);
    // Memory errors are thrown to the caller, unlike the misses, which return quietly. At 6000 x
    // 4000 the reservation is 1536000000 bytes without refinement and 3840000000 with it, held
    // until the function returns.
    if (!bytes) throw bytes.error();
    auto scope = engine::reserve_memory_scoped(*bytes, kExportDepthMemoryLabel);
    if (!scope) throw scope.error();
    // 5, 6. The slot.
    outcome.slot_key = base::fnv1a64(export_depth_key_text(
        d, inputs.file_depth, inputs.exr ? inputs.exr->fingerprint : 0, inputs.identity, width,
        height));
    // A stored map is already refined and levelled, so a hit skips the whole block below and goes
    // straight to planting.
    std::optional<engine::RgbaImage> map = read_export_depth_slot(inputs.vision, outcome.slot_key);
    outcome.from_slot = map.has_value();
    if (!map) {
        // 9. The plane at full size: the pass, else the depth tools' stored raster.
        std::vector<float> plane;
        if (inputs.exr) {
            // A pass that cannot be read ends the step; the stored raster is not tried in its
            // place.
            auto read = read_exr_depth_plane(*inputs.exr, width, height);
            if (!read) return outcome;
            plane = std::move(*read);
        } else {
            // Only the model choice and size are carried over. The other settings stay at their
            // defaults, so the lookup finds the model's own raster whatever refinement is set.
            DepthMapSettings model_only;
            model_only.depth_anything_3 = settings.depth_anything_3;
            model_only.size = settings.size;
            const auto stored = read_stored_raster(
                inputs.vision, depth_cache_key(inputs.image_id, model_only, inputs.file_depth));
            if (!stored) return outcome;
            // The stored raster has its own, usually smaller, size and is scaled to the
            // photograph's before refinement, which needs a plane and a guide of equal size.
            plane = vision::resize_plane(red_plane(**stored), (*stored)->width, (*stored)->height,
                                         width, height);
        }
        // 8, 10. Refined against the depth node's input, else the photograph (then not kept).
        bool keep = true;
        if (!depth_refinement_off(settings)) {
            engine::SharedImage guide = inputs.photograph;
            // With a pass, or without a file depth key, the photograph is the intended guide and
            // the map may still be stored.
            if (!inputs.exr && inputs.file_depth) {
                engine::SharedImage rendered = render_depth_guide(graph, inputs.photograph, planted);
                if (rendered && rendered->width == width && rendered->height == height) {
                    guide = std::move(rendered);
                } else {
                    // The slot key does not record which guide was used. Storing this fallback
                    // would hand it to later exports even when the depth node's input renders
                    // properly again.
                    keep = false;
                }
            }
            // The temporary guide buffer lives until the end of this full expression, so the span
            // stays valid throughout the call.
            plane = normalize_depth_percentiles(
                plane, {display_guide(*guide).get(), width * height * 3},
                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), settings);
        }
        // 11. Levels, then the slot.
        if (levels) level_depth_plane(plane, width, *levels);
        if (keep) {
            // Stored after the levels, as the key already includes them. A failed write shows in
            // `stored` alone, and the export goes on with the map in memory.
            outcome.stored = write_export_depth_plane(inputs.vision, outcome.slot_key, plane,
                                                      static_cast<std::uint32_t>(width),
                                                      static_cast<std::uint32_t>(height));
        }
        map = depth_plane_picture(plane, width, height);
    }
    // 12. Planted under every depth key, through the geometry above its consumer.
    const bool measured = inputs.exr.has_value() && depth_unsmoothed(settings);
    // The keys share one picture instead of holding a copy each; `map` is moved from and must not
    // be used after this.
    const auto shared = std::make_shared<const engine::RgbaImage>(std::move(*map));
    SourceValueMap table;
    for (const std::string& key : keys) table[key] = engine::RegisteredSource{shared, d, measured};
    // Follows the same condition as the rendered guide. Otherwise the set is empty and no node is
    // left out of the geometry pass.
    const std::unordered_set<std::string> excluded =
        !inputs.exr && inputs.file_depth ? depth_node_geometry(graph)
                                         : std::unordered_set<std::string>{};
    // Works on the local table, so if it throws, `planted` still holds the preview rasters.
    render_geometry_nodes(graph, table, keys, PlantFrame{width, height}, excluded);
    // Replaces existing entries under these keys and leaves the rest of `planted` as it is.
    for (auto& [key, entry] : table) planted[key] = std::move(entry);
    outcome.planted = true;
    return outcome;
}

}  // namespace tervix::app
