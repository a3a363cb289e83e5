// `tervix -x` as a process: a real python3 script against a real catalog, the exit codes, the
// texts of the failures, and work folders planted where another user could reach them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/batch/batch_cli.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "engine/noise_level.h"
#include "io/image_decode.h"
#include "support/run_shell.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace tervix::app::batch {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;

// The order matters: SetUp numbers the photographs as it walks this list, so beach.jpg becomes
// img1, dunes.jpg img2 and harbour.jpg img3, and the export test expects the same numbers in the
// file names.
constexpr const char* kPhotos[] = {"beach.jpg", "dunes.jpg", "harbour.jpg"};

// Reads in binary, so the bytes can be compared exactly. A file that cannot be opened reads as an
// empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before a following run() starts the program.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Makes one shell word of a path: it's becomes 'it'\''s', which closes the quotes, adds an escaped
// quote and opens them again. The tests also paste the result into Python scripts as a string
// literal, which works as long as the path holds no quote or backslash.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// What one run left behind. The code stays -1 until a run fills it in, so a default Outcome is not
// mistaken for a success.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// A home, an application-data folder, three photographs and a catalog holding them.
class BatchCli : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so files and catalogs never carry over from
    // one test to the next. A failed ASSERT here also keeps the test body from running.
    void SetUp() override {
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "photos");
        const fs::path sample = fs::path(TERVIX_TESTDATA_DIR) / "orientation" / "jpg_o1.jpg";
        // A local handle: it is destroyed when SetUp returns, before a test starts the program on
        // the same file.
        auto catalog = catalog::Catalog::open(catalog_path());
        ASSERT_TRUE(catalog.has_value());
        int n = 0;
        for (const char* name : kPhotos) {
            const fs::path photo = dir_ / "photos" / name;
            // Three copies of one picture, so the tests tell them apart by name and id, not by
            // content.
            fs::copy_file(sample, photo);
            ASSERT_TRUE(catalog->insert_image(fmt::format("img{}", ++n), photo, std::nullopt));
        }
    }

    // Lies directly in the fixture's folder, outside the application-data folder that run() names
    // through XDG_DATA_HOME.
    fs::path catalog_path() const { return dir_ / "catalog.sqlite"; }

    // Pastes args and extra_env into the command line as they are, so callers must pass paths
    // through quoted(). extra_env holds NAME=value words, which env accepts ahead of the program;
    // left empty, it adds nothing but a space.
    Outcome run(const std::string& args, const std::string& extra_env = "") {
        const fs::path err = dir_ / "stderr.txt";
        // The cd lets tests name scripts relatively, as in ok.py. HOME and XDG_DATA_HOME point
        // into the fixture so that a run does not use the developer's own folders, and the fixed
        // PATH decides where python3 is looked up.
        const std::string line = fmt::format(
            "cd {} && env -u XDG_RUNTIME_DIR HOME={} XDG_DATA_HOME={} PATH=/usr/bin:/bin {} {} "
            "-x {} 2>{}",
            quoted(dir_.path()), quoted(dir_ / "home"), quoted(dir_ / "data"), extra_env,
            quoted(TERVIX_EXE), args, quoted(err));
        const auto shell = test_support::run_shell(line);
        // Standard error goes through a file to keep it apart from standard output. The
        // redirection empties that file at each run, so a test may call run() repeatedly.
        return {shell.code, shell.output, read_all(err)};
    }

    test_support::TempDir dir_{"tervix-batch-cli"};
};

