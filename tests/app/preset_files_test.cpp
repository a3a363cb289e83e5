// Preset files on real folders: the reader's refusals in their order, the containment check, and
// save, export, import, list and trash. The built-in document: builtin_presets_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/presets/preset_files.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "graph/node.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using nlohmann::json;
using tervix::test_support::fixture_text;
using tervix::test_support::names_in;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;

// ---- the reader ----

// A preset document around a list of node records.
std::string preset_json(const std::string& nodes, const std::string& extra = "") {
    // The extra text goes in straight after the opening brace, so it must bring its own trailing
    // comma, as in "schema": 0, followed by a space. The nodes text is the inside of the array:
    // several records are joined by the caller with commas, and an empty text would give an empty
    // list.
    return R"({)" + extra + R"("name": "Look", "nodes": [)" + nodes + "]}";
}
// The smallest record that satisfies the reader's demand for an output node. Its type is what
// counts, not its id: other tests here use the id "o" with the same type and are accepted.
const std::string kOutputNode = R"({"id": "output", "type": "tervix.output"})";

// Several cases carry more than one fault, and the error that comes back shows which check runs
// first. {"schema": 2, "nodes": 5} has a newer schema and a bad node list, and the schema wins.
// The sel_doc document also lacks an output node, yet the reserved id is what gets reported.
// Reordering the reader's checks would change these texts.
TEST(PresetReader, RefusalsComeInTheirFixedOrder) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The id "art" is reserved as well, so this record also fixes that an unknown type is reported
    // ahead of a reserved id.
    const std::string unknown = R"({"id": "art", "type": "tervix.nope"})";
    // The schema refusal must come out for JSON and YAML alike, hence the YAML text with schema 3.
    // In the exposure case, 1e999 is valid JSON grammar but lies beyond the range of a double, so
    // it has to be refused as not finite.
    const std::vector<Case> cases = {
        {R"({"schema": 2, "nodes": 5})",
         "made by a newer Tervix: update the app to use this preset"},
        {R"({"schema": 7})", "made by a newer Tervix: update the app to use this preset"},
        {"schema: 3\nnodes: nope\n", "made by a newer Tervix: update the app to use this preset"},
        {"[1, 2]", "not a preset file: no nodes"},
        {R"({"name": "x"})", "not a preset file: no nodes"},
        {R"({"nodes": {"a": 1}})", "not a preset file: no nodes"},
        {preset_json(unknown + "," + kOutputNode),
         "uses a node this Tervix does not know: tervix.nope"},
        {preset_json(R"({"id": "sel_doc", "type": "tervix.exposure"})"),
         "carries a node id reserved for the photograph's own state: sel_doc"},
        {preset_json(R"({"id": "x", "type": "tervix.exposure"})"),
         "not a preset file: no output node"},
        {preset_json(R"({"id": "g", "type": "tervix.group"})"),
         "not a preset file: no output node"},
        {preset_json(R"({"id": "e", "type": "tervix.exposure", "params": {"exposure": 1e999}},)" +
                     kOutputNode),
         "not a preset file: numbers must be finite, not infinity or NaN"},
        {"nodes: [a\n", ""},  // the YAML reader's own message after the fixed prefix
        {"{\"nodes\": [", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = app::parse_preset_graph(c.text);
        ASSERT_FALSE(parsed);
        // An empty expected text means that only the fixed prefix is compared. What follows it is
        // the wording of the underlying JSON or YAML parser, which this test does not pin down.
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.error().starts_with("not a preset file: ")) << parsed.error();
        } else {
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

// The accepted list marks the edges of each reserved pattern. A layer id needs digits and then a
// second underscore, so layer_3_ is refused while layer_3, layer__x and layer_a_mask pass.
// Matching is case-sensitive (Art passes) and starts at the first character (xart_1 passes).
TEST(PresetReader, ReservedIdsAreRefusedAndTheirNeighboursAccepted) {
    for (const char* id :
         {"art", "art_1", "inpaint_", "inpaint_7", "sel_doc", "layer_12_mask", "layer_3_"}) {
        // The type is known and an output node is present, so the id is the only thing left that
        // can cause a refusal.
        auto parsed = app::parse_preset_graph(preset_json(
            std::string(R"({"id": ")") + id + R"(", "type": "tervix.exposure"},)" + kOutputNode));
        ASSERT_FALSE(parsed) << id;
        EXPECT_EQ(parsed.error(),
                  std::string("carries a node id reserved for the photograph's own state: ") + id);
    }
    // Each of these differs from a reserved id by a small change. A looser pattern, such as a bare
    // prefix test on "art" or "sel_doc", would wrongly refuse artwork and sel_docs.
    for (const char* id :
         {"artwork", "sel_docs", "layer_a_mask", "layer_3", "layer__x", "Art", "xart_1"}) {
        auto parsed = app::parse_preset_graph(preset_json(
            std::string(R"({"id": ")") + id + R"(", "type": "tervix.exposure"},)" + kOutputNode));
        EXPECT_TRUE(parsed) << id << ": " << parsed.error();
    }
}

// A schema that is missing, zero, negative, fractional or given as text does not refuse the
// preset; the parsed document carries 1 instead. Only the newer numbers in the refusal test, such
// as 2, 3 and 7, stop the reader.
TEST(PresetReader, SchemaIsNormalisedAndJsonIsFoundBehindWhiteSpace) {
    struct Case {
        std::string extra;
        std::string prefix;
    };
    const Case cases[] = {
        {"", ""},
        {R"("schema": 0, )", "\n\n   \t"},
        {R"("schema": "1", )", ""},
        {R"("schema": -4, )", ""},
        {R"("schema": 1.5, )", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        // The prefix stands before the opening brace, so the second case checks that line feeds,
        // spaces and a tab are passed over when the reader decides between JSON and YAML.
        auto parsed = app::parse_preset_graph(c.prefix + preset_json(kOutputNode, c.extra));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->name, "Look");
        // The document is written out and parsed again with a second JSON library, so the check
        // covers the text a caller would get and not just the in-memory value.
        const json doc = json::parse(tervix::json::to_json_text(parsed->document));
        EXPECT_EQ(doc["schema"], 1);
        EXPECT_EQ(doc.begin().key(), "name");  // members stay in byte order
    }
    // Unicode white space also leads to the JSON reader, which takes only ASCII white space.
    auto em_space = app::parse_preset_graph("\xe2\x80\x83" + preset_json(kOutputNode));
    ASSERT_FALSE(em_space);
    EXPECT_TRUE(em_space.error().starts_with("not a preset file: ")) << em_space.error();
    // A name that is not text is no reason to refuse: the number 3 is ignored and the default name
    // "Preset" takes its place.
    auto unnamed = app::parse_preset_graph(R"({"name": 3, "nodes": [)" + kOutputNode + "]}");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "Preset");
}

// YAML 1.1 readers may take a bare y for the boolean true, which would lose the coordinate's
// member name. The dialect read here has to keep it as the text "y" with or without quotes.
TEST(PresetReader, PlainAndQuotedNamesReadAlike) {
    // Files written before names were left plain quote "y"; both forms give one document.
    const std::string body =
        "name: Look\nnodes:\n  - id: output\n    type: tervix.output\n"
        "    x: 24\n    {}: 48\n";
    // The single {} in the body is filled with the member name, first bare and then in quotes. The
    // body is a run-time string, so fmt needs fmt::runtime to accept it as a format; any other
    // brace added to it would have to be doubled.
    auto plain = app::parse_preset_graph(fmt::format(fmt::runtime(body), "y"));
    auto quoted = app::parse_preset_graph(fmt::format(fmt::runtime(body), "\"y\""));
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(quoted) << quoted.error();
    const std::string doc = tervix::json::to_json_text(plain->document);
    EXPECT_EQ(doc, tervix::json::to_json_text(quoted->document));
    // Equal documents alone would not be enough, since both could have lost the member in the same
    // way. This pins the name as y and both values as numbers, not text.
    EXPECT_NE(doc.find(R"("x":24,"y":48)"), std::string::npos) << doc;
}

// The first record has both faults at once, a reserved id and an unknown type, which is what makes
// the order of the two checks visible.
TEST(PresetReader, ATypeErrorIsReportedBeforeAReservedIdOfTheSameNode) {
    auto parsed = app::parse_preset_graph(
        preset_json(R"({"id": "art", "type": "tervix.nope"},)" + kOutputNode));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "uses a node this Tervix does not know: tervix.nope");
    // Non-text types and ids are not checked.
    EXPECT_TRUE(app::parse_preset_graph(preset_json(R"({"id": 5, "type": null},)" + kOutputNode)));
}

TEST(PresetReader, AFileOverThePresetLimitIsRefusedBeforeItIsParsed) {
    // The padding alone fills the limit and the two braces take it two bytes over. The excess is
    // too small to show in whole kilobytes, so the message gives 4096 KB for both the file and the
    // limit. Had the text been parsed, it would have been an empty object and the error would have
    // been "no nodes".
    const std::string big = "{" + std::string(app::kPresetLimits.max_bytes, ' ') + "}";
    auto parsed = app::parse_preset_graph(big);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
              "not a preset file: the file is 4096 KB; a preset file may be at "
              "most 4096 KB");
    // The same limit holds on the YAML side. The long run of # is only a comment to YAML, so
    // nothing but the size can cause this refusal.
    auto yaml = app::parse_preset_graph("a: 1\n" + std::string(app::kPresetLimits.max_bytes, '#'));
    ASSERT_FALSE(yaml);
    EXPECT_TRUE(yaml.error().starts_with("not a preset file: the file is ")) << yaml.error();
}

