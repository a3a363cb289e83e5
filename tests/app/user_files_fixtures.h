// Hooks of a program without windows for the file-step tests: its own application-data folder,
// catalog and session states, and the log events it sends, recorded.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"

namespace tervix::test_support {

struct FileStepApp {
    explicit FileStepApp(const std::filesystem::path& data) {
        hooks = std::make_shared<app::AppHooks>();
        hooks->app_data_dir = [data] { return std::optional(data); };
        hooks->catalog = std::make_shared<app::CatalogState>();
        hooks->session = std::make_shared<app::SessionState>();
        hooks->emit = [lines = lines](const std::string&, const std::string& payload,
                                      const std::optional<std::string>&) {
            lines->push_back(payload);
        };
    }
    std::uint64_t generation() const { return app::queued_catalog_generation(*hooks); }
    // Makes another catalog current, as a switch does: work queued before it is refused.
    void advance_generation() {
        auto inner = hooks->catalog->catalog.lock();
        (*inner)->generation += 1;
        hooks->catalog->generation = (*inner)->generation;
    }
    template <class Op>
    auto with(Op&& op) {
        return app::with_catalog(*hooks, std::forward<Op>(op));
    }
    std::shared_ptr<app::AppHooks> hooks;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
};

}  // namespace tervix::test_support
