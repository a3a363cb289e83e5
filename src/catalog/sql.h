#pragma once
// Thin helpers over the SQLite C API used inside the catalog: an owning connection, prepared
// statements with positional binding and type-checked column readers and batches
// (transactions: catalog/transaction.h). Every value from outside is bound, never pasted into SQL
// text.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/error.h"

namespace tervix::catalog::sql {

// SQLite flags READWRITE | CREATE | URI | NOMUTEX (0x8046) and READONLY (1).
inline constexpr int kOpenReadWrite =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kOpenReadOnly = SQLITE_OPEN_READONLY;
inline constexpr int kBusyTimeoutMs = 5000;
// How many virtual-machine steps pass between two calls of a copy's or merge's cancel check.
inline constexpr int kProgressPeriod = 2048;

struct DbCloser {
    void operator()(sqlite3* db) const;
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// The connection's last error as the Sqlite variant.
CatalogError db_error(sqlite3* db);
// The error with the connection's system error and main database file noted (CatalogError's
// system_code and file).
CatalogError with_failure_context(sqlite3* db, CatalogError error);

// Opens a connection with extended result codes and the busy timeout. A path that is not valid
// UTF-8 or holds a NUL fails like a file that does not open. Every catalog file may have been
// picked by the user, so each connection is hardened: its schema is not trusted (no function of
// a view or trigger runs with the connection's rights) and defensive mode refuses the statements
// that can corrupt a file on purpose (writable_schema, journal_mode=OFF, page writes).
CatalogResult<DbPtr> open_db(const std::filesystem::path& path, int flags);

// Runs a batch of statements with no parameters.
CatalogResult<> exec(sqlite3* db, const char* sql);

// A read-only URI of the file (made absolute) for opening or ATTACH: every byte outside the
// unreserved set and "/" is percent-encoded, so no character of the path can add URI parameters.
// `immutable` reads the file without locks and without the "-wal" and "-shm" files a reader of a
// write-ahead catalog would otherwise create.
std::string read_only_uri(const std::filesystem::path& path, bool immutable);

class StmtCache;

class Stmt {
public:
    static CatalogResult<Stmt> prepare(sqlite3* db, std::string_view sql);
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    // Positional binding, 1-based. A failed bind is reported by the next step().
    Stmt& bind(int index, int64_t value);
    Stmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Stmt& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    Stmt& bind(int index, double value);
    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Stmt& bind_blob(int index, const void* data, size_t size);
    Stmt& bind_null(int index);
    template <class T>
    Stmt& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }
    // Binds every value in order to ?1, ?2, ...
    template <class... Args>
    Stmt& bind_all(const Args&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Steps once: true when a row is ready, false when done.
    CatalogResult<bool> step();
    // Steps to the end and answers the rows changed by this statement.
    CatalogResult<int64_t> run();
    // Resets for another run with new bindings (bindings are cleared).
    void reset();

    // Type-checked readers of the current row, by position.
    CatalogResult<std::string> text(int col) const;
    CatalogResult<std::optional<std::string>> opt_text(int col) const;
    CatalogResult<int64_t> int64(int col) const;
    CatalogResult<std::optional<int64_t>> opt_int64(int col) const;
    CatalogResult<std::optional<uint32_t>> opt_u32(int col) const;
    CatalogResult<uint32_t> u32(int col) const;
    CatalogResult<std::optional<double>> opt_real(int col) const;
    CatalogResult<std::vector<uint8_t>> blob(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class StmtCache;
    Stmt(sqlite3* db, sqlite3_stmt* stmt, bool* on_loan = nullptr)
        : db_(db), stmt_(stmt), on_loan_(on_loan) {}
    CatalogError column_type_error(int col) const;
    void note_bind(int rc);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool* on_loan_ = nullptr;  // set for a statement borrowed from a StmtCache
    int bind_rc_ = SQLITE_OK;
};

// Statements kept prepared for the life of one connection, keyed by their SQL text, for the
// operations that run once per photograph in long loops (imports, rating many photographs). A
// borrowed statement is reset and its bindings cleared when the borrower drops it, so it holds no
// lock between uses; a statement already on loan is prepared afresh for a second borrower.
class StmtCache {
public:
    explicit StmtCache(sqlite3* db) : db_(db) {}
    ~StmtCache();
    StmtCache(const StmtCache&) = delete;
    StmtCache& operator=(const StmtCache&) = delete;

    CatalogResult<Stmt> borrow(std::string_view sql);
    sqlite3* db() const { return db_; }

private:
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool on_loan = false;
    };
    sqlite3* db_;
    std::unordered_map<std::string, Entry> entries_;  // node-based: entry addresses stay put
};

// Prepares, binds and runs a statement with no result rows; answers the rows changed.
template <class... Args>
CatalogResult<int64_t> run(sqlite3* db, std::string_view sql, const Args&... args) {
    auto st = Stmt::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    return st->run();
}

// As `run`, on a statement kept in the connection's cache.
template <class... Args>
CatalogResult<int64_t> run(StmtCache& cache, std::string_view sql, const Args&... args) {
    auto st = cache.borrow(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    return st->run();
}

// Binds and runs a prepared query whose first row's column 0 is an integer.
template <class... Args>
CatalogResult<int64_t> first_int(CatalogResult<Stmt> st, const Args&... args) {
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CatalogError::sqlite("query returned no rows"));
    return st->int64(0);
}

// The meta store's value of one key (?1), read by the open catalog and by the file readers.
inline constexpr std::string_view kMetaValueQuery = "SELECT value FROM meta WHERE key = ?1";

// Binds and runs a prepared query whose first row's column 0 is a text: none without a row.
template <class... Args>
CatalogResult<std::optional<std::string>> first_text_or_none(CatalogResult<Stmt> st,
                                                             const Args&... args) {
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    auto value = st->text(0);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

// Runs a query whose first row's column 0 is an integer (a count, a flag).
template <class... Args>
CatalogResult<int64_t> query_int(sqlite3* db, std::string_view sql, const Args&... args) {
    return first_int(Stmt::prepare(db, sql), args...);
}

// As `query_int`, on a statement kept in the connection's cache.
template <class... Args>
CatalogResult<int64_t> query_int(StmtCache& cache, std::string_view sql, const Args&... args) {
    return first_int(cache.borrow(sql), args...);
}

// Steps through every row, turning each into a T with `read(stmt)`; the first row that cannot be
// read ends the whole query with its error (no partial list).
template <class T, class F>
CatalogResult<std::vector<T>> collect(Stmt& st, F&& read) {
    std::vector<T> out;
    for (;;) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto value = read(st);
        if (!value) return std::unexpected(value.error());
        out.push_back(std::move(*value));
    }
}

// Column 0 as text, for the one-column list queries.
inline CatalogResult<std::string> text0(const Stmt& st) {
    return st.text(0);
}

// Reads the user_version pragma.
CatalogResult<int64_t> user_version(sqlite3* db);

// Runs a one-row pragma or query and answers the first row's column 0 as text.
CatalogResult<std::string> first_row_text(sqlite3* db, const char* sql);

// True when the named table exists.
CatalogResult<bool> table_exists(sqlite3* db, std::string_view name);

// Whole seconds since the Unix epoch, 0 when the clock reads earlier.
int64_t now_seconds();

}  // namespace tervix::catalog::sql
