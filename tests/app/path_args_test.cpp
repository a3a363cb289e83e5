// Path arguments holding a NUL byte, refused by the argument readers of every command that takes a
// path or a name that becomes one, before any work: no file system takes such a path, and the text
// after the NUL would be cut off where the path meets the system, naming another file.
#include <gtest/gtest.h>

#include <string>

#include "app/lib/frame/args.h"
#include "fake_shell.h"

namespace tervix::app {
namespace {

using testing::answer_text;
using testing::FakeShell;

// `args` with "@" where the path holding a NUL byte goes; `key` is the argument refused. (The
// dispatch tests' environment gives the program a home of its own.)
struct PathCase {
    const char* command;
    const char* key;
    const char* args;
};

constexpr PathCase kPathCases[] = {
    {"open_folder", "path", R"({"path":"@"})"},
    {"list_subfolders", "path", R"({"path":"@"})"},
    {"reveal_file", "path", R"({"path":"@"})"},
    {"reveal_folder", "path", R"({"path":"@"})"},
    {"catalog_folder_images", "path", R"({"path":"@"})"},
    {"folder_session", "root", R"({"root":"@"})"},
    {"save_ui_session", "treeRoot", R"({"treeRoot":"@","activeFolder":"/p","activeImage":null})"},
    {"save_ui_session", "activeFolder", R"({"treeRoot":"/p","activeFolder":"@"})"},
    {"flush_folder", "path", R"({"path":"@"})"},
    {"folder_subtree_counts", "path", R"({"path":"@"})"},
    {"hide_folder", "path", R"({"path":"@"})"},
    {"hidden_in_folder", "path", R"({"path":"@"})"},
    {"recover_hidden", "path", R"({"path":"@"})"},
    {"create_folder", "parent", R"({"parent":"@","name":"n"})"},
    {"create_folder", "name", R"({"parent":"/p","name":"@"})"},
    {"rename_folder", "path", R"({"path":"@","name":"n"})"},
    {"rename_folder", "name", R"({"path":"/p","name":"@"})"},
    {"relink_image", "newPath", R"({"imageId":"img_000000000001","newPath":"@"})"},
    {"relink_folder", "root", R"({"imageIds":[],"root":"@"})"},
    {"folders_missing", "paths", R"({"paths":["/p","@"]})"},
    {"trash_in_folder", "path", R"({"path":"@"})"},
    {"trashed_images", "path", R"({"path":"@"})"},
    {"reveal_trash", "path", R"({"path":"@"})"},
    {"backup_catalog", "dest", R"({"dest":"@","includeThumbnails":true})"},
    {"run_scheduled_backup", "folder", R"({"folder":"@","everyDays":1})"},
    {"create_recovery_bundle", "dest", R"({"dest":"@"})"},
    {"verify_recovery_bundle", "path", R"({"path":"@"})"},
    {"create_catalog", "path", R"({"path":"@"})"},
    {"open_catalog", "path", R"({"path":"@"})"},
    {"move_catalog", "dest", R"({"dest":"@"})"},
    {"restore_catalog", "source", R"({"source":"@"})"},
    {"pick_catalog_destination", "suggested", R"({"suggested":"@"})"},
    {"import_catalog", "path", R"({"path":"@"})"},
    {"catalog_upgrade_approve", "path", R"({"path":"@","backup":true})"},
    {"forget_recent_catalog", "path", R"({"path":"@"})"},
    {"export_to", "dest",
     R"({"graph":{"graph_id":"g","nodes":[],"connections":[]},"imageId":"img_000000000001",)"
     R"("dest":"@","format":"jpg","quality":90})"},
    {"create_pano", "name", R"({"imageIds":["img_000000000001"],"name":"@"})"},
    {"update_pano", "members", R"({"imageId":"img_000000000001","members":["a.jpg","@"]})"},
    {"create_stack", "name", R"({"imageIds":["img_000000000001"],"mode":"hdr","name":"@"})"},
    {"update_stack", "members", R"({"imageId":"img_000000000001","members":["@"]})"},
    {"lut_info", "path", R"({"path":"@"})"},
    {"file_thumb", "path", R"({"path":"@"})"},
    {"file_passes_at", "path", R"({"path":"@"})"},
    {"image_layer_probe", "path", R"({"kind":"exr","path":"@","layer":"a","image":"i"})"},
    {"preset_read", "path", R"({"builtin":false,"path":"@"})"},
    {"preset_save", "category", R"({"category":"@","name":"n","json":"{}"})"},
    {"preset_save", "name", R"({"category":"c","name":"@","json":"{}"})"},
    {"preset_trash", "path", R"({"path":"@"})"},
    {"preset_export", "path", R"({"builtin":false,"path":"@","name":"n"})"},
    {"preset_export", "name", R"({"builtin":false,"path":"/p","name":"@"})"},
    {"chart_export", "id", R"({"id":"@","name":"n"})"},
    {"chart_export", "name", R"({"id":"c","name":"@"})"},
    {"tone_profile_save", "name", R"({"curve":"c","name":"@"})"},
    {"tone_profile_export", "name", R"({"curve":"c","name":"@"})"},
    {"recipe_save", "category", R"({"category":"@","doc":{}})"},
    {"recipe_rename", "path", R"({"path":"@","name":"n"})"},
    {"recipe_rename", "name", R"({"path":"/p","name":"@"})"},
    {"recipe_trash", "path", R"({"path":"@"})"},
    {"recipe_export", "name", R"({"doc":{},"name":"@"})"},
    {"read_script", "path", R"({"path":"@"})"},
    {"write_script", "path", R"({"path":"@","text":"x = 1"})"},
    {"py_run_file", "path", R"({"path":"@"})"},
    {"read_doc", "file", R"({"file":"@"})"},
    {"read_doc_asset", "file", R"({"file":"@"})"},
    {"serve_start", "dir", R"({"name":"n","items":[],"dir":"@"})"},
    {"write_gallery", "dir", R"({"dir":"@","name":"n","items":[]})"},
    {"models_move", "target", R"({"target":"@"})"},
    {"tether_start", "folder", R"({"folder":"@"})"},
    {"tether_poll", "dest", R"({"dest":"@"})"},
    {"tether_poll", "pattern", R"({"pattern":"@"})"},
    {"usb_camera_capture", "dest", R"({"dest":"@"})"},
    {"usb_camera_poll", "pattern", R"({"pattern":"@"})"},
};

// The command's answer to its arguments with `nul_text` (a JSON string's content holding a NUL
// escape) in place of "@" is the reader's refusal of `key` with `refusal`.
void expect_nul_refused(const PathCase& c, std::string_view nul_text, std::string_view refusal) {
    std::string args = c.args;
    args.replace(args.find('@'), 1, nul_text);
    FakeShell shell;
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(c.command, args))),
              std::string("ERR invalid args `") + c.key + "` for command `" + c.command +
                  "`: " + std::string(refusal))
        << args;
}

class NulPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(NulPaths, AreRefusedByTheArgumentReaderBeforeAnyWork) {
    expect_nul_refused(GetParam(), R"(/photos/X\u0000/p0.jpg)", kNulInPathText);
}

INSTANTIATE_TEST_SUITE_P(Commands, NulPaths, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.command) + "_" + info.param.key;
                         });

// Names the catalog keeps and shows: a NUL is refused the same way, in the words of a name.
TEST(NulNames, CollectionNamesAreRefusedByTheArgumentReaderBeforeAnyWork) {
    const PathCase cases[] = {
        {"create_collection", "name", R"({"name":"@"})"},
        {"rename_collection", "name", R"({"collectionId":1,"name":"@"})"},
    };
    for (const PathCase& c : cases) expect_nul_refused(c, R"(Trip\u0000 hidden)", kNulInNameText);
}

// The same path without the NUL byte reads as the text it is: only the NUL is refused.
TEST(NulPathsReader, ReadsEveryOtherTextUnchanged) {
    CallMessage m;
    m.command = "open_folder";
    m.payload.data = std::string(R"({"a":"/photos/X/p0.jpg","b":["/x","y\u0001z"],"c":null})");
    EXPECT_EQ(command_arg_path({m.command, "a", m}).value(), "/photos/X/p0.jpg");
    EXPECT_EQ(command_arg_path_list({m.command, "b", m}).value(),
              (std::vector<std::string>{"/x", "y\x01z"}));
    EXPECT_EQ(command_arg_optional_path({m.command, "c", m}).value(), std::nullopt);
    EXPECT_EQ(command_arg_path({m.command, "c", m}).error(),
              "invalid args `c` for command `open_folder`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace tervix::app
