// The command table and the dispatcher, driven through a fake shell.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include "app/lib/frame/command_groups.h"
#include "app/lib/frame/process_flags.h"
#include "base/json.h"
#include "fake_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using testing::answer_text;
using testing::FakeShell;

// Commands such as api_start and api_stop touch files under HOME: keep them in a temp folder.
class TempHomeEnvironment : public ::testing::Environment {
public:
    // The folder is made here and not in a constructor, because the environment object is built
    // during static initialisation, before main. GoogleTest calls SetUp once before the first
    // test, so all tests of the program share one home.
    void SetUp() override { home_.emplace("tervix-commands-test"); }
    void TearDown() override { home_.reset(); }

private:
    // Optional so that the home can start late in SetUp and end in TearDown, at a known moment,
    // rather than living as long as the environment object.
    std::optional<tervix::test_support::TempHome> home_;
};
// The initialiser of this constant does the registering, which must happen before the tests are
// run. GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const kTempHome = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

// Every command in table order: the groups in the order of CommandGroup, alphabetical within a
// group. A command added to a group file is added here too.
struct ListedCommand {
    // Views of string literals, which live for the whole program and let the list be constexpr.
    std::string_view name;
    CommandKind kind;
    CommandGroup group;
};
using enum CommandKind;
using enum CommandGroup;
// Compared with the real table row by row, so a new command must stand at its exact place and not
// just somewhere in its group. A shared prefix does not tell the group: serve_stop is under App,
// serve_update under Render and serve_start under Services.
constexpr ListedCommand kListedCommands[] = {
    {"api_stop", Async, App},
    {"brush_tip_preview", Sync, App},
    {"build_info", Sync, App},
    {"chart_palette", Sync, App},
    {"console_log_file", Sync, App},
    {"debug_at_launch", Sync, App},
    {"denoise_tiles", Sync, App},
    {"florence_cancel", Async, App},
    {"py_reset", Async, App},
    {"quit_app", Sync, App},
    {"serve_status", Async, App},
    {"serve_stop", Async, App},
    {"set_log_level", Sync, App},
    {"set_maximize_button_rect", Sync, App},
    {"update_check", Async, App},
    {"bake_composite", Async, Render},
    {"bake_lut", Async, Render},
    {"chroma_histogram", Async, Render},
    {"create_pano", Async, Render},
    {"create_stack", Async, Render},
    {"curve_lookup", Async, Render},
    {"estimate_noise", Async, Render},
    {"export_image", Async, Render},
    {"export_to", Async, Render},
    {"gamut_report", Async, Render},
    {"lens_profile_for", Async, Render},
    {"lut_info", Async, Render},
    {"node_thumbs", Async, Render},
    {"pano_auto_crop", Async, Render},
    {"pano_info", Async, Render},
    {"place_zone", Async, Render},
    {"region_select", Async, Render},
    {"render_original", Async, Render},
    {"render_pane", Async, Render},
    {"render_preview", Async, Render},
    {"render_thumbnail", Async, Render},
    {"resume_pano_stitch", Async, Render},
    {"resume_stack_merge", Async, Render},
    {"sample_image", Async, Render},
    {"serve_update", Async, Render},
    {"stack_add_frames", Async, Render},
    {"stack_append", Async, Render},
    {"stack_info", Async, Render},
    {"trace_pixel", Async, Render},
    {"update_pano", Async, Render},
    {"update_stack", Async, Render},
    {"warm_full_source", Async, Render},
    {"add_to_collection", Async, Library},
    {"all_keywords", Async, Library},
    {"catalog_folder_images", Async, Library},
    {"catalog_images", Async, Library},
    {"catalog_summary", Async, Library},
    {"clear_thumbnail", Async, Library},
    {"create_collection", Async, Library},
    {"delete_collection", Async, Library},
    {"edited_folders", Async, Library},
    {"flush_folder", Async, Library},
    {"folder_metadata", Async, Library},
    {"folder_session", Async, Library},
    {"folder_subtree_counts", Async, Library},
    {"hidden_in_folder", Async, Library},
    {"hide_folder", Async, Library},
    {"image_keywords", Async, Library},
    {"image_metadata", Async, Library},
    {"image_metadata_all", Async, Library},
    {"keyword_images", Async, Library},
    {"last_session_folder", Async, Library},
    {"list_collections", Async, Library},
    {"list_folders", Async, Library},
    {"list_subfolders", Async, Library},
    {"load_collection", Async, Library},
    {"load_last_good_graph", Async, Library},
    {"load_thumbnail", Async, Library},
    {"load_ui_graph", Async, Library},
    {"load_ui_session", Async, Library},
    {"open_folder", Async, Library},
    {"remove_from_collection", Async, Library},
    {"rename_collection", Async, Library},
    {"reset_image_edits", Async, Library},
    {"restore_collection", Async, Library},
    {"reveal_file", Async, Library},
    {"reveal_folder", Async, Library},
    {"save_ui_graph", Async, Library},
    {"save_ui_session", Async, Library},
    {"set_image_flag", Async, Library},
    {"set_image_keywords", Async, Library},
    {"set_image_link_group", Async, Library},
    {"set_image_rating", Async, Library},
    {"write_image_metadata", Async, Library},
    {"backup_catalog", Async, CatalogFile},
    {"cancel_render", Async, CatalogFile},
    {"catalog_info", Async, CatalogFile},
    {"catalog_upgrade_approve", Async, CatalogFile},
    {"catalog_upgrade_check", Async, CatalogFile},
    {"catalog_upgrade_policy", Async, CatalogFile},
    {"clear_proxies", Async, CatalogFile},
    {"clear_recent_catalogs", Async, CatalogFile},
    {"clear_smart_rasters", Async, CatalogFile},
    {"clear_thumbnails", Async, CatalogFile},
    {"create_catalog", Async, CatalogFile},
    {"create_folder", Async, CatalogFile},
    {"create_recovery_bundle", Async, CatalogFile},
    {"folders_missing", Async, CatalogFile},
    {"folders_with_hidden", Async, CatalogFile},
    {"folders_with_trash", Async, CatalogFile},
    {"forget_missing_photos", Async, CatalogFile},
    {"forget_missing_trashed_photos", Async, CatalogFile},
    {"forget_recent_catalog", Async, CatalogFile},
    {"hidden_folder_paths", Async, CatalogFile},
    {"import_catalog", Async, CatalogFile},
    {"missing_images", Async, CatalogFile},
    {"missing_trashed_photos", Async, CatalogFile},
    {"move_catalog", Async, CatalogFile},
    {"move_images_to_trash", Async, CatalogFile},
    {"open_catalog", Async, CatalogFile},
    {"pick_catalog_destination", Async, CatalogFile},
    {"pick_catalog_file", Async, CatalogFile},
    {"pick_recovery_destination", Async, CatalogFile},
    {"pick_relink_folder", Async, CatalogFile},
    {"pick_relink_target", Async, CatalogFile},
    {"recent_catalogs", Async, CatalogFile},
    {"recover_hidden", Async, CatalogFile},
    {"recovery_copies", Async, CatalogFile},
    {"relink_folder", Async, CatalogFile},
    {"relink_image", Async, CatalogFile},
    {"rename_folder", Async, CatalogFile},
    {"restore_catalog", Async, CatalogFile},
    {"restore_images_from_trash", Async, CatalogFile},
    {"reveal_catalog", Async, CatalogFile},
    {"reveal_models", Async, CatalogFile},
    {"reveal_proxies", Async, CatalogFile},
    {"reveal_smart_rasters", Async, CatalogFile},
    {"reveal_trash", Async, CatalogFile},
    {"run_scheduled_backup", Async, CatalogFile},
    {"set_catalog_upgrade_policy", Async, CatalogFile},
    {"storage_info", Async, CatalogFile},
    {"trash_in_folder", Async, CatalogFile},
    {"trashed_images", Async, CatalogFile},
    {"verify_recovery_bundle", Async, CatalogFile},
    {"bake_layer_copy", Async, Vision},
    {"bake_layer_mask", Async, Vision},
    {"bake_mask_raster", Async, Vision},
    {"bake_warp_layer", Async, Vision},
    {"denoise_full_status", Async, Vision},
    {"denoise_map", Async, Vision},
    {"depth_at", Async, Vision},
    {"depth_forget", Async, Vision},
    {"depth_histogram", Async, Vision},
    {"depth_map", Async, Vision},
    {"depth_subject", Async, Vision},
    {"file_passes", Async, Vision},
    {"file_passes_at", Async, Vision},
    {"flare_spots", Async, Vision},
    {"florence_describe", Async, Vision},
    {"image_layer_probe", Async, Vision},
    {"inpaint_fill", Async, Vision},
    {"matte_pick", Async, Vision},
    {"models_location", Async, Vision},
    {"models_move", Async, Vision},
    {"polish_matte", Async, Vision},
    {"polish_matte_full", Async, Vision},
    {"polish_matte_full_cancel", Async, Vision},
    {"smart_click", Async, Vision},
    {"smart_find", Async, Vision},
    {"smart_matte", Async, Vision},
    {"smart_model_download", Async, Vision},
    {"smart_model_remove", Async, Vision},
    {"smart_model_status", Async, Vision},
    {"smart_raster_status", Async, Vision},
    {"smart_select", Async, Vision},
    {"surface_normals", Async, Vision},
    {"chart_calibrate", Async, Presets},
    {"chart_defs", Async, Presets},
    {"chart_export", Async, Presets},
    {"chart_import", Async, Presets},
    {"chart_save", Async, Presets},
    {"file_thumb", Async, Presets},
    {"load_export_presets", Async, Presets},
    {"load_lens_presets", Async, Presets},
    {"load_node_recipes", Async, Presets},
    {"load_ui_settings", Async, Presets},
    {"pick_export_folder", Async, Presets},
    {"pick_image_file", Async, Presets},
    {"pick_lut_file", Async, Presets},
    {"preset_export", Async, Presets},
    {"preset_import", Async, Presets},
    {"preset_list", Async, Presets},
    {"preset_read", Async, Presets},
    {"preset_save", Async, Presets},
    {"preset_trash", Async, Presets},
    {"recipe_export", Async, Presets},
    {"recipe_import", Async, Presets},
    {"recipe_list", Async, Presets},
    {"recipe_rename", Async, Presets},
    {"recipe_save", Async, Presets},
    {"recipe_trash", Async, Presets},
    {"save_console_log", Async, Presets},
    {"save_export_presets", Async, Presets},
    {"save_lens_presets", Async, Presets},
    {"save_node_recipes", Async, Presets},
    {"save_ui_settings", Async, Presets},
    {"tone_profile_export", Async, Presets},
    {"tone_profile_import", Async, Presets},
    {"tone_profile_list", Async, Presets},
    {"tone_profile_save", Async, Presets},
    {"tether_poll", Async, Tether},
    {"tether_start", Async, Tether},
    {"tether_stop", Async, Tether},
    {"usb_camera_autofocus", Async, Tether},
    {"usb_camera_capture", Async, Tether},
    {"usb_camera_connect", Async, Tether},
    {"usb_camera_disconnect", Async, Tether},
    {"usb_camera_exposure", Async, Tether},
    {"usb_camera_focus_drive", Async, Tether},
    {"usb_camera_liveview_frame", Async, Tether},
    {"usb_camera_liveview_start", Async, Tether},
    {"usb_camera_liveview_stop", Async, Tether},
    {"usb_camera_poll", Async, Tether},
    {"usb_camera_scan", Async, Tether},
    {"usb_camera_set_exposure", Async, Tether},
    {"usb_camera_status", Async, Tether},
    {"api_respond", Async, Services},
    {"api_start", Async, Services},
    {"append_console_log", Async, Services},
    {"assistant_accept_disclaimer", Async, Services},
    {"assistant_acknowledge_model", Async, Services},
    {"assistant_chat", Async, Services},
    {"assistant_context_length", Async, Services},
    {"assistant_records", Async, Services},
    {"assistant_validate", Async, Services},
    {"cancel_operation", Async, Services},
    {"close_graph_window", Async, Services},
    {"close_popout", Async, Services},
    {"list_docs", Async, Services},
    {"model_update_apply", Async, Services},
    {"model_updates_check", Async, Services},
    {"open_graph_window", Async, Services},
    {"open_popout", Async, Services},
    {"open_web_url", Async, Services},
    {"pick_script", Async, Services},
    {"pick_script_save", Async, Services},
    {"py_exec", Async, Services},
    {"py_run_file", Async, Services},
    {"read_doc", Async, Services},
    {"read_doc_asset", Async, Services},
    {"read_script", Async, Services},
    {"serve_cache_dir", Async, Services},
    {"serve_start", Async, Services},
    {"write_gallery", Async, Services},
    {"write_script", Async, Services},
};

