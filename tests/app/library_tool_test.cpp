// tervix-dev library ... run as a program on a real catalog and real folders: a rename, the
// missing photographs with an unreachable folder apart, a relink, a scheduled backup and a model
// store move, each answering one JSON line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The code stays -1 unless the program ran and exited by itself, so a failed start or a death by
// signal never looks like one of its own exit codes.
struct Outcome {
    int code = -1;
    Json line;
};

// Runs the program through the shell, so args must already be quoted where needed. Only standard
// output is captured.
Outcome run_dev(const std::string& args) {
    const std::string command = std::string("'") + TERVIX_DEV + "' library " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    // Reads until the program closes its output and only then calls pclose, so a long answer
    // cannot block the program on a full pipe.
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns a wait status, not the exit code, and the code can be taken from it only
    // after a normal exit.
    const int status = ::pclose(pipe);
    Outcome outcome;
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The false turns exceptions off: output that is not JSON gives a discarded value, and the
    // test fails on its own checks instead of on a parse error.
    outcome.line = Json::parse(output, nullptr, false);
    return outcome;
}

// Single quotes keep a path with spaces, such as one below "trip 2023", together as one argument.
// The path itself must not contain a single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string word(const fs::path& path) {
    return quoted(path);
}
// String literals land here and are not quoted, so one text can carry several arguments, as "1
// 1700000000" does, or bring its own quotes, as "'trip 2023'" does. A std::string would convert to
// a path and be quoted.
std::string word(const char* raw) {
    return raw;
}

// The verb and its arguments: paths quoted for the shell, texts as given.
template <class... Args>
std::string fmt_args(const char* verb, const Args&... args) {
    // For example, "missing" with the path /t/c.sqlite becomes: missing '/t/c.sqlite'.
    std::string out = verb;
    ((out += " " + word(args)), ...);
    return out;
}

// Writes exactly five bytes, which the raster usage test counts on, and creates the parent folders
// first because the stream would not.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "photo";
}

