#pragma once
// Helpers of the end-to-end tests of the preset, tone-profile, thumbnail and chart commands: the
// real program in browser mode with a fresh home, the page answering its file dialogs.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "engine/charts.h"
#include "io/encode/png_encode.h"
#include "support/chart_picture.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::preset_commands_e2e {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The bytes of standard base64 text (padding allowed); empty for text that is not base64.
inline std::string from_base64(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = alphabet.find(c);
        if (at == std::string::npos) return {};
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// The width and height of a JPEG's frame header, {0, 0} when it has none.
inline std::pair<int, int> jpeg_size(const std::string& bytes) {
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) != 0xff) return {0, 0};
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            return {byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
        }
        i += 2 + static_cast<std::size_t>(byte(i + 2) << 8 | byte(i + 3));
    }
    return {0, 0};
}

struct Program {
    explicit Program(const std::string& name)
        : dir(name), running(ts::start_program(TERVIX_EXE, dir / "home")) {}
    ~Program() {
        if (running.page) ts::quit_program(running);
    }
    tervix::ipc::PageClient& page() { return *running.page; }
    fs::path presets() const { return dir / "home/data/com.zorvane.tervix/presets"; }

    // Sends the call, answers its dialog (expected of `kind`) with `path` (none: cancel) and
    // answers the call's answer as the tests read it.
    std::string with_dialog(const std::string& command, const json& args, const std::string& kind,
                            std::optional<std::string> path) {
        std::vector<std::string> paths;
        if (path) paths.push_back(std::move(*path));
        return with_dialog_paths(command, args, kind, paths);
    }
    // The same with several paths (none: cancel).
    std::string with_dialog_paths(const std::string& command, const json& args,
                                  const std::string& kind, const std::vector<std::string>& paths,
                                  std::string* title = nullptr) {
        auto sent = page().send(command, args.is_null() ? "{}" : args.dump());
        if (!sent) return "NOT SENT " + sent.error();
        auto dialog = page().wait_dialog(ts::kHangLimit);
        if (!dialog) return "NO DIALOG " + dialog.error();
        EXPECT_EQ(dialog->kind, kind) << command;
        if (title) *title = dialog->title;
        if (!page().answer_dialog_paths(dialog->id, paths)) return "NOT ANSWERED";
        auto answer = page().wait_answer(*sent, ts::kHangLimit);
        if (!answer) return "NO ANSWER " + answer.error();
        if (!answer->ok) return "ERR " + answer->error;
        return answer->json;
    }

    ts::TempDir dir;
    ts::RunningProgram running;
};

inline json call_json(tervix::ipc::PageClient& page, const std::string& command,
                      const json& args = {}) {
    const std::string answer =
        ts::call(page, command, args.is_null() ? "{}" : args.dump(), ts::kHangLimit);
    return json::parse(answer, nullptr, false);
}

}  // namespace tervix::preset_commands_e2e
