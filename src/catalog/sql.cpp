/*
 * Wraps the SQLite C API in owning objects, so that a failed call becomes a CatalogError carrying
 * the connection's message and extended code. A connection from open_db is used either through
 * one-off statements or through a StmtCache that lends prepared ones. A statement is bound,
 * stepped and read in that order; a bind failure is held back until the step, while column readers
 * check the stored type before touching the value. Dropping a statement finalizes it or returns it
 * to its cache, so a cache has to outlive what it lent.
 */
#include "catalog/sql.h"
#include "base/text.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "catalog/path_text.h"

namespace tervix::catalog::sql {

namespace {

// SQLITE_NULL has no case of its own and is named by the default.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

// The v2 close defers the real closing while statements are still unfinalized, so a Stmt dropped
// after its connection pointer can still be finalized. The plain close would refuse and leave the
// connection open.
void DbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

// SQLite describes the most recent call on the connection, so this must run before another call
// overwrites the message. A null handle is what SQLite leaves when it could not even allocate the
// connection.
CatalogError db_error(sqlite3* db) {
    if (!db) return CatalogError::sqlite("out of memory", SQLITE_NOMEM);
    return with_failure_context(db,
                                CatalogError::sqlite(sqlite3_errmsg(db), sqlite3_extended_errcode(db)));
}

CatalogError with_failure_context(sqlite3* db, CatalogError error) {
    if (db == nullptr) return error;
    error.system_code = sqlite3_system_errno(db);
    if (const char* file = sqlite3_db_filename(db, "main"); file != nullptr) error.file = file;
    return error;
}

namespace {

// SQLite counts every allocation it makes under one process-wide mutex, for memory statistics
// nothing here reads; without them a write-heavy pass spends that time working. Only possible
// before SQLite starts (afterwards the call is refused and nothing changes).
void leave_out_memory_statistics() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

CatalogResult<DbPtr> open_db(const std::filesystem::path& path, int flags) {
    leave_out_memory_statistics();
    const std::string& native = path.native();
    // A NUL would end the C string early, and SQLite would open a file with the shortened name.
    if (!base::is_valid_utf8(native) || native.find('\0') != std::string::npos)
        return std::unexpected(CatalogError::sqlite(
            fmt::format("path cannot be handed to SQLite: {}", path_text(path)), SQLITE_CANTOPEN));
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails, so ownership is taken before the
    // result is looked at. The error below is built while that handle is still open, since its
    // text lives in the connection.
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        CatalogError e = db_error(raw);
        return std::unexpected(e);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK)
        return std::unexpected(db_error(raw));
    return db;
}

// For example, "/a b?c" with `immutable` false gives "file:/a%20b%3Fc?mode=ro". When the path
// cannot be made absolute it is used as given.
std::string read_only_uri(const std::filesystem::path& path, bool immutable) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::string uri = "file:";
    // The unsigned type keeps bytes above 0x7F positive, so each formats as two hex digits: the
    // UTF-8 bytes of "é" become "%C3%A9".
    for (unsigned char c : absolute.native()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
    return uri;
}

// The batch stops at its first failing statement; what ran earlier stays in effect unless the
// caller wrapped it in a transaction.
CatalogResult<> exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    // The message is copied before its buffer is freed, and the generic text of the code stands in
    // when SQLite supplied none.
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(
        with_failure_context(db, CatalogError::sqlite(std::move(message), sqlite3_extended_errcode(db))));
}

// The length is passed along, so the text need not end in a NUL. Only the first statement of the
// text is compiled; batches belong in exec.
CatalogResult<Stmt> Stmt::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(db_error(db));
    }
    return Stmt(db, stmt);
}

// Both pointers are taken from the source, so its destructor does nothing and the statement is
// finalized or returned just once.
Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      on_loan_(std::exchange(other.on_loan_, nullptr)),
      bind_rc_(other.bind_rc_) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    if (this != &other) {
        this->~Stmt();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        on_loan_ = std::exchange(other.on_loan_, nullptr);
        bind_rc_ = other.bind_rc_;
    }
    return *this;
}

