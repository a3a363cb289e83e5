// The export road through the real program (browser mode, a fresh HOME, driven with the
// tervix-ipc client) on a 6000 x 4000 JPEG tagged with exiftool: export_to writes the developed
// picture with the camera record, the catalog's keywords and the resolution, never over the
// original or an existing file, with progress and cancel; the other formats, the long side and
// metadata left out; export_image through the save dialog, its refusals and after a restart.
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
#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "output_support.h"
#include "support/process_ids.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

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

RunningProgram start_program(const fs::path& home) {
    return tervix::test_support::start_program(TERVIX_EXE, home, {{"TERVIX_DEBUG", "1"}});
}

std::string call(PageClient& page, std::string_view command, const nlohmann::json& args) {
    return tervix::test_support::call(page, command, args.dump(), 120s);
}

// A photograph below sRGB 180 everywhere (so that one stop more does not clip), tagged with
// Make, Model and ISO by exiftool.
void write_fixture(const fs::path& path) {
    std::vector<std::uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * kWidth + x) * 3];
            p[0] = static_cast<std::uint8_t>(30 + (x * 140) / kWidth);
            p[1] = static_cast<std::uint8_t>(40 + (y * 130) / kHeight);
            p[2] = static_cast<std::uint8_t>(60 + ((x + y) % 97));
        }
    }
    auto jpeg = tervix::io::encode_jpeg_rgb8(rgb, kWidth, kHeight, 95);
    ASSERT_TRUE(jpeg);
    tervix::io::test::write_bytes(path, *jpeg);
    const auto tagged = run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Tervix Optics",
                                  "-Model=TX-6000", "-ISO=400", path.string()});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.output;
}

// The mean of R, G and B over the decoded (linear) picture.
double linear_mean(const fs::path& path) {
    auto image = tervix::io::decode_image_default(path);
    EXPECT_TRUE(image) << path;
    if (!image) return 0;
    double sum = 0;
    const float* data = image->data.data();
    const std::uint64_t count = image->width * image->height;
    for (std::uint64_t i = 0; i < count; ++i)
        sum += data[i * 4] + data[i * 4 + 1] + data[i * 4 + 2];
    return sum / (3.0 * static_cast<double>(count));
}

nlohmann::json graph(double exposure) {
    return nlohmann::json::parse(fmt::format(R"({{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"exp","type":"tervix.exposure","enabled":true,"params":{{"exposure":{}}}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
        "connections":[{{"from":["src","out"],"to":["exp","in"]}},
                       {{"from":["exp","out"],"to":["out","in"]}}]}})",
                                             exposure));
}

nlohmann::json export_args(const std::string& id, const fs::path& dest, std::string_view format,
                           double exposure = 1.0) {
    return {{"graph", graph(exposure)},
            {"imageId", id},
            {"dest", dest.string()},
            {"format", format},
            {"quality", 90}};
}

std::string quoted(const fs::path& path) {
    return nlohmann::json(path.string()).dump();
}

// The listed photographs' ids by file name.
std::map<std::string, std::string> open_folder(PageClient& page, const fs::path& folder) {
    const auto listing =
        nlohmann::json::parse(call(page, "open_folder", {{"path", folder}}), nullptr, false);
    std::map<std::string, std::string> ids;
    if (!listing.is_object()) return ids;
    for (const auto& image : listing["images"]) ids[image["name"]] = image["id"];
    return ids;
}

void write_keyword(const fs::path& home, const std::string& id, const std::string& keyword) {
    auto catalog =
        tervix::catalog::Catalog::open(home / "data" / "com.zorvane.tervix" / "catalog.sqlite");
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(catalog->set_keywords(id, {keyword}));
}

// The progress events of one operation id seen so far (others are kept back for later reads).
std::vector<nlohmann::json> progress_events(PageClient& page) {
    std::vector<nlohmann::json> events;
    for (;;) {
        auto event = page.wait_event("tervix:progress", 50ms);
        if (!event) return events;
        events.push_back(nlohmann::json::parse(event->payload));
    }
}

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
    static TempDir* dir_;
};
TempDir* ExportEndToEnd::dir_ = nullptr;

