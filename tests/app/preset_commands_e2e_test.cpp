// The preset commands, the pickers and the console log save through the real program in browser
// mode: the page answers the file dialogs, the files land in the program's own home.
#include "app/preset_commands_e2e_fixture.h"
#include "support/json_from.h"

namespace {

using namespace tervix::preset_commands_e2e;

// One program runs through the whole test, so the steps build on each other: the list holds 25
// built-in presets, 26 after the save and 25 again after the trash. A step put in between that
// stores or removes a preset shifts the counts and the index 25 used below.
TEST(PresetCommands, ListReadSaveAndTrashOnAFreshHome) {
    Program program("preset-commands");
    // Has to be an ASSERT, because page() dereferences running.page without a check of its own.
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();

    const json builtins = call_json(page, "preset_list");
    ASSERT_TRUE(builtins.is_array());
    // Stops the test on a wrong count, since the lines below index up to 24.
    ASSERT_EQ(builtins.size(), 25u);
    EXPECT_EQ(builtins[0], ts::json_from(R"({"category": "Nature", "name": "Meadow", "path": "0",
                                             "builtin": true})"));
    EXPECT_EQ(builtins[24]["name"], "Matte Story");
    // A built-in preset has no file, so its "path" is its place in the list as decimal text.
    // preset_read answers a JSON string whose content is again JSON: call_json undoes the outer
    // layer and json::parse the inner one.
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        EXPECT_EQ(builtins[i]["path"], std::to_string(i));
        const json read = call_json(
            page, "preset_read",
            ts::json_from(R"({"builtin": true, "path": $path})", {{"path", builtins[i]["path"]}}));
        ASSERT_TRUE(read.is_string()) << i;
        const json preset = json::parse(read.get<std::string>());
        EXPECT_EQ(preset["schema"], 1) << i;
        EXPECT_EQ(preset["name"], builtins[i]["name"]) << i;
        const json& nodes = preset["nodes"];
        EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const json& node) {
            return node["type"] == "tervix.output";
        })) << i;
    }
    // The index is read as a number, so "+3" finds entry 3. "25" is a well-formed index one past
    // the last entry, 24, and gets a different error from "-1" and "", which are refused as
    // indexes.
    for (const auto& [path, answer] : {std::pair{"+3", "Forest Deep"},
                                       {"25", "ERR no such preset"},
                                       {"-1", "ERR bad builtin index"},
                                       {"", "ERR bad builtin index"}}) {
        // The raw answer is needed here: call_json parses without exceptions, so an "ERR ..." text
        // would come back as a discarded value and its message would be lost.
        const std::string got =
            ts::call(page, "preset_read",
                     ts::json_text_from(R"({"builtin": true, "path": $path})", {{"path", path}}));
        if (std::string_view(answer).starts_with("ERR")) {
            EXPECT_EQ(got, answer) << path;
        } else {
            EXPECT_EQ(json::parse(json::parse(got).get<std::string>())["name"], answer) << path;
        }
    }

    // The graph calls itself "Inside" but is saved as "Warm", which tells the two names apart: the
    // file and the list entry take the name of the call, while reading the preset back gives the
    // name within the graph.
    const std::string graph =
        R"({"name":"Inside","nodes":[{"id":"o","type":"tervix.output"}],"wires":[]})";
    const json saved =
        call_json(page, "preset_save",
                  ts::json_from(R"({"category": "Portraits", "name": "Warm", "json": $graph})",
                                {{"graph", graph}}));
    const fs::path file = program.presets() / "Portraits" / "Warm.tervixpreset";
    ASSERT_EQ(saved, file.string());
    // The file is stored as commented preset text, not as the JSON that was sent, yet preset_read
    // below answers JSON again.
    EXPECT_TRUE(read_text(file).starts_with("# Tervix preset: "));
    const json listed = call_json(page, "preset_list");
    ASSERT_EQ(listed.size(), 26u);
    // Saved presets come after the built-in ones, and their path is the full file path instead of
    // an index.
    EXPECT_EQ(listed[25], ts::json_from(R"({"category": "Portraits", "name": "Warm", "path": $path,
                                "builtin": false})",
                                        {{"path", file}}));
    const json read =
        call_json(page, "preset_read",
                  ts::json_from(R"({"builtin": false, "path": $path})", {{"path", file}}));
    EXPECT_EQ(json::parse(read.get<std::string>())["name"], "Inside");

    // A graph the reader refuses stores nothing.
    EXPECT_EQ(ts::call(page, "preset_save",
                       ts::json_text_from(
                           R"({"category": "Portraits", "name": "Newer", "json": $graph})",
                           {{"graph", R"({"schema":2,"nodes":[{"type":"tervix.output"}]})"}})),
              "ERR made by a newer Tervix: update the app to use this preset");
    EXPECT_FALSE(fs::exists(program.presets() / "Portraits" / "Newer.tervixpreset"));

    // Paths outside the presets folder are refused and nothing moves.
    const fs::path outside = program.dir / "outside.tervixpreset";
    // The file holds the same graph that was saved above without trouble, so a refusal has to come
    // from where the file lies, not from what is in it.
    write_text(outside, graph);
    // The third path begins with the presets folder as text and leaves it through "..", so a plain
    // comparison of prefixes would let it pass.
    for (const std::string& path : {std::string("/etc/passwd"), outside.string(),
                                    (program.presets() / ".." / "outside.tervixpreset").string()}) {
        EXPECT_EQ(ts::call(page, "preset_trash",
                           ts::json_text_from(R"({"path": $path})", {{"path", path}})),
                  "ERR not a preset file")
            << path;
        EXPECT_EQ(
            ts::call(page, "preset_read",
                     ts::json_text_from(R"({"builtin": false, "path": $path})", {{"path", path}})),
            "ERR not a preset file")
            << path;
    }
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_TRUE(fs::exists(outside));

    EXPECT_EQ(
        ts::call(page, "preset_trash", ts::json_text_from(R"({"path": $path})", {{"path", file}})),
        "null");
    EXPECT_FALSE(fs::exists(file));
    // The file moves to .trash under its bare name, without the "Portraits" folder. The count on
    // the next line shows that .trash is not listed as a category.
    EXPECT_TRUE(fs::exists(program.presets() / ".trash" / "Warm.tervixpreset"));
    EXPECT_EQ(call_json(page, "preset_list").size(), 25u);
    // "builtin" must be a boolean. rfind with position 0 only matches at the start, so 0 means
    // that the answer begins with "ERR "; the rest of the message is left open.
    EXPECT_EQ(ts::call(page, "preset_read", R"({"builtin":"yes","path":"0"})").rfind("ERR ", 0),
              0u);
}

