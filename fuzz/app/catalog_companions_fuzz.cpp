// The catalog's companion texts from outside (recent-catalogs.json, the flushed-ids record, the
// upgrade policy file, the model-folder preference of the UI settings): arbitrary bytes read as a
// list, a map, a flag or a folder, and what is read survives its own written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_upgrade.h"
#include "app/lib/catalog/model_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_recent_catalogs(text);
    if (parse_recent_catalogs(recent_catalogs_text(entries)) != entries) std::abort();
    const auto ids = parse_flushed_ids(text);
    if (parse_flushed_ids(flushed_ids_text(ids)) != ids) std::abort();
    const bool always = parse_upgrade_policy(text);
    if (always != parse_upgrade_policy(always ? "{\"always_backup\":true}" : "{}")) std::abort();
    if (auto folder = pref_model_store_dir(text); folder && folder->empty()) std::abort();
    return 0;
}
