/*
 * Joins the four per-road tables of record kinds into one list, and hands a description to the
 * writer of the kind whose name matches exactly.
 */
#include "app/lib/frame/records/record_kinds.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tervix::app {

std::vector<RecordKind> answer_record_kinds() {
    std::vector<RecordKind> kinds;
    for (const auto table : {library_record_kinds(), jobs_record_kinds(), services_record_kinds(),
                             devices_record_kinds()})
        kinds.insert(kinds.end(), table.begin(), table.end());
    return kinds;
}

std::expected<std::string, std::string> write_record_from_description(
    std::string_view kind, std::string_view description) {
    // Gathers the names passed over, so after a loop without a match it holds the full list for
    // the refusal.
    std::string known;
    for (const RecordKind& k : answer_record_kinds()) {
        if (k.name == kind) return k.write(description);
        if (!known.empty()) known += ", ";
        known += k.name;
    }
    return std::unexpected(fmt::format("unknown record kind `{}`; known kinds: {}",
                                       base::clip_for_message(kind), known));
}

}  // namespace tervix::app
