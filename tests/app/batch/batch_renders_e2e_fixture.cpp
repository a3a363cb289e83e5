#include "batch_renders_e2e_fixture.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "io/color/srgb.h"
#include "io/decode.h"

namespace tervix::batch_renders_e2e {

using export_e2e::call;
using export_e2e::open_folder;
using export_e2e::run_tool;

json node(const std::string& id, const std::string& type, json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

json exposure_graph(double ev) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("exp", "tervix.exposure", {{"exposure", ev}}), node("out", "tervix.output")}},
            {"connections", {link("src", "exp"), link("exp", "out")}}};
}

// Copies of the suite's flower, 600 x 400 and darkened so that two stops more do not clip.
void write_dark_flowers(const fs::path& folder, std::initializer_list<const char*> names) {
    fs::create_directories(folder);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : names) {
        const auto made = run_tool({"convert", flower.string(), "-resize", "600x400!", "+level",
                                    "0,45%", (folder / name).string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
}

// Saves each graph as its photograph's edits (revisions counting from 1).
void save_render_graphs(PageClient& page, const std::vector<std::pair<std::string, json>>& graphs) {
    std::uint64_t revision = 0;
    for (const auto& [id, graph] : graphs) {
        const json document = {
            {"nodes", json::array()}, {"wires", json::array()}, {"render", graph}};
        EXPECT_EQ(call(page, "save_ui_graph",
                       {{"imageId", id}, {"data", document.dump()}, {"revision", ++revision}}),
                  "null");
    }
}

// `tervix -x` running `script` from `work` on the program's home: its output (both streams).
// In a sanitized build the crypto library's per-thread state of a worker that outlives its
// clean-up at exit (hashing model files) is now and then reported with no frame past that
// library, which would fail the run; the program's own allocations are still checked.
tervix::test_support::ShellOutcome run_batch(const fs::path& work, const fs::path& home,
                                             const std::string& script,
                                             const std::string& options) {
    EXPECT_TRUE(tervix::base::write_file_atomic(work / "batch.py", script));
    EXPECT_TRUE(tervix::base::write_file_atomic(work / "lsan.supp", "leak:libcrypto.so\n"));
    return tervix::test_support::run_shell(fmt::format(
        "cd {} && env -u XDG_RUNTIME_DIR HOME={} XDG_DATA_HOME={} PATH=/usr/bin:/bin "
        "LSAN_OPTIONS=suppressions={}:print_suppressions=0 {} -x batch.py {} 2>&1",
        tervix::export_e2e::quoted(work), tervix::export_e2e::quoted(home),
        tervix::export_e2e::quoted(home / "data"), tervix::export_e2e::quoted(work / "lsan.supp"),
        tervix::export_e2e::quoted(TERVIX_EXE), options));
}

// The program's export_to of the graph: answers the written path.
void program_export(PageClient& page, const std::string& id, const json& graph,
                    const fs::path& dest, const std::string& format) {
    EXPECT_EQ(call(page, "export_to",
                   {{"graph", graph},
                    {"imageId", id},
                    {"dest", dest.string()},
                    {"format", format},
                    {"quality", 90}}),
              json(dest.string()).dump());
}

Picture read_png(const fs::path& path) {
    auto decoded = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(path));
    EXPECT_TRUE(decoded) << path;
    if (!decoded) return {};
    return {decoded->width, decoded->height,
            std::vector<float>(decoded->data.begin(), decoded->data.end())};
}

// Both files decode to the same pixels, `width` wide.
void expect_same_picture(const fs::path& program_file, const fs::path& batch_file,
                         std::uint64_t width) {
    const Picture program = read_png(program_file);
    const Picture batch = read_png(batch_file);
    ASSERT_EQ(program.width, width);
    ASSERT_EQ(batch.width, program.width);
    ASSERT_EQ(batch.height, program.height);
    EXPECT_TRUE(batch.data == program.data) << batch_file << " is the program's picture";
}

std::string export_script(const fs::path& out, const std::vector<std::string>& ids) {
    return fmt::format(
        "import json, tervix\nfailed = tervix.export_images({}, ids={}, "
        "format='png')['failed']\nprint(json.dumps(failed, sort_keys=True, "
        "separators=(',', ':')))\n",
        tervix::export_e2e::quoted(out), json(ids).dump());
}

float linear_at(const Picture& p, std::uint64_t x, std::uint64_t y, int channel) {
    return tervix::io::srgb_decode_value(p.data[(y * p.width + x) * 4 + channel]);
}

}  // namespace tervix::batch_renders_e2e