TEST_F(BatchCli, ExportsTheCatalogWithNumberedNamesAndExitsZero) {
    // An absolute folder: the script's process runs in its own work folder.
    write_text(dir_ / "export.py",
               fmt::format("import tervix\n"
                           "ids = [image['id'] for image in tervix.images()]\n"
                           "result = tervix.export_images({}, ids=ids, template='{{n}}_{{name}}')\n"
                           "print(sorted(result['written']), result['failed'])\n",
                           quoted(dir_ / "out")));
    const Outcome outcome = run(fmt::format("export.py --catalog {}", quoted(catalog_path())));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Directory iteration has no fixed order, hence the set. Comparing it whole also catches a
    // stray extra file in the folder.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"1_beach.jpg", "2_dunes.jpg", "3_harbour.jpg"}));
    EXPECT_NE(outcome.out.find("1_beach.jpg"), std::string::npos) << outcome.out;
    // The written list holds names by now, so an empty pair of brackets can only be the list of
    // failures.
    EXPECT_NE(outcome.out.find("[]"), std::string::npos) << outcome.out;
    // A file of the right name is not enough: the export must also start with the bytes that open
    // a JPEG.
    const std::string jpeg = read_all(dir_ / "out" / "2_dunes.jpg");
    ASSERT_GE(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
}

// Runs a table of command lines. Exit code and standard output must match exactly; standard error
// is searched for a part, since a Python traceback surrounds the message with paths and line
// numbers.
TEST_F(BatchCli, FailuresPrintTheirTextAndExitOne) {
    // The line printed before the exception must still reach standard output.
    write_text(dir_ / "raise.py", "print('before')\nraise ValueError('bad frame')\n");
    // This script finishes normally, yet having written to standard error is enough for exit code
    // 1.
    write_text(dir_ / "warn.py", "import sys\nprint('hello')\nsys.stderr.write('careful\\n')\n");
    write_text(dir_ / "ok.py", "print('hello')\n");
    struct Case {
        std::string args;
        int code;
        std::string out;
        // Empty means that standard error must be empty, not that it goes unchecked.
        std::string err_part;
    };
    const std::string cat = quoted(catalog_path());
    const Case cases[] = {
        {"", 1, "", "tervix -x: usage: tervix -x <script.tervix or .py> [--catalog PATH]\n"},
        {"--catalog " + cat, 1, "", "tervix -x: usage:"},
        {"missing.py --catalog " + cat, 1, "", "tervix -x: no script at missing.py\n"},
        {"ok.py --catalog " + cat, 0, "hello\n", ""},
        {"warn.py --catalog " + cat, 1, "hello\n", "careful\n"},
        {"raise.py --catalog " + cat, 1, "before\n", "ValueError: bad frame"},
        // The value after --catalog is not skipped: the folder is taken as the script.
        {"--catalog " + quoted(dir_.path()) + " ok.py", 1, "", "Is a directory"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.code, c.code) << c.args << "\n" << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << c.args;
        if (c.err_part.empty()) {
            EXPECT_EQ(outcome.err, "") << c.args;
        } else {
            EXPECT_NE(outcome.err.find(c.err_part), std::string::npos) << c.args << "\n"
                                                                       << outcome.err;
        }
    }
}

TEST_F(BatchCli, TheInterpreterSettingIsUsedAndSilenceIsReported) {
    write_text(dir_ / "ok.py", "print('hello')\n");
    const std::string cat = quoted(catalog_path());
    // An interpreter that ends without a word.
    const Outcome silent = run("ok.py --catalog " + cat, "TERVIX_PYTHON=/bin/true");
    // /bin/true itself exits with 0, so the program must judge by the missing reply and not by the
    // interpreter's exit code.
    EXPECT_EQ(silent.code, 1);
    EXPECT_EQ(silent.err, "tervix -x: python produced no reply\n");
    // A setting that names no program falls back to python3 on the search path.
    const Outcome fallback = run("ok.py --catalog " + cat, "TERVIX_PYTHON=/nonexistent/python");
    // run() sets the search path to /usr/bin:/bin, so this needs a python3 in one of those two
    // folders.
    EXPECT_EQ(fallback.code, 0) << fallback.err;
    EXPECT_EQ(fallback.out, "hello\n");
}

// What a script prints reaches standard output while it runs, and all of it, far more than any
// reply of the driver may hold: the script prints a line, waits until the test has read that line,
// then prints 80 MiB and a last line.
TEST_F(BatchCli, AScriptsOutputStreamsAsItIsWrittenWhateverItsSize) {
    constexpr std::size_t kLine = 1024;
    // 81920 lines of 1024 bytes make 83886080 bytes, which is 80 MiB.
    constexpr std::size_t kLines = 80 * 1024;
    // The signal from test to script: its mere existence lets the script go on, its content is
    // never read.
    const fs::path seen = dir_ / "seen";
    // The deadline ends the script's wait after 300 seconds if the signal never comes. Each line
    // is kLine - 1 letters plus the newline, so it counts exactly kLine bytes.
    write_text(dir_ / "loud.py",
               fmt::format("import os, sys, time\n"
                           "print('first', flush=True)\n"
                           "deadline = time.monotonic() + 300\n"
                           "while not os.path.exists({}) and time.monotonic() < deadline:\n"
                           "    time.sleep(0.01)\n"
                           "line = 'x' * {} + '\\n'\n"
                           "for _ in range({}):\n"
                           "    sys.stdout.write(line)\n"
                           "print('last')\n",
                           quoted(seen), kLine - 1, kLines));
    // The same environment as in run(), which cannot serve here because it returns only after the
    // program has ended, and this test has to answer while the script is still running.
    const std::string command = fmt::format(
        "cd {} && env -u XDG_RUNTIME_DIR HOME={} XDG_DATA_HOME={} PATH=/usr/bin:/bin {} -x "
        "loud.py --catalog {} 2>{}",
        quoted(dir_.path()), quoted(dir_ / "home"), quoted(dir_ / "data"), quoted(TERVIX_EXE),
        quoted(catalog_path()), quoted(dir_ / "stderr.txt"));
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // fgets stops after the newline, so this takes "first\n" and leaves the rest to the fread
    // loop, which reads from the same stream and loses nothing.
    char first[64] = {};
    const bool got_first = std::fgets(first, sizeof first, pipe) != nullptr;
    // Only once the first line has arrived may the script go on.
    write_text(seen, "");
    // Counts what follows the first line, which fgets has already consumed.
    std::size_t bytes = 0;
    std::string tail;
    char buffer[65536];
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        bytes += n;
        tail.append(buffer, n);
        // Keeps the last 64 characters at most, so that the test checks the end of the output
        // without holding all 80 MiB.
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    // Closed before the first ASSERT below, because a failed ASSERT returns at once and would
    // leave the process unreaped. The loop has read to the end of the output by then, so the
    // program is not cut off while writing.
    const int status = ::pclose(pipe);
    ASSERT_TRUE(got_first);
    EXPECT_STREQ(first, "first\n");
    // The 5 is the length of "last\n", for 83886085 bytes in total.
    EXPECT_EQ(bytes, kLine * kLines + 5);
    EXPECT_TRUE(tail.ends_with(std::string(10, 'x') + "\nlast\n")) << tail;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(dir_ / "stderr.txt");
    EXPECT_EQ(read_all(dir_ / "stderr.txt"), "");
}

// A script asks for the noise of a real photograph: refused before one is open, then the two
// levels the engine measures on the decoded file.
TEST_F(BatchCli, NoiseEstimateOfARealPhotograph) {
    const fs::path photo = dir_ / "photos" / "landscape.jpg";
    fs::copy_file(
        fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_420_non_interleaved.jpg",
        photo);
    {
        // The inner block closes the catalog again before the program opens it. The id continues
        // after the fixture's img1 to img3.
        auto catalog = catalog::Catalog::open(catalog_path());
        ASSERT_TRUE(catalog.has_value());
        ASSERT_TRUE(catalog->insert_image("img4", photo, std::nullopt));
    }
    // The first call runs with no image open and must raise; its text is printed ahead of the
    // JSON, so one run covers the refusal and the answer.
    write_text(dir_ / "noise.py",
               "import json, tervix\n"
               "try:\n"
               "    tervix.rpc('noise.estimate')\n"
               "except tervix.TervixError as refusal:\n"
               "    print('refused:', refusal)\n"
               "tervix.open_image('img4')\n"
               "print(json.dumps(tervix.rpc('noise.estimate'), sort_keys=True))\n");
    const Outcome outcome = run(fmt::format("noise.py --catalog {}", quoted(catalog_path())));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const std::string refused = "refused: no image open; call tervix.open_image(id) first\n";
    // Has to stop the test on a mismatch: the substr below throws if the output is shorter than
    // the prefix.
    ASSERT_TRUE(outcome.out.starts_with(refused)) << outcome.out;
    auto answer = json::parse_json_value(outcome.out.substr(refused.size()));
    ASSERT_TRUE(answer.has_value()) << outcome.out;
    ASSERT_TRUE(answer->if_object());
    // Exactly two members, so a field added to the reply must be added here too.
    EXPECT_EQ(answer->if_object()->size(), 2u) << outcome.out;
    const JsonValue* luma = answer->find("luma_sigma");
    const JsonValue* chroma = answer->find("chroma_sigma");
    ASSERT_TRUE(luma && luma->if_number() && chroma && chroma->if_number()) << outcome.out;

    // The expected levels are measured here on the same file instead of being written down as
    // numbers, so a change to the estimator does not break the test as long as both sides agree.
    auto decoded = io::decode_image_default(photo);
    ASSERT_TRUE(decoded.has_value());
    const engine::NoiseLevels want = engine::estimate_noise_levels(*decoded);
    // Without this, two zeros would compare equal and prove nothing.
    EXPECT_GT(want.luma, 0.0f);
    // The JSON number is read as a double and narrowed to the engine's float type; EXPECT_FLOAT_EQ
    // then allows for the last digits lost in the text.
    EXPECT_FLOAT_EQ(static_cast<float>(luma->if_number()->as_f64()), want.luma);
    EXPECT_FLOAT_EQ(static_cast<float>(chroma->if_number()->as_f64()), want.chroma);
}

// The mean of each colour channel over the decoded picture.
std::array<double, 3> channel_means(const fs::path& picture) {
    auto decoded = io::decode_image_default(picture);
    EXPECT_TRUE(decoded.has_value()) << picture;
    std::array<double, 3> sums{};
    if (!decoded) return sums;
    for (std::uint64_t y = 0; y < decoded->height; ++y) {
        for (std::uint64_t x = 0; x < decoded->width; ++x) {
            for (int c = 0; c < 3; ++c) sums[c] += decoded->pixel(x, y)[c];
        }
    }
    for (double& sum : sums) sum /= static_cast<double>(decoded->pixel_count());
    return sums;
}

// A script makes the first edit of an unedited photograph as the window would start it, saves
// it beside the catalog it was given (the catalog of another application-data folder), and a
// later run with this user's home reads it back from there. Ratings that are no whole number
// from 0 to 5 and parameters the node does not have are refused with their reasons.
TEST_F(BatchCli, AScriptMakesTheFirstEditAndTheCatalogsOwnEditsAreRead) {
    const fs::path other = dir_ / "other" / "com.zorvane.tervix";
    // The graphs folder stands beside this catalog before the run; the saved edit is looked for in
    // it below.
    fs::create_directories(other / "graphs");
    {
        auto catalog = catalog::Catalog::open(other / "catalog.sqlite");
        ASSERT_TRUE(catalog.has_value());
        fs::copy_file(
            fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_420_non_interleaved.jpg",
            dir_ / "photos" / "flower.jpg");
        // The id img1 also exists in the fixture's own catalog, for a different photograph, so the
        // test depends on the named catalog being the one used.
        ASSERT_TRUE(catalog->insert_image("img1", dir_ / "photos" / "flower.jpg", std::nullopt));
    }
    // refused() prints either the error text or 'done', which puts accepted and refused calls in
    // the output in the order they were made.
    write_text(dir_ / "first.py",
               "import tervix\n"
               "def refused(call):\n"
               "    try:\n"
               "        call()\n"
               "        print('done')\n"
               "    except tervix.TervixError as refusal:\n"
               "        print('refused:', refusal)\n"
               "tervix.open_image('img1')\n"
               "print(sorted(node['id'] for node in tervix.nodes()))\n"
               "tervix.render('unedited.jpg')\n"
               "tervix.set_param('exposure', 'exposure', 2)\n"
               "refused(lambda: tervix.set_param('exposure', 'nosuchparam', 1))\n"
               "refused(lambda: tervix.set_param('ghost', 'exposure', 1))\n"
               "tervix.render('edited.jpg')\n"
               "print(tervix.save())\n"
               "for stars in (7, -1, 2.5, 2 ** 64, '3'):\n"
               "    refused(lambda: tervix.rate('img1', stars))\n"
               "refused(lambda: tervix.rate([], 3))\n"
               "refused(lambda: tervix.rate('img1', 3))\n"
               "print([image['stars'] for image in tervix.images() if image['id'] == 'img1'])\n");
    // The script writes its pictures in its own work folder: absolute paths put them here.
    std::string script = read_all(dir_ / "first.py");
    for (const char* name : {"unedited.jpg", "edited.jpg"}) {
        // The opening quote is part of the search: without it, edited.jpg would first be found
        // inside 'unedited.jpg'. One replacement per name suffices because each occurs once in the
        // script.
        const std::string from = fmt::format("'{}'", name);
        script.replace(script.find(from), from.size(), quoted(dir_ / name));
    }
    write_text(dir_ / "first.py", script);
    // Names the folder, not the file; the catalog.sqlite inside it is what gets opened.
    const Outcome first = run(fmt::format("first.py --catalog {}", quoted(other)));
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string refusal = "refused: set_rating needs { ids, stars: a whole number from 0 to 5 }\n";
    // The six equal refusals are the five star values (too high, negative, fractional, beyond 64
    // bits, a string) and the empty list of ids. The valid rating then prints 'done', and the list
    // shows it was stored.
    EXPECT_EQ(first.out,
              "['exposure', 'output', 'profile', 'src', 'stdcolor']\n"
              "refused: node \"exposure\" has no parameter \"nosuchparam\"\n"
              "refused: no node \"ghost\" in this graph\n"
              "{'saved': 'img1'}\n" +
                  refusal + refusal + refusal + refusal + refusal + refusal +
                  "done\n[3]\n");
    // The pair of checks settles where the edit went: beside the named catalog, and not in the
    // application-data folder of the user running the script.
    EXPECT_TRUE(fs::exists(other / "graphs" / "img1.json"));
    EXPECT_FALSE(fs::exists(dir_ / "data" / "com.zorvane.tervix" / "graphs" / "img1.json"));

    // The unedited render is the photograph as the window shows a JPEG; two stops brighten it.
    const auto photo = channel_means(dir_ / "photos" / "flower.jpg");
    const auto unedited = channel_means(dir_ / "unedited.jpg");
    const auto edited = channel_means(dir_ / "edited.jpg");
    for (int c = 0; c < 3; ++c) {
        // A small tolerance, because the render has been encoded as a JPEG once more and its means
        // shift slightly.
        EXPECT_NEAR(unedited[c], photo[c], 0.02) << c;
        EXPECT_GT(edited[c], unedited[c] + 0.1) << c;
    }

    write_text(dir_ / "again.py",
               "import tervix\n"
               "tervix.open_image('img1')\n"
               "print([n['params']['exposure'] for n in tervix.nodes() if n['id'] == 'exposure'])\n");
    // A new process shares no memory with the first, so the value 2 must come from what was saved.
    const Outcome again = run(fmt::format("again.py --catalog {}", quoted(other)));
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "[2]\n");
}

