// Names and small files of the program's own leftovers read back at start-up: a directory entry
// read as a temporary's name, a work journal, the list of export folders. Whatever the bytes,
// what is read is what the writers could have written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/catalog/leftovers.h"
#include "base/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto temp = base::parse_sibling_temp_name(text, "tmp")) {
        if (temp->file.empty() || temp->pid <= 0 || !text.starts_with(temp->file)) std::abort();
    }
    if (auto journal = app::parse_work_journal(text)) {
        if (journal->pid <= 0 || !journal->path.is_absolute()) std::abort();
    }
    const auto folders = app::parse_export_folders(text);
    if (folders.size() > app::kMaxRememberedExportFolders) std::abort();
    for (const auto& folder : folders)
        if (!folder.is_absolute()) std::abort();
    return 0;
}
