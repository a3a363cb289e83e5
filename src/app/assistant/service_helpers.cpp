/*
 * Builds the address text of a model server, reduces a model list to the entries with a usable id,
 * and turns a byte buffer into base64 while giving its memory back.
 */
#include "app/assistant/service_helpers.h"

#include <fmt/core.h>

#include "base/base64.h"
#include "base/text.h"

namespace tervix::app {

std::string model_server_url(const ModelServerAddress& server, std::string_view path) {
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return ipv6 ? fmt::format("http://[{}]:{}{}", server.host, server.port, path)
                : fmt::format("http://{}:{}{}", server.host, server.port, path);
}

std::vector<ModelListEntry> model_list_entries(
    const json::JsonValue& data, const std::function<bool(std::string_view)>& is_tested) {
    std::vector<ModelListEntry> entries;
    const auto* elements = data.if_array();
    if (elements == nullptr) return entries;
    for (const json::JsonValue& element : *elements) {
        const json::JsonValue* id = element.find("id");
        const std::string* text = id ? id->if_string() : nullptr;
        if (text == nullptr || base::trim_white_space(*text).empty()) continue;
        entries.push_back({*text, is_tested(*text)});
    }
    return entries;
}

std::string encode_base64_buffer(std::vector<std::uint8_t>&& bytes) {
    std::string out;
    base::append_base64(out, bytes);
    // Swapping with an empty temporary frees the buffer at once; clear() would leave its capacity
    // allocated.
    std::vector<std::uint8_t>().swap(bytes);
    return out;
}

}  // namespace tervix::app
