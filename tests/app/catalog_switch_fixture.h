// What the catalog switch tests share: hooks of a program with its own application-data folder,
// small real catalogs, and the files around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatcher.h"

namespace tervix::app::catalog_switch_testing {

struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> sent;
};

// Hooks of a program whose application-data folder is `data`; events are recorded.
std::shared_ptr<AppHooks> hooks_for(const std::filesystem::path& data,
                                    std::shared_ptr<Events> events = nullptr);

// A closed catalog at `file` with `images` photographs in one folder, a collection and a rating.
void make_catalog(const std::filesystem::path& file, int images);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// The names in `folder` that begin with `prefix`, sorted.
std::vector<std::string> names_with_prefix(const std::filesystem::path& folder,
                                           const std::string& prefix);

std::uint64_t generation(const AppHooks& hooks);
void close_open_catalog(const AppHooks& hooks);

}  // namespace tervix::app::catalog_switch_testing
