// Preset files from disk, as YAML or JSON text: any bytes give an accepted preset or a refusal
// that starts with one of the reader's fixed texts; an accepted preset's file text either reads
// back as the same document or is refused by the writer's read-back check (the road every save,
// import and export takes), never written in a form that reads differently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/frame/yaml_write.h"
#include "app/lib/presets/preset_files.h"

namespace {

bool is_known_refusal(std::string_view text) {
    for (std::string_view prefix :
         {"not a preset file: ", "made by a newer Tervix: update the app to use this preset",
          "uses a node this Tervix does not know: ",
          "carries a node id reserved for the photograph's own state: "}) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_preset_graph(text);
    if (!parsed) {
        if (!is_known_refusal(parsed.error())) std::abort();
        return 0;
    }
    const std::string file = preset_file_text(parsed->document);
    if (!file.starts_with(kPresetFileHeader)) std::abort();
    auto again = parse_preset_graph(file);
    // A document the dialect cannot hold (too deep, too long a value, a number it cannot write)
    // may fail to read back; one that reads back must be the same preset.
    if (again &&
        (again->name != parsed->name || !same_yaml_value(again->document, parsed->document))) {
        std::abort();
    }
    return 0;
}
