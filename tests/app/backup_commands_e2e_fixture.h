// What the backup and storage end-to-end tests share: the real program started in a fresh HOME,
// its calls through the tervix-ipc client, its data folder, and the photographs and catalogs it is
// given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "tervix-ipc/client.h"

namespace tervix::backup_e2e_testing {

using Env = std::vector<std::pair<std::string, std::string>>;

test_support::RunningProgram start_program(const std::filesystem::path& home, Env env = {});
std::string call(ipc::PageClient& page, std::string_view command,
                 const nlohmann::json& args = nlohmann::json::object());
nlohmann::json parsed(const std::string& answer);
std::filesystem::path data_folder(const std::filesystem::path& home);
std::string read_all(const std::filesystem::path& path);
// F with three photographs, opened and thumbnailed by the program; answers their ids.
std::vector<std::string> open_three_photographs(ipc::PageClient& page,
                                                const std::filesystem::path& f);
// A closed catalog with `images` photographs and 30 KiB thumbnails on the first `thumbs`.
void make_catalog(const std::filesystem::path& file, int images, int thumbs);

}  // namespace tervix::backup_e2e_testing
