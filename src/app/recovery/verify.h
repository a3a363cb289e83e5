// Verifying a recovery bundle without changing anything: whether it can be restored as it is
// now, and what will be missing or different afterwards. A bundle that cannot be examined at all
// is an error; everything else is a report whose problems make the bundle incomplete.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/json_read.h"
#include "app/lib/frame/records/results_services.h"

namespace tervix::app::recovery {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kCatalogEntry = "catalog.sqlite";
// A manifest larger than this is refused before it is parsed.
inline constexpr std::uint64_t kMaxManifestBytes = 512ull << 20;
inline constexpr std::uint32_t kBundleSchema = 1;
inline constexpr std::string_view kBundleAppVersion = "26.7.0";

struct VerifyReport {
    Manifest manifest;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::vector<std::string> missing_originals;
};

// "catalog.sqlite" or a path under "graphs/", "presets/", "vision/smartmasks/" or
// "vision/layercopies/" (the beginning only; check_bundle_path judges the rest).
bool is_allowed_entry_path(std::string_view path);

// The manifest of `bundle`, read under kMaxManifestBytes through the strict record reader:
// the check_bundle_path text, or "<reason>: <bundle>".
std::expected<Manifest, std::string> read_bundle_manifest(const std::filesystem::path& bundle);

// None when the bundle's copy of the entry matches its size and SHA-256; else the
// check_bundle_path or checksum text, or "<path>: checksum or size differs".
std::optional<std::string> check_bundle_entry(const std::filesystem::path& bundle,
                                              const Entry& entry);

std::expected<VerifyReport, std::string> verify_recovery_bundle_impl(
    const std::filesystem::path& bundle);

// The summary of a manifest and its three lists; complete when there are no problems.
RecoverySummary recovery_summary(const std::filesystem::path& path, const Manifest& manifest,
                                 std::vector<std::string> problems, std::vector<std::string> notes,
                                 std::vector<std::string> missing_originals);

// The summary as the command line prints it: two spaces per level, one member per line.
std::string recovery_summary_text(const RecoverySummary& summary);

}  // namespace tervix::app::recovery