// The batch example of docs/scripting.md, run as written.
TEST_F(BatchCli, TheScriptingPagesBatchExampleRunsAsWritten) {
    const std::string page = read_all(fs::path(TERVIX_SOURCE_DIR) / "docs" / "scripting.md");
    const std::string fence = "```python\n";
    std::size_t at = page.find(fence);
    ASSERT_NE(at, std::string::npos);
    // Searches past the first Python block, since the batch example is the second one on the page.
    // Moving it, or putting another Python block before it, makes this test run the wrong code.
    at = page.find(fence, at + fence.size());
    ASSERT_NE(at, std::string::npos) << "the page shows a batch script";
    const std::size_t end = page.find("```", at + fence.size());
    // Cuts out the text between the fences: it starts after the opening fence, and its length
    // leaves out the fence's own characters.
    write_text(dir_ / "example.py", page.substr(at + fence.size(), end - at - fence.size()));
    const Outcome outcome = run(fmt::format("example.py --catalog {}", quoted(catalog_path())));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // The page's example therefore has to edit and save img1 and write brighter.jpg to the home
    // folder; changing the example means changing these expectations.
    EXPECT_EQ(outcome.out, "{'saved': 'img1'}\n");
    EXPECT_TRUE(fs::exists(dir_ / "home" / "brighter.jpg"));
    // The fixture makes no graphs folder beside its catalog, and here the edit lands in the
    // application-data folder, unlike in the test above.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "com.zorvane.tervix" / "graphs" / "img1.json"));
}

