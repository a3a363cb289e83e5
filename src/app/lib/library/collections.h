// Hand-made collections: the record a deletion answers and a restore takes back (the UI keeps it
// for its undo; the back end keeps no copy), and the eight collection commands of the Library
// group. Every command does its catalog work in one hold of the catalog lock; load_collection
// then, with the catalog lock released, enters the listed photographs' paths in the session and
// reads their files.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/result_writers.h"
#include "catalog/catalog.h"

namespace tervix::app {

// ---- the deletion record ----

// {"id":..,"name":..,"graph_id":..|null,"members":[..]}, keys in this order.
std::string write_deleted_collection(const catalog::DeletedCollectionPayload& payload);

// The "collection" record: an object with id (integer), name (string), members (array of
// strings) and graph_id (string, null or absent), unknown keys skipped, members taken in the byte
// order of their keys and a key given twice keeping its last value; or an array of exactly its
// four values in that key order. Nesting is bounded; any other shape is the invalid-argument text.
ArgResult<catalog::DeletedCollectionPayload> command_arg_deleted_collection(
    const ArgumentRequest& request);

// ---- operations on the open catalog ----

// The collections ordered by name bytes with their members not in the trash.
catalog::CatalogResult<std::vector<CollectionRow>> collection_rows(catalog::Catalog& catalog);
// Re-creates the collection of the record in one transaction; answers its id.
catalog::CatalogResult<std::int64_t> restore_deleted_collection(
    catalog::Catalog& catalog, const catalog::DeletedCollectionPayload& payload);

// The listing of a collection as load_collection answers it: the member rows read with the catalog
// lock held (refused when the catalog was switched after `queued`), their (id, path) pairs then
// entered in the session (dropped when the catalog was switched meanwhile), then their files read
// with no lock held.
std::expected<std::vector<ImageRow>, std::string> load_collection_body(const AppHooks& app,
                                                                       std::uint64_t queued,
                                                                       std::int64_t id);

// ---- the commands (Library group) ----

CommandTask task_list_collections(CallMessage message);
using CreateCollectionArgs = ArgList<Arg<"name", &command_arg_name>>;
CommandTask task_create_collection(CallMessage message);
using RenameCollectionArgs =
    ArgList<Arg<"collectionId", &command_arg_i64>, Arg<"name", &command_arg_name>>;
CommandTask task_rename_collection(CallMessage message);
CommandTask task_delete_collection(CallMessage message);
template <>
inline constexpr std::string_view kArgTypeName<catalog::DeletedCollectionPayload> =
    "DeletedCollection";
template <>
inline constexpr std::string_view kArgTypeShape<catalog::DeletedCollectionPayload> =
    "a deleted collection as delete_collection answers it: {id: i64, name: string, graph_id: "
    "string or null, members: string[]}";
using RestoreCollectionArgs = ArgList<Arg<"collection", &command_arg_deleted_collection>>;
CommandTask task_restore_collection(CallMessage message);
CommandTask task_add_to_collection(CallMessage message);
CommandTask task_remove_from_collection(CallMessage message);
using LoadCollectionArgs = ArgList<Arg<"collectionId", &command_arg_i64>>;
CommandTask task_load_collection(CallMessage message);

}  // namespace tervix::app