// One catalog goes through all the steps in order, and each step starts from what the one before
// it left: the relink, for instance, needs the photograph that was moved out of the renamed
// folder.
TEST(LibraryTool, RenamesFindsMissingRelinksBacksUpAndMovesModels) {
    tervix::test_support::TempDir dir("tervix-library-tool");
    const fs::path file = dir / "catalog.sqlite";
    {
        // The inner block closes this catalog before the program opens the same file.
        auto cat = tervix::catalog::Catalog::open(file);
        ASSERT_TRUE(cat);
        for (const fs::path& photo :
             {dir / "photos" / "trip" / "a.jpg", dir / "photos" / "trip" / "b.jpg",
              dir / "away" / "drive" / "c.jpg"}) {
            // c.jpg gets a catalog entry but neither a file nor a folder on disk, which is how a
            // drive that is not connected looks.
            if (photo.parent_path().filename() == "trip") touch(photo);
            auto folder = cat->upsert_folder(photo.parent_path());
            ASSERT_TRUE(folder);
            ASSERT_TRUE(
                cat->insert_image(tervix::catalog::image_key_for_path(photo), photo, *folder));
        }
    }
    const Outcome renamed =
        run_dev(fmt_args("rename", file, dir / "photos" / "trip", "'trip 2023'"));
    ASSERT_EQ(renamed.code, 0) << renamed.line;
    EXPECT_EQ(renamed.line["new_path"], (dir / "photos" / "trip 2023").string());
    // The rename has to reach the stored photograph paths as well as the folder on disk; both
    // a.jpg and b.jpg must be found under the new name.
    EXPECT_EQ(tervix::test_support::sqlite_query_text(
                  file, "SELECT COUNT(*) FROM images WHERE path LIKE '%/trip 2023/%'"),
              "2");

    const Outcome refused =
        run_dev(fmt_args("rename", file, dir / "photos" / "trip 2023", "'.hidden'"));
    // Exit code 1 is a well-formed request that was refused, with the reason in "error"; calls
    // with too few arguments end with 2.
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.line["error"], "A folder name starting with a dot would be hidden.");

    // b.jpg moves away; the "away" folder's drive is not there at all.
    fs::create_directories(dir / "found" / "x");
    // Moved behind the program's back, so the catalog still holds the old path.
    fs::rename(dir / "photos" / "trip 2023" / "b.jpg", dir / "found" / "x" / "b.jpg");
    const Outcome missing = run_dev(fmt_args("missing", file));
    ASSERT_EQ(missing.code, 0) << missing.line;
    // The missing entry carries a list of ids, here only that of b.jpg. c.jpg is kept out of it
    // and its folder is reported under "unreadable", so an absent drive is not taken for deleted
    // photographs.
    ASSERT_EQ(missing.line["missing"].size(), 1u);
    EXPECT_EQ(missing.line["missing"][0]["ids"].size(), 1u);
    EXPECT_EQ(missing.line["unreadable"], Json::array({(dir / "away" / "drive").string()}));

    // The folder given is the top of the search: b.jpg lies one level deeper, in x.
    const Outcome relinked = run_dev(fmt_args("relink", file, dir / "found"));
    ASSERT_EQ(relinked.code, 0) << relinked.line;
    EXPECT_EQ(relinked.line["relinked"], 1);
    EXPECT_EQ(relinked.line["still_missing"], 0);  // c.jpg's folder cannot be reached: not listed
    EXPECT_EQ(run_dev(fmt_args("missing", file)).line["missing"].size(), 0u);

    fs::create_directories(dir / "backups");
    // The last text is two arguments, and the second one, the time, becomes part of the backup's
    // file name.
    const Outcome backup = run_dev(fmt_args("backup", file, dir / "backups", "1 1700000000"));
    ASSERT_EQ(backup.code, 0) << backup.line;
    // All three photographs are counted, including c.jpg, whose file does not exist.
    EXPECT_EQ(backup.line["backup"]["images"], 3);
    EXPECT_TRUE(fs::exists(dir / "backups" / "tervix-catalog-1700000000.sqlite"));
    // Only 100 later than the first backup, none is due yet, and the answer says so with a null.
    EXPECT_TRUE(run_dev(fmt_args("backup", file, dir / "backups", "1 1700000100"))
                    .line["backup"]
                    .is_null());

    // Creates the model's folder with a single small file, which is enough for the move to list it
    // by its folder name.
    touch(dir / "store" / "models" / "lama" / "lama.onnx");
    const Outcome moved = run_dev(fmt_args("models-move", dir / "store", dir / "store2"));
    ASSERT_EQ(moved.code, 0) << moved.line;
    EXPECT_EQ(moved.line["moved"], Json::array({"lama"}));
    EXPECT_FALSE(fs::exists(dir / "store" / "models" / "lama"));
    EXPECT_EQ(run_dev("models-move").code, 2);
}

// The photographs are never created on disk, so the numbers come from the catalog alone.
TEST(LibraryTool, CountsHidesAndFlushesAFolderTree) {
    tervix::test_support::TempDir dir("tervix-library-tool");
    const fs::path file = dir / "catalog.sqlite";
    const fs::path trip = dir / "trip";
    {
        auto cat = tervix::catalog::Catalog::open(file);
        ASSERT_TRUE(cat);
        for (const fs::path& photo : {trip / "a.jpg", trip / "sub" / "b.jpg"}) {
            auto folder = cat->upsert_folder(photo.parent_path());
            ASSERT_TRUE(folder);
            ASSERT_TRUE(
                cat->insert_image(tervix::catalog::image_key_for_path(photo), photo, *folder));
        }
    }
    // The steps share one catalog and their order matters. Both folders are hidden by a single
    // call on trip, and "only" limits a command to trip without sub. After the flush with "only",
    // the final count of one folder and one image is what remains in sub.
    const struct {
        std::string args;
        std::string line;
    } steps[] = {
        {fmt_args("counts", file, trip), R"({"folders":2,"images":2,"trashed":0})"},
        {fmt_args("counts", file, trip, "only"), R"({"folders":1,"images":1,"trashed":0})"},
        {fmt_args("hide", file, trip), R"({"hidden":2})"},
        {fmt_args("hidden", file), Json::array({trip.string(), (trip / "sub").string()}).dump()},
        {fmt_args("flush", file, trip, "only"), R"({"folders":1,"images":1,"trashed":0})"},
        {fmt_args("counts", file, trip), R"({"folders":1,"images":1,"trashed":0})"},
    };
    for (const auto& step : steps) {
        const Outcome out = run_dev(step.args);
        EXPECT_EQ(out.code, 0) << step.args;
        // The expected text is parsed and dumped again, which sorts its keys, so the order they
        // are written in above does not matter.
        EXPECT_EQ(out.line.dump(), Json::parse(step.line).dump()) << step.args;
    }
    EXPECT_EQ(run_dev(fmt_args("counts", file)).code, 2);
}