TEST(CommandTable, JoinsTheGroupsIntoTheListedCommandsInOrder) {
    const auto table = command_table();
    // An assertion that ends the test, because the loop below reads both lists with one index and
    // would run past the shorter one.
    ASSERT_EQ(table.size(), std::size(kListedCommands));
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& listed = kListedCommands[i];
        EXPECT_EQ(table[i].name, listed.name) << "row " << i;
        EXPECT_EQ(table[i].kind, listed.kind) << listed.name;
        EXPECT_EQ(table[i].group, listed.group) << listed.name;
        // insert reports false in second when the name is already in the set, which catches a name
        // that two groups both carry.
        EXPECT_TRUE(seen.insert(table[i].name).second) << "listed twice: " << table[i].name;
    }
}

// The UI's drift check reads ui/src/ipc/commands.json; it must be the table as it is now
// (rewrite it with `tervix-dev commands --json > ui/src/ipc/commands.json`).
TEST(CommandTable, TheUiCopyOfTheTableIsCurrent) {
    const auto path = std::filesystem::path(TERVIX_SOURCE_DIR) / "ui/src/ipc/commands.json";
    // Binary mode keeps line ends as they are on disk, so the comparison below is one of exact
    // bytes.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    // Spacing, key order and the end of the text count as well, so an edit by hand that means the
    // same JSON still fails.
    EXPECT_EQ(text.str(), command_table_json())
        << "rewrite it with: tervix-dev commands --json > ui/src/ipc/commands.json";

    // The byte comparison only shows that file and writer agree. Reading the rows back and holding
    // them against the table also catches a mistake in the writer itself, which a freshly
    // rewritten file would simply repeat.
    auto parsed = json::parse_json_value(text.str());
    ASSERT_TRUE(parsed) << parsed.error().text();
    const auto* rows = parsed->if_array();
    ASSERT_NE(rows, nullptr);
    const auto table = command_table();
    ASSERT_EQ(rows->size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const json::JsonValue& row = (*rows)[i];
        // Gives "<missing>" both for an absent key and for a value that is not a string. Such a
        // row then fails its comparison with a readable text, and no null pointer is followed.
        const auto text_of = [&](std::string_view key) {
            const json::JsonValue* value = row.find(key);
            const std::string* s = value ? value->if_string() : nullptr;
            return s ? *s : std::string("<missing>");
        };
        EXPECT_EQ(text_of("name"), table[i].name) << "row " << i;
        EXPECT_EQ(text_of("kind"), table[i].kind == Sync ? "Sync" : "Async") << table[i].name;
        EXPECT_EQ(text_of("group"), command_group_name(table[i].group)) << table[i].name;
        const json::JsonValue* built = row.find("built");
        // if_bool gives a pointer, so this passes for a stored false too; it only makes sure that
        // there is a boolean to read. The value is compared in the next step.
        ASSERT_TRUE(built && built->if_bool()) << table[i].name;
        // A command counts as built when either of its two function pointers is set, whichever
        // kind it is.
        EXPECT_EQ(*built->if_bool(), table[i].sync != nullptr || table[i].task != nullptr)
            << table[i].name;
    }
}

