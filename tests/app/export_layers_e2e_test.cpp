// Exports with transparency and layers through the real program (browser mode, a fresh HOME,
// driven with the tervix-ipc client) on a real photograph: the Output node's alpha in a PNG, the
// alpha warning of a JPEG, layer files beside a TIFF, layers inside an OpenEXR, layers a JPEG
// cannot carry, and a program killed while it writes leaving only whole files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/image_decode.h"
#include "output_support.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace export_layers_e2e_test {
namespace {

namespace fs = std::filesystem;
using tervix::io::test::run_tool;
using tervix::ipc::PageClient;
using tervix::test_support::names_in;
using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

// The home folder comes from the caller, so a test can start the program again on the same one and
// meet the files and catalog an earlier run left. Each entry of env is a name and a value; the
// tests use it to choose a kill point or a memory limit.
RunningProgram start_program(const fs::path& home,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
    return tervix::test_support::start_program(TERVIX_EXE, home, std::move(env));
}

// The answer comes back as plain text, and the tests tell the outcomes apart by its start: the
// JSON of the result, "ERR" for a refusal, or "NO ANSWER" when the program ended before it
// replied.
std::string call(PageClient& page, std::string_view command, const nlohmann::json& args) {
    return tervix::test_support::call(page, command, args.dump(), 120s);
}

// A successful export_to answers with its destination as a JSON string, so the expected text needs
// the surrounding quotes and the JSON escapes too.
std::string quoted(const fs::path& path) {
    return nlohmann::json(path.string()).dump();
}

// src -> exp -> out, a luminance mask of the source, optionally on the Output node's alpha, and
// optionally two Export Layer nodes named "Sky": the picture (image) and the mask.
nlohmann::json layered_graph(bool alpha, bool layers) {
    nlohmann::json nodes = nlohmann::json::array();
    const auto node = [&](std::string id, std::string type, nlohmann::json params) {
        nodes.push_back({{"id", id}, {"type", type}, {"enabled", true}, {"params", params}});
    };
    nlohmann::json wires = nlohmann::json::array();
    const auto wire = [&](std::string from, std::string from_port, std::string to,
                          std::string to_port) {
        // The inner pair of strings becomes a two-element array, so a wire reads
        // {"from":["src","out"],"to":["exp","in"]}.
        wires.push_back({{"from", {from, from_port}}, {"to", {to, to_port}}});
    };
    // An explicit empty object keeps params as {}; a default-constructed json value would be sent
    // as null.
    node("src", "tervix.image_source", nlohmann::json::object());
    node("exp", "tervix.exposure", {{"exposure", 0.5}});
    node("lum", "tervix.luminance_range_mask", {{"low", 0.3}, {"high", 0.7}});
    node("out", "tervix.output", nlohmann::json::object());
    wire("src", "out", "exp", "in");
    wire("exp", "out", "out", "in");
    // The mask reads the source and not the exposed picture, so the exposure brightens the export
    // without shifting which pixels the range 0.3 to 0.7 selects.
    wire("src", "out", "lum", "in");
    if (alpha) wire("lum", "out", "out", "alpha");
    if (layers) {
        // The order of these two nodes decides the names: the image layer comes first and keeps
        // "Sky", the mask layer becomes "Sky-2". The sample counts checked per file below depend
        // on it.
        node("sky", "tervix.export_layer", {{"name", "Sky"}});
        node("sky2", "tervix.export_layer", {{"name", "Sky"}});
        wire("exp", "out", "sky", "image");
        wire("lum", "out", "sky2", "mask");
    }
    return {{"graph_id", "g"}, {"nodes", nodes}, {"connections", wires}};
}

// dest is the full path of the main file. The tests pass folders they do not create themselves, so
// the export has to make them.
nlohmann::json export_args(const std::string& id, const fs::path& dest, std::string_view format,
                           const nlohmann::json& graph) {
    return {{"graph", graph},
            {"imageId", id},
            {"dest", dest.string()},
            {"format", format},
            {"quality", 90}};
}

// Returns the id the program gave to the named picture, or an empty string when the folder could
// not be listed or holds no such name. Callers check for the empty id before they export where a
// failure would otherwise be hard to read.
std::string open_photo(PageClient& page, const fs::path& folder, const std::string& name) {
    const auto listing =
        nlohmann::json::parse(call(page, "open_folder", {{"path", folder}}), nullptr, false);
    // Parsing runs with exceptions off, so an answer that is not JSON, such as an "ERR" text,
    // becomes a discarded value that fails this test and does not throw.
    if (!listing.is_object()) return {};
    for (const auto& image : listing["images"]) {
        if (image["name"] == name) return image["id"];
    }
    return {};
}

// The log lines sent so far.
std::vector<std::string> log_lines(PageClient& page) {
    return tervix::test_support::log_messages(page);
}

// Counts lines, not occurrences: a line that holds the text twice still counts once.
std::size_t count_containing(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

// A non-zero exit code is recorded as a failure with the tool's output but does not stop the test.
// Some callers search the returned text; others drop it and rely on the exit code check alone.
std::string tool_output(std::vector<std::string> args) {
    const auto run = run_tool(std::move(args));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

// Each test gets its own temporary folder with the photograph in F and the program's home beside
// it, so no catalog or export passes from one test to another.
class ExportLayersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "F");
        fs::copy_file(
            fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg",
            work_ / "F" / "flower.jpg");
        // The size is read from the copied file and not written down as a constant; the TIFF
        // checks compare it with what tiffinfo prints. If decoding fails, the ASSERT in SetUp
        // keeps the test body from running.
        auto size = tervix::io::decode_image_default(work_ / "F" / "flower.jpg");
        ASSERT_TRUE(size);
        width_ = size->width;
        height_ = size->height;
    }
    TempDir work_{"export-layers-e2e"};
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
};

