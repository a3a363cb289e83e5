// The export road through the real program: the developed picture with its metadata, never over
// a file, a photograph moved after it was listed, and the temporaries of a killed run.
#include "app/export_e2e_fixture.h"
#include "input_support.h"
#include "support/wait.h"

namespace export_e2e_test {
namespace {

using namespace tervix::export_e2e;

// Runs the real program on a fresh home in each case, lists a folder to learn the image ids, sends
// export_to and judges the answer, the events and the files left on disk. Listing has to come
// first, since an export names its photograph by id. The 6000 x 4000 source in the shared folder
// serves several cases, so none may change or move it; cases that move a file or need other
// content make their own copy. Progress events queue up in the page client and are drained before
// a step that looks at them.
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
    // After the listing, which supplies the id, and before the export, so that the keyword can
    // reach the written file.
    write_keyword(home, id, "Sky");
    (void)progress_events(page);

    // Neither D nor "new" exists yet; the export has to create the folders.
    const fs::path a = d / "new" / "a.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, a, "jpeg")), quoted(a));
    const auto events = progress_events(page);
    ASSERT_FALSE(events.empty());
    const std::string token = events.front().value("id", "");
    EXPECT_TRUE(token.starts_with("export-")) << token;
    // Both sides are parsed and dumped, which sorts the keys, so the comparison covers the fields
    // and their values but not their order or spacing.
    EXPECT_EQ(events.front().dump(),
              nlohmann::json::parse(fmt::format(
                                        R"({{"op":"export","id":"{}","done":0,"total":8000,
                      "message":"Reading the photograph"}})",
                                        token))
                  .dump());
    // The last event must reach the total announced by the first.
    EXPECT_EQ(events.back().value("done", 0), 8000) << events.back().dump();

    EXPECT_EQ(names_in(d / "new"), std::vector<std::string>{"a.jpg"}) << "no temporary file";
    EXPECT_EQ(exiftool_value(a, "ImageWidth"), "6000");
    EXPECT_EQ(exiftool_value(a, "ImageHeight"), "4000");
    EXPECT_EQ(exiftool_value(a, "EXIF:Make"), "Tervix Optics");
    EXPECT_EQ(exiftool_value(a, "EXIF:Model"), "TX-6000");
    EXPECT_EQ(exiftool_value(a, "EXIF:ISO"), "400");
    // The resolution is 300, and unit 1 is JFIF's code for dots per inch.
    EXPECT_EQ(exiftool_value(a, "JFIF:XResolution"), "300");
    EXPECT_EQ(exiftool_value(a, "JFIF:ResolutionUnit"), "1");
    EXPECT_EQ(exiftool_value(a, "XMP-dc:Subject"), "Sky");

    const fs::path zero = d / "zero.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, zero, "jpeg", 0.0)), quoted(zero));
    // Both files come from the same source at one stop and at zero, so their means should differ
    // by 2^1 = 2. That holds for linear light, not for the coded values; the tolerance leaves room
    // for JPEG rounding.
    const double ratio = linear_mean(a) / linear_mean(zero);
    EXPECT_NEAR(ratio, 2.0, 0.03);

    // The bytes are kept to show that the second export to the same name leaves the first file
    // alone and takes the name with -2.
    const auto before = read_bytes(a);
    const fs::path a2 = d / "new" / "a-2.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, a, "jpeg")), quoted(a2));
    EXPECT_EQ(read_bytes(a), before) << "the existing file keeps its bytes";
    // The new name sorts first because '-' comes before '.' in byte order.
    EXPECT_EQ(names_in(d / "new"), (std::vector<std::string>{"a-2.jpg", "a.jpg"}));

    const auto original = read_bytes(source);
    // The photograph itself is the exception to the numbering: the request is refused outright and
    // no src-2.jpg is offered.
    EXPECT_EQ(call(page, "export_to", export_args(id, source, "jpeg")),
              "ERR refusing to export over the photograph being exported: " + source.string());
    EXPECT_EQ(read_bytes(source), original);

    // Cancelled at its first progress event: no file.
    (void)progress_events(page);
    const fs::path c = d / "c.jpg";
    // Sent without waiting for the answer, so that the cancel below can arrive while the export
    // runs.
    auto sent = page.send("export_to", export_args(id, c, "jpeg").dump());
    ASSERT_TRUE(sent);
    // Older events were drained above, so this one belongs to the new export and carries the id
    // needed to cancel it.
    auto first = page.wait_event("tervix:progress", tervix::test_support::kHangLimit);
    ASSERT_TRUE(first) << first.error();
    const std::string running_id = nlohmann::json::parse(first->payload).value("id", "");
    // The cancel call answers at once with null; the outcome arrives as the export's own answer,
    // fetched below by the handle from send.
    EXPECT_EQ(call(page, "cancel_operation", {{"id", running_id}}), "null");
    auto answer = page.wait_answer(*sent, 120s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "Export canceled");
    // A cancelled export leaves nothing under the requested name.
    EXPECT_FALSE(fs::exists(c));
    quit_program(running);
}

