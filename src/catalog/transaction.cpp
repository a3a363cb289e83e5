/*
 * Sends SQLite's transaction statements and keeps no state of its own: whether a transaction is
 * open is read from the connection's autocommit flag.
 */
#include "catalog/transaction.h"

#include "catalog/sql.h"

namespace tervix::catalog {

bool transaction_open(sqlite3* db) {
    return sqlite3_get_autocommit(db) == 0;
}

CatalogResult<> begin_transaction(sqlite3* db, TransactionBegin begin) {
    return sql::exec(db, begin == TransactionBegin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

CatalogResult<> commit_transaction(sqlite3* db) {
    auto committed = sql::exec(db, "COMMIT");
    // Some failures make SQLite roll back by itself; autocommit is then on again and a ROLLBACK
    // would find no transaction.
    if (!committed && transaction_open(db)) rollback_transaction(db);
    return committed;
}

void rollback_transaction(sqlite3* db) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace tervix::catalog
