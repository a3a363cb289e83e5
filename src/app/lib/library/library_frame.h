// The frame of the Library group's commands: a command task reads its arguments, records the
// catalog generation when the command is generation-guarded, hands one body to the blocking pool
// (app/lib/catalog/command_bodies.h) and writes the body's value as the one answer. The group's
// command tasks are declared at the end; library_commands.cpp holds the group's table.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/command_bodies.h"
#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/failure_kinds.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/graph_arg.h"
#include "base/json_write.h"
#include "base/text.h"
#include "io/metadata/sidecar.h"

namespace tervix::app {

// The arguments several commands of the group share, each list the one declaration of them.
using PathArgs = ArgList<Arg<"path", &command_arg_path>>;
using FolderScopeArgs =
    ArgList<Arg<"path", &command_arg_path>, Arg<"only", &optional_arg<&command_arg_bool>>>;
using ImageIdsArgs = ArgList<Arg<"imageIds", &command_arg_string_list>>;
using PathsArgs = ArgList<Arg<"paths", &command_arg_path_list>>;
using CollectionIdArgs = ArgList<Arg<"collectionId", &command_arg_i64>>;
using MembershipArgs =
    ArgList<Arg<"collectionId", &command_arg_i64>, Arg<"imageId", &command_arg_string>>;

// A generation-guarded command whose one argument (a list of strings, read by `read`, a list's
// declared reader) goes to `run(app, queued, list)`.
template <class Run, class Write>
CommandTask string_list_command(CallMessage message,
                                ArgResult<std::vector<std::string>> (*read)(const CallMessage&),
                                Run run, Write write) {
    auto list = read(message);
    if (!list) return queued_error(std::move(list.error()));
    return queued_command(
        std::move(message),
        [list = std::move(*list), run = std::move(run)](
            const AppHooks& app, std::uint64_t queued) mutable { return run(app, queued, list); },
        write);
}

template <class T>
std::string write_list(std::vector<T> rows) {
    return write_command_result(std::move(rows));
}

// A text answered as a JSON string (bytes that are not UTF-8 replaced).
inline std::string write_string_reply(const std::string& text) {
    return json::json_string_literal(base::utf8_lossy(text));
}

// ---- the group's commands in other files ----

// graph_store_commands.cpp
using SaveUiGraphArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"data", &command_arg_string>,
            Arg<"edited", &optional_arg<&command_arg_bool>>, Arg<"revision", &command_arg_u64>,
            Arg<"resolve", &optional_arg<&command_arg_bool>>>;
CommandTask task_save_ui_graph(CallMessage message);
using LoadUiGraphArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_load_ui_graph(CallMessage message);
using LoadLastGoodGraphArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_load_last_good_graph(CallMessage message);
using ResetImageEditsArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"revision", &command_arg_u64>>;
CommandTask task_reset_image_edits(CallMessage message);

// rating_commands.cpp
using SetImageRatingArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"stars", &command_arg_u8>>;
CommandTask task_set_image_rating(CallMessage message);
using SetImageFlagArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"flag", &command_arg_string>>;
CommandTask task_set_image_flag(CallMessage message);
using SetImageLinkGroupArgs =
    ArgList<Arg<"imageIds", &command_arg_string_list>, Arg<"group", &command_arg_optional_string>>;
CommandTask task_set_image_link_group(CallMessage message);
using SetImageKeywordsArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"keywords", &command_arg_string_list>>;
CommandTask task_set_image_keywords(CallMessage message);
using ImageKeywordsArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_image_keywords(CallMessage message);
CommandTask task_all_keywords(CallMessage message);

// thumbnail_commands.cpp
using LoadThumbnailArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"edge", &optional_arg<&command_arg_u64>>,
            Arg<"graph", &parse_optional_graph_arg>>;
CommandTask task_load_thumbnail(CallMessage message);
using ClearThumbnailArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_clear_thumbnail(CallMessage message);

// metadata_commands.cpp
using ImageMetadataArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_image_metadata(CallMessage message);
using FolderMetadataArgs = ArgList<Arg<"imageIds", &command_arg_string_list>>;
CommandTask task_folder_metadata(CallMessage message);
using ImageMetadataAllArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_image_metadata_all(CallMessage message);
// The takes of write_image_metadata: each an array [id, name, note, rating].
ArgResult<std::vector<io::SidecarTake>> command_arg_takes(const ArgumentRequest& request);
template <>
inline constexpr std::string_view kArgTypeName<std::vector<io::SidecarTake>> = "Take[]";
template <>
inline constexpr std::string_view kArgTypeShape<std::vector<io::SidecarTake>> =
    "a list of takes, each [id: string, name: string, note: string, rating: u8]";
using WriteImageMetadataArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"activeTake", &command_arg_string>,
            Arg<"takes", &command_arg_takes>>;
CommandTask task_write_image_metadata(CallMessage message);

}  // namespace tervix::app