// Every argument type the listing prints is a plain one or a named type defined once beside its
// reader, so a reader of `tervix-dev commands` can look each one up.
TEST(CommandTable, EveryArgumentTypeIsPlainOrDefinedOnce) {
    // The spelling must match the listing exactly. A new plain type has to be added here,
    // otherwise the loop below treats it as a named type and expects a shape for it.
    const std::set<std::string_view> plain = {"bool", "f32", "f64",      "u8",       "u16",
                                              "u32",  "u64", "i32",      "i64",      "string",
                                              "string[]", "u64[]", "f64[]"};
    std::set<std::string_view> named;
    for (const CommandEntry& entry : command_table()) {
        for (const ArgSpec& arg : command_args(entry)) {
            if (plain.contains(arg.type)) {
                // A plain type must not carry a shape: it would never reach the named set, and its
                // definition would have no partner in the comparison at the end.
                EXPECT_TRUE(arg.shape.empty()) << entry.name << " " << arg.key;
                continue;
            }
            EXPECT_FALSE(arg.shape.empty()) << entry.name << " " << arg.key << ": " << arg.type;
            named.insert(arg.type);
        }
    }
    const auto shapes = command_arg_shapes();
    std::set<std::string_view> defined;
    for (const ArgTypeShape& shape : shapes) {
        EXPECT_TRUE(defined.insert(shape.type).second) << shape.type << " is defined twice";
    }
    // Equality works in both directions: it fails for a type that an argument uses but no shape
    // defines, and for a shape that no argument uses any more.
    EXPECT_EQ(defined, named);
    // Two empty sets would be equal as well, so a few types that must exist are asked for by name.
    for (std::string_view type : {"ServeItem[]", "graph", "json"}) {
        EXPECT_TRUE(defined.contains(type)) << type;
    }
}

