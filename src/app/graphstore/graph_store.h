#pragma once
// The graph store: each photograph's edit graph is one JSON document "<key>.json" in the graphs
// folder, <key> the photograph id with every character other than an ASCII letter, digit, '-' or
// '_' replaced by '_'. Beside it live the last-good copy "<key>.json.good" (the document before
// the latest replacing write), preserved broken copies "<key>.json.<pid>-<ns>-<n>.broken" and
// documents set aside by resets "<key>.json.<pid>-<ns>-<n>.reset".
//
// Saves only accept a revision not older than the newest one known for the file (the process-wide
// revision table, raised to the file's own revision before every check); a damaged document blocks
// loads, saves and resets until a save with `resolve` replaces it after keeping a broken copy; a
// reset replaces the document by a marker {"nodes":[],"revision":R,"tervixReset":true,"wires":[]}.
// Every document is written compact with the members of every object in ascending byte order.
//
// One process-wide graph-store lock serialises status reads, saves and resets of all photographs
// (file work included); a holder that leaves by an exception poisons it for the rest of the
// process. Callers never hold the catalog or session lock while they call in here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace tervix::graphstore {

inline constexpr std::string_view kNoPhotographText =
    "No photograph is open, so there are no edits to read or save.";
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNotValidGraphText = "The saved edits are not a valid graph.";
// Tags of the siblings a document leaves beside it.
inline constexpr std::string_view kBrokenTag = "broken";
inline constexpr std::string_view kResetTag = "reset";

// ---- status ----

// No saved edits: no document and no broken copy (revision 0), or a reset marker.
struct GraphAbsent {
    std::uint64_t revision = 0;
    std::optional<double> line_width;
};
// The saved document, exactly as read.
struct GraphReady {
    std::string data;
};
// Saved edits that cannot be used: the document's path, why, the broken copy kept of it, and
// whether the last-good copy is itself a valid graph document.
struct GraphBlocked {
    std::string path;
    std::string error;
    std::optional<std::string> broken;
    bool last_good = false;
};
using GraphStoreStatus = std::variant<GraphAbsent, GraphReady, GraphBlocked>;

// {"status":"absent","revision":R[,"lineWidth":W]}, {"status":"ready","data":"<text>"} or
// {"status":"blocked","path":..,"error":..,"broken":..|null,"last_good":..}.
std::string write_graph_store_status(const GraphStoreStatus& status);

// ---- documents (graph_documents.cpp) ----

// A saved edit graph larger than this is refused before it is read.
inline constexpr std::uint64_t kStoredGraphMaxBytes = 32ull << 20;

// The saved graph file of the photograph ("<key>.json" in the folder): its text; none when there
// is no such file or its object has "tervixReset" set to true; "{path}: {system error}" for a
// failed read (and the size refusal), "{path}: invalid saved JSON: {reason}" for text that does
// not parse.
std::expected<std::optional<std::string>, std::string> read_stored_graph(
    const std::filesystem::path& folder, std::string_view image_id);

// The error text for an id that has no key (the empty id), else nothing.
std::expected<void, std::string> graph_file_key(std::string_view id);
// The folder joined with "<key>.json", the key being sanitize_identifier of the id
// (app/lib/frame/names.h).
std::filesystem::path graph_file_path(const std::filesystem::path& folder, std::string_view id);
// "nodes" a list of objects with string "id", string "type" and object "params"; "wires" a list
// of objects with string "from" and string "to". Nothing else is looked at.
bool is_engine_graph_shape(const json::JsonValue& value);
// One JSON value whose shape is an engine graph and whose "versions", when present, is a list of
// such graphs each with a string "id". The value forms are for callers that parsed the text.
bool graph_has_versions(std::string_view text);
bool graph_has_versions(const json::JsonValue& document);
// The member "revision" as an unsigned integer; 0 for anything else.
std::uint64_t graph_revision(std::string_view text);
std::uint64_t graph_revision(const json::JsonValue& document);
// A copy of the top-level "lineWidth" member whatever its kind; none without one.
std::optional<json::JsonValue> take_line_width(const json::JsonValue& document);
// The entry's file name (lossy UTF-8) begins with `prefix` and ends with ".broken".
bool is_broken_copy_name(std::string_view prefix, const std::filesystem::path& entry);
// The broken copies of a document, in folder-listing order (unreadable folder: none).
std::vector<std::filesystem::path> list_broken_copies(const std::filesystem::path& document);

// ---- operations ----

// The document's status; never fails (damage becomes Blocked, after keeping a broken copy of a
// damaged file that has none yet). For callers that hold the graph-store lock.
GraphStoreStatus graph_store_load(const std::filesystem::path& document);
std::expected<GraphStoreStatus, std::string> graph_store_status(const std::filesystem::path& folder,
                                                                std::string_view id);
// Stores `data` (a valid graph document) with its "revision" set to `revision`; creates the
// folder; writes nothing when the stored document already equals the result.
std::expected<void, std::string> graph_store_save(const std::filesystem::path& folder,
                                                  std::string_view id, std::string_view data,
                                                  std::uint64_t revision, bool resolve);
// Replaces the document by a reset marker carrying the previous "lineWidth"; a ready document is
// first kept as a reset copy and its text answered.
std::expected<std::optional<std::string>, std::string> graph_store_reset(
    const std::filesystem::path& folder, std::string_view id, std::uint64_t revision);
// The last-good copy's text when it is a valid graph document (read without the lock).
std::expected<std::string, std::string> graph_store_last_good(const std::filesystem::path& folder,
                                                              std::string_view id);

// Runs `work` under the graph-store lock for neighbours that read or rewrite graph files; false
// (work not run) when the lock is poisoned.
template <class Work>
bool with_graph_store_lock(Work&& work);

namespace detail {
// Takes the lock; false when poisoned. release_graph_store_lock(true) poisons it.
bool acquire_graph_store_lock();
void release_graph_store_lock(bool poison);
}  // namespace detail

template <class Work>
bool with_graph_store_lock(Work&& work) {
    if (!detail::acquire_graph_store_lock()) return false;
    try {
        work();
    } catch (...) {
        detail::release_graph_store_lock(true);
        throw;
    }
    detail::release_graph_store_lock(false);
    return true;
}

}  // namespace tervix::graphstore