Stmt::~Stmt() {
    if (!stmt_) return;
    // Resetting ends the run and releases its locks but keeps the bound values, so they are
    // cleared separately. The flag lives in the cache entry and is lowered last, once the
    // statement is ready for the next borrower.
    if (on_loan_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *on_loan_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

// Finalizes lent statements too, so borrowers must be gone by now.
StmtCache::~StmtCache() {
    for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
}

CatalogResult<Stmt> StmtCache::borrow(std::string_view sql) {
    auto it = entries_.find(std::string(sql));
    if (it == entries_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            // Nothing was stored for this text, so a later borrow compiles it again.
            sqlite3_finalize(stmt);
            return std::unexpected(db_error(db_));
        }
        it = entries_.emplace(std::string(sql), Entry{stmt, false}).first;
    }
    // Two users of one statement would reset each other's rows and bindings, as when a loop over a
    // query runs the same SQL inside. The second gets an independent statement that is finalized
    // when dropped.
    if (it->second.on_loan) return Stmt::prepare(db_, sql);
    it->second.on_loan = true;
    return Stmt(db_, it->second.stmt, &it->second.on_loan);
}

// Keeps the first failure, so a later successful bind in the chain cannot hide it.
void Stmt::note_bind(int rc) {
    if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

Stmt& Stmt::bind(int index, int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}
Stmt& Stmt::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_, index, value));
    return *this;
}
// SQLite copies the text, so the caller's buffer may go away before the step. A view with a null
// data pointer is bound as NULL, not as an empty text.
Stmt& Stmt::bind(int index, std::string_view text) {
    note_bind(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Stmt& Stmt::bind_blob(int index, const void* data, size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const char kEmpty = 0;
    note_bind(sqlite3_bind_blob64(stmt_, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT));
    return *this;
}
Stmt& Stmt::bind_null(int index) {
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

CatalogResult<bool> Stmt::step() {
    // The statement is not run with a parameter missing. The message comes from the kept code,
    // because the connection's last error may already belong to another call.
    if (bind_rc_ != SQLITE_OK)
        return std::unexpected(CatalogError::sqlite(sqlite3_errstr(bind_rc_), bind_rc_));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(db_error(db_));
}

CatalogResult<int64_t> Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
    }
    // Meaningful after INSERT, UPDATE or DELETE; other statements leave SQLite's previous count in
    // place.
    return sqlite3_changes64(db_);
}

void Stmt::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    // Without this, one failed bind would also fail the runs after it.
    bind_rc_ = SQLITE_OK;
}

CatalogError Stmt::column_type_error(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return CatalogError::sqlite(
        fmt::format("Invalid column type {} at index: {}, name: {}",
                    storage_class_name(sqlite3_column_type(stmt_, col)), col, name ? name : ""),
        SQLITE_MISMATCH);
}

CatalogResult<std::string> Stmt::text(int col) const {
    // Checked first because SQLite would otherwise convert silently, turning the integer 5 into
    // "5".
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT)
        return std::unexpected(column_type_error(col));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The byte count is used instead of the terminator, so a text with an embedded NUL is read
    // whole.
    return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

CatalogResult<std::optional<std::string>> Stmt::opt_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = text(col);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

CatalogResult<int64_t> Stmt::int64(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
        return std::unexpected(column_type_error(col));
    return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

CatalogResult<std::optional<int64_t>> Stmt::opt_int64(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<int64_t>{};
    auto v = int64(col);
    if (!v) return std::unexpected(v.error());
    return std::optional<int64_t>(*v);
}

CatalogResult<uint32_t> Stmt::u32(int col) const {
    auto v = int64(col);
    if (!v) return std::unexpected(v.error());
    // 4294967295 is accepted; -1 and 4294967296 are errors instead of wrapping around.
    if (*v < 0 || *v > 4294967295LL)
        return std::unexpected(CatalogError::sqlite(
            fmt::format("Integer {} out of range at index {}", *v, col), SQLITE_RANGE));
    return static_cast<uint32_t>(*v);
}

CatalogResult<std::optional<uint32_t>> Stmt::opt_u32(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<uint32_t>{};
    auto v = u32(col);
    if (!v) return std::unexpected(v.error());
    return std::optional<uint32_t>(*v);
}

CatalogResult<std::optional<double>> Stmt::opt_real(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL:
            return std::optional<double>{};
        case SQLITE_FLOAT:
        // A whole number may be stored as an integer, so 8 is read as 8.0; texts and blobs are
        // refused.
        case SQLITE_INTEGER:
            return std::optional<double>(sqlite3_column_double(stmt_, col));
        default:
            return std::unexpected(column_type_error(col));
    }
}

CatalogResult<std::vector<uint8_t>> Stmt::blob(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB)
        return std::unexpected(column_type_error(col));
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return std::vector<uint8_t>(p, p + n);
}

CatalogResult<int64_t> user_version(sqlite3* db) {
    return query_int(db, "PRAGMA user_version");
}

CatalogResult<std::string> first_row_text(sqlite3* db, const char* sql) {
    auto st = Stmt::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::string();
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0));
    return std::string(p ? p : "");
}

// EXISTS yields one row holding 0 or 1, so a missing table is not mistaken for a query without
// rows. The name is matched case-sensitively, and views do not count.
CatalogResult<bool> table_exists(sqlite3* db, std::string_view name) {
    auto v = query_int(
        db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", name);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

int64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace tervix::catalog::sql