// ---- paths ----

TEST(PresetPaths, OnlyEntriesInsideTheFolderAfterLinksAndDotsResolve) {
    const TempDir dir("preset-paths");
    const fs::path presets = dir / "presets";
    write_fixture(presets / "a.tervixpreset", "x");
    // The folder name presets2 begins with the text "presets". A containment check that compared
    // paths as plain strings would accept it; the comparison has to be made on whole path
    // components.
    write_fixture(dir / "presets2" / "b.tervixpreset", "x");
    write_fixture(dir / "outside.tervixpreset", "x");
    // Both links lie inside the presets folder by name but lead out of it, so they are caught only
    // if links are resolved before containment is judged.
    fs::create_symlink(dir / "outside.tervixpreset", presets / "link.tervixpreset");
    fs::create_directory_symlink(dir / "presets2", presets / "sub");
    auto inside = app::resolve_preset_path(presets, presets / "x" / ".." / "a.tervixpreset");
    EXPECT_FALSE(inside);  // "x" does not exist, so the path cannot resolve
    // The folder argument is resolved too: here it contains a "." step, and the file is still
    // found to be inside it.
    auto direct = app::resolve_preset_path(dir / "." / "presets", presets / "a.tervixpreset");
    ASSERT_TRUE(direct) << direct.error();
    // The result is the canonical path, not the one passed in. The expected value goes through
    // fs::canonical as well, so the test also holds where the temporary folder is itself reached
    // through a link.
    EXPECT_EQ(*direct, fs::canonical(presets / "a.tervixpreset"));
    // These cover a climb with "..", a linked file, a file below a linked folder, a sibling
    // folder, the presets folder itself and a missing file. One text answers them all, so callers
    // cannot tell a missing file from one that lies outside.
    for (const fs::path& bad :
         {presets / ".." / "outside.tervixpreset", presets / "link.tervixpreset",
          presets / "sub" / "b.tervixpreset", dir / "presets2" / "b.tervixpreset", presets,
          presets / "missing.tervixpreset"}) {
        auto refused = app::resolve_preset_path(presets, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "not a preset file");
    }
    // The file exists, but the folder given as the root does not, so there is nothing to measure
    // containment against and the answer is a refusal.
    EXPECT_FALSE(app::resolve_preset_path(dir / "none", presets / "a.tervixpreset"));
}

