// Image listings: the filtered listing, the trash listing and the id lists of a folder.

#include <variant>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/rows.h"
#include "catalog/sql.h"

namespace tervix::catalog {

namespace {

using Value = std::variant<int64_t, std::string>;

// Above this many members a page of a collection or keyword is read in file-name order.
constexpr int64_t kLargeMemberSet = 2000;

// Trims Unicode white space (the ASCII spaces and the Unicode space separators) at both ends.
std::string trim_unicode_space(std::string_view s);

// The statement text after the column list and the values bound to its "?" in order (each value
// is added as its clause is appended).
struct Clauses {
    std::string text;
    std::vector<Value> values;
};

// How a collection or keyword condition is written. A join drives the query from the members,
// which suits small sets; for a page of a large set the EXISTS form lets SQLite walk the
// photographs in file-name order and stop after the page.
struct MemberForms {
    bool collection_exists = false;
    bool keyword_exists = false;
};

Clauses filter_clauses(const ImageFilter& f, MemberForms forms = {}) {
    Clauses c;
    c.text = "FROM images i";
    if (f.collection_id && !forms.collection_exists) {
        c.text += " JOIN collection_members cm ON cm.image_id = i.id AND cm.collection_id = ?";
        c.values.emplace_back(*f.collection_id);
    }
    if (f.keyword && !forms.keyword_exists) {
        c.text += " JOIN keywords k ON k.image_id = i.id AND k.keyword = ?";
        c.values.emplace_back(trim_unicode_space(*f.keyword));
    }
    c.text += " WHERE 1 = 1";
    if (f.collection_id && forms.collection_exists) {
        c.text +=
            " AND EXISTS (SELECT 1 FROM collection_members cm WHERE cm.collection_id = ? AND "
            "cm.image_id = i.id)";
        c.values.emplace_back(*f.collection_id);
    }
    if (f.keyword && forms.keyword_exists) {
        c.text +=
            " AND EXISTS (SELECT 1 FROM keywords k WHERE k.image_id = i.id AND k.keyword = ?)";
        c.values.emplace_back(trim_unicode_space(*f.keyword));
    }
    // The unary plus keeps SQLite off the trashed and hidden indexes, which match nearly every
    // photograph here: a scan in file-name order is what serves these listings.
    c.text += " AND +i.trashed = 0";
    if (!f.include_hidden) c.text += " AND +i.hidden = 0";
    if (f.min_rating) {
        c.text += " AND i.rating >= ?";
        c.values.emplace_back(static_cast<int64_t>(*f.min_rating));
    }
    if (f.flag) {
        c.text += " AND i.flag = ?";
        c.values.emplace_back(std::string(image_flag_text(*f.flag)));
    }
    if (f.extension) {
        c.text += " AND i.extension = ?";
        c.values.emplace_back(base::ascii_lower(*f.extension));
    }
    if (f.folder_id) {
        c.text += " AND i.folder_id = ?";
        c.values.emplace_back(*f.folder_id);
    } else {
        c.text +=
            " AND (i.folder_id IS NULL OR i.folder_id NOT IN (SELECT id FROM folders WHERE hidden "
            "= 1))";
    }
    return c;
}

CatalogResult<sql::Stmt> prepare_bound(sqlite3* db, const std::string& text,
                                       const std::vector<Value>& values) {
    auto st = sql::Stmt::prepare(db, text);
    if (!st) return st;
    int index = 0;
    for (const Value& v : values) std::visit([&](const auto& x) { st->bind(++index, x); }, v);
    return st;
}

// Decodes one UTF-8 code point at `i` (advancing it); a malformed byte reads as itself.
char32_t next_code_point(std::string_view s, size_t& i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    i += n;
    return cp;
}

// The code points with the Unicode White_Space property.
bool is_unicode_space(char32_t cp) {
    static constexpr char32_t kSpaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                           0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                           0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                           0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : kSpaces)
        if (s == cp) return true;
    return false;
}

std::string trim_unicode_space(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        if (!is_unicode_space(next_code_point(s, next))) break;
        begin = next;
    }
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        bool space = is_unicode_space(next_code_point(s, i));
        if (!space) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string trim_keyword(std::string_view keyword) {
    return trim_unicode_space(keyword);
}

CatalogResult<std::vector<CatalogImage>> Catalog::list_images(const ImageFilter& filter) {
    Clauses c = filter_clauses(filter);
    auto st = prepare_bound(
        db_, std::string(kAliasedImageColumns) + c.text + " ORDER BY i.file_name, i.id", c.values);
    if (!st) return std::unexpected(st.error());
    return sql::collect<CatalogImage>(*st, image_from_row);
}

CatalogResult<std::vector<CatalogImage>> Catalog::list_images_page(const ImageFilter& filter,
                                                                   int64_t offset, int64_t limit) {
    MemberForms forms;
    if (filter.collection_id) {
        auto n =
            sql::query_int(db_, "SELECT count(*) FROM collection_members WHERE collection_id = ?1",
                           *filter.collection_id);
        if (!n) return std::unexpected(n.error());
        forms.collection_exists = *n > kLargeMemberSet;
    }
    if (filter.keyword) {
        auto n = sql::query_int(db_, "SELECT count(*) FROM keywords WHERE keyword = ?1",
                                trim_unicode_space(*filter.keyword));
        if (!n) return std::unexpected(n.error());
        forms.keyword_exists = *n > kLargeMemberSet;
    }
    Clauses c = filter_clauses(filter, forms);
    c.text += " ORDER BY i.file_name, i.id LIMIT ? OFFSET ?";
    c.values.emplace_back(limit < 0 ? int64_t{0} : limit);
    c.values.emplace_back(offset < 0 ? int64_t{0} : offset);
    auto st = prepare_bound(db_, std::string(kAliasedImageColumns) + c.text, c.values);
    if (!st) return std::unexpected(st.error());
    return sql::collect<CatalogImage>(*st, image_from_row);
}

CatalogResult<int64_t> Catalog::count_images(const ImageFilter& filter) {
    Clauses c = filter_clauses(filter);
    auto st = prepare_bound(db_, "SELECT COUNT(*) " + c.text, c.values);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return st->int64(0);
}

CatalogResult<std::vector<CatalogImage>> Catalog::list_trashed(std::optional<int64_t> folder_id) {
    std::string text = std::string(kAliasedImageColumns) + "FROM images i WHERE i.trashed = 1";
    std::vector<Value> values;
    if (folder_id) {
        text += " AND i.folder_id = ?";
        values.emplace_back(*folder_id);
    }
    text += " ORDER BY i.folder_id, i.file_name, i.id";
    auto st = prepare_bound(db_, text, values);
    if (!st) return std::unexpected(st.error());
    return sql::collect<CatalogImage>(*st, image_from_row);
}

CatalogResult<std::vector<std::pair<std::string, std::string>>> Catalog::folder_image_paths(
    const std::filesystem::path& folder, bool only) {
    using Pair = std::pair<std::string, std::string>;
    auto st = sql::Stmt::prepare(db_, "SELECT id, path FROM images WHERE folder_id = ?1");
    if (!st) return std::unexpected(st.error());
    auto scope = folder_scope(folder, only);
    if (!scope) return std::unexpected(scope.error());
    std::vector<Pair> out;
    for (const FolderRef& f : *scope) {
        st->reset();
        st->bind(1, f.id);
        auto rows = sql::collect<Pair>(*st, id_path_from_row);
        if (!rows) return std::unexpected(rows.error());
        for (Pair& p : *rows) out.push_back(std::move(p));
    }
    return out;
}

CatalogResult<std::vector<std::string>> Catalog::hidden_images_in_folder(int64_t folder_id) {
    auto st = sql::Stmt::prepare(db_, "SELECT id FROM images WHERE folder_id = ?1 AND hidden = 1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, folder_id);
    return sql::collect<std::string>(*st, sql::text0);
}

}  // namespace tervix::catalog
