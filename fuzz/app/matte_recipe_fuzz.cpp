// A baked matte's recipe file over arbitrary bytes, read the way the full-resolution matte walks
// its chain: the text stands as the recipe of the selected matte and of the parent it names, in a
// vision folder of its own. The walk ends with a chain of at most 512 steps, oldest first and
// ending at the selected matte, or none; a step that reads writes back as a recipe that reads as
// the same step; the steps group into bands or "bad strokes: …"; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

#include "app/fullmatte/chain.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/full_matte_files.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process, removed when it ends.
struct Folder {
    fs::path path;
    Folder() {
        const fs::path shm = "/dev/shm";
        std::error_code ec;
        const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
        path = base / ("tervix-matte-recipe-fuzz-" + std::to_string(getpid()));
        fs::create_directories(path / "smartinputs");
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& vision_folder() {
    static const Folder folder;
    return folder.path;
}

void put(std::uint64_t id, std::string_view text) {
    std::ofstream(tervix::app::matte_recipe_path(vision_folder(), id),
                  std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::uint64_t kSelected = 0x5e1ec7ed;
    std::error_code ec;
    fs::remove_all(vision_folder() / "smartinputs", ec);
    fs::create_directories(vision_folder() / "smartinputs", ec);
    put(kSelected, text);
    auto step = read_matte_step(text);
    if (step) {
        MatteStep back = *read_matte_step(matte_recipe_text(*step));
        if (back != *step) std::abort();
        if (auto parent = hex_matte_id(step->parent); parent && *parent != kSelected)
            put(*parent, text);
    }
    const auto chain = read_matte_recipe_chain(vision_folder(), kSelected);
    if (chain) {
        if (!step || chain->steps.empty() || chain->steps.size() > kMaxMatteChainSteps)
            std::abort();
        if (chain->steps.back().id != kSelected) std::abort();
        if (auto bands = group_matte_bands(chain->steps)) {
            if (bands->empty()) std::abort();
        } else if (!bands.error().starts_with("bad strokes: ")) {
            std::abort();
        }
    }
    return 0;
}
