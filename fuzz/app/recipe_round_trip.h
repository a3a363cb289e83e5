// The round trip every recipe that reads must survive: its document written by the recipe writer
// reads back as the same document (unless the escapes of the written text carry it past the
// recipe size limit). A failure aborts, for the fuzzer to keep.
#pragma once

#include <cstdlib>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"

namespace tervix::fuzz {

inline void check_recipe_round_trip(const app::ParsedRecipe& read) {
    auto written = app::write_recipe(read.doc);
    if (!written) std::abort();
    auto again = app::read_recipe(*written);
    if (!again) {
        if (written->size() <= app::kRecipeLimits.max_bytes) std::abort();
        return;
    }
    if (!app::same_yaml_value(read.doc, again->doc)) std::abort();
}

}  // namespace tervix::fuzz
