/*
 * Decides whether a photograph, or each frame of a stack or panorama document, is already a
 * finished picture. A DNG qualifies through rendered metadata in its head or in an XMP packet
 * further on or, where phone output counts, through a gain table with a tone curve. Panorama
 * recipes may list further recipes, which are followed down to their files. A DNG or document that
 * cannot be read counts as not rendered.
 */
#include "app/lib/library/rendered_files.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "app/lib/readers/manifest_frames.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/text.h"
#include "catalog/scan.h"
#include "engine/memory.h"
#include "io/dng_gain.h"
#include "io/file_reader.h"
#include "io/metadata/exif.h"
#include "io/metadata/render_xmp.h"
#include "io/raw_probe.h"
#include "io/tiff/tiff_values.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The extension without its dot, ASCII lower-cased.
std::string rendered_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return base::ascii_lower(extension);
}

bool contains_marker(std::span<const std::uint8_t> bytes) {
    const auto* first = reinterpret_cast<const char*>(bytes.data());
    return std::string_view(first, bytes.size()).find(io::kRenderedMarker) !=
           std::string_view::npos;
}

bool phone_rendered_dng(const fs::path& path) {
    // The extension is tested first, so the DNG check is not run on other files.
    return rendered_extension(path) == "dng" && io::dng_has_gain_table_and_tone_curve(path);
}

}  // namespace

io::ExportMetadata bake_metadata_from_head(std::span<const std::uint8_t> head,
                                           const ByteRangeReader& read_range) {
    head = head.first(std::min<std::size_t>(head.size(), kBakeHeaderBytes));
    io::ExportMetadata meta = io::read_embedded_exif(head);
    if (meta.rendered) return meta;
    const auto packet = io::find_tiff_xmp_packet(head);
    if (!packet) return meta;
    const auto [offset, count] = *packet;
    // A packet that ends inside the head needs no second read, and one whose end would overflow 64
    // bits is ignored. With a head of 1000 bytes, offset 900 and count 100 stops here, while count
    // 101 reads on.
    if (offset > UINT64_MAX - count || offset + count <= head.size()) return meta;
    // The count comes from the file, so it is capped before memory is taken; a marker beyond the
    // cap is not found.
    const std::uint64_t n = std::min(count, kBakeXmpMaxBytes);
    if (auto bytes = read_range(offset, n); bytes && contains_marker(*bytes)) meta.rendered = true;
    return meta;
}

io::ExportMetadata read_bake_metadata(const fs::path& path) {
    if (rendered_extension(path) != "dng") return {};
    auto header_scope = engine::reserve_memory_scoped(kBakeHeaderBytes, "bake metadata header");
    if (!header_scope) return {};
    auto reader = io::FileReader::open(path);
    if (!reader) return {};
    std::vector<std::uint8_t> head(kBakeHeaderBytes);
    const auto got = reader->read_some(head);
    if (!got) return {};
    // A file shorter than the buffer leaves zeros at its end. Cutting them off keeps them out of
    // the parser and makes the head's size match what was really read.
    head.resize(*got);
    const auto read_range = [&](std::uint64_t offset,
                                std::uint64_t count) -> std::optional<std::vector<std::uint8_t>> {
        auto xmp_scope = engine::reserve_memory_scoped(count, "bake metadata xmp");
        if (!xmp_scope || !reader->seek(offset)) return std::nullopt;
        std::vector<std::uint8_t> bytes(count);
        if (!reader->read_exact(bytes)) return std::nullopt;
        return bytes;
    };
    return bake_metadata_from_head(head, read_range);
}

bool is_phone_rendered(const fs::path& path) {
    if (rendered_extension(path) != "pano") return phone_rendered_dng(path);
    // An explicit stack of files still to test, in recipe order (the next one at the back).
    std::vector<fs::path> pending{path};
    std::set<fs::path> recipes_seen;
    while (!pending.empty()) {
        const fs::path next = std::move(pending.back());
        pending.pop_back();
        if (rendered_extension(next) != "pano") {
            if (!phone_rendered_dng(next)) return false;
            continue;
        }
        const fs::path key = next.lexically_normal();
        // A recipe met a second time answers false, which ends the walk when recipes list each
        // other. The normal form lets "a/./b.pano" and "a/b.pano" count as one.
        if (recipes_seen.contains(key) || recipes_seen.size() >= kMaxRecipeWalk) return false;
        recipes_seen.insert(key);
        const auto manifest = load_pano_manifest_file(next);
        if (!manifest || manifest->members.empty()) return false;
        auto frames = manifest_frame_paths(document_folder(next), manifest->members);
        if (!frames) return false;
        // Pushed backwards so that they are taken in order: for frames A, B, C the stack receives
        // C, B, A and A is tested next.
        for (auto it = frames->rbegin(); it != frames->rend(); ++it)
            pending.push_back(std::move(*it));
    }
    return true;
}

bool frame_is_rendered(const fs::path& folder, std::string_view member, bool phone_counts) {
    const fs::path frame = folder / fs::path(std::string(member));
    const std::string extension = rendered_extension(frame);
    // The order of these tests matters: EXR is refused before the next line, which accepts
    // whatever is not raw.
    if (extension == "exr") return false;
    if (!io::is_raw_file(frame)) return true;
    if (extension != "dng") return false;
    if (read_bake_metadata(frame).rendered) return true;
    return phone_counts && is_phone_rendered(frame);
}

bool document_frames_rendered(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::vector<std::string> members;
    bool phone_counts = false;
    if (catalog::is_stack_extension(extension)) {
        if (auto manifest = read_stack_manifest(path)) members = std::move(manifest->members);
    } else if (catalog::is_pano_extension(extension)) {
        if (auto manifest = load_pano_manifest_file(path)) members = std::move(manifest->members);
        // Phone output counts for panorama frames only; stack frames need the rendered metadata.
        phone_counts = true;
    } else {
        return false;
    }
    // Names that leave the document's folder are refused before any frame is opened.
    if (members.empty() || !check_frame_names(members)) return false;
    const fs::path folder = document_folder(path);
    return std::ranges::all_of(members, [&](const std::string& member) {
        return frame_is_rendered(folder, member, phone_counts);
    });
}

}  // namespace tervix::app
