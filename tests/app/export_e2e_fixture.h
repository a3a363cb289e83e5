#pragma once
// Helpers of the export road's end-to-end tests: the real program in browser mode with a fresh
// HOME, driven with the tervix-ipc client, a tagged source photograph shared by the suite, and
// exiftool and the decoders as the reference readers of what was written. Compiled once in
// tervix::test_export (export_e2e_fixture.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "output_support.h"
#include "support/nlohmann.h"
#include "support/process_ids.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::export_e2e {

namespace fs = std::filesystem;
using tervix::io::test::exiftool_value;
using tervix::io::test::read_bytes;
using tervix::io::test::run_tool;
using tervix::ipc::PageClient;
using tervix::test_support::ended_process_id;
using tervix::test_support::names_in;
using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// The program started on `home` with its debug lines on and the extra environment.
using Env = std::vector<std::pair<std::string, std::string>>;
RunningProgram start_program(const fs::path& home, Env env = {});

// The answer to `command` with `args`, waited for at most 120 s.
std::string call(PageClient& page, std::string_view command, const nlohmann::json& args);

// A width x height photograph below sRGB 180 everywhere (so that one stop more does not clip),
// tagged with Make, Model and ISO by exiftool.
void write_fixture(const fs::path& path, std::uint32_t width = kWidth,
                   std::uint32_t height = kHeight);

// The mean of R, G and B over the decoded (linear) picture.
double linear_mean(const fs::path& path);

// source -> exposure -> output.
nlohmann::json graph(double exposure);

// export_to's arguments: graph(exposure) on `id`, written to `dest` as `format` at quality 90.
nlohmann::json export_args(const std::string& id, const fs::path& dest, std::string_view format,
                           double exposure = 1.0);

// The path as a JSON string.
std::string quoted(const fs::path& path);

// The listed photographs' ids by file name.
std::map<std::string, std::string> open_folder(PageClient& page, const fs::path& folder);

// The photograph's keywords in the catalog of `home` set to `keyword` alone.
void write_keyword(const fs::path& home, const std::string& id, const std::string& keyword);

// The progress events of one operation id seen so far (others are kept back for later reads).
std::vector<nlohmann::json> progress_events(PageClient& page);

class ExportEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("export-e2e");
        fs::create_directories(*dir_ / "F");
        write_fixture(*dir_ / "F" / "src.jpg");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static inline TempDir* dir_ = nullptr;
};

}  // namespace tervix::export_e2e
