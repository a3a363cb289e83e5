// Recipe files from anywhere: any bytes are read as a recipe or refused with a message, and a
// recipe that reads is written by the recipe writer and reads back as the same document (unless
// the escapes of the written text carry it past the recipe size limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/recipes/recipe_read.h"
#include "recipe_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = tervix::app::read_recipe(text);
    if (!read) {
        if (read.error().message.empty()) std::abort();
        return 0;
    }
    tervix::fuzz::check_recipe_round_trip(*read);
    return 0;
}
