// What the model denoise commands' end-to-end tests share: calls with JSON arguments, the denoise
// graph and the status's answers, and the fixture that starts the program on a copy of the mock
// model store with the suite's photographs listed. Compiled once, in denoise_e2e_fixture.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mock_store_e2e.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::test_support::denoise_e2e {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The program's answer to `command` with `args`, waited for at most 300 s; or that answer parsed
// (a test failure and null when it is no JSON).
std::string call(ipc::PageClient& page, std::string_view command, const json& args);
json call_json(ipc::PageClient& page, std::string_view command, const json& args);

// `command` run through the shell (mock_store_e2e.h).
using test_support::shell;

// Photograph -> model denoise "dn" -> output.
json denoise_graph();

// The status's answer for a photograph of w x h with nothing computed.
json not_full(int w, int h);

// The file's size; 0 when it cannot be read.
std::uint64_t size_of(const fs::path& file);

class DenoiseCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A program whose model folder is a copy of the mock store without the named models, with the
    // photographs listed and every "denoise-progress" payload collected.
    RunningProgram start(const std::string& name, const std::vector<std::string>& removed);
    void open(ipc::PageClient& page, const fs::path& store);
    fs::path store_copy(const std::string& name, const std::vector<std::string>& removed);

    static inline TempDir* dir_ = nullptr;
    TempDir work_{"denoise-commands-e2e-run"};
    std::map<std::string, std::string> ids_;
    std::vector<json> progress_;
};

}  // namespace tervix::test_support::denoise_e2e