// Covers copying a catalog, importing one into another, and sorting mask rasters by whether a
// graph still refers to them.
TEST(LibraryTool, CopiesImportsAndSweepsRasters) {
    tervix::test_support::TempDir dir("tervix-library-tool-copy");
    const fs::path file = dir / "catalog.sqlite";
    const fs::path other = dir / "other.sqlite";
    for (const fs::path& catalog : {file, other}) {
        auto cat = tervix::catalog::Catalog::open(catalog);
        ASSERT_TRUE(cat);
        // Both catalogs use the same trip folder but hold different photographs, which is why the
        // import later adds one image and no folder.
        const fs::path photo = dir / "trip" / (catalog == file ? "a.jpg" : "b.jpg");
        auto folder = cat->upsert_folder(photo.parent_path());
        ASSERT_TRUE(folder);
        ASSERT_TRUE(cat->insert_image(tervix::catalog::image_key_for_path(photo), photo, *folder));
    }
    const fs::path data = dir / "data";
    fs::create_directories(data / "graphs");
    // The graph refers to the raster as "baked:aa", and raster-refs answers with the id padded
    // with zeros to sixteen digits, the form used in the file names. Nothing refers to the bb
    // raster.
    std::ofstream(data / "graphs" / "img.json")
        << R"({"nodes":[{"id":"m","type":"tervix.selection_mask","params":{"matte_id":"baked:aa"}}]})";
    const fs::path masks = data / "vision" / "smartmasks";
    for (const char* name : {"00000000000000aa.png", "00000000000000bb.png"}) {
        touch(masks / name);
        // Dates both files an hour back, so neither looks freshly written when the sweep runs.
        fs::last_write_time(masks / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // The copies folder is not created here; the copy command has to make it.
    const fs::path copy = dir / "copies" / "b.sqlite";
    // Run in order: the second copy fails just because the first one made the file, and the usage
    // is taken before the sweep removes a raster. The usage is two files of five bytes, hence 10.
    const struct {
        std::string args;
        int code;
        std::string line;
    } steps[] = {
        {fmt_args("copy", file, copy), 0,
         Json{{"path", copy.string()},
              {"bytes", 0},
              {"images", 1},
              {"folders", 1},
              {"thumbnails_dropped", 0}}
             .dump()},
        {fmt_args("copy", file, copy), 1,
         Json{{"error", copy.string() + " already exists; a backup never writes over a file"}}
             .dump()},
        {fmt_args("import", file, other), 0,
         R"({"folders_added":0,"images_added":1,"collections_added":0,"images_skipped":0})"},
        {fmt_args("raster-refs", data), 0, R"(["00000000000000aa"])"},
        {fmt_args("raster-usage", masks), 0, R"({"rasters":2,"raster_bytes":10})"},
        {fmt_args("rasters", data, data / "vision"), 0, R"({"removed":1})"},
    };
    for (const auto& step : steps) {
        Outcome out = run_dev(step.args);
        EXPECT_EQ(out.code, step.code) << step.args;
        // The size of the copy is not known beforehand, so it is compared with the real file and
        // then set to 0 to match the table. The is_object check comes first because raster-refs
        // answers with an array.
        if (out.line.is_object() && out.line.contains("bytes")) {
            EXPECT_EQ(out.line["bytes"], fs::file_size(copy));
            out.line["bytes"] = 0;
        }
        EXPECT_EQ(out.line.dump(), Json::parse(step.line).dump()) << step.args;
    }
    // The sweep deleted only bb. The raster still in use was moved to smartinputs, which leaves
    // the old folder empty.
    EXPECT_TRUE(fs::exists(data / "vision" / "smartinputs" / "00000000000000aa.png"));
    EXPECT_TRUE(fs::is_empty(masks));
}

TEST(LibraryTool, RegistersPanoramasAndStacksUnderFreeNames) {
    tervix::test_support::TempDir dir("tervix-library-tool");
    const fs::path file = dir / "catalog.sqlite";
    // Creates the catalog file and closes it again at the end of the statement, before the program
    // needs it.
    ASSERT_TRUE(tervix::catalog::Catalog::open(file));
    const fs::path shots = dir / "shots";
    touch(shots / "a.jpg");
    touch(shots / "b.jpg");
    touch(shots / "sunset.pano");  // someone else's file keeps its name
    const Outcome pano =
        run_dev(fmt_args("document", file, shots, "sunset", "pano", "a.jpg", "b.jpg"));
    ASSERT_EQ(pano.code, 0) << pano.line.dump();
    // sunset.pano is taken, so the name gets a number and the existing file is left alone.
    EXPECT_EQ(pano.line["name"], "sunset_2.pano");
    EXPECT_EQ(pano.line["id"], tervix::catalog::image_key_for_path(shots / "sunset_2.pano"));
    const Outcome stack =
        run_dev(fmt_args("document", file, shots, "sunset", "max", "a.jpg", "b.jpg"));
    ASSERT_EQ(stack.code, 0) << stack.line.dump();
    // No number here: a name is taken only if a file with the same extension has it. The kind
    // "max" sets the mode written inside the file, while the extension is .stack.
    EXPECT_EQ(stack.line["name"], "sunset.stack");
    std::ifstream written(shots / "sunset.stack");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(written)), {});
    EXPECT_NE(text.find("mode: max\nalign: false\n"), std::string::npos) << text;
    // Only the two documents are registered; a.jpg and b.jpg were not added to the catalog along
    // with them.
    EXPECT_EQ(tervix::test_support::sqlite_query_text(file, "SELECT COUNT(*) FROM images"), "2");
    // A single frame is too few and is treated as wrong usage.
    EXPECT_EQ(run_dev(fmt_args("document", file, shots, "x", "pano", "a.jpg")).code, 2);

    // The panels' records of both, a deleted frame listed as missing.
    fs::remove(shots / "b.jpg");
    // info takes just the document's path and no catalog.
    const Outcome stack_info = run_dev(fmt_args("info", shots / "sunset.stack"));
    ASSERT_EQ(stack_info.code, 0) << stack_info.line.dump();
    EXPECT_EQ(stack_info.line["mode"], "max");
    EXPECT_EQ(stack_info.line["missing"], Json::array({"b.jpg"}));
    // The deleted b.jpg is still named here, so this list does not depend on which frames are on
    // disk now, unlike "missing".
    EXPECT_EQ(stack_info.line["rendered"], Json::array({"a.jpg", "b.jpg"}));
    const Outcome pano_info = run_dev(fmt_args("info", shots / "sunset_2.pano"));
    ASSERT_EQ(pano_info.code, 0) << pano_info.line.dump();
    EXPECT_EQ(pano_info.line["bands"], 4);
    EXPECT_EQ(pano_info.line["missing"], Json::array({"b.jpg"}));
    // An ordinary photograph is refused with 1, not 2: the command was well formed, but the file
    // is neither kind of document.
    EXPECT_EQ(run_dev(fmt_args("info", shots / "a.jpg")).code, 1);
}

}  // namespace