TEST_F(BatchCli, AMissingCatalogIsReportedAndNeverCreated) {
    write_text(dir_ / "ok.py", "print('hello')\n");
    const fs::path missing = dir_ / "none" / "catalog.sqlite";
    // The parent folder exists, so opening the catalog in a mode that creates files would succeed
    // and leave one behind, which the loop checks for.
    fs::create_directories(dir_ / "none");
    // Naming the file or its folder must give the same message, with the full path of the missing
    // file.
    for (const fs::path& named : {missing, dir_ / "none"}) {
        const Outcome outcome = run("ok.py --catalog " + quoted(named));
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, fmt::format("tervix -x: no catalog at {}\n", missing.string()));
        EXPECT_FALSE(fs::exists(missing));
    }
    // --catalog last: the active catalog of the application-data folder, missing too.
    const Outcome outcome = run("ok.py --catalog");
    EXPECT_EQ(outcome.code, 1);
    // Matches the start of the message without the path, which depends on the application-data
    // folder.
    EXPECT_NE(outcome.err.find("tervix -x: no catalog at "), std::string::npos) << outcome.err;
}

TEST_F(BatchCli, AFileThatIsNoCatalogIsRefusedUntouched) {
    write_text(dir_ / "ok.py", "print('hello')\n");
    write_text(dir_ / "notes.sqlite", "not a database");
    const Outcome outcome = run("ok.py --catalog " + quoted(dir_ / "notes.sqlite"));
    EXPECT_EQ(outcome.code, 1);
    // Checks the prefix alone and leaves the wording of the reason open.
    EXPECT_TRUE(outcome.err.starts_with("tervix -x: ")) << outcome.err;
    EXPECT_EQ(read_all(dir_ / "notes.sqlite"), "not a database");
}