TEST(CommandTable, GroupNamesAreTheEnumeratorNames) {
    // The names are spelled out because the UI's JSON copy holds them as text: a changed spelling
    // there is a changed file, even when the enumerators keep their order.
    const std::pair<CommandGroup, std::string_view> names[] = {
        {App, "App"},         {Render, "Render"},
        {Library, "Library"}, {CatalogFile, "CatalogFile"},
        {Vision, "Vision"},   {Presets, "Presets"},
        {Tether, "Tether"},   {Services, "Services"},
    };
    for (const auto& [group, name] : names) EXPECT_EQ(command_group_name(group), name);
    EXPECT_EQ(command_kind_name(Sync), "Sync");
    EXPECT_EQ(command_kind_name(Async), "Async");
}

// The total is the sum of the group sizes in the next test: 15 + 32 + 42 + 50 + 32 + 34 + 16 + 29
// = 250. Adding a command therefore means changing the number in both tests, the list above and,
// for a synchronous one, the set of names below.
TEST(CommandTable, Holds250UniqueNamesNineOfThemSynchronous) {
    const auto table = command_table();
    EXPECT_EQ(table.size(), 250u);
    std::set<std::string> names;
    // Holds the names in lower case, so two that differ only in case fall together and make this
    // set smaller than the table.
    std::set<std::string> folded;
    std::set<std::string> sync;
    for (const auto& entry : table) {
        names.insert(std::string(entry.name));
        std::string lower(entry.name);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        folded.insert(lower);
        if (entry.kind == CommandKind::Sync) sync.insert(std::string(entry.name));
        // lower-case letters and single underscores, letters at both ends, 7 to 29 bytes
        EXPECT_GE(entry.name.size(), 7u) << entry.name;
        // Both limits are reached by present names: py_exec has 7 bytes and
        // forget_missing_trashed_photos has 29. A longer name needs a new number here.
        EXPECT_LE(entry.name.size(), 29u) << entry.name;
        EXPECT_TRUE(std::islower(entry.name.front()) && std::islower(entry.name.back()))
            << entry.name;
        EXPECT_EQ(entry.name.find("__"), std::string_view::npos) << entry.name;
        // Digits are refused along with capitals and hyphens, so a name cannot end in a version
        // number such as "2".
        EXPECT_TRUE(std::all_of(entry.name.begin(), entry.name.end(), [](char c) {
            return std::islower(c) || c == '_';
        })) << entry.name;
        // Sync entries carry a handler, async ones a task builder or nothing (not built yet).
        if (entry.kind == CommandKind::Sync) {
            // A row fills at most the pointer that fits its kind. With the other one set, it would
            // be unclear whether the command answers within the call or through a task.
            EXPECT_EQ(entry.task, nullptr) << entry.name;
        }
        if (entry.kind == CommandKind::Async) {
            EXPECT_EQ(entry.sync, nullptr) << entry.name;
        }
    }
    EXPECT_EQ(names.size(), 250u);
    EXPECT_EQ(folded.size(), 250u);
    // Written out in full, since moving a command between the kinds changes when its caller gets
    // the answer, even if the count stays at nine.
    EXPECT_EQ(sync,
              (std::set<std::string>{"brush_tip_preview", "build_info", "chart_palette",
                                     "console_log_file", "debug_at_launch", "denoise_tiles",
                                     "quit_app", "set_log_level", "set_maximize_button_rect"}));
    // These six are the asynchronous rows of the App group: 15 rows less the nine synchronous
    // ones.
    for (const char* name : {"florence_cancel", "py_reset", "api_stop", "update_check",
                             "serve_stop", "serve_status"}) {
        // Ends the test on a null pointer, because the next line follows it.
        ASSERT_NE(find_command(name), nullptr) << name;
        EXPECT_EQ(find_command(name)->kind, CommandKind::Async) << name;
    }
}

TEST(CommandTable, GroupSizesMatchTheSubsystems) {
    const std::pair<CommandGroup, std::size_t> expected[] = {
        {CommandGroup::App, 15},         {CommandGroup::Render, 32},   {CommandGroup::Library, 42},
        {CommandGroup::CatalogFile, 50}, {CommandGroup::Vision, 32},   {CommandGroup::Presets, 34},
        {CommandGroup::Tether, 16},      {CommandGroup::Services, 29},
    };
    for (const auto& [group, size] : expected) {
        // Counted over the whole table and not asked from each group's own list, so a row that a
        // group file labels with another group shows up as one too few here and one too many
        // there.
        EXPECT_EQ(std::count_if(command_table().begin(), command_table().end(),
                                [&](const CommandEntry& e) { return e.group == group; }),
                  static_cast<long>(size));
    }
}

TEST(CommandTable, LookupIsExactWholeName) {
    for (const auto& entry : command_table()) {
        // Compares addresses, not contents: the lookup must return the very row of the table, and
        // each call of command_table must show the same storage. Code that keeps a pointer to an
        // entry relies on this.
        EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
    }
    // One near miss for each kind of loose matching: other case, a space before or after, one
    // letter short, one letter more, nothing at all, and a trailing newline.
    for (const char* near_miss : {"Build_info", "build_info ", "build_inf", "build_infoo", "",
                                  " build_info", "BUILD_INFO", "render_preview\n"}) {
        EXPECT_EQ(find_command(near_miss), nullptr) << "[" << near_miss << "]";
    }
}

