/*
 * Runs a tervix-ipc script through the shell and returns its standard output as JSON values in
 * printed order. The exit status is dropped, so a run cut short still yields the lines printed
 * before it ended; a pipe that cannot open yields an empty vector.
 */
#include "documents_e2e_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace tervix::documents_e2e {

namespace fs = std::filesystem;

std::vector<Json> run_script(const fs::path& folder, const std::string& script,
                             const fs::path& out, const std::string& options) {
    const fs::path path = folder / "script.txt";
    // The unnamed stream closes at the end of the statement, so the script is on disk before the
    // shell starts.
    std::ofstream(path) << script;
    const std::string keep = out.empty() ? "" : fmt::format(" --out '{}'", out.string());
    const std::string command =
        fmt::format("'{}' --events --timeout 600{} {} --exe '{}' '{}' 2>/dev/null", TERVIX_IPC,
                    keep, options, TERVIX_EXE, path.string());
    std::vector<Json> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    (void)::pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that is not JSON becomes a discarded value and is skipped.
        auto parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tervix::documents_e2e
