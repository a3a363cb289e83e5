// The library road tests' shared helpers.
#include "library_road_fixture.h"

#include <fstream>
#include <optional>
#include <utility>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/session.h"

namespace tervix::app::library_road_testing {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TestApp::TestApp(fs::path data_folder) : data(std::move(data_folder)) {
    hooks = std::make_shared<AppHooks>();
    // The lambda owns a copy of the folder, so assigning to `data` later does not change what the
    // hooks answer.
    hooks->app_data_dir = [folder = data] { return std::optional(folder); };
    hooks->catalog = std::make_shared<CatalogState>();
    hooks->session = std::make_shared<SessionState>();
    // Capturing the shared pointers instead of `this` lets the hooks go on recording after the
    // TestApp itself is gone.
    hooks->emit = [lines = lines, mutex = mutex](const std::string&, const std::string& payload,
                                                 const std::optional<std::string>&) {
        std::lock_guard lock(*mutex);
        lines->push_back(payload);
    };
    hooks->pick_path = dialogs.ops();
    hooks->pick_paths = dialogs.many_ops();
}

// Hands out a copy taken under the recorder's mutex, so a test can keep it and compare it with a
// later one.
std::vector<std::string> TestApp::logged() const {
    std::lock_guard lock(*mutex);
    return *lines;
}

DebugOn::DebugOn() {
    set_debug_flag(true);
}
// Sets the flag to false and does not restore an earlier value, so an inner DebugOn would end an
// outer one's effect.
DebugOn::~DebugOn() {
    set_debug_flag(false);
}

}  // namespace tervix::app::library_road_testing
