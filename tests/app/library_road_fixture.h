// What the library road tests share: hooks of a program with its own application-data folder and
// states, debug logging for one test, and text files written whole.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/shell/dialogs.h"

namespace tervix::app::library_road_testing {

void write_text(const std::filesystem::path& path, std::string_view text);

// Hooks of a program whose application-data folder is `data`, with its own states, recording
// the log lines it sends and answering folder dialogs from a queue.
struct TestApp {
    explicit TestApp(std::filesystem::path data_folder);
    std::vector<std::string> logged() const;
    std::filesystem::path data;
    std::shared_ptr<AppHooks> hooks;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    shell::ScriptedDialogs dialogs;
};

// Turns debug logging on for one test.
struct DebugOn {
    DebugOn();
    ~DebugOn();
};

}  // namespace tervix::app::library_road_testing
