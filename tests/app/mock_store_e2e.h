// What the vision tools' end-to-end tests share: a call to the running program with JSON
// arguments (its answer text, or parsed), and a shell command that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/program_page.h"
#include "support/run_shell.h"
#include "tervix-ipc/client.h"

namespace tervix::test_support {

inline std::string ask(ipc::PageClient& page, std::string_view command,
                       const nlohmann::ordered_json& args) {
    return call(page, command, args.dump(), std::chrono::seconds(120));
}

inline nlohmann::ordered_json ask_json(ipc::PageClient& page, std::string_view command,
                                       const nlohmann::ordered_json& args) {
    using json = nlohmann::ordered_json;
    const std::string text = ask(page, command, args);
    EXPECT_TRUE(json::accept(text)) << command << ": " << text;
    return json::accept(text) ? json::parse(text) : json();
}

inline std::string shell(const std::string& command) {
    const auto run = run_shell(command + " 2>&1");
    EXPECT_EQ(run.code, 0) << command << "\n" << run.output;
    return run.output;
}

}  // namespace tervix::test_support