TEST(Dispatcher, EveryNameIsAcceptedAndAnswersOnce) {
    FakeShell shell;
    shell.hooks().quit = [] { return std::expected<void, std::string>(); };
    for (const auto& entry : command_table()) {
        // The six argument-free tasks never look at the payload, bytes included.
        auto call = shell.invoke(std::string(entry.name), "{}");
        auto answer = FakeShell::wait(call);
        // rfind with position 0 looks only at the start of the text, so the check is that the
        // answer does not begin as the unknown-name refusal does. Other errors are fine: with an
        // empty object many commands just report a missing argument.
        EXPECT_NE(answer_text(answer).rfind("ERR Command ", 0), 0u) << entry.name;
        EXPECT_NE(answer.error, testing::kNoAnswerText) << entry.name;
        if (entry.kind == CommandKind::Sync) {
            // A synchronous command must have answered by the time invoke returns. For
            // asynchronous ones nothing is asked about the moment, since a quick task may finish
            // early or late.
            EXPECT_TRUE(call.answered_before_return) << entry.name;
        }
    }
}

TEST(Dispatcher, UnknownNamesAreRefusedWithTheNameAsSent) {
    FakeShell shell;
    // The name goes back unchanged, without trimming or folding. The empty name gives "ERR Command
    // not found", with two spaces in a row.
    for (const char* name : {"Build_info", "build_info ", "build_inf", "", "list_folderz"}) {
        auto call = shell.invoke(name);
        // The refusal comes from the dispatcher itself, so no task is started and the answer is
        // there at once.
        EXPECT_TRUE(call.answered_before_return);
        EXPECT_EQ(answer_text(FakeShell::wait(call)),
                  std::string("ERR Command ") + name + " not found");
    }
}

TEST(Dispatcher, CommandsWithoutTheirSubsystemSayNotBuiltYet) {
    FakeShell shell;
    for (const auto& entry : command_table()) {
        // Skips rows that have their code. Once no unbuilt row is left, the loop checks nothing
        // and the test passes.
        if (command_built(entry)) continue;
        const std::string name(entry.name);
        EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(name, "{}"))),
                  "ERR " + name + " is not built yet");
    }
}

// The window commands are ordinary table entries answered by the windows' own tasks, rows of the
// Services group (without a running shell the application handle is missing, after their
// arguments are read).
TEST(Dispatcher, WindowCommandsRunThroughTheTable) {
    const auto services = services_group_commands();
    // Collects the builders in a set, so two names wired to the same function leave fewer than
    // four entries.
    std::set<TaskBuilder> tasks;
    for (const char* name :
         {"open_graph_window", "close_graph_window", "open_popout", "close_popout"}) {
        const CommandEntry* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->kind, CommandKind::Async) << name;
        // Finds the same command in the group's own list. Equal task pointers then show that the
        // joined table took over that row and did not wire the name to something else.
        const auto row = std::find_if(services.begin(), services.end(),
                                      [&](const CommandEntry& e) { return e.name == name; });
        ASSERT_NE(row, services.end()) << name;
        EXPECT_NE(entry->task, nullptr) << name;
        EXPECT_EQ(entry->task, row->task) << name;
        tasks.insert(entry->task);
    }
    EXPECT_EQ(tasks.size(), 4u);
    const char* const kNoHandle = "ERR the application handle is not available";
    // open_popout is called without x and gets as far as the missing handle, so x may be left out.
    // When it is given with a wrong type it is still refused and not quietly dropped.
    const struct {
        const char* name;
        const char* payload;
        std::string answer;
    } calls[] = {
        {"open_graph_window", "{}", kNoHandle},
        {"close_graph_window", "{}", kNoHandle},
        {"close_popout", R"({"label":"console"})", kNoHandle},
        {"open_popout", R"({"label":"console","title":"Console","width":820,"height":480})",
         kNoHandle},
        {"open_popout", R"({"label":"console","title":"Console","width":820,"height":480,"x":"a"})",
         "ERR invalid args `x` for command `open_popout`: invalid type: string \"a\", expected "
         "f64"},
        {"close_popout", "{}",
         "ERR invalid args `label` for command `close_popout`: command close_popout missing "
         "required key label"},
    };
    FakeShell shell;
    for (const auto& c : calls) {
        EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(c.name, c.payload))), c.answer)
            << c.name << " " << c.payload;
    }
}

// Each command reads its arguments through the declarations the table lists: called without any,
// a command whose first declared argument is required refuses the call naming exactly that key.
TEST(CommandTable, AMissingFirstArgumentIsTheOneTheTableDeclaresFirst) {
    FakeShell shell;
    // Counts the commands that were really called. Without it, a table whose rows declared no
    // arguments would skip every round and pass.
    std::size_t checked = 0;
    for (const CommandEntry& entry : command_table()) {
        const ArgSpecs args = command_args(entry);
        // The empty test has to come first, as front() on an empty list is undefined. An optional
        // first argument is skipped because a call without it may be valid and would say nothing
        // about the order.
        if (args.empty() || args.front().optional) continue;
        const std::string name(entry.name);
        const std::string key(args.front().key);
        // For set_image_rating, which declares imageId first, the expected text names `imageId`
        // and ends in "missing required key imageId". If the command read stars before it, the
        // answer would name stars and differ from the table.
        EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(name, "{}"))),
                  "ERR invalid args `" + key + "` for command `" + name + "`: command " + name +
                      " missing required key " + key)
            << name;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST(CommandTable, ArgumentsAreListedWithTheirTypes) {
    struct Case {
        std::string_view command;
        std::string_view args;
    };
    // In the printed form a question mark after the key marks an optional argument, and the order
    // is the declared one. quit_app stands for the commands without arguments, whose text is empty
    // and not a placeholder.
    const Case cases[] = {
        {"set_image_rating", "imageId: string, stars: u8"},
        {"set_image_link_group", "imageIds: string[], group?: string"},
        {"open_folder", "path?: string"},
        {"sample_image",
         "graph: graph, imageId: string, x: f32, y: f32, radius: f32, curveNode?: string, "
         "inputPort?: string"},
        {"depth_at", "graph: graph, imageId: string, x: f64, y: f64, patch?: u32"},
        {"usb_camera_poll", "dest?: string, pattern?: string, collection?: i64"},
        {"quit_app", ""},
    };
    for (const Case& c : cases) {
        const CommandEntry* entry = find_command(c.command);
        ASSERT_NE(entry, nullptr) << c.command;
        EXPECT_EQ(command_args_text(command_args(*entry)), c.args) << c.command;
    }
    // Asks for the form that lists arguments. One complete row is searched for, closing brackets
    // included, so an extra key or a third argument in that row would be noticed.
    const std::string json = command_table_json(true);
    EXPECT_NE(
        json.find(R"({"name":"set_image_rating","kind":"Async","group":"Library","built":true,)"
                  R"("args":[{"key":"imageId","type":"string","optional":false},)"
                  R"({"key":"stars","type":"u8","optional":false}]})"),
        std::string::npos);
}