// ---- save, export, import, list, trash ----

TEST(PresetSave, TwiceUnderOneNameLeavesOneFileThatRoundTrips) {
    const TempDir dir("preset-save");
    const fs::path presets = dir / "presets";
    const std::string first = preset_json(kOutputNode);
    const std::string second = preset_json(
        R"({"id": "e", "type": "tervix.exposure", "params": {"exposure": 0.25, "note": "a: b"}},)" +
        kOutputNode);
    // Empty category parts are dropped, so "/Portraits//Warm/" becomes Portraits/Warm. The name is
    // trimmed, and then "/" and "?" each turn into an underscore: "  My/Look?  " gives My_Look_.
    ASSERT_TRUE(app::save_preset_file(presets, "/Portraits//Warm/", "  My/Look?  ", first));
    auto saved = app::save_preset_file(presets, "/Portraits//Warm/", "  My/Look?  ", second);
    ASSERT_TRUE(saved) << saved.error();
    const fs::path file = presets / "Portraits" / "Warm" / "My_Look_.tervixpreset";
    EXPECT_EQ(*saved, file.string());
    // The full folder listing shows that the second save replaced the first: there is no numbered
    // copy, and no temporary file is left behind.
    EXPECT_EQ(names_in(presets / "Portraits" / "Warm"),
              std::vector<std::string>{"My_Look_.tervixpreset"});
    const std::string text = fixture_text(file);
    // The literal 186 is used as the offset of the body below and again in the export test. A
    // change to the header's text has to update all of these together.
    EXPECT_EQ(app::kPresetFileHeader.size(), 186u);
    ASSERT_TRUE(text.starts_with(app::kPresetFileHeader));
    // The name in the body is the document's own "Look". The name passed to the save decides the
    // file name only.
    EXPECT_TRUE(text.substr(186).starts_with("schema: 1\nname: Look\nnodes:")) << text;
    auto read = app::read_preset_text(presets, false, file.string());
    ASSERT_TRUE(read) << read.error();
    // The source has no schema, and the save adds 1; everything else must come back unchanged. The
    // note "a: b" is the hard part, because its colon and space would read as a nested mapping in
    // YAML if it were written without quotes.
    json expected = json::parse(second);
    expected["schema"] = 1;
    EXPECT_EQ(json::parse(*read), expected);

    // With no category the file goes straight into the presets folder, and an empty name falls
    // back to "Preset".
    ASSERT_TRUE(app::save_preset_file(presets, "", "", first));
    EXPECT_TRUE(fs::is_regular_file(presets / "Preset.tervixpreset"));
    // Dots that would climb are rewritten, not followed: each ".." part becomes a folder named
    // "__", so the file still ends up below the presets folder.
    ASSERT_TRUE(app::save_preset_file(presets, "../..", "x", first));
    EXPECT_TRUE(fs::is_regular_file(presets / "__" / "__" / "x.tervixpreset"));
    // The document is checked before anything is created on disk, so a refused save does not leave
    // an empty category folder behind.
    auto refused = app::save_preset_file(presets, "Bad", "Bad", R"({"schema": 2})");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(presets / "Bad"));
}

