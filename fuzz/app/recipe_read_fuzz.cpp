// Recipe files from anywhere: any bytes are read as a recipe or refused with a message, and a
// recipe that reads is written by the recipe writer and reads back as the same document (unless
// the escapes of the written text carry it past the recipe size limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = read_recipe(text);
    if (!read) {
        if (read.error().message.empty()) std::abort();
        return 0;
    }
    auto written = write_recipe(read->doc);
    if (!written) std::abort();
    auto again = read_recipe(*written);
    if (!again) {
        if (written->size() <= kRecipeLimits.max_bytes) std::abort();
        return 0;
    }
    if (!same_yaml_value(read->doc, again->doc)) std::abort();
    return 0;
}
