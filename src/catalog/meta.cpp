// The meta key-value store.

#include "catalog/catalog.h"
#include "catalog/sql.h"

namespace tervix::catalog {

CatalogResult<std::optional<std::string>> Catalog::get_meta(std::string_view key) {
    return sql::first_text_or_none(cache_->borrow(sql::kMetaValueQuery), key);
}

CatalogResult<> Catalog::set_meta(std::string_view key, std::string_view value) {
    auto r = sql::run(*cache_,
                      "INSERT INTO meta (key, value) VALUES (?1, ?2)\n"
                      "    ON CONFLICT(key) DO UPDATE SET value = ?2",
                      key, value);
    if (!r) return std::unexpected(r.error());
    return {};
}

CatalogResult<> Catalog::delete_meta(std::string_view key) {
    auto r = sql::run(db_, "DELETE FROM meta WHERE key = ?1", key);
    if (!r) return std::unexpected(r.error());
    return {};
}

CatalogResult<std::vector<std::string>> Catalog::meta_keys(std::string_view prefix) {
    auto st = sql::Stmt::prepare(db_, "SELECT key FROM meta ORDER BY key");
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> keys;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto key = st->text(0);
        if (!key) return std::unexpected(key.error());
        if (key->starts_with(prefix)) keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace tervix::catalog
