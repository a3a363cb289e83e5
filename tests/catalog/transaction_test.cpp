// The catalog's transaction wrapper on real SQLite files, watched through sqlite3_trace_v2: the
// outermost level alone begins and ends the transaction, a failing body leaves nothing behind
// and answers its own error, and a COMMIT that SQLite refuses leaves the connection usable.
#include "catalog/transaction.h"

#include <string>
#include <vector>

#include "catalog/sql.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

// The transaction statements a connection runs while the watch lives.
class StatementWatch {
public:
    explicit StatementWatch(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementWatch::record, this);
    }
    ~StatementWatch() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;

    // BEGIN, COMMIT and ROLLBACK statements in the order they ran.
    const std::vector<std::string>& transaction_statements() const { return statements_; }

private:
    static int record(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        std::string text = sql ? sql : "";
        if (text.starts_with("BEGIN") || text == "COMMIT" || text == "ROLLBACK")
            static_cast<StatementWatch*>(self)->statements_.push_back(text);
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> statements_;
};

using Strings = std::vector<std::string>;

int64_t folder_rows(sqlite3* db, const std::string& path) {
    return ok(sql::query_int(db, "SELECT count(*) FROM folders WHERE path = ?1", path));
}

CatalogResult<> add_folder(sqlite3* db, const std::string& path) {
    auto r = sql::run(db, "INSERT INTO folders (path) VALUES (?1)", path);
    if (!r) return std::unexpected(r.error());
    return {};
}

class CatalogTransaction : public CatalogTest {
protected:
    Catalog catalog = open_new();
    sqlite3* db = catalog.connection();
};

TEST_F(CatalogTransaction, TheOutermostLevelAloneBeginsAndCommits) {
    StatementWatch watch(db);
    auto outcome = in_catalog_transaction(db, [&](sqlite3* conn) -> CatalogResult<int64_t> {
        if (auto r = add_folder(conn, "/photos/a"); !r) return std::unexpected(r.error());
        // A catalog operation with a transaction of its own joins this one.
        auto hidden = catalog.hide_folder("/photos/b");
        if (!hidden) return hidden;
        return in_catalog_transaction(conn, [](sqlite3* inner) -> CatalogResult<int64_t> {
            if (auto r = add_folder(inner, "/photos/c"); !r) return std::unexpected(r.error());
            return 7;
        });
    });
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, 7);
    EXPECT_EQ(watch.transaction_statements(), (Strings{"BEGIN", "COMMIT"}));
    EXPECT_FALSE(transaction_open(db));
    EXPECT_EQ(
        folder_rows(db, "/photos/a") + folder_rows(db, "/photos/b") + folder_rows(db, "/photos/c"),
        3);
}

TEST_F(CatalogTransaction, InsideAnOpenTransactionNothingIsSentAndTheOuterDecides) {
    ok(sql::exec(db, "BEGIN"));
    StatementWatch watch(db);
    auto failed = in_catalog_transaction(db, [](sqlite3* conn) -> CatalogResult<> {
        if (auto r = add_folder(conn, "/photos/kept-for-the-outer"); !r) return r;
        return std::unexpected(CatalogError::not_a_catalog("the body's own failure"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              CatalogError::not_a_catalog("the body's own failure").message());
    EXPECT_TRUE(watch.transaction_statements().empty());
    EXPECT_TRUE(transaction_open(db));
    EXPECT_EQ(folder_rows(db, "/photos/kept-for-the-outer"), 1);  // the outer transaction decides
    ok(sql::exec(db, "ROLLBACK"));
    EXPECT_EQ(folder_rows(db, "/photos/kept-for-the-outer"), 0);
}

TEST_F(CatalogTransaction, AFailingBodyLeavesNoRowAndAnswersItsOwnError) {
    StatementWatch watch(db);
    auto failed = in_catalog_transaction(
        db,
        [](sqlite3* conn) -> std::expected<int, std::string> {
            if (!add_folder(conn, "/photos/written-then-failed")) return 0;
            return std::unexpected(std::string("the body stopped"));
        },
        [](const CatalogError& e) { return e.message(); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the body stopped");
    EXPECT_EQ(watch.transaction_statements(), (Strings{"BEGIN", "ROLLBACK"}));
    EXPECT_FALSE(transaction_open(db));
    EXPECT_EQ(folder_rows(db, "/photos/written-then-failed"), 0);
}

TEST_F(CatalogTransaction, ABodyThatThrowsIsRolledBack) {
    EXPECT_THROW(in_catalog_transaction(db,
                                        [](sqlite3* conn) -> CatalogResult<> {
                                            if (auto r = add_folder(conn, "/photos/thrown"); !r)
                                                return r;
                                            throw std::runtime_error("thrown");
                                        }),
                 std::runtime_error);
    EXPECT_FALSE(transaction_open(db));
    EXPECT_EQ(folder_rows(db, "/photos/thrown"), 0);
}

TEST_F(CatalogTransaction, ARefusedCommitAnswersItsErrorAndLeavesNoTransactionOpen) {
    // A collection member whose collection does not exist passes its statement while foreign keys
    // are deferred and fails the COMMIT; SQLite then keeps the transaction open.
    ok(sql::exec(db, "PRAGMA foreign_keys = ON"));
    ok(catalog.insert_image("img_000000000001", dir / "a.jpg", std::nullopt));
    StatementWatch watch(db);
    auto refused = in_catalog_transaction(
        db,
        [](sqlite3* conn) -> std::expected<int, std::string> {
            if (!sql::exec(conn, "PRAGMA defer_foreign_keys = ON")) return 0;
            auto r = sql::run(conn,
                              "INSERT INTO collection_members (collection_id, image_id) "
                              "VALUES (999, 'img_000000000001')");
            if (!r) return std::unexpected(r.error().message());
            return 1;
        },
        [](const CatalogError& e) { return e.message(); });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("FOREIGN KEY"), std::string::npos) << refused.error();
    EXPECT_EQ(watch.transaction_statements(), (Strings{"BEGIN", "COMMIT", "ROLLBACK"}));
    EXPECT_FALSE(transaction_open(db));
    EXPECT_EQ(ok(sql::query_int(db, "SELECT count(*) FROM collection_members")), 0);
    // The connection is usable: a later write is committed on its own, not joined to a dead
    // transaction.
    ok(in_catalog_transaction(db, [](sqlite3* conn) { return add_folder(conn, "/photos/later"); }));
    Catalog reopened = open_new();
    EXPECT_EQ(folder_rows(reopened.connection(), "/photos/later"), 1);
}

TEST_F(CatalogTransaction, AFailedBeginRunsNoBody) {
    // A second connection holds the write lock; BEGIN IMMEDIATE here cannot take it in time.
    RawDb other(dir / "catalog.sqlite");
    other.exec("BEGIN IMMEDIATE");
    sqlite3_busy_timeout(db, 1);
    bool ran = false;
    auto refused = in_catalog_transaction(
        db,
        [&](sqlite3*) -> CatalogResult<> {
            ran = true;
            return {};
        },
        SameCatalogError{}, TransactionBegin::Immediate);
    other.exec("ROLLBACK");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(transaction_open(db));
}

}  // namespace
}  // namespace tervix::catalog::testing