TEST_F(ExportEndToEnd, ExportToWritesTheDevelopedPictureWithItsMetadataAndNeverOverAFile) {
    const TempDir work("export-e2e-to");
    const fs::path home = work / "home";
    const fs::path d = work / "D";
    const fs::path source = *dir_ / "F" / "src.jpg";
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const auto ids = open_folder(page, *dir_ / "F");
    ASSERT_TRUE(ids.contains("src.jpg"));
    const std::string id = ids.at("src.jpg");
    write_keyword(home, id, "Sky");
    (void)progress_events(page);

    const fs::path a = d / "new" / "a.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, a, "jpeg")), quoted(a));
    const auto events = progress_events(page);
    ASSERT_FALSE(events.empty());
    const std::string token = events.front().value("id", "");
    EXPECT_TRUE(token.starts_with("export-")) << token;
    EXPECT_EQ(events.front().dump(),
              nlohmann::json::parse(fmt::format(
                                        R"({{"op":"export","id":"{}","done":0,"total":8000,
                      "message":"Reading the photograph"}})",
                                        token))
                  .dump());
    EXPECT_EQ(events.back().value("done", 0), 8000) << events.back().dump();

    EXPECT_EQ(names_in(d / "new"), std::vector<std::string>{"a.jpg"}) << "no temporary file";
    EXPECT_EQ(exiftool_value(a, "ImageWidth"), "6000");
    EXPECT_EQ(exiftool_value(a, "ImageHeight"), "4000");
    EXPECT_EQ(exiftool_value(a, "EXIF:Make"), "Tervix Optics");
    EXPECT_EQ(exiftool_value(a, "EXIF:Model"), "TX-6000");
    EXPECT_EQ(exiftool_value(a, "EXIF:ISO"), "400");
    EXPECT_EQ(exiftool_value(a, "JFIF:XResolution"), "300");
    EXPECT_EQ(exiftool_value(a, "JFIF:ResolutionUnit"), "1");
    EXPECT_EQ(exiftool_value(a, "XMP-dc:Subject"), "Sky");

    const fs::path zero = d / "zero.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, zero, "jpeg", 0.0)), quoted(zero));
    const double ratio = linear_mean(a) / linear_mean(zero);
    EXPECT_NEAR(ratio, 2.0, 0.03);

    const auto before = read_bytes(a);
    const fs::path a2 = d / "new" / "a-2.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, a, "jpeg")), quoted(a2));
    EXPECT_EQ(read_bytes(a), before) << "the existing file keeps its bytes";
    EXPECT_EQ(names_in(d / "new"), (std::vector<std::string>{"a-2.jpg", "a.jpg"}));

    const auto original = read_bytes(source);
    EXPECT_EQ(call(page, "export_to", export_args(id, source, "jpeg")),
              "ERR refusing to export over the photograph being exported: " + source.string());
    EXPECT_EQ(read_bytes(source), original);

    // Cancelled at its first progress event: no file.
    (void)progress_events(page);
    const fs::path c = d / "c.jpg";
    auto sent = page.send("export_to", export_args(id, c, "jpeg").dump());
    ASSERT_TRUE(sent);
    auto first = page.wait_event("tervix:progress", 60s);
    ASSERT_TRUE(first) << first.error();
    const std::string running_id = nlohmann::json::parse(first->payload).value("id", "");
    EXPECT_EQ(call(page, "cancel_operation", {{"id", running_id}}), "null");
    auto answer = page.wait_answer(*sent, 120s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "Export canceled");
    EXPECT_FALSE(fs::exists(c));
    quit_program(running);
}

