/*
 * Writes the list and flag pieces of compact JSON.
 */
#include "app/lib/readers/manifest_text.h"

#include "base/json_write.h"

namespace tervix::app::manifest_text {

std::string members_json(const std::vector<std::string>& members) {
    std::string out = "[";
    for (const std::string& member : members) {
        // Only "[" has size 1, so the first member gets no comma.
        if (out.size() > 1) out += ',';
        out += json::json_string_literal(member);
    }
    return out + "]";
}

const char* flag_json(bool b) {
    return b ? "true" : "false";
}

}  // namespace tervix::app::manifest_text
