#pragma once
// The catalog's one transaction wrapper. A multi-statement change of catalog rows runs its body
// inside one SQLite transaction, so that either every row changes or none does. Only the
// outermost level begins and ends the transaction: when the connection already has one open, the
// body joins it and no statement is added, so the catalog's own multi-statement operations can be
// called freely from inside a command's transaction.
//
// Every multi-statement write of the catalog, and every command body that groups catalog writes,
// goes through `in_catalog_transaction`. The connection is used by one thread at a time (its
// holder serialises access), so one transaction is open on it at most.

#include <sqlite3.h>

#include <expected>
#include <type_traits>
#include <utility>

#include "catalog/error.h"

namespace tervix::catalog {

// How the outermost level begins: "BEGIN" (deferred: the write lock is taken by the first write)
// or "BEGIN IMMEDIATE" (taken at once; the schema migration, which must not lose a race).
enum class TransactionBegin { Deferred, Immediate };

// ---- the statements ----

// True when the connection is inside a transaction (not in autocommit mode).
bool transaction_open(sqlite3* db);
// Sends BEGIN or BEGIN IMMEDIATE.
CatalogResult<> begin_transaction(sqlite3* db, TransactionBegin begin);
// Sends COMMIT. When COMMIT fails and SQLite keeps the transaction open (a deferred foreign key
// still violated, a busy database), ROLLBACK is sent too, so the connection is never left inside
// a dead transaction that every later write would silently join; the COMMIT error is answered.
CatalogResult<> commit_transaction(sqlite3* db);
// Sends ROLLBACK; its own failure is ignored (the body's error is the one that matters).
void rollback_transaction(sqlite3* db);

// ---- the wrapper ----

// The error form of a catalog failure (BEGIN, COMMIT) for a body whose error type is E.
struct SameCatalogError {
    CatalogError operator()(CatalogError error) const { return error; }
};

// Runs body(db), which answers std::expected<T, E>, and answers its result:
// - inside an open transaction: the body alone, its result unchanged;
// - otherwise BEGIN, the body, then COMMIT on success (a failed COMMIT answers its error,
//   converted by `to_error`, and the body's value is dropped) or ROLLBACK on failure (the body's
//   own error is answered). A failed BEGIN answers its error without running the body.
// A body that throws is rolled back before the exception goes on.
template <class Body, class ToError = SameCatalogError>
auto in_catalog_transaction(sqlite3* db, Body&& body, ToError to_error = {},
                            TransactionBegin begin = TransactionBegin::Deferred)
    -> std::invoke_result_t<Body, sqlite3*> {
    using Result = std::invoke_result_t<Body, sqlite3*>;
    if (transaction_open(db)) return std::forward<Body>(body)(db);
    if (auto r = begin_transaction(db, begin); !r)
        return Result(std::unexpect, to_error(r.error()));
    Result result = [&] {
        try {
            return std::forward<Body>(body)(db);
        } catch (...) {
            rollback_transaction(db);
            throw;
        }
    }();
    if (!result) {
        rollback_transaction(db);
        return result;
    }
    if (auto r = commit_transaction(db); !r) return Result(std::unexpect, to_error(r.error()));
    return result;
}

}  // namespace tervix::catalog
