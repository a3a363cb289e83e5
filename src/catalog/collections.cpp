// Collections: named, user-made sets of photographs.

#include <string>

#include "catalog/catalog.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

namespace {

// Tells a broken table constraint from any other failure. The callers that insert or update a name
// turn it into collection_exists, and pass other errors on unchanged.
bool is_constraint(const CatalogError& e) {
    // The low byte of an extended SQLite code is its primary code. SQLITE_CONSTRAINT_UNIQUE is
    // 2067, and 2067 & 0xFF gives 19, which is SQLITE_CONSTRAINT, so each constraint subtype
    // matches.
    return e.kind == CatalogError::Kind::Sqlite && (e.code & 0xFF) == SQLITE_CONSTRAINT;
}

}  // namespace

// Relies on the insert itself to detect a taken name, so no separate lookup is needed beforehand.
CatalogResult<int64_t> Catalog::create_collection(std::string_view name) {
    auto r = sql::run(db_, "INSERT INTO collections (name) VALUES (?1)", name);
    if (!r) {
        if (is_constraint(r.error()))
            return std::unexpected(CatalogError::collection_exists(std::string(name)));
        return std::unexpected(r.error());
    }
    // Holds the new row's id only until the next insert on this connection, so it is read straight
    // after the insert.
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

CatalogResult<> Catalog::rename_collection(int64_t id, std::string_view name) {
    auto r = sql::run(db_, "UPDATE collections SET name = ?2 WHERE id = ?1", id, name);
    if (!r) {
        if (is_constraint(r.error()))
            return std::unexpected(CatalogError::collection_exists(std::string(name)));
        return std::unexpected(r.error());
    }
    // An UPDATE that matches no row is not an error to SQLite, so an unknown id shows up only as a
    // change count of zero.
    if (*r == 0) return std::unexpected(CatalogError::collection_not_found(std::to_string(id)));
    return {};
}

// Adding a photograph that is already a member changes nothing and gives 0 rather than an error.
// ON CONFLICT DO NOTHING covers uniqueness conflicts only; other failures still come back as
// errors.
CatalogResult<int64_t> Catalog::add_to_collection(int64_t id, std::string_view image_id) {
    return sql::run(*cache_,
                    "INSERT INTO collection_members (collection_id, image_id) VALUES (?1, ?2)\n"
                    "ON CONFLICT DO NOTHING",
                    id, image_id);
}

// A count of 0 means the photograph was not a member, or the collection does not exist; the two
// cases are not told apart.
CatalogResult<int64_t> Catalog::remove_from_collection(int64_t id, std::string_view image_id) {
    return sql::run(*cache_,
                    "DELETE FROM collection_members WHERE collection_id = ?1 AND image_id = ?2", id,
                    image_id);
}

// The trashed test sits in the join condition, not in a WHERE clause, so a collection without live
// photographs keeps its row. COUNT(i.id) skips the NULLs left by unmatched joins: five members
// with two trashed count as 3, and an empty collection counts as 0.
CatalogResult<std::vector<CollectionSummary>> Catalog::list_collections() {
    auto st = sql::Stmt::prepare(db_,
                                 "SELECT c.id, c.name, c.graph_id, COUNT(i.id) FROM collections c\n"
                                 "    LEFT JOIN collection_members m ON m.collection_id = c.id\n"
                                 "    LEFT JOIN images i ON i.id = m.image_id AND i.trashed = 0\n"
                                 "    GROUP BY c.id ORDER BY c.name");
    if (!st) return std::unexpected(st.error());
    return sql::collect<CollectionSummary>(
        *st, [](const sql::Stmt& s) -> CatalogResult<CollectionSummary> {
            auto id = s.int64(0);
            if (!id) return std::unexpected(id.error());
            auto name = s.text(1);
            if (!name) return std::unexpected(name.error());
            auto graph = s.opt_text(2);
            if (!graph) return std::unexpected(graph.error());
            auto count = s.int64(3);
            if (!count) return std::unexpected(count.error());
            return CollectionSummary{*id, std::move(*name), std::move(*graph), *count};
        });
}

// Gathers everything restore_collection needs before deleting anything, with the reads and both
// deletes in one transaction, so the payload describes exactly the rows removed.
CatalogResult<DeletedCollectionPayload> Catalog::delete_collection(int64_t id) {
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<DeletedCollectionPayload> {
        auto st = sql::Stmt::prepare(db_, "SELECT name, graph_id FROM collections WHERE id = ?1");
        if (!st) return std::unexpected(st.error());
        st->bind(1, id);
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // A successful step that yields false means there is no such row, which is a different
        // outcome from a failed step.
        if (!*row) return std::unexpected(CatalogError::collection_not_found(std::to_string(id)));
        DeletedCollectionPayload payload;
        payload.id = id;
        auto name = st->text(0);
        if (!name) return std::unexpected(name.error());
        auto graph = st->opt_text(1);
        if (!graph) return std::unexpected(graph.error());
        payload.name = std::move(*name);
        payload.graph_id = std::move(*graph);

        // Members are taken whether trashed or not, so the payload can hold more photographs than
        // list_collections counted.
        auto members = sql::Stmt::prepare(
            db_,
            "SELECT image_id FROM collection_members WHERE collection_id = ?1 ORDER BY image_id");
        if (!members) return std::unexpected(members.error());
        members->bind(1, id);
        auto list = sql::collect<std::string>(*members, sql::text0);
        if (!list) return std::unexpected(list.error());
        payload.members = std::move(*list);

        if (auto r = sql::run(db_, "DELETE FROM collection_members WHERE collection_id = ?1", id);
            !r)
            return std::unexpected(r.error());
        if (auto r = sql::run(db_, "DELETE FROM collections WHERE id = ?1", id); !r)
            return std::unexpected(r.error());
        return payload;
    });
}

