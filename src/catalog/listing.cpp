// Image listings: the filtered listing, the trash listing and the id lists of a folder.

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/rows.h"
#include "catalog/sql.h"

namespace tervix::catalog {

namespace {

using Value = std::variant<int64_t, std::string>;

// Trims Unicode white space (the ASCII spaces and the Unicode space separators) at both ends.
std::string trim_unicode_space(std::string_view s);

// The statement text after the column list and the values bound to its "?" in order (each value
// is added as its clause is appended).
struct Clauses {
    std::string text;
    std::vector<Value> values;
};

// How a page's statement finds its rows.
enum class Shape {
    // The whole listing and its count: the members joined, SQLite free to choose its indexes.
    Whole,
    // A page read in file-name order: SQLite walks the name index and stops after the page.
    // Member conditions are EXISTS probes and the extension, flag and rating conditions are kept
    // off their indexes, which would trade the early stop for a sort of everything they match.
    Ordered,
};

// The conditions on a photograph's own columns, over the alias i.
void append_image_conditions(Clauses& c, const ImageFilter& f, Shape shape) {
    // The unary plus keeps SQLite off the trashed and hidden indexes, which match nearly every
    // photograph here.
    const char* off = shape == Shape::Ordered ? "+" : "";
    c.text += " AND +i.trashed = 0";
    if (!f.include_hidden) c.text += " AND +i.hidden = 0";
    if (f.min_rating) {
        c.text += fmt::format(" AND {}i.rating >= ?", off);
        c.values.emplace_back(static_cast<int64_t>(*f.min_rating));
    }
    if (f.flag) {
        c.text += fmt::format(" AND {}i.flag = ?", off);
        c.values.emplace_back(std::string(image_flag_text(*f.flag)));
    }
    if (f.extension) {
        c.text += fmt::format(" AND {}i.extension = ?", off);
        c.values.emplace_back(base::ascii_lower(*f.extension));
    }
    if (f.folder_id) {
        c.text += " AND i.folder_id = ?";
        c.values.emplace_back(*f.folder_id);
    } else {
        // The first test is one the statement makes once: while no folder is hidden (the usual
        // case) no photograph's folder is looked up in the list of hidden ones.
        c.text +=
            " AND (NOT EXISTS (SELECT 1 FROM folders WHERE hidden = 1) OR i.folder_id IS NULL OR "
            "i.folder_id NOT IN (SELECT id FROM folders WHERE hidden = 1))";
    }
}

Clauses filter_clauses(const ImageFilter& f, Shape shape = Shape::Whole) {
    const bool join = shape == Shape::Whole;
    Clauses c;
    c.text = "FROM images i";
    if (f.collection_id && join) {
        c.text += " JOIN collection_members cm ON cm.image_id = i.id AND cm.collection_id = ?";
        c.values.emplace_back(*f.collection_id);
    }
    if (f.keyword && join) {
        c.text += " JOIN keywords k ON k.image_id = i.id AND k.keyword = ?";
        c.values.emplace_back(trim_unicode_space(*f.keyword));
    }
    c.text += " WHERE 1 = 1";
    if (f.collection_id && !join) {
        c.text +=
            " AND EXISTS (SELECT 1 FROM collection_members cm WHERE cm.collection_id = ? AND "
            "cm.image_id = i.id)";
        c.values.emplace_back(*f.collection_id);
    }
    if (f.keyword && !join) {
        c.text +=
            " AND EXISTS (SELECT 1 FROM keywords k WHERE k.image_id = i.id AND k.keyword = ?)";
        c.values.emplace_back(trim_unicode_space(*f.keyword));
    }
    append_image_conditions(c, f, shape);
    return c;
}

// ---- Driven pages ----
//
// A filter that matches few photographs is read the other way round: its smallest indexed
// candidate set is walked on its index, every other member condition is probed per candidate, and
// only the photographs that pass are fetched and checked against every condition. The sets are
// the photographs of its file type, of its flag with at least its rating, the members of its
// collection, and the photographs with its keyword (with its flag and at least its rating when it
// has them), read from the keyword rows the catalog keeps for the listing, which carry each
// photograph's flag, rating and file name. Every step is a CROSS JOIN, so SQLite keeps this order.
// A file type, a keyword, or one flag with one rating (with or without a keyword) can also be
// walked in listing order on an index that continues with the file name and id: the page then
// needs no sort and stops at its last row. That pays when the matches fill the page; when few
// candidates pass the probes, every candidate is probed anyway, and in id order (the flag's other
// index) the probes fall close together in the member indexes, which is markedly cheaper, so the
// matches are sorted instead.

// The highest rating a photograph can have (the images table checks it).
constexpr uint8_t kTopRating = 5;

// One indexed candidate set a filter may have: how to count it and how to walk it (alias d).
struct DriverRow {
    // The member condition the set is itself, which needs no probe when it drives.
    enum class Member : std::uint8_t { None, Collection, Keyword };
    Member member;
    bool (*given)(const ImageFilter&);
    // The values of `where`, which `beyond` and `count` take too (`beyond` then its offset).
    void (*values)(const ImageFilter&, std::vector<Value>&);
    // A row when the set holds more candidates than the offset (stepping over them costs about as
    // much as counting them, and stops there), and the number of candidates.
    std::string_view beyond;
    std::string_view count;
    std::string_view from;
    std::string_view id;          // a candidate's image id
    std::string_view image_join;  // the candidate's photograph, alias i
    std::string_view where;
    // Whether the candidates can be walked in file-name order, and how (the condition takes the
    // values of `where`).
    bool (*can_walk_in_name_order)(const ImageFilter&);
    std::string_view name_order_from;
    std::string_view name_order_where;
    // Whether that walk also steps over rows outside the set (a wider index, the set's conditions
    // read from its entries): it then pays only when the matches fill the page.
    bool name_order_filters;
};

// In the order they are measured: each set is stepped over only up to the size of the smallest
// so far, so the sets most often small come first. A keyword with a flag is one set, never the
// keyword's or the flag's alone, which hold it.
using Member = DriverRow::Member;

// A keyword with a flag and at least a rating, from the keyword rows: the set of both rows below.
void keyword_flag_values(const ImageFilter& f, std::vector<Value>& v) {
    v.emplace_back(trim_unicode_space(*f.keyword));
    v.emplace_back(std::string(image_flag_text(*f.flag)));
    v.emplace_back(static_cast<int64_t>(f.min_rating.value_or(0)));
}
constexpr std::string_view kKeywordFlagBeyond =
    "SELECT 1 FROM keyword_listing WHERE keyword = ? AND flag = ? AND rating >= ? LIMIT 1 OFFSET ?";
constexpr std::string_view kKeywordFlagCount =
    "SELECT count(*) FROM keyword_listing WHERE keyword = ? AND flag = ? AND rating >= ?";
constexpr std::string_view kKeywordFlagFrom =
    "FROM keyword_listing d INDEXED BY idx_keyword_listing_flag";
constexpr std::string_view kKeywordFlagWhere =
    " WHERE d.keyword = ? AND d.flag = ? AND d.rating >= ?";
constexpr std::string_view kKeywordImage = " CROSS JOIN images i ON i.id = d.image_id";

constexpr DriverRow kDrivers[] = {
    // A keyword with a flag and the top rating: the flag's index continues in listing order.
    {Member::Keyword,
     [](const ImageFilter& f) { return f.keyword && f.flag && f.min_rating == kTopRating; },
     keyword_flag_values, kKeywordFlagBeyond, kKeywordFlagCount, kKeywordFlagFrom, "d.image_id",
     kKeywordImage, kKeywordFlagWhere, [](const ImageFilter&) { return true; }, kKeywordFlagFrom,
     " WHERE d.keyword = ? AND d.flag = ? AND d.rating = ?", false},
    // With several ratings the keyword's index continues in listing order, and its entries hold
    // the flag and rating.
    {Member::Keyword,
     [](const ImageFilter& f) { return f.keyword && f.flag && f.min_rating != kTopRating; },
     keyword_flag_values, kKeywordFlagBeyond, kKeywordFlagCount, kKeywordFlagFrom, "d.image_id",
     kKeywordImage, kKeywordFlagWhere, [](const ImageFilter&) { return true; },
     "FROM keyword_listing d INDEXED BY idx_keyword_listing_name", kKeywordFlagWhere, true},
    {Member::None, [](const ImageFilter& f) { return f.extension.has_value(); },
     [](const ImageFilter& f, std::vector<Value>& v) {
         v.emplace_back(base::ascii_lower(*f.extension));
     },
     "SELECT 1 FROM images WHERE extension = ? LIMIT 1 OFFSET ?",
     "SELECT count(*) FROM images WHERE extension = ?",
     "FROM images d INDEXED BY idx_images_extension_name", "d.id",
     " CROSS JOIN images i ON i.rowid = d.rowid", " WHERE d.extension = ?",
     [](const ImageFilter&) { return true; }, "FROM images d INDEXED BY idx_images_extension_name",
     " WHERE d.extension = ?", false},
    {Member::None, [](const ImageFilter& f) { return f.flag.has_value() && !f.keyword; },
     [](const ImageFilter& f, std::vector<Value>& v) {
         v.emplace_back(std::string(image_flag_text(*f.flag)));
         v.emplace_back(static_cast<int64_t>(f.min_rating.value_or(0)));
     },
     "SELECT 1 FROM images WHERE flag = ? AND rating >= ? LIMIT 1 OFFSET ?",
     "SELECT count(*) FROM images WHERE flag = ? AND rating >= ?",
     "FROM images d INDEXED BY idx_images_flag_rating", "d.id",
     " CROSS JOIN images i ON i.rowid = d.rowid", " WHERE d.flag = ? AND d.rating >= ?",
     [](const ImageFilter& f) { return f.min_rating == kTopRating; },
     "FROM images d INDEXED BY idx_images_flag_rating_name", " WHERE d.flag = ? AND d.rating = ?",
     false},
    {Member::Collection, [](const ImageFilter& f) { return f.collection_id.has_value(); },
     [](const ImageFilter& f, std::vector<Value>& v) { v.emplace_back(*f.collection_id); },
     "SELECT 1 FROM collection_members WHERE collection_id = ? LIMIT 1 OFFSET ?",
     "SELECT count(*) FROM collection_members WHERE collection_id = ?", "FROM collection_members d",
     "d.image_id", " CROSS JOIN images i ON i.id = d.image_id", " WHERE d.collection_id = ?",
     [](const ImageFilter&) { return false; }, "", "", false},
    {Member::Keyword, [](const ImageFilter& f) { return f.keyword.has_value() && !f.flag; },
     [](const ImageFilter& f, std::vector<Value>& v) {
         v.emplace_back(trim_unicode_space(*f.keyword));
     },
     "SELECT 1 FROM keyword_listing WHERE keyword = ? LIMIT 1 OFFSET ?",
     "SELECT count(*) FROM keyword_listing WHERE keyword = ?",
     "FROM keyword_listing d INDEXED BY idx_keyword_listing_name", "d.image_id",
     " CROSS JOIN images i ON i.id = d.image_id", " WHERE d.keyword = ?",
     [](const ImageFilter&) { return true; },
     "FROM keyword_listing d INDEXED BY idx_keyword_listing_name", " WHERE d.keyword = ?", false},
};

// Largest candidate set worth reading whole for a page ending at row `end` of about `total`
// photographs: reading n candidates (and fetching at most n matches) beats walking the name order
// while n * n stays below end * total, the walk's cost when the filter matches n photographs.
int64_t driven_limit(int64_t end, int64_t total) {
    const double product = static_cast<double>(std::max<int64_t>(end, 1)) *
                           static_cast<double>(std::max<int64_t>(total, 1));
    return static_cast<int64_t>(std::sqrt(product));
}

CatalogResult<sql::Stmt> bind_values(CatalogResult<sql::Stmt> st, const std::vector<Value>& values);

// The chosen driver and its number of candidates (-1 when it was not counted).
struct Driver {
    const DriverRow* row = nullptr;
    int64_t candidates = -1;
};

// The driver with the fewest candidates, when it has at most `most`; none otherwise (a later
// set of the same size wins).
CatalogResult<Driver> choose_driver(sql::StmtCache& cache, const ImageFilter& f, int64_t most) {
    std::vector<const DriverRow*> given;
    for (const DriverRow& row : kDrivers)
        if (row.given(f)) given.push_back(&row);
    // A lone set (so no other member condition to probe) walked in listing order steps over no
    // more rows than the walk of every photograph: it needs no measuring.
    if (given.size() == 1 && given[0]->can_walk_in_name_order(f) && !given[0]->name_order_filters)
        return Driver{given[0], -1};
    Driver best;
    int64_t fewest = most;
    for (size_t at = 0; at < given.size(); ++at) {
        const DriverRow& row = *given[at];
        std::vector<Value> values;
        row.values(f, values);
        values.emplace_back(fewest);
        auto beyond = bind_values(cache.borrow(row.beyond), values);
        if (!beyond) return std::unexpected(beyond.error());
        auto more = beyond->step();
        if (!more) return std::unexpected(more.error());
        if (*more) continue;
        best = {&row, -1};
        // The size is the bound for the sets after it; the last one needs none.
        if (at + 1 == given.size()) break;
        values.pop_back();
        auto n = sql::first_int(bind_values(cache.borrow(row.count), values));
        if (!n) return std::unexpected(n.error());
        fewest = best.candidates = *n;
    }
    return best;
}

bool has_probes(const ImageFilter& f, const DriverRow& driver) {
    return (f.keyword && driver.member != Member::Keyword) ||
           (f.collection_id && driver.member != Member::Collection);
}

// The member conditions the driver is not itself, probed for the candidate whose image id is
// `id`.
void append_probes(Clauses& c, const ImageFilter& f, const DriverRow& driver, std::string_view id) {
    if (f.keyword && driver.member != Member::Keyword) {
        c.text += fmt::format(" CROSS JOIN keywords k ON k.image_id = {} AND k.keyword = ?", id);
        c.values.emplace_back(trim_unicode_space(*f.keyword));
    }
    if (f.collection_id && driver.member != Member::Collection) {
        c.text += fmt::format(
            " CROSS JOIN collection_members cm ON cm.collection_id = ? AND cm.image_id = {}", id);
        c.values.emplace_back(*f.collection_id);
    }
}

// Candidates probed to estimate how many pass the probes.
constexpr int64_t kProbeSample = 64;

// Whether a driven page ending at row `end` walks in file-name order: the driver can, and either
// nothing is probed or the first candidates (in id order, so a sample unrelated to the names)
// say that the matches will fill the page.
CatalogResult<bool> walk_in_name_order(sql::StmtCache& cache, const ImageFilter& f, Driver driver,
                                       int64_t end) {
    const DriverRow& row = *driver.row;
    if (!row.can_walk_in_name_order(f)) return false;
    // The same index either way (the file type's), or every candidate that passes its own
    // conditions matches and the walk steps over nothing else: listing order only saves.
    if (row.name_order_from == row.from || (!has_probes(f, row) && !row.name_order_filters))
        return true;
    if (driver.candidates < 0) {
        std::vector<Value> values;
        row.values(f, values);
        auto n = sql::first_int(bind_values(cache.borrow(row.count), values));
        if (!n) return std::unexpected(n.error());
        driver.candidates = *n;
    }
    // A walk that cannot fill the page reads every candidate either way (and steps over the rows
    // outside the set when it filters).
    if (driver.candidates <= end) return false;
    if (!has_probes(f, row)) return true;
    Clauses c;
    c.text = fmt::format("SELECT count(*) FROM (SELECT {} AS sample_id {}{} LIMIT ?) s", row.id,
                         row.from, row.where);
    row.values(f, c.values);
    c.values.emplace_back(kProbeSample);
    append_probes(c, f, row, "s.sample_id");
    auto hits = sql::first_int(bind_values(cache.borrow(c.text), c.values));
    if (!hits) return std::unexpected(hits.error());
    const int64_t sampled = std::min(kProbeSample, driver.candidates);
    return sampled > 0 && *hits * driver.candidates >= end * sampled;
}

// For a filter whose candidate sets are all too large to read whole: the first set that can be
// walked in listing order. Its walk meets the matches in the order the walk of every photograph
// would, and stops at the same last row, but steps over the photographs outside the set.
const DriverRow* walk_in_listing_order(const ImageFilter& f) {
    for (const DriverRow& row : kDrivers)
        if (row.given(f) && row.can_walk_in_name_order(f)) return &row;
    return nullptr;
}

// The driven statement after the column list, with its ORDER BY.
Clauses driven_clauses(const ImageFilter& f, const DriverRow& driver, bool in_name_order) {
    Clauses c;
    c.text = in_name_order ? driver.name_order_from : driver.from;
    append_probes(c, f, driver, driver.id);
    c.text += driver.image_join;
    c.text += in_name_order ? driver.name_order_where : driver.where;
    driver.values(f, c.values);
    append_image_conditions(c, f, Shape::Whole);
    // The walk's own columns: SQLite sees that its index already gives this order (every probe
    // and the photograph's fetch find at most one row) and stops after the page.
    c.text += in_name_order ? fmt::format(" ORDER BY d.file_name, {}", driver.id)
                            : std::string(" ORDER BY i.file_name, i.id");
    return c;
}

// A prepared (or borrowed) statement with `values` bound to its "?" in order.
CatalogResult<sql::Stmt> bind_values(CatalogResult<sql::Stmt> st,
                                     const std::vector<Value>& values) {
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

namespace {

// The statement of one page of the listing after its column list.
CatalogResult<Clauses> page_clauses(sql::StmtCache& cache, const ImageFilter& filter,
                                    int64_t offset, int64_t limit) {
    offset = std::max<int64_t>(offset, 0);
    limit = std::max<int64_t>(limit, 0);
    // The highest rowid stands in for the number of photographs: one index step, not a count.
    // The statements of a page stay prepared in the connection's cache: the library reads the
    // pages of one listing again and again.
    auto total = sql::query_int(cache, "SELECT coalesce(max(rowid), 0) FROM images");
    if (!total) return std::unexpected(total.error());
    const int64_t end = limit > INT64_MAX - offset ? INT64_MAX : offset + limit;
    auto driver = choose_driver(cache, filter, driven_limit(end, *total));
    if (!driver) return std::unexpected(driver.error());
    Clauses c;
    const DriverRow* walk = driver->row ? nullptr : walk_in_listing_order(filter);
    if (driver->row) {
        auto in_name_order = walk_in_name_order(cache, filter, *driver, end);
        if (!in_name_order) return std::unexpected(in_name_order.error());
        c = driven_clauses(filter, *driver->row, *in_name_order);
    } else if (walk) {
        c = driven_clauses(filter, *walk, true);
    } else {
        c = filter_clauses(filter, Shape::Ordered);
        c.text += " ORDER BY i.file_name, i.id";
    }
    c.text += " LIMIT ? OFFSET ?";
    c.values.emplace_back(limit);
    c.values.emplace_back(offset);
    return c;
}

// The columns of an ImageBrief, over the alias i.
constexpr std::string_view kBriefColumns = "SELECT i.id, i.file_name, i.folder_id, i.edited\n";

CatalogResult<ImageBrief> brief_from_row(const sql::Stmt& st) {
    auto id = st.text(0);
    if (!id) return std::unexpected(id.error());
    auto name = st.text(1);
    if (!name) return std::unexpected(name.error());
    auto folder = st.opt_int64(2);
    if (!folder) return std::unexpected(folder.error());
    auto edited = st.int64(3);
    if (!edited) return std::unexpected(edited.error());
    return ImageBrief{std::move(*id), std::move(*name), *folder, *edited != 0};
}

// The whole listing after its column list, ordered by file name, then id.
Clauses whole_listing_clauses(const ImageFilter& filter) {
    Clauses c = filter_clauses(filter);
    c.text += " ORDER BY i.file_name, i.id";
    return c;
}

}  // namespace

CatalogResult<std::vector<CatalogImage>> Catalog::list_images(const ImageFilter& filter) {
    const Clauses c = whole_listing_clauses(filter);
    auto st =
        bind_values(sql::Stmt::prepare(db_, std::string(kAliasedImageColumns) + c.text), c.values);
    if (!st) return std::unexpected(st.error());
    return sql::collect<CatalogImage>(*st, image_from_row);
}

CatalogResult<std::vector<CatalogImage>> Catalog::list_images_page(const ImageFilter& filter,
                                                                   int64_t offset, int64_t limit) {
    auto c = page_clauses(*cache_, filter, offset, limit);
    if (!c) return std::unexpected(c.error());
    auto st = bind_values(cache_->borrow(std::string(kAliasedImageColumns) + c->text), c->values);
    if (!st) return std::unexpected(st.error());
    return sql::collect<CatalogImage>(*st, image_from_row);
}

CatalogResult<std::vector<ImageBrief>> Catalog::list_image_briefs(const ImageFilter& filter,
                                                                  std::optional<int64_t> offset,
                                                                  std::optional<int64_t> limit) {
    Clauses c;
    if (offset || limit) {
        auto page = page_clauses(*cache_, filter, offset.value_or(0), limit.value_or(INT64_MAX));
        if (!page) return std::unexpected(page.error());
        c = std::move(*page);
    } else if (!filter.collection_id && !filter.keyword) {
        // The photographs' own conditions kept off their indexes: the listing index holds every
        // column read and tested, so the walk in listing order never reads the table.
        c = filter_clauses(filter, Shape::Ordered);
        c.text += " ORDER BY i.file_name, i.id";
    } else {
        c = whole_listing_clauses(filter);
    }
    auto st = bind_values(cache_->borrow(std::string(kBriefColumns) + c.text), c.values);
    if (!st) return std::unexpected(st.error());
    return sql::collect<ImageBrief>(*st, brief_from_row);
}

CatalogResult<int64_t> Catalog::count_images(const ImageFilter& filter) {
    Clauses c = filter_clauses(filter);
    auto st = bind_values(sql::Stmt::prepare(db_, "SELECT COUNT(*) " + c.text), c.values);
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
    auto st = bind_values(sql::Stmt::prepare(db_, text), values);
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
