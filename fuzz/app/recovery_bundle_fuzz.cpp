// A recovery bundle's outside bytes: the first line as a relative bundle path, the rest as a
// manifest and as a saved edit document. A path that resolves stays below the base and holds no
// ".." component; every listed entry path is judged without touching anything outside the base;
// an edit document's smart-mask scan answers a set or a non-empty text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/recovery/verify.h"

namespace {

namespace fs = std::filesystem;
namespace rec = tervix::app::recovery;

// An empty folder of its own: every path the fuzzer names resolves below it or fails.
const fs::path& base_folder() {
    static const fs::path base = [] {
        fs::path made = fs::temp_directory_path() / "tervix-recovery-fuzz";
        fs::create_directories(made / "graphs");
        return made;
    }();
    return base;
}

void check_path(std::string_view relative) {
    auto resolved = rec::check_bundle_path(base_folder(), relative);
    if (!resolved) {
        if (resolved.error().empty()) std::abort();
        return;
    }
    if (!rec::is_safe_bundle_path(relative)) std::abort();
    const fs::path below = resolved->lexically_relative(base_folder());
    if (below.empty() || *below.begin() == "..") std::abort();
    for (const fs::path& part : below) {
        if (part == "..") std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t line = text.find('\n');
    check_path(text.substr(0, line));
    const std::string_view rest = line == std::string_view::npos ? "" : text.substr(line + 1);
    if (auto manifest = tervix::app::parse_recovery_manifest(rest)) {
        for (const rec::Entry& entry : manifest->files) {
            (void)rec::is_allowed_entry_path(entry.path);
            check_path(entry.path);
        }
    }
    for (std::string_view name : {"graphs/a.json", "presets/a.tervixpreset"}) {
        auto document = rec::read_edit_document(name, rest);
        if (!document) continue;
        std::set<std::uint64_t> ids;
        auto read = tervix::app::collect_smart_ids(*document, ids);
        if (!read && read.error().empty()) std::abort();
    }
    return 0;
}