// A 24 MP photograph exported on the streamed road: a summary, when the export is slow enough
// to get one, names the bands and their height (4000 rows in bands of 43 for a 6000-wide picture).
TEST_F(ExportEndToEnd, AStreamedExportsSummaryNamesItsBands) {
    const TempDir work("export-e2e-streamed");
    fs::create_directories(work / "P");
    const fs::path flower = work / "P" / "flower.jpg";
    // The "!" makes the size exactly 6000 x 4000 whatever the proportions. +level squeezes the
    // tones to at most 70%, about 0.45 in linear light, so the half stop added below reaches about
    // 0.63 and does not clip.
    const auto made =
        run_tool({"convert", (tervix::io::test::kJxlTestdata / "flower/flower.png").string(),
                  "-resize", "6000x4000!", "+level", "0,70%", "-quality", "92", flower.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    auto running = start_program(work / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const auto ids = open_folder(page, work / "P");
    ASSERT_TRUE(ids.contains("flower.jpg"));
    const std::string id = ids.at("flower.jpg");
    const fs::path out = work / "out" / "flower.tif";
    EXPECT_EQ(call(page, "export_to", export_args(id, out, "tiff", 0.5)), quoted(out));
    std::vector<std::string> summaries;
    // Reads log events until none comes for 500 ms and keeps the lines that report a finished
    // export.
    while (auto event = page.wait_event("tervix:log", 500ms)) {
        const std::string message = nlohmann::json::parse(event->payload).value("message", "");
        if (message.find("exported in") != std::string::npos) summaries.push_back(message);
    }
    // Having no summary is allowed, since a quick export gets none; two for one export are not.
    ASSERT_LE(summaries.size(), 1u);
    if (!summaries.empty()) {
        // The line names the photograph by its image key.
        EXPECT_TRUE(summaries[0].starts_with(id + ": exported in ")) << summaries[0];
        // 93 bands of 43 rows cover 3999 of the 4000 rows, so a 94th is needed for the last one.
        EXPECT_TRUE(summaries[0].ends_with(", streamed in 94 bands of 43 rows)")) << summaries[0];
    }
    std::error_code error;
    // 6 bytes a pixel is three 16-bit samples, 144,000,000 bytes for the picture. The file must be
    // larger still, as its header and tags come on top.
    EXPECT_GT(fs::file_size(out, error), 6000u * 4000u * 6u);
}

// A plain export is admitted with what its streamed road holds, not with working memory for the
// whole frame (64 bytes a pixel, 1,465 MiB here): under a cap of about 11 bytes a pixel of the
// photograph (2 GiB for 192 MP, here 256 MiB for 24 MP) the full-size JPEG is written.
TEST_F(ExportEndToEnd, APlainExportFitsACapFarBelowTheWholeFramesMemory) {
    const TempDir work("export-e2e-capped");
    // The cap is handed over in the program's environment, so it holds for this run alone.
    auto running = start_program(work / "home", {{"TERVIX_MEMORY_LIMIT_MB", "256"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const auto ids = open_folder(page, *dir_ / "F");
    ASSERT_TRUE(ids.contains("src.jpg"));
    const std::string id = ids.at("src.jpg");
    const fs::path out = work / "out" / "full.jpg";
    EXPECT_EQ(call(page, "export_to", export_args(id, out, "jpeg")), quoted(out));
    // The full size shows that the export did not fit the cap by shrinking the picture.
    EXPECT_EQ(exiftool_value(out, "ImageWidth"), "6000");
    EXPECT_EQ(exiftool_value(out, "ImageHeight"), "4000");
    quit_program(running);
}

TEST_F(ExportEndToEnd, ExportToRefusesAPhotographMovedAfterItWasListed) {
    const TempDir work("export-e2e-moved");
    const fs::path folder = work / "M";
    fs::create_directories(folder);
    const fs::path small = folder / "small.jpg";
    // A private copy, because this case renames its photograph and the shared source has to stay
    // in place.
    fs::copy_file(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg", small);
    auto running = start_program(work / "home");
    ASSERT_TRUE(running.page);
    const auto ids = open_folder(*running.page, folder);
    ASSERT_TRUE(ids.contains("small.jpg"));
    // Renamed behind the program's back: the catalog still holds the old path, which is the one
    // the error names.
    fs::rename(small, folder / "elsewhere.jpg");
    (void)progress_events(*running.page);
    EXPECT_EQ(call(*running.page, "export_to",
                   export_args(ids.at("small.jpg"), work / "out.jpg", "jpeg")),
              "ERR the original is missing or moved: " + small.string());
    // The check comes before the operation starts, so not even a first progress event may appear.
    EXPECT_TRUE(progress_events(*running.page).empty()) << "no operation was registered";
    // An id the catalog does not hold gets an error of its own, distinct from that of a known
    // photograph whose file is gone.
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
        // The first run exists to make the program remember the out folder. It quits normally and
        // leaves no temporary, so the stale files are planted by hand afterwards.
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
    // The stamp starts with the id of a process that has ended, as the temporary of a killed run
    // would.
    const std::string stamp = fmt::format("{}-1700000000000000000-7", ended_process_id());
    // One in the remembered export folder and one in the graph store, so both places have to be
    // swept.
    const std::vector<fs::path> stale = {out / fmt::format("b.jpg.{}.tmp", stamp),
                                         graphs / fmt::format("img_1.json.{}.tmp", stamp)};
    // Near misses that must survive: the finished export, a .tmp name without a stamp, and a
    // stamped name with another ending.
    const std::vector<fs::path> kept = {out / "a.jpg", out / "notes.tmp",
                                        graphs / fmt::format("img_1.json.{}.reset", stamp)};
    for (const auto& file : stale) std::ofstream(file) << "half written";
    // Append mode creates the two missing files but leaves the exported a.jpg as it is; the
    // default mode would empty it.
    for (const auto& file : kept) std::ofstream(file, std::ios::app) << "";
    // The same home as before, since the remembered folder is stored there.
    auto running = start_program(work / "home");
    ASSERT_TRUE(running.page);
    const auto none_stale = [&] {
        return std::ranges::none_of(stale, [](const fs::path& file) { return fs::exists(file); });
    };
    // The sweep may still be running once the page is up, so the files are polled every 20 ms
    // instead of being checked once.
    EXPECT_TRUE(
        tervix::test_support::wait_until(none_stale, tervix::test_support::kHangLimit, 20ms));
    // Checked after the stale files are gone; any earlier, the kept ones would be there simply
    // because the sweep had not run.
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    quit_program(running);
}

}  // namespace
}  // namespace export_e2e_test