// A category folder (or one above it) that is a link to another place is never written through:
// the save and the import are refused and nothing lands outside the presets folder.
TEST(PresetSave, ALinkedCategoryFolderIsRefusedAndNothingIsWrittenThroughIt) {
    const TempDir dir("preset-linked");
    const fs::path presets = dir / "presets";
    const fs::path outside = dir / "outside";
    fs::create_directories(presets);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, presets / "Looks");
    // Imports go into the folder named Imported, so linking that name tests the import path in the
    // same way as Looks tests the save path.
    fs::create_directory_symlink(outside, presets / "Imported");
    write_fixture(dir / "a.json", preset_json(kOutputNode));
    // In the second case the link is the parent and Warm does not exist yet. The error still names
    // Looks, so every step of the category has to be examined, not just the last one.
    for (const char* category : {"Looks", "Looks/Warm"}) {
        SCOPED_TRACE(category);
        auto saved = app::save_preset_file(presets, category, "Mine", preset_json(kOutputNode));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "the preset folder " + (presets / "Looks").string() +
                                     " is a link or a file, not a folder of its own; presets are "
                                     "kept only in real folders inside the presets folder. Remove "
                                     "it, or choose another category");
    }
    const std::vector<fs::path> files = {dir / "a.json"};
    const app::ImportFilesResult imported = app::import_preset_files(presets, files);
    // The chosen file is a valid preset, so the linked folder is the only cause of the failure. It
    // is reported in the failed list, as a bad source file would be.
    EXPECT_TRUE(imported.imported.empty());
    ASSERT_EQ(imported.failed.size(), 1u);
    EXPECT_TRUE(names_in(outside).empty());
    // A real folder next to them still takes presets.
    EXPECT_TRUE(app::save_preset_file(presets, "Mine/Warm", "Mine", preset_json(kOutputNode)));
}

