// Keywords, metadata summaries, thumbnails and decoded sizes of a photograph.

#include "catalog/catalog.h"
#include "catalog/rows.h"
#include "catalog/sql.h"
#include "catalog/transaction.h"

namespace tervix::catalog {

CatalogResult<ExifSummary> exif_summary_from_row(const sql::Stmt& st, int first) {
    ExifSummary s;
    // The order here is the column order: slot k is filled from column first + k.
    std::optional<std::string>* texts[] = {&s.camera, &s.lens, &s.shot_at};
    for (int k = 0; k < 3; ++k) {
        auto v = st.opt_text(first + k);
        if (!v) return std::unexpected(v.error());
        *texts[k] = std::move(*v);
    }
    auto iso = st.opt_u32(first + 3);
    if (!iso) return std::unexpected(iso.error());
    s.iso = *iso;
    auto aperture = st.opt_real(first + 4);
    if (!aperture) return std::unexpected(aperture.error());
    s.aperture = *aperture;
    auto shutter = st.opt_text(first + 5);
    if (!shutter) return std::unexpected(shutter.error());
    s.shutter = std::move(*shutter);
    auto focal = st.opt_real(first + 6);
    if (!focal) return std::unexpected(focal.error());
    s.focal = *focal;
    auto bias = st.opt_real(first + 7);
    if (!bias) return std::unexpected(bias.error());
    s.exposure_bias = *bias;
    auto artist = st.opt_text(first + 8);
    if (!artist) return std::unexpected(artist.error());
    s.artist = std::move(*artist);
    auto copyright = st.opt_text(first + 9);
    if (!copyright) return std::unexpected(copyright.error());
    s.copyright = std::move(*copyright);
    return s;
}

CatalogResult<> Catalog::set_keywords(std::string_view id,
                                      const std::vector<std::string>& keywords) {
    // The delete and the inserts belong in one transaction: on its own, the delete would lose the
    // old keywords if an insert then failed.
    return in_catalog_transaction(db_, [&](sqlite3*) -> CatalogResult<> {
        if (auto r = sql::run(*cache_, "DELETE FROM keywords WHERE image_id = ?1", id); !r)
            return std::unexpected(r.error());
        // OR IGNORE has SQLite skip a row that would break a uniqueness constraint, so a keyword
        // given twice does not fail the call.
        auto st =
            cache_->borrow("INSERT OR IGNORE INTO keywords (image_id, keyword) VALUES (?1, ?2)");
        if (!st) return std::unexpected(st.error());
        for (const std::string& keyword : keywords) {
            std::string trimmed = trim_keyword(keyword);
            // Keywords that trim to nothing are dropped, so a list of blanks clears the
            // photograph's keywords just as an empty list does.
            if (trimmed.empty()) continue;
            // The one statement serves every keyword. SQLite refuses new bindings on a statement
            // that has been stepped and not reset, so this must come before the bind.
            st->reset();
            st->bind(1, id).bind(2, trimmed);
            if (auto r = st->run(); !r) return std::unexpected(r.error());
        }
        return {};
    });
}

// An unknown id and a photograph without keywords look the same here, as neither matches a row.
CatalogResult<std::vector<std::string>> Catalog::keywords_of(std::string_view id) {
    auto st = cache_->borrow("SELECT keyword FROM keywords WHERE image_id = ?1 ORDER BY keyword");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    return sql::collect<std::string>(*st, sql::text0);
}

CatalogResult<std::vector<std::string>> Catalog::all_keywords() {
    auto st = sql::Stmt::prepare(db_, "SELECT DISTINCT keyword FROM keywords ORDER BY keyword");
    if (!st) return std::unexpected(st.error());
    return sql::collect<std::string>(*st, sql::text0);
}

// Inserts the row or, when the photograph has one, overwrites all its other columns. Nothing is
// merged: a field absent from `s` does not keep its earlier value. `reader` is stored beside the
// summary and handed back by exif_of.
CatalogResult<> Catalog::put_exif(std::string_view id, const ExifSummary& s, int64_t reader) {
    auto st = cache_->borrow(
        "INSERT INTO exif (image_id, camera, lens, shot_at, iso, aperture, shutter, focal,\n"
        "    exposure_bias, artist, copyright, read_at, reader)\n"
        "    VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)\n"
        "    ON CONFLICT(image_id) DO UPDATE SET\n"
        "    camera=excluded.camera, lens=excluded.lens, shot_at=excluded.shot_at,\n"
        "    iso=excluded.iso, aperture=excluded.aperture, shutter=excluded.shutter,\n"
        "    focal=excluded.focal, exposure_bias=excluded.exposure_bias,\n"
        "    artist=excluded.artist, copyright=excluded.copyright,\n"
        "    read_at=excluded.read_at, reader=excluded.reader");
    if (!st) return std::unexpected(st.error());
    // Widened by hand so that an absent value stays absent and does not turn into 0.
    std::optional<int64_t> iso;
    if (s.iso) iso = static_cast<int64_t>(*s.iso);
    // The arguments follow ?1 to ?13 in the column list, so a new column has to be added in the
    // same place in both, and in the update part too.
    st->bind_all(id, s.camera, s.lens, s.shot_at, iso, s.aperture, s.shutter, s.focal,
                 s.exposure_bias, s.artist, s.copyright, sql::now_seconds(), reader);
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return {};
}

// Has three outcomes: an error, an empty answer when no summary is stored, or the summary with its
// reader number. A stored summary whose fields are all absent is still an answer, not an empty
// one.
CatalogResult<std::optional<std::pair<ExifSummary, int64_t>>> Catalog::exif_of(
    std::string_view id) {
    using Answer = std::optional<std::pair<ExifSummary, int64_t>>;
    auto st = sql::Stmt::prepare(
        db_,
        "SELECT camera, lens, shot_at, iso, aperture, shutter, focal, exposure_bias,\n"
        "    artist, copyright, reader\n"
        "    FROM exif WHERE image_id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return Answer{};
    auto summary = exif_summary_from_row(*st, 0);
    if (!summary) return std::unexpected(summary.error());
    // The summary takes columns 0 to 9, so reader is the eleventh; a column added to the summary
    // moves this index.
    auto reader = st->int64(10);
    if (!reader) return std::unexpected(reader.error());
    return Answer(std::pair(std::move(*summary), *reader));
}

// The conflict on image_id keeps one thumbnail per photograph: the latest call wins, whichever
// kind was there before.
CatalogResult<> Catalog::put_thumbnail(std::string_view id, bool rendered,
                                       const std::vector<uint8_t>& jpeg) {
    auto st = cache_->borrow(
        "INSERT INTO thumbnails (image_id, kind, data, updated_at) VALUES (?1, ?2, ?3, ?4)\n"
        "    ON CONFLICT(image_id) DO UPDATE SET kind = ?2, data = ?3, updated_at = ?4");
    if (!st) return std::unexpected(st.error());
    // The word "rendered" is shared with thumbnail_of, which compares against it, and
    // delete_thumbnails_of_kind, which deletes by it; the three must change together.
    st->bind(1, id).bind(2, rendered ? "rendered" : "embedded");
    st->bind_blob(3, jpeg.data(), jpeg.size()).bind(4, sql::now_seconds());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return {};
}

CatalogResult<std::optional<CachedThumbnail>> Catalog::thumbnail_of(std::string_view id) {
    auto st = sql::Stmt::prepare(db_, "SELECT kind, data FROM thumbnails WHERE image_id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<CachedThumbnail>{};
    auto kind = st->text(0);
    if (!kind) return std::unexpected(kind.error());
    auto data = st->blob(1);
    if (!data) return std::unexpected(data.error());
    // Any kind other than "rendered" reads as not rendered.
    return std::optional<CachedThumbnail>(CachedThumbnail{*kind == "rendered", std::move(*data)});
}

// Deleting a thumbnail that is not there succeeds too, as the result of the delete is checked for
// an error only.
CatalogResult<> Catalog::delete_thumbnail(std::string_view id) {
    if (auto r = sql::run(db_, "DELETE FROM thumbnails WHERE image_id = ?1", id); !r)
        return std::unexpected(r.error());
    return {};
}

// The kind is fixed: rendered thumbnails go and embedded ones stay.
CatalogResult<int64_t> Catalog::delete_thumbnails_of_kind() {
    return sql::run(db_, "DELETE FROM thumbnails WHERE kind = ?1", "rendered");
}

CatalogResult<int64_t> Catalog::clear_thumbnails() {
    auto deleted = sql::run(db_, "DELETE FROM thumbnails");
    if (!deleted) return deleted;
    // Deleting rows only marks their pages free for reuse; VACUUM rebuilds the database so that
    // the space is given back. SQLite refuses it inside an open transaction, so this method cannot
    // be called from one. If it fails, the caller gets the error although the delete has already
    // run.
    if (auto r = sql::exec(db_, "VACUUM"); !r) return std::unexpected(r.error());
    return deleted;
}

CatalogResult<> Catalog::put_decoded_dims(std::string_view id, std::string_view source_key,
                                          uint32_t width, uint32_t height) {
    auto r = sql::run(*cache_,
                      "INSERT OR REPLACE INTO decoded_dims (image_id, source_key, width, height) "
                      "VALUES (?1, ?2, ?3, ?4)",
                      id, source_key, static_cast<int64_t>(width), static_cast<int64_t>(height));
    if (!r) return std::unexpected(r.error());
    return {};
}

// Both the id and source_key must match, so a size stored under another key counts as none and
// gives an empty answer, not an error.
CatalogResult<std::optional<std::pair<uint32_t, uint32_t>>> Catalog::decoded_dims(
    std::string_view id, std::string_view source_key) {
    using Answer = std::optional<std::pair<uint32_t, uint32_t>>;
    auto st = sql::Stmt::prepare(
        db_, "SELECT width, height FROM decoded_dims WHERE image_id = ?1 AND source_key = ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id).bind(2, source_key);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return Answer{};
    auto w = st->u32(0);
    if (!w) return std::unexpected(w.error());
    auto h = st->u32(1);
    if (!h) return std::unexpected(h.error());
    return Answer(std::pair(*w, *h));
}

}  // namespace tervix::catalog
