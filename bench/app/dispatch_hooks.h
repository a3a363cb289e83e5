// What the dispatcher-level benches share: the 24 MP photograph with the mock model store beside
// it, a program's hooks on a fresh session that knows the photograph, and one call through the
// dispatcher answered as text.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "bench/app/peer_processes.h"

namespace tervix::bench {

// The tagged photograph at `photo` and the mock models of tests/vision/make_mock_models.py as the
// model store `vision` (TERVIX_SOURCE_DIR names the source tree); false when either fails.
inline bool write_photo_and_mock_store(const std::filesystem::path& photo,
                                       const std::filesystem::path& vision) {
    return write_tagged_photograph(photo) &&
           run_quiet({"/usr/bin/python3",
                      std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py", "store",
                      vision.string()}) == 0;
}

// Hooks whose application-data folder is `data`, events dropped, the photograph entered as `id`.
inline std::shared_ptr<app::AppHooks> photo_hooks(const std::filesystem::path& data,
                                                  const std::string& id,
                                                  const std::filesystem::path& photo) {
    auto hooks = std::make_shared<app::AppHooks>();
    hooks->emit = [](const std::string&, const std::string&, const std::optional<std::string>&) {};
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    hooks->session = std::make_shared<app::SessionState>();
    (void)app::with_session(
        *hooks, [&](app::Session& session) { app::enter_photo_path(session, id, photo.string()); });
    return hooks;
}

// One call through the dispatcher; its answer text, "ERR …" for a failure.
inline std::string invoke(const shell::InvokeHandler& handler, const std::string& command,
                          const std::string& args) {
    auto promise = std::make_shared<std::promise<shell::InvokeAnswer>>();
    auto answer = promise->get_future();
    handler({command, args, "main"},
            [promise](shell::InvokeAnswer a) { promise->set_value(std::move(a)); });
    const shell::InvokeAnswer got = answer.get();
    if (got.kind == shell::InvokeAnswer::Kind::Error) return "ERR " + got.error;
    return got.json;
}

}  // namespace tervix::bench