TEST(PresetSave, AJsonPresetTheFileFormCannotHoldIsRefusedRatherThanWrittenUnreadable) {
    const TempDir dir("preset-deep");
    const fs::path presets = dir / "presets";
    // JSON nests deeper, and holds longer values, than the preset file's dialect reads back.
    const std::string deep =
        preset_json(R"({"id": "o", "type": "tervix.output", "params": {"x": )" +
                    std::string(30, '[') + std::string(30, ']') + "}}");
    const std::string long_value =
        preset_json(R"({"id": "o", "type": "tervix.output", "note": ")" +
                    std::string(app::kPresetLimits.max_value_bytes + 1, 'v') + "\"}");
    for (const std::string& text : {deep, long_value}) {
        // The reader has to accept the text first. That shows the refusal below comes from the
        // written file form, not from a fault in the JSON document.
        ASSERT_TRUE(app::parse_preset_graph(text));
        auto saved = app::save_preset_file(presets, "Deep", "Deep", text);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with("not a preset file: ")) << saved.error();
        // The check of the written form also comes before the category folder is made.
        EXPECT_FALSE(fs::exists(presets / "Deep"));
    }
    write_fixture(dir / "deep.json", deep);
    const std::vector<fs::path> files = {dir / "deep.json"};
    const app::ImportFilesResult imported = app::import_preset_files(presets, files);
    EXPECT_TRUE(imported.imported.empty());
    ASSERT_EQ(imported.failed.size(), 1u);
    EXPECT_TRUE(names_in(presets / "Imported").empty());
}

TEST(PresetExport, BuiltInAndUserPresetsAreWrittenAsPresetFiles) {
    const TempDir dir("preset-export");
    const fs::path presets = dir / "presets";
    // A built-in preset is picked by its index as text, here "0", with the flag set to true. The
    // folder "out" does not exist beforehand, so the export has to create it.
    ASSERT_TRUE(app::export_preset_file(presets, true, "0", dir / "out" / "meadow.tervixpreset"));
    const std::string text = fixture_text(dir / "out" / "meadow.tervixpreset");
    ASSERT_TRUE(text.starts_with(app::kPresetFileHeader));
    // The body opens with Meadow's first node, every name a plain word ("y" among them).
    EXPECT_TRUE(
        text.substr(186).starts_with("schema: 1\n"
                                     "name: Meadow\n"
                                     "nodes:\n"
                                     "  - id: src\n"
                                     "    name: Image Source\n"
                                     "    type: tervix.image_source\n"
                                     "    cat: source\n"
                                     "    enabled: true\n"
                                     "    x: 24\n"
                                     "    y: 24\n"
                                     "    hasOut: true\n"
                                     "    params: {}\n"))
        << text.substr(186, 400);
    // The source holds JSON under the preset extension. The export writes it out again in the
    // header-and-YAML form instead of copying the bytes.
    write_fixture(presets / "mine.tervixpreset", preset_json(kOutputNode));
    ASSERT_TRUE(app::export_preset_file(presets, false, (presets / "mine.tervixpreset").string(),
                                        dir / "mine.tervixpreset"));
    EXPECT_TRUE(fixture_text(dir / "mine.tervixpreset").starts_with(app::kPresetFileHeader));
    // This source is a good preset file, just exported, but it lies outside the presets folder.
    // The path check alone refuses it, and no target is created.
    auto outside = app::export_preset_file(presets, false, (dir / "mine.tervixpreset").string(),
                                           dir / "again.tervixpreset");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "not a preset file");
    EXPECT_FALSE(fs::exists(dir / "again.tervixpreset"));
}

