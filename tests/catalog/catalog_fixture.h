#pragma once
// Shared helpers of the catalog tests: a temporary folder per test, raw SQLite access for
// building older catalogs step by step, and small readers of what a file holds.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace tervix::catalog::testing {

namespace fs = std::filesystem;

// A raw connection for arranging files the way older builds or other tools left them.
class RawDb {
public:
    explicit RawDb(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, flags, nullptr), SQLITE_OK);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
        sqlite3_free(err);
    }
    // The first column of every row, as text ("NULL" for NULL), rows joined by "|".
    std::string column(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_) << "\n"
            << sql;
        std::string out;
        bool first = true;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            if (!first) out += "|";
            first = false;
            const unsigned char* t = sqlite3_column_text(st, 0);
            out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        sqlite3_finalize(st);
        return out;
    }
    int64_t number(const std::string& sql) { return std::stoll(column(sql)); }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Builds a catalog file at `version` the way the early builds did: their migrations in order.
inline void make_catalog_at_version(const fs::path& path, int64_t version) {
    RawDb db(path);
    for (int64_t v = 0; v < version; ++v) db.exec(kMigrations[static_cast<size_t>(v)]);
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

// The keyword rows the catalog keeps for its listing, one line per row, and what they stand for:
// every keyword joined with its photograph's flag, rating and file name, in the same form.
inline std::string keyword_rows(RawDb& raw) {
    return raw.column(
        "SELECT image_id || ',' || keyword || ',' || flag || ',' || rating || ',' || file_name "
        "FROM keyword_listing ORDER BY 1");
}
inline std::string joined_keywords(RawDb& raw) {
    return raw.column(
        "SELECT k.image_id || ',' || k.keyword || ',' || i.flag || ',' || i.rating || ',' || "
        "i.file_name FROM keywords k JOIN images i ON i.id = k.image_id ORDER BY 1");
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Unwraps a catalog result; a failure ends the test with the error's sentence.
template <class T>
T ok(CatalogResult<T> r) {
    if (!r) throw std::runtime_error("unexpected catalog error: " + r.error().message());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A fresh folder for each test, memory-backed where possible: the catalog syncs every commit, and
// on a disk that sync dominates the run time of these small tests.
class CatalogTest : public ::testing::Test {
protected:
    Catalog open_new(const std::string& name = "catalog.sqlite") {
        return ok(Catalog::open(dir / name));
    }

    tervix::test_support::TempDir temp{"tervix-catalog", tervix::test_support::TempStorage::Memory};
    fs::path dir = temp.path();
};

}  // namespace tervix::catalog::testing
