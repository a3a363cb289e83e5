// Hand-edited documents and DNG heads from disk: any bytes load as a YAML tree (at most the
// nesting limit deep) or a refusal, read as stack and panorama manifests or their error texts, and
// give a bake record reading only within the file's bounds. A manifest read from the line form
// survives write -> read unchanged, and one read from JSON text reads the same from its parsed
// value. A panorama's members pass a document change only as plain file names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "app/lib/library/rendered_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/pano_documents.h"
#include "base/json.h"

namespace {

std::size_t depth_of(const tervix::app::YamlNode& node) {
    std::size_t deepest = 0;
    for (const auto& item : node.items) deepest = std::max(deepest, depth_of(item));
    for (const auto& entry : node.entries) deepest = std::max(deepest, depth_of(entry.value));
    const bool collection =
        node.kind == tervix::app::YamlNodeKind::List || node.kind == tervix::app::YamlNodeKind::Map;
    return deepest + (collection ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto tree = load_yaml_document(text, kPresetLimits)) {
        if (depth_of(*tree) > kMaxYamlDepth) std::abort();
        (void)yaml_node_to_json(*tree);
    }
    const auto stack = stack_manifest_from_text(text);
    if (!stack && stack.error().empty()) std::abort();
    const auto pano = read_pano_manifest(text);
    if (!pano && pano.error().empty()) std::abort();
    // A read recipe never hands the stitch a band count outside the range a change allows.
    if (pano && (pano->bands < kMinPanoBands || pano->bands > kMaxPanoBands)) std::abort();
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    const bool json_text = start != std::string_view::npos && text[start] == '{';
    if (json_text) {
        const auto value = tervix::json::parse_json_value(text);
        if (stack && (!value || !stack_manifest_from_json(*value) ||
                      stack_manifest_json(*stack_manifest_from_json(*value)) !=
                          stack_manifest_json(*stack)))
            std::abort();
        if (pano && (!value || !pano_manifest_from_json(*value) ||
                     pano_manifest_json(*pano_manifest_from_json(*value)) != pano_manifest_json(*pano)))
            std::abort();
    } else {
        if (stack) {
            auto back = stack_manifest_from_text(stack_manifest_file_text(*stack));
            if (!back || stack_manifest_json(*back) != stack_manifest_json(*stack)) std::abort();
        }
        if (pano) {
            auto back = read_pano_manifest(panorama_recipe_file_text(*pano));
            if (!back || pano_manifest_json(*back) != pano_manifest_json(*pano)) std::abort();
        }
    }
    // Members handed to a document's change: a kept list names only plain file names of the
    // document's folder, and a refused change names its reason.
    if (pano) {
        PanoChanges changes;
        changes.members = pano->members;
        changes.bands = pano->bands;
        if (auto merged = merged_pano_manifest(*pano, changes)) {
            if (merged->members != pano->members || merged->members.size() < 2) std::abort();
            if (merged->bands < kMinPanoBands || merged->bands > kMaxPanoBands) std::abort();
            for (const auto& member : merged->members) {
                if (member.empty() || member == "." || member == ".." ||
                    member.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
                    std::abort();
                }
            }
        } else if (merged.error().empty()) {
            std::abort();
        }
    }

    const std::span<const std::uint8_t> file(data, size);
    const auto read_range = [&](std::uint64_t offset,
                                std::uint64_t count) -> std::optional<std::vector<std::uint8_t>> {
        if (count > kBakeXmpMaxBytes) std::abort();
        if (offset > file.size() || count > file.size() - offset) return std::nullopt;
        const auto part = file.subspan(offset, count);
        return std::vector<std::uint8_t>(part.begin(), part.end());
    };
    (void)bake_metadata_from_head(file, read_range);
    return 0;
}