TEST(PresetImport, SameNamesAreNumberedAndABadFileDoesNotStopTheOthers) {
    const TempDir dir("preset-import");
    const fs::path presets = dir / "presets";
    const fs::path src = dir / "chosen";
    write_fixture(src / "one.json", R"({"name": "Warm", "nodes": [)" + kOutputNode + "]}");
    write_fixture(src / "two.tervixpreset", std::string(app::kPresetFileHeader) +
                                                "name: Warm\nnodes:\n  - id: o\n    type: "
                                                "tervix.output\n");
    write_fixture(src / "bad.tervixpreset", "name: x\nnodes: []\n");
    // The name "///" is turned into "___" for the file. The name of three spaces in the next
    // source is trimmed to nothing and falls back to "Preset".
    write_fixture(src / "slashes.json", R"({"name": "///", "nodes": [)" + kOutputNode + "]}");
    write_fixture(src / "spaces.json", R"({"name": "   ", "nodes": [)" + kOutputNode + "]}");
    // The byte 0xE9 is é in Latin-1 but not a complete sequence in UTF-8. The document lacks nodes
    // as well, so the error checked below shows that the encoding is judged first.
    write_fixture(src / "latin1.json", "{\"name\": \"\xe9\"}");
    // Bad and missing files stand between good ones, so an import that stopped at the first
    // failure would lose the later presets.
    const std::vector<fs::path> files = {src / "one.json",         src / "bad.tervixpreset",
                                         src / "two.tervixpreset", src / "missing.json",
                                         src / "slashes.json",     src / "spaces.json",
                                         src / "latin1.json"};
    const app::ImportFilesResult result = app::import_preset_files(presets, files);
    // The names reported are those in the documents, in the order the files were chosen. Both read
    // "Warm", even though the second is stored as "Warm 2".
    EXPECT_EQ(result.imported, (std::vector<std::string>{"Warm", "Warm", "///", "   "}));
    ASSERT_EQ(result.failed.size(), 3u);
    // Each failure is a pair of the source path and the reason, also kept in the order the files
    // were chosen.
    EXPECT_EQ(result.failed[0][0], (src / "bad.tervixpreset").string());
    EXPECT_EQ(result.failed[0][1], "not a preset file: no output node");
    EXPECT_EQ(result.failed[1][0], (src / "missing.json").string());
    EXPECT_EQ(result.failed[2][1], "stream did not contain valid UTF-8");
    const fs::path imported = presets / "Imported";
    // The listing is in byte order: a space sorts before a dot, so "Warm 2" comes ahead of "Warm",
    // and the underscores sort after the capital letters.
    EXPECT_EQ(names_in(imported),
              (std::vector<std::string>{"Preset.tervixpreset", "Warm 2.tervixpreset",
                                        "Warm.tervixpreset", "___.tervixpreset"}));
    // A JSON source is written as the program's own text, schema normalised.
    const std::string warm = fixture_text(imported / "Warm.tervixpreset");
    EXPECT_TRUE(warm.starts_with(std::string(app::kPresetFileHeader) + "schema: 1\n")) << warm;
    EXPECT_TRUE(app::import_preset_files(presets, {}).imported.empty());
}

TEST(PresetImport, AnImportFolderThatCannotBeMadeFailsEveryFile) {
    const TempDir dir("preset-import-blocked");
    // A plain file takes the folder's name, so the folder cannot be created.
    write_fixture(dir / "presets" / "Imported", "a file where the folder should be");
    write_fixture(dir / "a.json", preset_json(kOutputNode));
    // The second path is never written. It must still get its own failure entry, so that the
    // caller can account for every file that was chosen.
    const std::vector<fs::path> files = {dir / "a.json", dir / "b.json"};
    const app::ImportFilesResult result = app::import_preset_files(dir / "presets", files);
    EXPECT_TRUE(result.imported.empty());
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[1][0], (dir / "b.json").string());
}