TEST_F(BatchCli, AnOlderCatalogIsRefusedAndLeftAsItWas) {
    write_text(dir_ / "ok.py", "print('hello')\n");
    const fs::path older = dir_ / "older.sqlite";
    fs::copy_file(catalog_path(), older);
    // A copy of a current catalog whose version number alone is set back, so the refusal can rest
    // on nothing but that number.
    test_support::sqlite_exec(older, "PRAGMA user_version = 17");
    // Taken after the version was changed, so that the later comparison shows what the run did and
    // not what the test did.
    const std::string before = read_all(older);
    const Outcome outcome = run("ok.py --catalog " + quoted(older));
    EXPECT_EQ(outcome.code, 1);
    // Both version numbers are spelled out, so raising the catalog schema means updating this
    // text.
    EXPECT_EQ(
        outcome.err,
        fmt::format("tervix -x: {} was written by an older Tervix (catalog schema v17); this "
                    "build reads v18. Open the catalog once in the Tervix app, which offers a "
                    "backup and updates it, then try again.\n",
                    older.string()));
    // The refusal comes before the script: ok.py would have printed hello.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_all(older), before);
    EXPECT_EQ(test_support::sqlite_query_text(older, "PRAGMA user_version"), "17");
}

// Shared folders of the temporary folder, made before the program starts, world-writable and
// holding a json.py and a driver.py that would leave a canary: neither is ever used.
TEST_F(BatchCli, PlantedWorkFoldersAreNeverUsed) {
    const fs::path tmp = dir_ / "tmp";
    const fs::path canary = dir_ / "canary.txt";
    // Appends a line to the canary, so its existence proves that some planted file was executed,
    // whichever it was.
    const std::string plant = fmt::format("open({}, 'a').write('planted\\n')\n", quoted(canary));
    for (const char* name : {"tervix-py", "tervix-batch"}) {
        // The mode is set separately because the umask can strip write permission from newly
        // created folders.
        fs::create_directories(tmp / name);
        ::chmod((tmp / name).c_str(), 0777);
        write_text(tmp / name / "json.py", plant);
        write_text(tmp / name / "driver.py", plant);
        write_text(tmp / name / "tervix.py", plant);
    }
    // The script's own folder is not put first on the module path either.
    write_text(dir_ / "json.py", plant);
    // Imports json itself, so a planted json.py found ahead of the standard one would leave the
    // canary and also fail on the missing dumps.
    write_text(dir_ / "ok.py", "import json\nprint(json.dumps([1]))\n");
    const Outcome outcome =
        run("ok.py --catalog " + quoted(catalog_path()), "TMPDIR=" + quoted(tmp));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "[1]\n");
    EXPECT_FALSE(fs::exists(canary));
    // The private work folder is gone after the run.
    const fs::path base = dir_ / "home" / ".cache" / "tervix";
    ASSERT_TRUE(fs::is_directory(base));
    // Owner access alone, mode 0700: group and others get nothing. The folder itself stays after
    // the run, and the next check wants it empty.
    EXPECT_EQ((fs::status(base).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(base));
}