TEST(PresetCommands, ExportAndImportThroughTheDialogs) {
    Program program("preset-dialogs");
    ASSERT_TRUE(program.running.page);
    const fs::path exported = program.dir / "Meadow.tervixpreset";
    // The answer is the chosen path as JSON text, hence the dump() for its quotes and escapes.
    EXPECT_EQ(
        program.with_dialog("preset_export",
                            ts::json_from(R"({"builtin": true, "path": "0", "name": "Meadow"})"),
                            "save_file", exported.string()),
        json(exported.string()).dump());
    const std::string text = read_text(exported);
    EXPECT_TRUE(text.starts_with("# Tervix preset: a look, saved from the Presets tab."));
    EXPECT_NE(text.find("\nschema: 1\nname: Meadow\nnodes:\n  - id: src\n"), std::string::npos);
    EXPECT_EQ(
        program.with_dialog("preset_export",
                            ts::json_from(R"({"builtin": true, "path": "0", "name": "Meadow"})"),
                            "save_file", std::nullopt),
        "null");
    // The missing preset is reported only after the pick: with_dialog would return "NO DIALOG ..."
    // if the command failed before asking.
    EXPECT_EQ(program.with_dialog("preset_export",
                                  ts::json_from(R"({"builtin": true, "path": "99", "name": "X"})"),
                                  "save_file", (program.dir / "x.tervixpreset").string()),
              "ERR no such preset");
    EXPECT_FALSE(fs::exists(program.dir / "x.tervixpreset"));

    // Importing the same file twice keeps both; a JSON preset is stored as a preset file.
    const fs::path imported = program.presets() / "Imported";
    // The empty braces make a null json, which the helper sends as "{}".
    const json once =
        json::parse(program.with_dialog("preset_import", {}, "open_files", exported.string()));
    EXPECT_EQ(once, ts::json_from(R"({"imported": ["Meadow"], "failed": []})"));
    const json twice = json::parse(
        program.with_dialog("preset_import", {}, "open_files", "file://" + exported.string()));
    EXPECT_EQ(twice["imported"], json({"Meadow"}));
    EXPECT_TRUE(fs::exists(imported / "Meadow.tervixpreset"));
    EXPECT_TRUE(fs::exists(imported / "Meadow 2.tervixpreset"));
    const fs::path from_json = program.dir / "old.json";
    write_text(from_json, R"({"name":"Old Look","nodes":[{"id":"o","type":"tervix.output"}]})");
    // The preset takes its name from the graph, "Old Look", not from the file old.json.
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files",
                                              from_json.string()))["imported"],
              json({"Old Look"}));
    EXPECT_TRUE(read_text(imported / "Old Look.tervixpreset").starts_with("# Tervix preset: "));

    // A bad file, or a pick that is no local file, is a failure of its own in the report.
    const fs::path bad = program.dir / "bad.json";
    write_text(bad, R"({"name":"Bad","nodes":[{"id":"o","type":"tervix.nothing"}]})");
    // Each failure is a pair of the picked path and the reason.
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files", bad.string())),
              ts::json_from(
                  R"({"imported": [],
                "failed": [[$bad, "uses a node this Tervix does not know: tervix.nothing"]]})",
                  {{"bad", bad}}));
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files",
                                              "https://example.com/a.json")),
              ts::json_from(R"({"imported": [], "failed": [["<file>",
                                 "the chosen file is not a local path: https://example.com/a.json"]]})"));
    // A cancelled import answers an empty report, where a cancelled export answers null.
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files", std::nullopt)),
              ts::json_from(R"({"imported": [], "failed": []})"));
}