// Six exports go through one running program with one image id. Wherever the test lists a folder,
// that export has a folder of its own, because names_in is compared with the complete list.
TEST_F(ExportLayersEndToEnd, TheAlphaAndTheLayersReachEveryFormatThatCarriesThem) {
    auto running = start_program(work_ / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_photo(page, work_ / "F", "flower.jpg");
    ASSERT_FALSE(id.empty());
    const fs::path out = work_ / "out";
    (void)log_lines(page);

    // PNG: the mask is the alpha.
    const fs::path png = out / "a.png";
    ASSERT_EQ(call(page, "export_to", export_args(id, png, "png", layered_graph(true, false))),
              quoted(png));
    auto picture = tervix::io::decode_image_default(png);
    ASSERT_TRUE(picture);
    // The extremes start at the opposite ends so that the first pixel replaces them. Pixels are
    // four floats each with alpha last, so the alpha of pixel 2 is at index 2 * 4 + 3 = 11.
    float lowest = 1.0f;
    float highest = 0.0f;
    for (std::uint64_t i = 0; i < picture->pixel_count(); ++i) {
        lowest = std::min(lowest, picture->data.data()[i * 4 + 3]);
        highest = std::max(highest, picture->data.data()[i * 4 + 3]);
    }
    // An opaque picture would give 1.0 for both extremes and fail here. Asking for values near 0
    // and near 1 shows that the mask's whole span reached the file.
    EXPECT_LT(lowest, 0.02f);
    EXPECT_GT(highest, 0.98f);

    // JPEG: opaque, one warning, labelled with the photograph's image key.
    const fs::path jpg = out / "a.jpg";
    ASSERT_EQ(call(page, "export_to", export_args(id, jpg, "jpeg", layered_graph(true, false))),
              quoted(jpg));
    const auto warned = log_lines(page);
    // The first count finds the text under any label, the second asks for the whole line beginning
    // with the image id. Together they show that there is one warning and that it is the labelled
    // one.
    EXPECT_EQ(count_containing(warned,
                               "the Output node's alpha port is wired, but this "
                               "format carries no alpha"),
              1u);
    EXPECT_EQ(std::count(warned.begin(), warned.end(),
                         id + ": the Output node's alpha port is wired, but this format carries "
                              "no alpha; exported opaque (alpha needs PNG, TIFF or EXR)"),
              1);

    // TIFF: the main file and one file per layer, the second name numbered.
    const fs::path tif = out / "t" / "a.tif";
    ASSERT_EQ(call(page, "export_to", export_args(id, tif, "tiff", layered_graph(false, true))),
              quoted(tif));
    // The layer's name goes between the stem and the extension. The list is in byte order, where
    // '-' sorts before '.', so a.Sky-2.tif stands before a.Sky.tif.
    EXPECT_EQ(names_in(out / "t"), (std::vector<std::string>{"a.Sky-2.tif", "a.Sky.tif", "a.tif"}));
    EXPECT_EQ(count_containing(log_lines(page),
                               "two Export Layer nodes named 'Sky'; the second "
                               "writes as 'Sky-2'"),
              1u);
    const std::string size = fmt::format("Image Width: {} Image Length: {}", width_, height_);
    const std::string sky = tool_output({"tiffinfo", (out / "t" / "a.Sky.tif").string()});
    // The image layer is stored with four samples, colour and alpha, while the mask layer below
    // has a single one. Both keep the full size of the photograph.
    EXPECT_NE(sky.find("Samples/Pixel: 4"), std::string::npos) << sky;
    EXPECT_NE(sky.find("Tervix export layer: Sky"), std::string::npos) << sky;
    EXPECT_NE(sky.find(size), std::string::npos) << sky;
    const std::string mask = tool_output({"tiffinfo", (out / "t" / "a.Sky-2.tif").string()});
    EXPECT_NE(mask.find("Samples/Pixel: 1"), std::string::npos) << mask;
    EXPECT_NE(mask.find(size), std::string::npos) << mask;
    const fs::path tif32 = out / "f" / "a.tif";
    // The same graph as 32-bit TIFF: the layer files must follow the main file's sample format, so
    // the check reads a layer and not a.tif.
    ASSERT_EQ(call(page, "export_to", export_args(id, tif32, "tiff32", layered_graph(false, true))),
              quoted(tif32));
    const std::string floats = tool_output({"tiffinfo", (out / "f" / "a.Sky.tif").string()});
    EXPECT_NE(floats.find("Bits/Sample: 32"), std::string::npos) << floats;
    EXPECT_NE(floats.find("IEEE floating point"), std::string::npos) << floats;

    // OpenEXR: the base and both layers in one file.
    const fs::path exr = out / "e" / "a.exr";
    ASSERT_EQ(call(page, "export_to", export_args(id, exr, "exr", layered_graph(true, true))),
              quoted(exr));
    EXPECT_EQ(names_in(out / "e"), std::vector<std::string>{"a.exr"});
    const std::string header = tool_output({"exrheader", exr.string()});
    // exrheader prints one indented channel per line. Searching from the line break on keeps "A,"
    // from matching inside "Sky.A,", so the base alpha is really looked for. The mask layer shows
    // up as the single channel Sky-2.A.
    for (const char* channel :
         {"A,", "B,", "G,", "R,", "Sky.A,", "Sky.B,", "Sky.G,", "Sky.R,", "Sky-2.A,"}) {
        EXPECT_NE(header.find(std::string("\n    ") + channel), std::string::npos)
            << channel << "\n"
            << header;
    }

    // JPEG with layers: one line per layer, no layer file.
    const fs::path plain = out / "j" / "a.jpg";
    (void)log_lines(page);
    ASSERT_EQ(call(page, "export_to", export_args(id, plain, "jpeg", layered_graph(false, true))),
              quoted(plain));
    const auto lines = log_lines(page);
    // Layers that are not written still go through the naming, so the second line says 'Sky-2' and
    // not 'Sky' twice.
    EXPECT_EQ(count_containing(lines, "layer 'Sky' needs TIFF or EXR; not written"), 1u);
    EXPECT_EQ(count_containing(lines, "layer 'Sky-2' needs TIFF or EXR; not written"), 1u);
    EXPECT_EQ(names_in(out / "j"), std::vector<std::string>{"a.jpg"});
    quit_program(running);
}

// Killed at each step of the write: what stands under a final name decodes whole, and nothing
// else is left once the program has started again.
TEST_F(ExportLayersEndToEnd, AProgramKilledWhileWritingLeavesOnlyWholeFiles) {
    // step is both the kill point handed to the program and the name of the output folder, which
    // keeps the cases apart. names is the complete list of files expected there afterwards, in
    // sorted order.
    struct Case {
        const char* step;
        const char* format;
        const char* file;
        std::vector<std::string> names;
    };
    // The cases show the order of a layered TIFF export: the main file gets its final name first,
    // then the layers one by one. Killed after the first layer, a.Sky.tif is there and a.Sky-2.tif
    // is not. An OpenEXR export has one file for everything.
    const Case cases[] = {
        {"export-main-written", "tiff", "a.tif", {"a.tif"}},
        {"export-layer-written", "tiff", "a.tif", {"a.Sky.tif", "a.tif"}},
        {"exr-written", "exr", "a.exr", {"a.exr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const fs::path out = work_ / "killed" / c.step;
        {
            auto running = start_program(work_ / "home", {{"TERVIX_TEST_KILL_AT", c.step}});
            ASSERT_TRUE(running.page);
            const std::string id = open_photo(*running.page, work_ / "F", "flower.jpg");
            ASSERT_FALSE(id.empty());
            const std::string answer =
                call(*running.page, "export_to",
                     export_args(id, out / c.file, c.format, layered_graph(true, true)));
            // The program dies inside the command, so a real answer would mean that the kill point
            // was never reached.
            EXPECT_TRUE(answer.starts_with("NO ANSWER")) << answer;
            // The folder may be read only after the process has ended; before that its files could
            // still change.
            auto ended = running.program->wait_exit(tervix::test_support::kHangLimit);
            ASSERT_TRUE(ended) << "the kill point ends the program";
        }
        EXPECT_EQ(names_in(out), c.names);
        for (const std::string& name : c.names) {
            if (name.ends_with(".exr")) {
                // An OpenEXR file is checked through exrheader's exit code, which tool_output
                // expects to be 0; the other files are decoded.
                tool_output({"exrheader", (out / name).string()});
            } else {
                EXPECT_TRUE(tervix::io::decode_image_default(out / name)) << name;
            }
        }
    }
    // A queue of 20 exports killed at unnamed moments, three times: after the next start no
    // temporary stays, every file under a final name decodes whole, the catalog is sound.
    const fs::path out = work_ / "killed" / "queue";
    // The fixed seed gives the same series of pauses in every run, although the point the program
    // has reached after each pause still varies.
    std::mt19937 random(74);
    for (int round = 0; round < 3; ++round) {
        auto running = start_program(work_ / "home");
        ASSERT_TRUE(running.page);
        const std::string id = open_photo(*running.page, work_ / "F", "flower.jpg");
        for (int i = 0; i < 20; ++i) {
            // Every third job is an OpenEXR: i = 0, 3, ..., 18 gives 7 of them and 13 TIFFs. The
            // round is part of the file name, so a later round does not overwrite what an earlier
            // one left.
            const char* format = i % 3 == 0 ? "exr" : "tiff";
            const fs::path dest =
                out / fmt::format("r{}-{}.{}", round, i, i % 3 == 0 ? "exr" : "tif");
            // send does not wait for the answer as call does, which is what lets 20 jobs pile up.
            ASSERT_TRUE(running.page->send(
                "export_to", export_args(id, dest, format, layered_graph(true, true)).dump()));
        }
        // The first progress event shows that work has begun; without it the kill could hit an
        // idle program. The pause then lasts between 100 and 1599 ms.
        ASSERT_TRUE(running.page->wait_event("tervix:progress", tervix::test_support::kHangLimit));
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1500));
        running.program->kill();
    }
    auto running = start_program(work_ / "home");
    ASSERT_TRUE(running.page);
    // A missing folder counts as tidy, since a kill may come before anything was written. Layer
    // files end in .tif as well, so any other ending marks a leftover.
    const auto only_final = [&] {
        if (!fs::exists(out)) return true;
        for (const std::string& name : names_in(out)) {
            if (!name.ends_with(".tif") && !name.ends_with(".exr")) return false;
        }
        return true;
    };
    // The leftovers go away some time after the start and not before the page answers, so the
    // folder is polled every 20 ms.
    EXPECT_TRUE(
        tervix::test_support::wait_until(only_final, tervix::test_support::kHangLimit, 20ms))
        << ::testing::PrintToString(names_in(out));
    if (fs::exists(out)) {
        for (const std::string& name : names_in(out)) {
            if (name.ends_with(".exr")) {
                tool_output({"exrheader", (out / name).string()});
            } else {
                EXPECT_TRUE(tervix::io::decode_image_default(out / name)) << name;
            }
        }
    }
    // The catalog is checked once the program has quit, so no write of its own holds the lock.
    quit_program(running);
    const fs::path catalog = work_ / "home" / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    // sqlite3 opens a missing file as a new, empty database, for which integrity_check also says
    // ok. The check below therefore means something only once the file is known to exist.
    ASSERT_TRUE(fs::exists(catalog));
    const auto check = run_tool({"sqlite3", catalog.string(), "PRAGMA integrity_check"});
    EXPECT_EQ(check.output, "ok\n");
}

}  // namespace

namespace {

// The test switch capping the memory budget caps export jobs too: a cap far below the export's
// working memory refuses it before any file; a generous one lets it through.
TEST_F(ExportLayersEndToEnd, TheMemoryLimitSwitchCapsExportJobs) {
    for (const char* limit : {"8", "4096"}) {
        SCOPED_TRACE(limit);
        auto running = start_program(work_ / "home", {{"TERVIX_MEMORY_LIMIT_MB", limit}});
        ASSERT_TRUE(running.page);
        const std::string id = open_photo(*running.page, work_ / "F", "flower.jpg");
        const fs::path out = work_ / "capped" / limit / "a.png";
        const std::string answer = call(*running.page, "export_to",
                                        export_args(id, out, "png", layered_graph(true, false)));
        // limit is a plain char pointer, so it is wrapped in a string_view to compare the text and
        // not the address.
        if (std::string_view(limit) == "8") {
            // The refusal comes back as the command's answer while the program keeps running,
            // which is why the normal quit below serves both limits.
            EXPECT_TRUE(answer.starts_with("ERR Not enough memory")) << answer;
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(answer, quoted(out));
        }
        quit_program(running);
    }
}

}  // namespace
}  // namespace export_layers_e2e_test