// Calls the two argument functions directly, without starting a process.
TEST(BatchCliArguments, ScriptAndCatalogChoice) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(batch_script_argument({}), std::nullopt);
    // Words starting with two dashes are passed over, so nothing is left to be the script.
    EXPECT_EQ(batch_script_argument(Args{"--catalog", "--x"}), std::nullopt);
    EXPECT_EQ(batch_script_argument(Args{"--catalog", "cat", "s.py"}), "cat");
    EXPECT_EQ(batch_script_argument(Args{"--verbose", "s.py"}), "s.py");
    // A single dash does not count as an option and is taken as the script's name.
    EXPECT_EQ(batch_script_argument(Args{"-", "s.py"}), "-");
    test_support::TempDir dir("tervix-batch-args");
    // The named file does not exist in the new folder, and the path still comes back unchanged:
    // choosing a catalog does not check that it is there.
    EXPECT_EQ(
        batch_catalog_path(Args{"s.py", "--catalog", (dir / "c.sqlite").string()}, dir / "app"),
        dir / "c.sqlite");
    // An existing folder stands for the catalog.sqlite inside it.
    EXPECT_EQ(batch_catalog_path(Args{"s.py", "--catalog", dir.path().string()}, dir / "app"),
              dir.path() / "catalog.sqlite");
    // With no value after --catalog, the folder given as second argument supplies the default, as
    // it does for the last run of the missing-catalog test.
    EXPECT_EQ(batch_catalog_path(Args{"s.py", "--catalog"}, dir / "app"),
              dir / "app" / "catalog.sqlite");
}

}  // namespace
}  // namespace tervix::app::batch
