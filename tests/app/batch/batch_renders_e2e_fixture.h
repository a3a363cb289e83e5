// What the batch export tests share: the graphs' nodes and wires, darkened copies of the suite's
// flower, saved edits, the program's export and the batch run of a script, and the decoded
// pictures they compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "export_e2e_fixture.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"

namespace tervix::batch_renders_e2e {

namespace fs = std::filesystem;
using json = nlohmann::json;
using export_e2e::PageClient;

json node(const std::string& id, const std::string& type, json params = json::object());

json link(const std::string& from, const std::string& to);

json exposure_graph(double ev);

// Copies of the suite's flower, 600 x 400 and darkened so that two stops more do not clip.
void write_dark_flowers(const fs::path& folder, std::initializer_list<const char*> names);

// Saves each graph as its photograph's edits (revisions counting from 1).
void save_render_graphs(PageClient& page, const std::vector<std::pair<std::string, json>>& graphs);

// `tervix -x` running `script` from `work` on the program's home: its output (both streams).
// In a sanitized build the crypto library's per-thread state of a worker that outlives its
// clean-up at exit (hashing model files) is now and then reported with no frame past that
// library, which would fail the run; the program's own allocations are still checked.
tervix::test_support::ShellOutcome run_batch(const fs::path& work, const fs::path& home,
                                             const std::string& script,
                                             const std::string& options = {});

// The program's export_to of the graph: answers the written path.
void program_export(PageClient& page, const std::string& id, const json& graph,
                    const fs::path& dest, const std::string& format);

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> data;
};

Picture read_png(const fs::path& path);

// Both files decode to the same pixels, `width` wide.
void expect_same_picture(const fs::path& program_file, const fs::path& batch_file,
                         std::uint64_t width);

std::string export_script(const fs::path& out, const std::vector<std::string>& ids);

float linear_at(const Picture& p, std::uint64_t x, std::uint64_t y, int channel);

}  // namespace tervix::batch_renders_e2e
