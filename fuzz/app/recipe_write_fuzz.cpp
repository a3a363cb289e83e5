// Recipe documents as the node editor sends them: any JSON value is written as a recipe file or
// refused with a message, and the text written is either read back or refused by the reader with a
// message. A text that reads back names the output, the nodes and their types the document gave,
// in its order, and writing what was read gives a text that reads back as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"
#include "base/json.h"
#include "recipe_round_trip.h"

namespace {

using tervix::json::JsonValue;

const std::string& text_of(const JsonValue& object, std::string_view name) {
    const JsonValue* value = object.find(name);
    if (value == nullptr || value->if_string() == nullptr) std::abort();
    return *value->if_string();
}

const JsonValue::Array& list_of(const JsonValue& object, std::string_view name) {
    const JsonValue* value = object.find(name);
    if (value == nullptr || value->if_array() == nullptr) std::abort();
    return *value->if_array();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    // The node editor's messages are bounded by the page channel long before this.
    if (size > kRecipeLimits.max_bytes) return 0;
    auto doc =
        tervix::json::parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    auto written = write_recipe(*doc);
    if (!written) {
        if (written.error().empty()) std::abort();
        return 0;
    }
    auto back = read_recipe(*written);
    if (!back) {
        if (back.error().message.empty()) std::abort();
        return 0;
    }
    if (text_of(back->doc, "output") != text_of(*doc, "output")) std::abort();
    const JsonValue::Array& sent = list_of(*doc, "nodes");
    const JsonValue::Array& read = list_of(back->doc, "nodes");
    if (sent.size() != read.size()) std::abort();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (text_of(sent[i], "id") != text_of(read[i], "id")) std::abort();
        if (text_of(sent[i], "type") != text_of(read[i], "type")) std::abort();
    }
    tervix::fuzz::check_recipe_round_trip(*back);
    return 0;
}
