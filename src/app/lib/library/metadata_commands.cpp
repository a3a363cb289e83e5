// The Library group's metadata commands: image_metadata, folder_metadata, image_metadata_all and
// write_image_metadata. Each finds its photographs in the open folder's listing (the session's id
// to path table, under the session lock, released before any file or catalog work); none of them
// checks the catalog generation.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/library/library_frame.h"
#include "app/lib/library/metadata_record.h"
#include "app/lib/library/session_access.h"
#include "io/metadata/sidecar.h"

namespace tervix::app {
namespace {

constexpr std::string_view kNotInOpenFolderText = "that photograph is not in the open folder";
// Names the expected form in both errors that read_take words itself: a take that does not begin
// as an array, and one that ends early.
constexpr std::string_view kTakeShape = "a tuple of size 4";

// One take: [id, name, note, rating 0..255].
json::JsonResult<io::SidecarTake> read_take(json::JsonReader& reader) {
    if (auto begun = reader.begin_array(kTakeShape); !begun) return std::unexpected(begun.error());
    io::SidecarTake take;
    // Targets for elements 0 to 2, in array order. They point into the local take, so they are
    // good only inside this function. Element 3 is a number and is read apart.
    std::string* texts[] = {&take.id, &take.name, &take.note};
    for (std::size_t at = 0; at < 4; ++at) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        // The array ended too soon. The index equals the number of elements already read, so a
        // take with only an id and a name stops at 2 and reports length 2 against a tuple of size
        // 4.
        if (!*more)
            return std::unexpected(reader.error(json::invalid_length_message(at, kTakeShape)));
        if (at < 3) {
            auto text = json::read_text(reader);
            if (!text) return std::unexpected(text.error());
            *texts[at] = std::move(*text);
        } else {
            // The bound of 255 makes the narrowing cast below lossless.
            auto rating = json::read_unsigned(reader, 255, "u8");
            if (!rating) return std::unexpected(rating.error());
            take.rating = static_cast<std::uint8_t>(*rating);
        }
    }
    // The loop stops after the fourth element without looking further, so this call is what checks
    // that the array ends there.
    if (auto closed = reader.end_fixed_array(4); !closed) return std::unexpected(closed.error());
    return take;
}

struct WriteArgs {
    std::string id;
    std::string active_take;
    std::vector<io::SidecarTake> takes;
};

// Gathers first and writes last. Each failed lookup returns before io::write_sidecar is reached,
// so the sidecar is not touched by a call that could not collect its whole record. On success the
// answer is the sidecar's path.
std::expected<std::string, std::string> write_metadata_body(const AppHooks& app, WriteArgs args) {
    auto path = listed_photo_path(app, args.id);
    if (!path) return std::unexpected(std::move(path.error()));
    // A failed lookup has its own error, handled above; a lookup that succeeds without a path
    // means the id is not listed. The reading commands below answer that with an empty result, but
    // here it is an error, so the caller learns that nothing was written.
    if (!*path) return std::unexpected(std::string(kNotInOpenFolderText));
    auto row = with_catalog_for_source(app, args.id);
    if (!row) return std::unexpected(std::move(row.error()));
    auto keywords = export_keywords(app, args.id);
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    io::SidecarRecord record;
    // The photograph's rating and flag come from the catalog row, not from the call. The ratings
    // inside the takes are separate values and are stored as the caller sent them.
    record.rating = row->rating;
    record.label = row->flag == catalog::ImageFlag::None
                       ? std::string()
                       : std::string(catalog::image_flag_text(row->flag));
    record.active_take = std::move(args.active_take);
    record.takes = std::move(args.takes);
    record.keywords = std::move(*keywords);
    if (auto written = io::write_sidecar(**path, record); !written)
        return std::unexpected(written.error().text());
    return io::sidecar_path(**path).string();
}

}  // namespace

// Reads the outer list and leaves each element to read_take. It is all or nothing: if the third
// take is malformed, the two already read are dropped and that error is returned. An empty list is
// valid and gives an empty vector.
ArgResult<std::vector<io::SidecarTake>> command_arg_takes(const ArgumentRequest& request) {
    return command_arg_with(
        request, [](json::JsonReader& reader) -> json::JsonResult<std::vector<io::SidecarTake>> {
            std::vector<io::SidecarTake> takes;
            if (auto begun = reader.begin_array("a sequence"); !begun)
                return std::unexpected(begun.error());
            for (;;) {
                auto more = reader.next_element();
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto take = read_take(reader);
                if (!take) return std::unexpected(take.error());
                takes.push_back(std::move(*take));
            }
            return takes;
        });
}

CommandTask task_image_metadata(CallMessage message) {
    auto id = ImageMetadataArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return pool_command(
        std::move(message),
        [id = std::move(*id)](
            const AppHooks& app) -> std::expected<std::optional<ImageMetadata>, std::string> {
            auto path = listed_photo_path(app, id);
            if (!path) return std::unexpected(std::move(path.error()));
            // An id that is not listed is a success with no value, not an error. The type is
            // spelled out because the optional sits inside the expected result.
            if (!*path) return std::optional<ImageMetadata>();
            auto record = image_metadata_record(app, id, **path);
            if (!record) return std::unexpected(std::move(record.error()));
            return std::optional(std::move(*record));
        },
        &write_image_metadata_reply);
}

CommandTask task_folder_metadata(CallMessage message) {
    auto ids = FolderMetadataArgs::read<"imageIds">(message);
    if (!ids) return queued_error(std::move(ids.error()));
    return pool_command(
        std::move(message),
        [ids = std::move(*ids)](
            const AppHooks& app) -> std::expected<std::vector<ImageMetadata>, std::string> {
            // Only the entries are gathered inside with_session; the records are collected from
            // them after it has returned, so slow file reading does not hold up other users of the
            // session.
            auto entries = with_session(
                app, [&](Session& session) { return folder_metadata_paths_step(session, ids); });
            if (!entries) return std::unexpected(std::move(entries.error()));
            return collect_metadata_records(app, *entries);
        },
        &write_list<ImageMetadata>);
}

CommandTask task_image_metadata_all(CallMessage message) {
    auto id = ImageMetadataAllArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return pool_command(
        std::move(message),
        [id = std::move(*id)](
            const AppHooks& app) -> std::expected<std::vector<MetadataField>, std::string> {
            auto path = listed_photo_path(app, id);
            if (!path) return std::unexpected(std::move(path.error()));
            // An unlisted id gives an empty list of fields, where image_metadata gives an empty
            // optional.
            if (!*path) return std::vector<MetadataField>();
            return metadata_fields_of_file(**path);
        },
        &write_list<MetadataField>);
}

CommandTask task_write_image_metadata(CallMessage message) {
    auto id = WriteImageMetadataArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto active = WriteImageMetadataArgs::read<"activeTake">(message);
    if (!active) return queued_error(std::move(active.error()));
    auto takes = WriteImageMetadataArgs::read<"takes">(message);
    if (!takes) return queued_error(std::move(takes.error()));
    // Filled by position, so the order must follow the fields of WriteArgs. The first two are both
    // strings, and swapping them would still compile.
    WriteArgs args{std::move(*id), std::move(*active), std::move(*takes)};
    return pool_command(
        std::move(message),
        [args = std::move(args)](const AppHooks& app) mutable {
            // Moves the takes out of the closure instead of copying them, which needs the mutable
            // lambda and makes it good for one run.
            return write_metadata_body(app, std::move(args));
        },
        &write_string_reply);
}

}  // namespace tervix::app
