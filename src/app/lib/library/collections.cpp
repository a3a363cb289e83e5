#include "app/lib/library/collections.h"

#include <optional>
#include <utility>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/readers/value_read.h"
#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::app {

namespace {

// The record as it travels: the catalog's payload read through the strict record rules.
struct DeletedCollectionWire {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> graph_id;
    std::vector<std::string> members;
};

const json::JsonRecordDesc& json_description(DeletedCollectionWire*) {
    using json::FieldNeed;
    using R = DeletedCollectionWire;
    static constexpr json::JsonField kFields[] = {
        json::json_field<&R::id>("id", FieldNeed::Required),
        json::json_field<&R::name>("name", FieldNeed::Required),
        json::json_field<&R::graph_id>("graph_id"),
        json::json_field<&R::members>("members", FieldNeed::Required),
    };
    // The array form carries all four values; null stands for no look there.
    static constexpr json::JsonRecordDesc kDesc{"struct DeletedCollectionPayload", kFields, 4};
    return kDesc;
}

// The array form is [id, name, graph_id, members], every position given: a short array has the
// elements it holds read in order (the first refusal wins), then fails at its own length, the look
// included.
json::JsonResult<DeletedCollectionWire> read_deleted_collection(const json::JsonValue& value) {
    const json::JsonValue::Array* items = value.if_array();
    if (items == nullptr || items->size() >= 4)
        return read_record_from_value<DeletedCollectionWire>(value);
    const std::size_t given = items->size();
    std::optional<json::JsonError> refused;
    auto check = [&]<class T>(std::size_t k, std::type_identity<T>) {
        if (refused || k >= given) return;
        if (auto read = read_record_from_value<T>((*items)[k]); !read) refused = read.error();
    };
    check(0, std::type_identity<std::int64_t>{});
    check(1, std::type_identity<std::string>{});
    check(2, std::type_identity<std::optional<std::string>>{});
    if (refused) return std::unexpected(std::move(*refused));
    return std::unexpected(json::JsonError{
        json::invalid_length_message(given, "struct DeletedCollectionPayload with 4 elements")});
}

std::string write_id(std::int64_t id) {
    return std::to_string(id);
}

// A command whose one argument "collectionId" goes to `op(catalog, id)`.
template <class Op, class Write>
CommandTask collection_id_command(CallMessage message, Op op, Write write) {
    auto id = CollectionIdArgs::read<"collectionId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return queued_catalog_command(
        std::move(message), [id = *id, op](catalog::Catalog& catalog) { return op(catalog, id); },
        write);
}

// A command of "collectionId" and "imageId" running one membership change; answers the number
// of memberships it made (1, or 0 for a photograph that was a member already) with `count`,
// else null.
using MembershipChange =
    catalog::CatalogResult<std::int64_t> (catalog::Catalog::*)(std::int64_t, std::string_view);
enum class MembershipAnswer : std::uint8_t { Null, Count };

CommandTask membership_command(CallMessage message, MembershipChange change,
                               MembershipAnswer answer) {
    auto id = MembershipArgs::read<"collectionId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto image = MembershipArgs::read<"imageId">(message);
    if (!image) return queued_error(std::move(image.error()));
    const auto run = [id = *id, image = std::move(*image), change](catalog::Catalog& catalog) {
        return (catalog.*change)(id, image);
    };
    if (answer == MembershipAnswer::Count) {
        return queued_catalog_command(std::move(message), run, &write_id);
    }
    return queued_catalog_command(
        std::move(message),
        [run](catalog::Catalog& catalog) -> catalog::CatalogResult<> {
            auto changed = run(catalog);
            if (!changed) return std::unexpected(std::move(changed.error()));
            return {};
        },
        kNoWriter);
}

// The listed members of a collection: the catalog rows and their (id, path) pairs, read with the
// catalog lock held; their files are read after it is released. A listing that failed holds its
// text and no pairs.
struct CollectionMembers {
    std::vector<catalog::CatalogImage> rows;
    ImagePathPairs pairs;
    std::optional<std::string> failure;
};

CollectionMembers listed_members(catalog::Catalog& catalog, std::int64_t id) {
    catalog::ImageFilter filter;
    filter.collection_id = id;
    auto rows = catalog.list_images(filter);
    CollectionMembers out;
    if (!rows) {
        out.failure = db_error_to_string(std::move(rows.error()));
        return out;
    }
    out.pairs.reserve(rows->size());
    for (const catalog::CatalogImage& row : *rows) out.pairs.emplace_back(row.id, row.path);
    out.rows = std::move(*rows);
    return out;
}

}  // namespace

std::string write_deleted_collection(const catalog::DeletedCollectionPayload& payload) {
    std::string out = R"({"id":)";
    json::append_json(out, payload.id);
    out += R"(,"name":)";
    json::append_json(out, payload.name);
    out += R"(,"graph_id":)";
    json::append_json(out, payload.graph_id);
    out += R"(,"members":)";
    json::append_json(out, payload.members);
    out += '}';
    return out;
}