// Rebuilds a collection from the payload of delete_collection. The id returned can differ from
// payload.id, so callers must continue with the returned one.
CatalogResult<int64_t> Catalog::restore_collection(const DeletedCollectionPayload& payload) {
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<int64_t> {
        // The name is checked before any write, and a collection that has since taken it makes the
        // restore fail rather than merge the two.
        auto taken = sql::query_int(db_, "SELECT EXISTS(SELECT 1 FROM collections WHERE name = ?1)",
                                    payload.name);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) return std::unexpected(CatalogError::collection_exists(payload.name));
        // The old id may have been given to another collection since the delete. It is reused when
        // free; otherwise SQLite assigns a new one.
        auto id_free = sql::query_int(
            db_, "SELECT NOT EXISTS(SELECT 1 FROM collections WHERE id = ?1)", payload.id);
        if (!id_free) return std::unexpected(id_free.error());
        int64_t restored;
        if (*id_free) {
            auto r =
                sql::run(db_, "INSERT INTO collections (id, name, graph_id) VALUES (?1, ?2, ?3)",
                         payload.id, payload.name, payload.graph_id);
            if (!r) return std::unexpected(r.error());
            restored = payload.id;
        } else {
            auto r = sql::run(db_, "INSERT INTO collections (name, graph_id) VALUES (?1, ?2)",
                              payload.name, payload.graph_id);
            if (!r) return std::unexpected(r.error());
            // Must be read before the member inserts below, which can replace the connection's
            // last insert id.
            restored = static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
        }
        // Selecting the id from images makes a member whose photograph has left the catalog insert
        // no row, instead of a dangling membership. OR IGNORE lets a repeated member pass without
        // an error.
        auto st = sql::Stmt::prepare(
            db_,
            "INSERT OR IGNORE INTO collection_members (collection_id, image_id)\n"
            "SELECT ?1, id FROM images WHERE id = ?2");
        if (!st) return std::unexpected(st.error());
        for (const std::string& member : payload.members) {
            // The one prepared statement serves every member, and a statement that has been
            // stepped must be reset before it takes new bindings.
            st->reset();
            st->bind(1, restored).bind(2, member);
            if (auto r = st->run(); !r) return std::unexpected(r.error());
        }
        return restored;
    });
}

}  // namespace tervix::catalog
