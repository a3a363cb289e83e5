// The model store: pin checks and the table of verified files, install records, settling a
// folder left by an interrupted update, removal; and the display texts of the vision errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_files.h"
#include "vision/errors.h"
#include "vision/store.h"

namespace tervix::vision {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

using testing_files::write;

std::string upper(std::string text) {
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A two-file model whose catalogue pins are those of "alpha" and "beta".
ModelSource two_file_source() {
    ModelSource source;
    source.id = "demo";
    source.version = "2025.03";
    // The pins are computed from the contents, so a test makes a valid or a damaged file just by
    // choosing the text it writes.
    source.files = {{"model.onnx", sha256_of("alpha")}, {"model.onnx_data", sha256_of("beta")}};
    return source;
}

// The defaults satisfy the catalogue pins, and another text in either place makes that file fail
// them. No installed.json is written; tests that need a record add it themselves.
void install(const fs::path& folder, std::string_view a = "alpha", std::string_view b = "beta") {
    write(folder / "model.onnx", a);
    write(folder / "model.onnx_data", b);
}

TEST(VisionErrors, DisplayTexts) {
    struct Case {
        VisionError error;
        const char* text;
    };
    // The errno case has its number in the text as well: ENOENT is 2 on Linux, hence "os error 2".
    for (const Case& c : {
             Case{download_error("x: 404"), "model download failed: x: 404"},
             Case{checksum_error("model.onnx"),
                  "checksum mismatch for model.onnx: the download is not the file we pinned"},
             Case{not_installed_error("/m/a.onnx"), "model not installed: /m/a.onnx"},
             Case{inference_error("File at `x` does not exist"),
                  "inference failed: File at `x` does not exist"},
             Case{io_error_from_errno(ENOENT), "io: No such file or directory (os error 2)"},
             Case{canceled_error(), "canceled"},
         }) {
        EXPECT_EQ(c.error.text(), c.text);
    }
}

TEST(ModelStore, Layout) {
    ModelSource source = two_file_source();
    EXPECT_EQ(model_dir("/b", source), fs::path("/b/models/demo"));
    EXPECT_EQ(model_old_dir("/b", "demo"), fs::path("/b/models/demo.old"));
    EXPECT_EQ(model_staging_dir("/b", "demo"), fs::path("/b/models/.demo.staging"));
    // The paths come in the order of source.files.
    EXPECT_EQ(
        model_file_paths("/b", source),
        (std::vector<fs::path>{"/b/models/demo/model.onnx", "/b/models/demo/model.onnx_data"}));
}

TEST(ModelStore, PinCheck) {
    TempDir dir("vision-pins");
    write(dir / "f", "alpha");
    // The result holds either a bool or an error, so comparing it with true or false also demands
    // that the check itself succeeded.
    EXPECT_EQ(file_matches_pin(dir / "f", sha256_of("alpha")), true);
    // Hexadecimal digits are compared without regard to case.
    EXPECT_EQ(file_matches_pin(dir / "f", upper(sha256_of("alpha"))), true);
    EXPECT_EQ(file_matches_pin(dir / "f", sha256_of("beta")), false);
    // A pin that lacks its first digit must not match, even though the rest is right.
    EXPECT_EQ(file_matches_pin(dir / "f", sha256_of("alpha").substr(1)), false);
    // A missing file is an ordinary "no", not an I/O error, unlike the folder further down.
    EXPECT_EQ(file_matches_pin(dir / "missing", sha256_of("alpha")), false);
    write(dir / "empty", "");
    EXPECT_EQ(file_matches_pin(dir / "empty",
                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
              true);
    // A folder opens but cannot be read: an I/O failure, which the folder check counts as false.
    fs::create_directories(dir / "folder");
    auto folder = file_matches_pin(dir / "folder", sha256_of(""));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, VisionErrorKind::Io);
    EXPECT_FALSE(
        all_files_match_pins(dir.path(), std::vector<ModelFile>{{"folder", sha256_of("")}}));
    // With no files to check there is nothing that could fail, so the answer is true.
    EXPECT_TRUE(all_files_match_pins(dir.path(), {}));
}

TEST(ModelStore, VerifiedFilesAreReadAgainOnlyWhenTheirTimeOrSizeChanges) {
    TempDir dir("vision-pin-cache");
    const fs::path file = dir / "model.onnx";
    write(file, "alpha");
    const std::string pin = sha256_of("alpha");
    // This first check hashes the file and enters it in the table; the steps below depend on that
    // entry.
    ASSERT_EQ(file_matches_pin(file, pin), true);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Same size, same last-write time: the table answers without reading the new bytes.
    write(file, "ALPHA");
    // utimensat takes the access time first and the last-write time second. Putting the old times
    // back hides the rewrite, as "ALPHA" is also five bytes long.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The bytes no longer match the pin, so true can only come from the table. This pins down the
    // price of the shortcut: a change that keeps both size and time goes unnoticed.
    EXPECT_EQ(file_matches_pin(file, pin), true);
    // A path written differently is another entry, and is read.
    EXPECT_EQ(file_matches_pin(dir.path() / "." / "model.onnx", pin), false);

    // A new last-write time makes the next check hash the file again.
    timespec later[2] = {before.st_atim, before.st_mtim};
    // Ten whole seconds are far above the time resolution of common file systems, so the change
    // cannot be rounded away.
    later[1].tv_sec += 10;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_EQ(file_matches_pin(file, pin), false);
    // Same path, time and size as the line above but another pin: a failed check must not decide
    // the answer for other pins.
    EXPECT_EQ(file_matches_pin(file, sha256_of("ALPHA")), true);
}

TEST(ModelStore, InstallRecordReader) {
    // A record may be an object, whose unknown keys are skipped, or an array with the version
    // first and the files second, as tried below.
    auto object = parse_install_record(
        R"({"other": 1, "version": "2026.01", "files": [["model.onnx", "ab"]]})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->version, "2026.01");
    ASSERT_EQ(object->files.size(), 1u);
    EXPECT_EQ(object->files[0].name, "model.onnx");
    auto array = parse_install_record(R"(["2026.01", [["a", "b"], ["c", "d"]]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->files.size(), 2u);
    // Each text breaks one rule: both fields must be there, the version must be a string, each
    // file must be a pair of name and pin, and nothing may follow the closing bracket.
    for (const char* bad : {"", "{}", R"({"version": "x"})", R"({"version": 1, "files": []})",
                            R"({"version": "x", "files": [["a"]]})",
                            R"({"version": "x", "files": [["a", "b", "c"]]})", "[\"x\"]",
                            "{\"version\": \"x\", \"files\": []} trailing"}) {
        EXPECT_FALSE(parse_install_record(bad)) << bad;
    }
    // Deep nesting is refused by the reader's budget, not by the stack.
    EXPECT_FALSE(parse_install_record(std::string(100000, '[')));
}

TEST(ModelStore, InstallRecordWriterIsReadBack) {
    // The quotation mark in the second name checks that the writer escapes it; unescaped, it would
    // end the string early and the record could not be read back.
    const InstallRecord record{"2025.03", {{"model.onnx", "ab"}, {"x\"y", "cd"}}};
    const std::string text = install_record_json(record);
    // Only the start is compared, which fixes the key order, the two-space indentation and one
    // list item per line.
    EXPECT_EQ(text.rfind("{\n  \"version\": \"2025.03\",\n  \"files\": [\n    [\n      ", 0), 0u)
        << text;
    auto back = parse_install_record(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, "2025.03");
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_EQ(back->files[1].name, "x\"y");
}

// The record decides if it is readable, has a version that is not blank, names each catalogue file
// exactly once and has pins that match the files. Otherwise the catalogue's pins decide, and the
// version reported is the catalogue's.
TEST(ModelStore, InstalledVersionFromRecordOrCataloguePins) {
    const ModelSource source = two_file_source();
    const std::string a = sha256_of("alpha"), b = sha256_of("beta");
    const std::string a2 = sha256_of("alpha2"), b2 = sha256_of("beta2");
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        std::string record;  // empty: no installed.json
        std::optional<std::string> version;
    };
    // Builds the record with the real writer, so the cases differ in content and not in JSON
    // formatting.
    const auto rec = [](std::string_view version,
                        std::vector<std::pair<std::string, std::string>> files) {
        InstallRecord r{std::string(version), {}};
        for (auto& [n, p] : files) r.files.push_back({n, p});
        return install_record_json(r);
    };
    // The trailing space in "2025.03 " tells the record's version from the catalogue's and shows
    // that it is returned untrimmed. Fallback cases with alpha and beta on disk end at "2025.03",
    // while those with alpha2 and beta2 end at nothing, because the catalogue's pins fail for them
    // too.
    const Case cases[] = {
        {"no record, catalogue pins", "alpha", "beta", "", "2025.03"},
        {"no record, a file differs", "alpha", "gamma", "", std::nullopt},
        {"record of the catalogue files", "alpha", "beta",
         rec("2025.03 ", {{"model.onnx", a}, {"model.onnx_data", b}}), "2025.03 "},
        {"newer version with its own pins", "alpha2", "beta2",
         rec("2026.01", {{"model.onnx", a2}, {"model.onnx_data", b2}}), "2026.01"},
        {"record pins in upper case", "alpha2", "beta2",
         rec("2026.01", {{"model.onnx", upper(a2)}, {"model.onnx_data", upper(b2)}}), "2026.01"},
        {"blank version falls back", "alpha", "beta",
         rec(" \n", {{"model.onnx", a}, {"model.onnx_data", b}}), "2025.03"},
        {"file listed twice falls back", "alpha", "beta",
         rec("2026.01", {{"model.onnx", a}, {"model.onnx", a}}), "2025.03"},
        {"unknown name falls back", "alpha", "beta",
         rec("2026.01", {{"model.onnx", a}, {"other.bin", b}}), "2025.03"},
        {"one file fewer falls back", "alpha", "beta", rec("2026.01", {{"model.onnx", a}}),
         "2025.03"},
        {"short pin falls back", "alpha2", "beta2",
         rec("2026.01", {{"model.onnx", a2.substr(2)}, {"model.onnx_data", b2}}), std::nullopt},
        {"unreadable record falls back", "alpha", "beta", "{not json", "2025.03"},
        {"record pins that fail and catalogue pins that fail", "alpha2", "beta2",
         rec("2026.01", {{"model.onnx", a}, {"model.onnx_data", b}}), std::nullopt},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the previous case's installed.json from taking part.
        TempDir dir("vision-record");
        const fs::path folder = model_dir(dir.path(), source);
        install(folder, c.first, c.second);
        if (!c.record.empty()) write(folder / "installed.json", c.record);
        EXPECT_EQ(installed_model_version(dir.path(), source), c.version) << c.what;
        // Both queries must agree: a model counts as installed exactly when a version can be
        // given.
        EXPECT_EQ(is_model_installed(dir.path(), source), c.version.has_value()) << c.what;
    }
}

TEST(ModelStore, SettlingAnInterruptedUpdate) {
    const ModelSource source = two_file_source();
    struct Case {
        const char* what;
        bool folder;        // the model folder exists
        bool folder_valid;  // ... and holds a valid installation
        bool old_valid;     // the ".old" folder holds a valid installation
        bool installed;
        bool folder_after;
        bool old_after;
    };
    // The old folder is renamed back only when it is valid and the model folder is missing, and
    // deleted only when the model folder is valid. In the other cases both are left as they are,
    // even if the old one is valid beside a damaged folder.
    for (const Case& c : {
             Case{"old valid, folder missing: renamed back", false, false, true, true, true, false},
             Case{"both valid: old deleted", true, true, true, true, true, false},
             Case{"folder valid, old damaged: old deleted", true, true, false, true, true, false},
             Case{"old damaged, folder missing: both stay", false, false, false, false, false,
                  true},
             Case{"folder damaged, old valid: both stay", true, false, true, false, true, true},
         }) {
        TempDir dir("vision-settle");
        const fs::path folder = model_dir(dir.path(), source);
        const fs::path old = model_old_dir(dir.path(), source.id);
        // Only the second file is spoilt, so a check that stopped after the first would wrongly
        // pass the folder.
        install(old, "alpha", c.old_valid ? "beta" : "broken");
        if (c.folder) install(folder, "alpha", c.folder_valid ? "beta" : "broken");
        // The query itself settles the folders, so it has to come before the checks of what is on
        // disk.
        EXPECT_EQ(is_model_installed(dir.path(), source), c.installed) << c.what;
        EXPECT_EQ(fs::exists(folder), c.folder_after) << c.what;
        EXPECT_EQ(fs::exists(old), c.old_after) << c.what;
    }
}

TEST(ModelStore, RemovalTouchesOnlyTheModelFolder) {
    TempDir dir("vision-remove");
    // Removing what is not there succeeds, and it must not create the models folder as a side
    // effect.
    EXPECT_TRUE(remove_model_files(dir.path(), "demo"));  // never installed
    EXPECT_FALSE(fs::exists(dir / "models"));
    install(model_dir(dir.path(), "demo"));
    install(model_old_dir(dir.path(), "demo"));
    install(model_dir(dir.path(), "other"));
    ASSERT_TRUE(remove_model_files(dir.path(), "demo"));
    EXPECT_FALSE(fs::exists(model_dir(dir.path(), "demo")));
    // The ".old" folder is a path of its own and survives, as does the neighbouring model.
    EXPECT_TRUE(fs::exists(model_old_dir(dir.path(), "demo")));
    EXPECT_TRUE(fs::exists(model_dir(dir.path(), "other")));
}

}  // namespace
}  // namespace tervix::vision
