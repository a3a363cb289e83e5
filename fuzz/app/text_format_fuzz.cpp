// Hand-edited text from disk: any bytes load as a tree of the dialect or a refusal, and a tree that
// converts to a JSON value is written back as text that loads as the same value (the writers' round
// trip over whatever the loader accepts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"

namespace {

// Collections that write no text at the top (nothing would load back).
bool writes_nothing(const tervix::json::JsonValue& value) {
    if (const auto* object = value.if_object()) return object->empty();
    if (const auto* array = value.if_array()) return array->empty();
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = load_yaml_document(text, kPresetLimits);
    if (!tree) return 0;
    auto value = yaml_node_to_json(*tree);
    if (!value || writes_nothing(*value)) return 0;
    std::string written;
    write_yaml_text(written, *value, 0, kPresetKeyOrder);
    auto again = load_yaml_document(written, kPresetLimits);
    if (!again) std::abort();
    auto back = yaml_node_to_json(*again);
    if (!back || !same_yaml_value(*back, *value)) std::abort();
    return 0;
}