ArgResult<catalog::DeletedCollectionPayload> command_arg_deleted_collection(
    const ArgumentRequest& request) {
    // The UI hands back the object it kept: read as a value, its members in key order, a
    // repeated key holding its last value.
    auto value = command_arg_json_value(request);
    if (!value) return std::unexpected(std::move(value.error()));
    auto wire = read_deleted_collection(*value);
    if (!wire) {
        return std::unexpected(
            invalid_args_text(request.key, request.command, wire.error().text()));
    }
    // The name goes back into the catalog as create_collection would take it.
    if (wire->name.find('\0') != std::string::npos)
        return std::unexpected(invalid_args_text(request.key, request.command, kNulInNameText));
    return catalog::DeletedCollectionPayload{wire->id, std::move(wire->name),
                                             std::move(wire->graph_id), std::move(wire->members)};
}

catalog::CatalogResult<std::vector<CollectionRow>> collection_rows(catalog::Catalog& catalog) {
    auto listed = catalog.list_collections();
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<CollectionRow> out;
    out.reserve(listed->size());
    for (catalog::CollectionSummary& c : *listed) {
        out.push_back({c.id, std::move(c.name), c.image_count, c.graph_id.has_value()});
    }
    return out;
}

catalog::CatalogResult<std::int64_t> restore_deleted_collection(
    catalog::Catalog& catalog, const catalog::DeletedCollectionPayload& payload) {
    return catalog::in_catalog_transaction(catalog.connection(),
                                           [&](sqlite3*) -> catalog::CatalogResult<std::int64_t> {
                                               auto id = catalog.restore_collection(payload);
                                               if (id)
                                                   kill_point(kKillCollectionRestoreBeforeCommit);
                                               return id;
                                           });
}

std::expected<std::vector<ImageRow>, std::string> load_collection_body(const AppHooks& app,
                                                                       std::uint64_t queued,
                                                                       std::int64_t id) {
    auto members = with_catalog_queued(
        app, queued, [&](catalog::Catalog& catalog) { return listed_members(catalog, id); });
    if (!members) return std::unexpected(std::move(members.error()));
    // The catalog lock is released: the session lock next (also after a failed listing, with no
    // pairs), then the files with no lock.
    if (auto stored = store_folder_listing(app, queued, std::move(members->pairs)); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (members->failure) return std::unexpected(std::move(*members->failure));
    std::vector<ImageRow> rows;
    rows.reserve(members->rows.size());
    for (const catalog::CatalogImage& row : members->rows) rows.push_back(scan_photo_file(row));
    return rows;
}

// ---- the commands ----

CommandTask task_list_collections(CallMessage message) {
    return queued_catalog_command(std::move(message), &collection_rows, &write_list<CollectionRow>);
}

CommandTask task_create_collection(CallMessage message) {
    auto name = CreateCollectionArgs::read<"name">(message);
    if (!name) return queued_error(std::move(name.error()));
    return queued_catalog_command(
        std::move(message),
        [name = std::move(*name)](catalog::Catalog& catalog) {
            return catalog.create_collection(name);
        },
        &write_id);
}

CommandTask task_rename_collection(CallMessage message) {
    auto id = RenameCollectionArgs::read<"collectionId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto name = RenameCollectionArgs::read<"name">(message);
    if (!name) return queued_error(std::move(name.error()));
    return queued_catalog_command(
        std::move(message),
        [id = *id, name = std::move(*name)](catalog::Catalog& catalog) {
            return catalog.rename_collection(id, name);
        },
        kNoWriter);
}

CommandTask task_delete_collection(CallMessage message) {
    return collection_id_command(
        std::move(message),
        [](catalog::Catalog& catalog, std::int64_t id) { return catalog.delete_collection(id); },
        &write_deleted_collection);
}

CommandTask task_restore_collection(CallMessage message) {
    auto record = RestoreCollectionArgs::read<"collection">(message);
    if (!record) return queued_error(std::move(record.error()));
    return queued_catalog_command(
        std::move(message),
        [record = std::move(*record)](catalog::Catalog& catalog) {
            return restore_deleted_collection(catalog, record);
        },
        &write_id);
}

CommandTask task_add_to_collection(CallMessage message) {
    return membership_command(std::move(message), &catalog::Catalog::add_to_collection,
                              MembershipAnswer::Count);
}

CommandTask task_remove_from_collection(CallMessage message) {
    return membership_command(std::move(message), &catalog::Catalog::remove_from_collection,
                              MembershipAnswer::Null);
}

CommandTask task_load_collection(CallMessage message) {
    auto id = LoadCollectionArgs::read<"collectionId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return queued_command(
        std::move(message),
        [id = *id](const AppHooks& app, std::uint64_t queued) {
            return load_collection_body(app, queued, id);
        },
        &write_list<ImageRow>);
}

}  // namespace tervix::app