TEST(PresetCommands, PickersOnlyAskAndTheConsoleLogIsStoredWhole) {
    Program program("preset-pickers");
    ASSERT_TRUE(program.running.page);
    struct Picker {
        const char* command;
        const char* kind;
        const char* title;  // what the dialog asks for; empty for the dialog's own wording
    };
    for (const Picker& picker :
         {Picker{"pick_export_folder", "open_folder", "Choose the folder to write the files into"},
          Picker{"pick_lut_file", "open_file", ""}, Picker{"pick_image_file", "open_file", ""}}) {
        std::string title;
        // An empty list of paths cancels the dialog. The title is still filled in, because the
        // helper copies it before it answers.
        EXPECT_EQ(program.with_dialog_paths(picker.command, {}, picker.kind, {}, &title), "null");
        EXPECT_EQ(title, picker.title) << picker.command;
        // Nothing is checked: a path that does not exist comes back as it was picked.
        EXPECT_EQ(program.with_dialog(picker.command, {}, picker.kind, "/no/such/Film \"1\".cube"),
                  json("/no/such/Film \"1\".cube").dump());
        // The host "localhost" is dropped from the URL and %20 is decoded to a space.
        EXPECT_EQ(
            program.with_dialog(picker.command, {}, picker.kind, "file://localhost/tmp/a%20b"),
            json("/tmp/a b").dump());
        EXPECT_EQ(program.with_dialog(picker.command, {}, picker.kind, "http://host/x"),
                  "ERR the chosen file is not a local path: http://host/x");
    }

    const fs::path log = program.dir / "console.log";
    // The old content is far longer than the 18 bytes saved over it, so a write that did not
    // truncate the file would leave 982 x's behind.
    write_text(log, std::string(1000, 'x'));
    EXPECT_EQ(
        program.with_dialog("save_console_log",
                            ts::json_from(R"({"text": $text})", {{"text", "line one\nline two\n"}}),
                            "save_file", log.string()),
        json(log.string()).dump());
    EXPECT_EQ(read_text(log), "line one\nline two\n");
    const fs::path empty = program.dir / "empty.log";
    // Empty text is no error and no cancel: the file is created with 0 bytes.
    EXPECT_EQ(
        program.with_dialog("save_console_log", ts::json_from(R"({"text": $text})", {{"text", ""}}),
                            "save_file", empty.string()),
        json(empty.string()).dump());
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    const fs::path cancelled = program.dir / "cancelled.log";
    EXPECT_EQ(program.with_dialog("save_console_log",
                                  ts::json_from(R"({"text": $text})", {{"text", "x"}}), "save_file",
                                  std::nullopt),
              "null");
    EXPECT_FALSE(fs::exists(cancelled));
    // The parent folder does not exist and is not created for the log. Only the message up to the
    // path and colon is compared, and the full answer is printed on a mismatch.
    const std::string refused = program.with_dialog(
        "save_console_log", ts::json_from(R"({"text": $text})", {{"text", "x"}}), "save_file",
        (program.dir / "no-folder" / "a.log").string());
    EXPECT_TRUE(refused.starts_with("ERR could not write " +
                                    (program.dir / "no-folder" / "a.log").string() + ": "))
        << refused;
    // No dialog is answered here, so the refusal of the missing "text" has to come without one.
    EXPECT_EQ(ts::call(program.page(), "save_console_log", "{}").rfind("ERR ", 0), 0u);
}

}  // namespace
