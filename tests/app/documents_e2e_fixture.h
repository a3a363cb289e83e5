#pragma once
// What the document tests through the real program share: the tervix-ipc script runner, the plain
// graph and a whole-file read.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/nlohmann.h"

namespace tervix::documents_e2e {

using Json = nlohmann::json;

// The script's answer and event lines; binary answers are kept in `out` when one is given.
// `options` are further tervix-ipc options (a home of the test's own, the program's environment).
std::vector<Json> run_script(const std::filesystem::path& folder, const std::string& script,
                             const std::filesystem::path& out = {}, const std::string& options = {});

// The photograph and the output, nothing between.
inline constexpr std::string_view kPlainGraph =
    R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,)"
    R"("params":{}},{"id":"out","type":"tervix.output","enabled":true,"params":{}}],)"
    R"("connections":[{"from":["src","out"],"to":["out","in"]}]})";

// The bytes of the file at `path`.
std::string read_bytes(const std::filesystem::path& path);

}  // namespace tervix::documents_e2e