TEST(Dispatcher, PayloadsThatAreNotJsonObjectsFailOnlyCommandsWithArguments) {
    CallMessage message;
    message.command = "update_check";
    // Two bytes that are neither UTF-8 nor JSON. The call is put together by hand here to carry a
    // bytes payload and go straight to the dispatcher.
    message.payload.data = std::vector<std::uint8_t>{0xff, 0x00};
    message.app = std::make_shared<const AppHooks>();
    // The answer of an asynchronous command may arrive on another thread, so it is handed over
    // through a promise and not a plain variable.
    std::promise<shell::InvokeAnswer> serve_answer;
    CommandCall call{message, ReplyChannel("serve_status", [&](shell::InvokeAnswer a) {
                         serve_answer.set_value(std::move(a));
                     })};
    // The call holds its own copy of the message, so renaming it leaves the original ready for the
    // second call. The reply channel was given its name separately, and the two must agree because
    // the channel uses its own in its error text.
    call.message.command = "serve_status";
    // The return value says nothing about success: it is true here, where the answer is null, and
    // true again below, where the answer is an error.
    EXPECT_TRUE(dispatch_command(std::move(call)));
    auto future = serve_answer.get_future();
    // Waits with a limit, so a lost answer fails the test and does not hang the whole run.
    ASSERT_EQ(future.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(answer_text(future.get()), "null");

    std::promise<shell::InvokeAnswer> tiles_answer;
    CommandCall tiles{message, ReplyChannel("denoise_tiles", [&](shell::InvokeAnswer a) {
                          tiles_answer.set_value(std::move(a));
                      })};
    tiles.message.command = "denoise_tiles";
    EXPECT_TRUE(dispatch_command(std::move(tiles)));
    // denoise_tiles is synchronous, so its promise is already filled when the dispatcher returns.
    // The refusal names width, the first argument it reads, and says that the payload was bytes.
    EXPECT_EQ(answer_text(tiles_answer.get_future().get()),
              "ERR invalid args `width` for command `denoise_tiles`: command denoise_tiles "
              "expected a value for key width but the IPC call used a bytes payload");
}

TEST(ReplyChannel, SettlesOnceWithJsonBytesOrAnError) {
    struct Case {
        const char* name;
        // Works on a channel that the test owns, so each case decides only how often and with what
        // it is settled, and the end of the channel stays with the loop below.
        std::function<void(ReplyChannel&)> use;
        const char* answer;
    };
    const Case cases[] = {
        {"json", [](ReplyChannel& r) { r.settle(CommandValue::json("[1]")); }, "[1]"},
        {"bytes",
         [](ReplyChannel& r) {
             r.settle(CommandValue::bytes({1, 2, 3, 4}));
         },
         "<4 bytes>"},
        {"error", [](ReplyChannel& r) { r.settle_error("no photo"); }, "ERR no photo"},
        {"twice",
         [](ReplyChannel& r) {
             // The first settling wins. The error that follows must neither replace the answer nor
             // call the callback a second time.
             r.settle(CommandValue::null());
             r.settle_error("late");
         },
         "null"},
        {"dropped", [](ReplyChannel&) {}, "ERR cmd ended without an answer"},
    };
    for (const auto& c : cases) {
        std::vector<shell::InvokeAnswer> answers;
        {
            // The channel lives only inside this inner block. Its end is part of the test: in the
            // "dropped" case nothing has settled it, and going out of scope is what sends "cmd
            // ended without an answer".
            ReplyChannel reply("cmd",
                               [&](shell::InvokeAnswer a) { answers.push_back(std::move(a)); });
            c.use(reply);
        }
        // Counted after the channel is gone, so a second answer sent while it is being destroyed
        // would be seen too.
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answer_text(answers[0]), c.answer) << c.name;
        // answer_text shows only the number of bytes, as in "<4 bytes>", so their values need a
        // comparison of their own.
        if (std::string_view(c.name) == "bytes") {
            EXPECT_EQ(answers[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        }
    }
}

TEST(AppCommands, DenoiseTilesCountsTheTilePlan) {
    struct Case {
        const char* args;
        const char* answer;
    };
    // The answers fit tiles of 256 that advance by 192: one tile reaches 256, two reach 448, and
    // 449 needs a third. For 6000 by 4000 that is 31 across (5744 / 192 rounded up, plus 1) and 21
    // down (3744 / 192 rounded up, plus 1), and 31 * 21 = 651. A side of zero gives no tiles and
    // is not an error, while a negative or fractional one is refused.
    const Case cases[] = {
        {R"({"width":256,"height":256})", "1"},
        {R"({"width":257,"height":256})", "2"},
        {R"({"width":448,"height":256})", "2"},
        {R"({"width":449,"height":256})", "3"},
        {R"({"width":0,"height":4000})", "0"},
        {R"({"width":6000,"height":4000})", "651"},
        {R"({"width":-1,"height":4000})",
         "ERR invalid args `width` for command `denoise_tiles`: invalid value: integer `-1`, "
         "expected usize"},
        {R"({"width":2.5,"height":4000})",
         "ERR invalid args `width` for command `denoise_tiles`: invalid type: floating point "
         "`2.5`, expected usize"},
        {R"({"width":10})",
         "ERR invalid args `height` for command `denoise_tiles`: command denoise_tiles missing "
         "required key height"},
    };
    FakeShell shell;
    for (const auto& c : cases) {
        auto call = shell.invoke("denoise_tiles", c.args);
        EXPECT_TRUE(call.answered_before_return);
        EXPECT_EQ(answer_text(FakeShell::wait(call)), c.answer) << c.args;
    }
}

TEST(AppCommands, BuildInfoShowsTheDisplayVersionBuildAndRevision) {
    FakeShell shell;
    const auto text = answer_text(FakeShell::wait(shell.invoke("build_info")));
    // The answer is a JSON string, so the expected start includes its opening quote. Only the
    // start and the end are compared, because the revision between the brackets changes from build
    // to build. A new version or build number has to be changed here too.
    EXPECT_EQ(text.rfind("\"2026.7 build 468 (", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), ")\"") << text;
}

TEST(AppCommands, LogLevelDrivesTheDebugFlag) {
    FakeShell shell;
    // The flag belongs to the process and not to the fake shell, so the test sets its own starting
    // value and does not lean on what ran before.
    set_debug_flag(true);  // as after a start with TERVIX_DEBUG=1
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("debug_at_launch"))), "true");
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("set_log_level", R"({"debug":false})"))),
              "null");
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("debug_at_launch"))), "false");
    // The text "true" is not taken for the boolean. Had it been, the flag would now be on, which
    // the check after this call rules out.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("set_log_level", R"({"debug":"true"})"))),
              "ERR invalid args `debug` for command `set_log_level`: invalid type: string "
              "\"true\", expected a boolean");
    EXPECT_FALSE(debug_flag());
    // The values are those of an environment variable, with nullptr for one that is not set.
    // Unset, empty and "0" mean off; "1" and even a word such as "yes" mean on.
    for (const auto& [value, on] : std::initializer_list<std::pair<const char*, bool>>{
             {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}}) {
        EXPECT_EQ(debug_requested(value), on) << (value ? value : "(unset)");
    }
}

