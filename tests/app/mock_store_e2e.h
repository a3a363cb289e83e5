// What the vision tools' end-to-end tests share: a call to the running program with JSON
// arguments (its answer text, or parsed), the log lines sent, a shell command that must succeed,
// and the suite's folder of a 6000 x 4000 flower beside a mock model store, opened by the
// program. Compiled once in tervix::test_mock_store (mock_store_e2e.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::test_support {

// The program's answer to `command` with `args`, waited for at most 120 s; or that answer parsed
// (a test failure and null when it is no JSON).
std::string ask(ipc::PageClient& page, std::string_view command,
                const nlohmann::ordered_json& args);
nlohmann::ordered_json ask_json(ipc::PageClient& page, std::string_view command,
                                const nlohmann::ordered_json& args);

// `command` run through the shell with its errors in its output: that output, a test failure when
// it exits with another code than 0.
std::string shell(const std::string& command);

// The "tervix:log" lines sent so far: each waited for at most 200 ms.
std::vector<std::string> drain_log(ipc::PageClient& page);

// <dir>/F/flower.jpg (the suite's flower stretched to 6000 x 4000) and the mock store <dir>/store.
void make_flower_and_store(const std::filesystem::path& dir);

// The program's model folder set to `store` and `folder` listed: the photographs' ids by name.
std::map<std::string, std::string> open_with_store(ipc::PageClient& page,
                                                   const std::filesystem::path& store,
                                                   const std::filesystem::path& folder);

// A copy of the store `from` as `to` without the named models.
std::filesystem::path copy_store_without(const std::filesystem::path& from,
                                         const std::filesystem::path& to,
                                         const std::vector<std::string>& removed);

// Calls `command` with `args`, imageId set to the flower's id, in a program started on `home`
// with TERVIX_TEST_KILL_AT=`step` (a raster complete under its temporary name) and `store` as its
// model folder: no answer comes and the program ends at the kill point.
void call_killed_at_raster_write(const std::filesystem::path& exe,
                                 const std::filesystem::path& home,
                                 const std::filesystem::path& store,
                                 const std::filesystem::path& folder, std::string_view command,
                                 nlohmann::ordered_json args,
                                 const std::string& step = "raster-written");

// What a killed raster write leaves in its folder: only the temporary, under a name no reader
// takes for a raster.
void expect_only_a_temporary(const std::filesystem::path& folder);

}  // namespace tervix::test_support
