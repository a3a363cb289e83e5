#pragma once
// A bare application handle for tests of the render preparations: a session whose photograph
// path table lists one photograph, and nothing else.
#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatcher.h"
#include "app/lib/library/session.h"

namespace tervix::app::test {

inline AppHooks hooks_listing(const std::string& id, const std::filesystem::path& file) {
    AppHooks hooks;
    hooks.session = std::make_shared<SessionState>();
    auto guard = hooks.session->session.lock();
    (**guard).photo_path_table[id] = PhotoPathEntry{file.string(), false};
    return hooks;
}

}  // namespace tervix::app::test