TEST(AppCommands, MaximizeButtonRectPlacesOrHides) {
    FakeShell shell;
    // Keeps what reaches the hook: the window's label, and either a rectangle to place the button
    // or an empty optional to hide it.
    std::vector<std::pair<std::string, std::optional<ButtonRect>>> seen;
    shell.hooks().set_maximize_button_rect = [&](const std::string& label,
                                                 std::optional<ButtonRect> rect) {
        seen.emplace_back(label, rect);
        return std::expected<void, std::string>();
    };
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("set_maximize_button_rect", R"({"x":10,"y":0,"w":46,"h":32})"))),
              "null");
    // A width of zero is a valid request that hides the button: the hook still runs, but with no
    // rectangle. The negative x in the next call has the same result.
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("set_maximize_button_rect", R"({"x":10,"y":0,"w":0,"h":32})"))),
              "null");
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("set_maximize_button_rect", R"({"x":-1,"y":0,"w":5,"h":5})"))),
              "null");
    // Three calls, three entries. The test ends here if one is missing, since the entries are
    // indexed below.
    ASSERT_EQ(seen.size(), 3u);
    // No label was passed to invoke, and the hook saw "main", the label the fake shell uses by
    // default.
    EXPECT_EQ(seen[0].first, "main");
    ASSERT_TRUE(seen[0].second);
    EXPECT_EQ(seen[0].second->w, 46);
    EXPECT_FALSE(seen[1].second);
    EXPECT_FALSE(seen[2].second);
    // The third argument of invoke is the label, and an empty one stands for a caller that is not
    // a window of its own. That call is refused although its rectangle is good.
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("set_maximize_button_rect", R"({"x":1,"y":1,"w":1,"h":1})", ""))),
              "ERR current webview is not a WebviewWindow");
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("set_maximize_button_rect", R"({"x":1,"y":1,"w":1.5,"h":1})"))),
              "ERR invalid args `w` for command `set_maximize_button_rect`: invalid type: "
              "floating point `1.5`, expected i32");
    // Still three: neither the call without a window nor the one with a fractional width got as
    // far as the hook.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(AppCommands, QuitAppRunsTheShutdownHookAndAnswersNull) {
    FakeShell shell;
    int quits = 0;
    shell.hooks().quit = [&] {
        ++quits;
        return std::expected<void, std::string>();
    };
    auto call = shell.invoke("quit_app");
    // The answer is there as soon as the call returns, so the UI gets it even though the command
    // is about ending the program.
    EXPECT_TRUE(call.answered_before_return);
    EXPECT_EQ(answer_text(FakeShell::wait(call)), "null");
    EXPECT_EQ(quits, 1);
    // std::unexpect builds the error side of the expected in place. The hook's text must come back
    // as the command's error, so a shutdown that failed is not reported as null.
    shell.hooks().quit = [] { return std::expected<void, std::string>(std::unexpect, "no app"); };
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("quit_app"))), "ERR no app");
}

// The stack is named before its frames: with both wrong, the stack's key is the one refused.
TEST(AppCommands, StackAppendReadsTheStackBeforeItsFrames) {
    FakeShell shell;
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("stack_append", R"({"frameIds":5})"))),
              "ERR invalid args `stackId` for command `stack_append`: command stack_append "
              "missing required key stackId");
    // With a good stackId the reading moves on, and the same wrong frameIds is now the one
    // refused. The two calls together show the order; either alone would not.
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("stack_append", R"({"stackId":"s","frameIds":5})"))),
              "ERR invalid args `frameIds` for command `stack_append`: invalid type: integer "
              "`5`, expected a sequence");
}