TEST_F(ExportEndToEnd, ExportToRefusesAPhotographMovedAfterItWasListed) {
    const TempDir work("export-e2e-moved");
    const fs::path folder = work / "M";
    fs::create_directories(folder);
    const fs::path small = folder / "small.jpg";
    fs::copy_file(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg", small);
    auto running = start_program(work / "home");
    ASSERT_TRUE(running.page);
    const auto ids = open_folder(*running.page, folder);
    ASSERT_TRUE(ids.contains("small.jpg"));
    fs::rename(small, folder / "elsewhere.jpg");
    (void)progress_events(*running.page);
    EXPECT_EQ(call(*running.page, "export_to",
                   export_args(ids.at("small.jpg"), work / "out.jpg", "jpeg")),
              "ERR the original is missing or moved: " + small.string());
    EXPECT_TRUE(progress_events(*running.page).empty()) << "no operation was registered";
    EXPECT_EQ(
        call(*running.page, "export_to", export_args("img_000000000000", work / "out.jpg", "jpeg")),
        "ERR not in this catalog (queued in an earlier session?): image "
        "'img_000000000000' not found in catalog");
    quit_program(running);
}

// An export's folder is remembered; a temporary a killed run left there (and one of the graph
// store) is gone soon after the next start, while the exported file and foreign names stay.
TEST_F(ExportEndToEnd, TemporariesOfAKilledRunAreRemovedAtTheNextStart) {
    const TempDir work("export-e2e-leftovers");
    const fs::path folder = work / "M";
    fs::create_directories(folder);
    fs::copy_file(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg",
        folder / "small.jpg");
    const fs::path out = work / "out";
    {
        auto running = start_program(work / "home");
        ASSERT_TRUE(running.page);
        const auto ids = open_folder(*running.page, folder);
        ASSERT_TRUE(ids.contains("small.jpg"));
        EXPECT_EQ(call(*running.page, "export_to",
                       export_args(ids.at("small.jpg"), out / "a.jpg", "jpeg")),
                  quoted(out / "a.jpg"));
        quit_program(running);
    }
    const fs::path graphs = work / "home" / "data" / "com.zorvane.tervix" / "graphs";
    fs::create_directories(graphs);
    const std::string stamp = fmt::format("{}-1700000000000000000-7", ended_process_id());
    const std::vector<fs::path> stale = {out / fmt::format("b.jpg.{}.tmp", stamp),
                                         graphs / fmt::format("img_1.json.{}.tmp", stamp)};
    const std::vector<fs::path> kept = {out / "a.jpg", out / "notes.tmp",
                                        graphs / fmt::format("img_1.json.{}.reset", stamp)};
    for (const auto& file : stale) std::ofstream(file) << "half written";
    for (const auto& file : kept) std::ofstream(file, std::ios::app) << "";
    auto running = start_program(work / "home");
    ASSERT_TRUE(running.page);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto any_stale = [&] {
        return std::ranges::any_of(stale, [](const fs::path& file) { return fs::exists(file); });
    };
    while (any_stale() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(any_stale());
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    quit_program(running);
}

// One row per output kind: the format, the file name, extra arguments, and what the reference
// tool must report.
struct FormatCase {
    std::string_view format;
    std::string_view name;
    nlohmann::json extra;
    std::vector<std::pair<std::string, std::string>> exif;  // exiftool tag -> value
};

TEST_F(ExportEndToEnd, EveryOutputFormatCarriesWhatItsKindTakes) {
    const TempDir work("export-e2e-formats");
    const fs::path home = work / "home";
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    const auto ids = open_folder(*running.page, *dir_ / "F");
    const std::string id = ids.at("src.jpg");
    write_keyword(home, id, "Sky");
    const nlohmann::json small = {{"maxEdge", 1500}};
    const std::vector<FormatCase> cases = {
        {"png",
         "p.png",
         small,
         {{"PNG:BitDepth", "8"},
          {"PNG:PixelsPerUnitX", "11811"},
          {"PNG:PixelUnits", "1"},
          {"ImageWidth", "1500"},
          {"EXIF:Make", "Tervix Optics"},
          {"XMP-dc:Subject", "Sky"}}},
        {"png16", "p16.png", small, {{"PNG:BitDepth", "16"}, {"ImageHeight", "1000"}}},
        {"tiff",
         "t.tif",
         small,
         {{"IFD0:BitsPerSample", "16 16 16"},
          {"IFD0:Make", "Tervix Optics"},
          {"IFD0:XResolution", "300"}}},
        {"tiff32", "f.tif", small, {{"IFD0:BitsPerSample", "32 32 32"}, {"IFD0:Make", ""}}},
        {"webp", "w.webp", small, {{"ImageWidth", "1500"}, {"EXIF:XResolution", "300"}}},
        {"exr", "e.exr", small, {}},
        {"dng", "n.dng", small, {{"DNGVersion", "1 4 0 0"}, {"IFD0:Make", "Tervix Optics"}}},
        {"jpeg",
         "edge.jpg",
         {{"maxEdge", 3000}},
         {{"ImageWidth", "3000"}, {"ImageHeight", "2000"}}},
        {"jpeg",
         "bare.jpg",
         {{"maxEdge", 1500}, {"keepMetadata", false}},
         {{"EXIF:Make", ""}, {"XMP-dc:Subject", ""}, {"JFIF:XResolution", "300"}}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const fs::path out = work / "out" / std::string(c.name);
        auto args = export_args(id, out, c.format);
        args.update(c.extra);
        ASSERT_EQ(call(*running.page, "export_to", args), quoted(out));
        for (const auto& [tag, value] : c.exif) EXPECT_EQ(exiftool_value(out, tag), value) << tag;
    }
    const auto tiff = run_tool({"tiffinfo", (work / "out" / "t.tif").string()});
    EXPECT_NE(tiff.output.find("Bits/Sample: 16"), std::string::npos) << tiff.output;
    EXPECT_NE(tiff.output.find("Make: Tervix Optics"), std::string::npos) << tiff.output;
    const auto webp = run_tool({"webpinfo", (work / "out" / "w.webp").string()});
    EXPECT_EQ(webp.exit_code, 0) << webp.output;
    EXPECT_NE(webp.output.find("Width: 1500"), std::string::npos) << webp.output;
    const auto exr = run_tool({"exrheader", (work / "out" / "e.exr").string()});
    EXPECT_EQ(exr.exit_code, 0) << exr.output;
    EXPECT_NE(exr.output.find("(1499 999)"), std::string::npos) << exr.output;
    // With debug logging on: one start line per export, one closing line per export that
    // started its operation.
    std::vector<std::string> starts;
    std::vector<std::string> closings;
    int float_tiff_notes = 0;
    for (;;) {
        auto event = running.page->wait_event("tervix:log", 200ms);
        if (!event) break;
        const std::string line = nlohmann::json::parse(event->payload).value("message", "");
        if (line == id + ": the 32-bit float TIFF carries no metadata; nothing was embedded") {
            ++float_tiff_notes;
        }
        if (line.starts_with("export start: ")) starts.push_back(line);
        if (line.starts_with("export done: ") || line.starts_with("export FAILED: ")) {
            closings.push_back(line);
        }
    }
    ASSERT_EQ(starts.size(), cases.size());
    EXPECT_EQ(starts.front(), "export start: " + id + " -> " + (work / "out" / "p.png").string() +
                                  " as png q90 edge=Some(1500) metadata=None");
    EXPECT_EQ(closings.size(), cases.size());
    EXPECT_EQ(float_tiff_notes, 1);
    for (const std::string& line : closings) EXPECT_TRUE(line.starts_with("export done: ")) << line;
    quit_program(running);
}

TEST_F(ExportEndToEnd, ExportImageAsksForANameAndRefusesLibraryPhotographs) {
    const TempDir work("export-e2e-dialog");
    const fs::path home = work / "home";
    const fs::path d = work / "D";
    fs::create_directories(d);
    const fs::path source = *dir_ / "F" / "src.jpg";
    std::string id;
    nlohmann::json args = {{"graph", graph(0.5)},
                           {"format", "jpeg"},
                           {"quality", 90},
                           {"maxEdge", nullptr},
                           {"keepMetadata", true}};
    const auto export_with_dialog = [&](PageClient& page,
                                        std::optional<fs::path> answer) -> std::string {
        auto sent = page.send("export_image", args.dump());
        if (!sent) return "NOT SENT";
        auto dialog = page.wait_dialog(20s);
        if (!dialog) return "NO DIALOG " + dialog.error();
        EXPECT_EQ(dialog->kind, "save_file");
        if (answer) {
            EXPECT_TRUE(page.answer_dialog(dialog->id, answer->string()));
        } else {
            EXPECT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
        }
        auto reply = page.wait_answer(*sent, 120s);
        if (!reply) return "NO ANSWER";
        return reply->ok ? reply->json : "ERR " + reply->error;
    };
    {
        auto running = start_program(home);
        ASSERT_TRUE(running.page);
        PageClient& page = *running.page;
        id = open_folder(page, *dir_ / "F").at("src.jpg");
        args["imageId"] = id;
        (void)progress_events(page);
        EXPECT_EQ(export_with_dialog(page, std::nullopt), "null");
        EXPECT_TRUE(progress_events(page).empty()) << "a closed dialog starts nothing";
        EXPECT_EQ(export_with_dialog(page, d / "b.jpg"), quoted(d / "b.jpg"));
        EXPECT_FALSE(progress_events(page).empty());
        EXPECT_EQ(export_with_dialog(page, source),
                  "ERR " + source.string() +
                      " is a photograph in your library. Exports never write over one; choose "
                      "another name.");
        quit_program(running);
    }
    // After a restart nothing is listed: the photograph's file comes from the catalog.
    auto again = start_program(home);
    ASSERT_TRUE(again.page);
    EXPECT_EQ(export_with_dialog(*again.page, d / "after.jpg"), quoted(d / "after.jpg"));
    EXPECT_EQ(exiftool_value(d / "after.jpg", "ImageWidth"), "6000");
    EXPECT_EQ(exiftool_value(d / "after.jpg", "ImageHeight"), "4000");
    quit_program(again);
}

}  // namespace