// An import the file system refuses names the preset file it was to write (never its temporary),
// with the system's reason and code; a trash move it refuses says the reason alone. A name too
// long to examine is tried, not counted as taken.
TEST(PresetImport, FileSystemRefusalsNameThePresetFileOrGiveTheReasonAlone) {
    const TempDir dir("preset-refused");
    const fs::path presets = dir / "presets";
    // This is Linux's text and number for ENAMETOOLONG. Common Linux file systems allow 255 bytes
    // in a name, and the extension takes 13: 240 letters make 253, which fits, while 250 make 263,
    // which does not.
    constexpr std::string_view kTooLong = "File name too long (os error 36)";
    // 240 letters fit a file name with the extension, not the temporary's longer name; 250 fit
    // neither.
    for (const std::size_t letters : {240u, 250u}) {
        const std::string name(letters, 'W');
        const fs::path chosen = dir / "chosen.json";
        write_fixture(chosen, R"({"name": ")" + name + R"(", "nodes": [)" + kOutputNode + "]}");
        const std::vector<fs::path> files = {chosen};
        const app::ImportFilesResult result = app::import_preset_files(presets, files);
        EXPECT_TRUE(result.imported.empty());
        ASSERT_EQ(result.failed.size(), 1u) << letters;
        EXPECT_EQ(result.failed[0][1],
                  fmt::format("{}: {}", (presets / "Imported" / (name + ".tervixpreset")).string(),
                              kTooLong))
            << letters;
    }

    // The longest stem a preset file can have: a second one in the trash needs a longer name.
    const std::string stem(242, 'L');
    // A stem of 242 letters and the 13-byte extension make exactly 255 bytes. The second file
    // would need " 2" added to its name in the trash, making 257, so only that move fails.
    write_fixture(presets / "A" / (stem + ".tervixpreset"), "first");
    write_fixture(presets / "B" / (stem + ".tervixpreset"), "second");
    ASSERT_TRUE(app::trash_preset_file(presets, presets / "A" / (stem + ".tervixpreset")));
    auto refused = app::trash_preset_file(presets, presets / "B" / (stem + ".tervixpreset"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kTooLong);
    // A refused move leaves the preset where it was, with its text unchanged.
    EXPECT_EQ(fixture_text(presets / "B" / (stem + ".tervixpreset")), "second");
}

TEST(PresetList, WalksSubFoldersSkipsTrashAndSortsByCategoryThenName) {
    const TempDir dir("preset-list");
    const fs::path p = dir / "presets";
    // The set includes a trash folder at the top and one in a sub folder, an extension in capitals
    // and a file of another type. None of these may appear in the list.
    for (const char* rel :
         {"b.tervixpreset", "B.tervixpreset", "a.tervixpreset", "Portraits/Soft/x.tervixpreset",
          "Portraits/y.tervixpreset", ".trash/gone.tervixpreset", "Deep/.trash/gone.tervixpreset",
          "UPPER.TERVIXPRESET", "notes.txt", "Deep/z.tervixpreset"}) {
        // The text is no valid preset, so the entries can come only from the file paths.
        write_fixture(p / rel, "not even read");
    }
    // Following this link would walk the same tree again without end, or list every preset twice.
    fs::create_directory_symlink(p, p / "Portraits" / "loop");  // a link back up the tree
    const std::vector<app::PresetEntry> entries = app::list_preset_files(p);
    std::vector<std::string> seen;
    for (const app::PresetEntry& e : entries) {
        EXPECT_FALSE(e.builtin);
        seen.push_back(e.category + "|" + e.name);
    }
    // Entries in the top folder have an empty category and come first. Names sort by byte, so "B"
    // stands before "a", and a nested category is its relative path joined with "/".
    EXPECT_EQ(seen, (std::vector<std::string>{"|B", "|a", "|b", "Deep|z", "Portraits|y",
                                              "Portraits/Soft|x"}));
    EXPECT_EQ(entries.back().path, (p / "Portraits" / "Soft" / "x.tervixpreset").string());
    // A presets folder that does not exist yet counts as empty, not as an error.
    EXPECT_TRUE(app::list_preset_files(dir / "none").empty());
}

TEST(PresetTrash, KeepsBothOfTwoSameNamedFilesAndRefusesPathsOutside) {
    const TempDir dir("preset-trash");
    const fs::path p = dir / "presets";
    write_fixture(p / "A" / "Look.tervixpreset", "first");
    write_fixture(p / "B" / "Look.tervixpreset", "second");
    write_fixture(dir / "x", "outside");
    // The order of the two moves matters to the checks below: the first file keeps its plain name
    // in the trash, and the second gets the number.
    ASSERT_TRUE(app::trash_preset_file(p, p / "A" / "Look.tervixpreset"));
    ASSERT_TRUE(app::trash_preset_file(p, p / "B" / "Look.tervixpreset"));
    EXPECT_EQ(names_in(p / ".trash"),
              (std::vector<std::string>{"Look 2.tervixpreset", "Look.tervixpreset"}));
    EXPECT_EQ(fixture_text(p / ".trash" / "Look.tervixpreset"), "first");
    EXPECT_EQ(fixture_text(p / ".trash" / "Look 2.tervixpreset"), "second");
    // The first path leads to a real file outside, the second is relative, and the third is inside
    // but missing. All get the same answer.
    for (const fs::path& bad : {p / ".." / "x", fs::path("../x"), p / "A" / "none.tervixpreset"}) {
        auto refused = app::trash_preset_file(p, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "not a preset file");
    }
    EXPECT_EQ(fixture_text(dir / "x"), "outside");
}

}  // namespace