TEST(AppCommands, BrushTipPreviewReadsItsArgumentsInOrder) {
    FakeShell shell;
    // The three texture arguments are missing as well, but the answer names hardness. Reading
    // stops at the first argument that cannot be taken, in declared order.
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("brush_tip_preview", R"({"tip":"round","size":4,"hardness":"x"})"))),
              "ERR invalid args `hardness` for command `brush_tip_preview`: invalid type: string "
              "\"x\", expected f32");
    // A lone size of -4 is not what gets reported: the missing tip comes before it.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("brush_tip_preview", R"({"size":-4})"))),
              "ERR invalid args `tip` for command `brush_tip_preview`: command brush_tip_preview "
              "missing required key tip");
}

TEST(AppCommands, BrushTipPreviewAnswersTheTipAsBytes) {
    FakeShell shell;
    struct Case {
        const char* tip;
        long size;
        std::size_t bytes;  // side x side, side = size limited to 8..2048
    };
    // The side is limited first and then squared: 4 and 0 both become 8, giving 64 bytes; 9 stays
    // and gives 81; 5000 becomes 2048 and gives 4194304. A size out of range is therefore never an
    // error.
    for (const Case c : {Case{"round", 4, 64}, Case{"round", 0, 64}, Case{"splatter", 9, 81},
                         Case{"square", 5000, 4194304}}) {
        const std::string args = std::string(R"({"tip":")") + c.tip + R"(","size":)" +
                                 std::to_string(c.size) +
                                 R"(,"hardness":1.0,"textureScale":0.5,"textureDepth":0.8,)"
                                 R"("textureAngle":15})";
        auto call = shell.invoke("brush_tip_preview", args);
        EXPECT_TRUE(call.answered_before_return) << args;
        const auto answer = FakeShell::wait(call);
        // Checks the kind before the bytes, and prints the answer's text when the command replied
        // with an error instead.
        ASSERT_EQ(answer.kind, shell::InvokeAnswer::Kind::Binary) << answer_text(answer);
        ASSERT_EQ(answer.bytes.size(), c.bytes) << args;
        // One byte per pixel, row after row: nothing at the corners, the dab in the middle.
        const std::size_t side = c.size < 8 ? 8 : (c.size > 2048 ? 2048 : c.size);
        EXPECT_EQ(answer.bytes.front(), 0) << args;
        EXPECT_EQ(answer.bytes.back(), 0) << args;
        // The index is row side / 2, column side / 2. For side 9 that is 4 * 9 + 4 = 40, the exact
        // centre of 81 bytes; for side 8 it is 36, one of the four middle pixels. Only "more than
        // zero" is asked, because the texture depth of 0.8 may thin the dab there.
        EXPECT_GT(answer.bytes[(side / 2) * side + side / 2], 0) << args;
    }
    // A hard round tip is fully covered at its centre.
    const auto hard = FakeShell::wait(shell.invoke(
        "brush_tip_preview",
        R"({"tip":"round","size":9,"hardness":1,"textureScale":0.5,"textureDepth":0,"textureAngle":0})"));
    // Makes sure that the centre, index 40, exists before it is read.
    ASSERT_EQ(hard.bytes.size(), 81u);
    // With a texture depth of 0 nothing is taken away from the dab, so the exact full value can be
    // expected here, unlike in the loop above.
    EXPECT_EQ(hard.bytes[4 * 9 + 4], 255);
}

TEST(AppCommands, ConsoleLogFileLivesInTheAppDataFolder) {
    FakeShell shell;
    shell.hooks().app_data_dir = [] {
        return std::optional<std::filesystem::path>("/data/com.zorvane.tervix");
    };
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("console_log_file"))),
              "\"/data/com.zorvane.tervix/tervix-console.log\"");
    // Bytes that are not UTF-8 (an overlong "/", a stray 0xFF) come back as U+FFFD each.
    FakeShell odd;
    // The hex escape ends before the x, as x is not a hex digit, so the path holds three bad bytes
    // and then a plain letter. Each bad byte is replaced on its own, which gives three replacement
    // characters of three bytes each, and the rest of the path is kept.
    odd.hooks().app_data_dir = [] {
        return std::optional<std::filesystem::path>("/data/\xC0\xAF\xFFx");
    };
    EXPECT_EQ(answer_text(FakeShell::wait(odd.invoke("console_log_file"))),
              "\"/data/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx/tervix-console.log\"");
    FakeShell bare;
    // Without an app data folder there is no log file to name. The command answers null and not an
    // error, so a caller has to expect either a path or null.
    bare.hooks().app_data_dir = [] { return std::optional<std::filesystem::path>(); };
    EXPECT_EQ(answer_text(FakeShell::wait(bare.invoke("console_log_file"))), "null");
}

TEST(AppCommands, ArgumentFreeTasksAnswerAfterTheDispatcherReturned) {
    FakeShell shell;
    // This flag is shared by the whole process, and the test that calls every command sets it too.
    // Without clearing it first, the check below could pass on an old value.
    set_florence_cancel(false);
    // The payload is not JSON at all, and the call still succeeds, because a command without
    // arguments does not look at it.
    auto call = shell.invoke("florence_cancel", "not json at all");
    EXPECT_EQ(answer_text(FakeShell::wait(call)), "null");
    // Read only after the answer has been waited for: the command is asynchronous, so straight
    // after invoke the flag might not be set yet.
    EXPECT_TRUE(florence_cancel_requested());
    // An array is valid JSON but not an object, the third shape of payload tried on these commands
    // besides plain text and none given.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("serve_status", "[]"))), "null");
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("serve_stop"))), "null");
    // The release list from a port where nothing listens: the check answers its failure text.
    ::setenv("TERVIX_RELEASE_LIST_URL", "https://127.0.0.1:1/latest.json", 1);
    // Only the start of the message is compared, since what follows is the reason for the failed
    // connection and can differ between systems.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("update_check"))).rfind(
                  "ERR could not reach the release list: ", 0),
              0u);
    ::unsetenv("TERVIX_RELEASE_LIST_URL");
}

}  // namespace
}  // namespace tervix::app
