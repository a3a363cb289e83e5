// The export road through the real program: every output format with what its kind takes, and the
// save dialog of export image.
#include <fstream>

#include "app/export_e2e_fixture.h"
#include "support/wait.h"

namespace export_formats_e2e_test {
namespace {

using namespace tervix::export_e2e;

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
    // A photograph of its own, smaller than the suite's and wider than the largest edge asked for
    // (3:2, so that each edge asked for gives whole sides): what each format writes and carries
    // shows at any size above the edges, and each of the eleven exports reads all of it.
    fs::create_directories(work / "F");
    write_fixture(work / "F" / "src.jpg", 3300, 2200);
    // A listed photograph whose bytes no decoder reads: its export ends while the source opens.
    std::ofstream(work / "F" / "broken.jpg") << "not a picture at all";
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    const auto ids = open_folder(*running.page, work / "F");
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
    // Two refusals: the unreadable photograph before its job starts, the photograph's own path
    // by the job.
    EXPECT_TRUE(call(*running.page, "export_to",
                     export_args(ids.at("broken.jpg"), work / "out" / "b.jpg", "jpeg"))
                    .starts_with("ERR "));
    EXPECT_EQ(call(*running.page, "export_to", export_args(id, work / "F" / "src.jpg", "jpeg")),
              "ERR refusing to export over the photograph being exported: " +
                  (work / "F" / "src.jpg").string());
    // With debug logging on: one start line per export, one closing line per export that
    // reached its job.
    std::vector<std::string> starts;
    std::vector<std::string> closings;
    int float_tiff_notes = 0;
    for (;;) {
        auto event = running.page->wait_event("tervix:log", 200ms);
        if (!event) break;
        const std::string line = nlohmann::json::parse(event->payload).value("message", "");
        // The export's notes are labelled with the photograph's image key.
        if (line == id + ": the 32-bit float TIFF carries no metadata; nothing was embedded") {
            ++float_tiff_notes;
        }
        if (line.starts_with("export start: ")) starts.push_back(line);
        if (line.starts_with("export done: ") || line.starts_with("export FAILED: ")) {
            closings.push_back(line);
        }
    }
    ASSERT_EQ(starts.size(), cases.size() + 2);
    EXPECT_EQ(starts.front(), "export start: " + id + " -> " + (work / "out" / "p.png").string() +
                                  " as png q90 edge=Some(1500) metadata=None");
    ASSERT_EQ(closings.size(), cases.size() + 1);
    EXPECT_EQ(float_tiff_notes, 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(closings[i].starts_with("export done: ")) << closings[i];
    }
    EXPECT_TRUE(closings.back().starts_with("export FAILED: " + id + " in ")) << closings.back();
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
        auto dialog = page.wait_dialog(tervix::test_support::kHangLimit);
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
}  // namespace export_formats_e2e_test
