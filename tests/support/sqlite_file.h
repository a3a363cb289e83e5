#pragma once
// SQLite files as tests and benchmarks see them from outside the program: one value read through
// a separate read-only connection, statements run through a separate connection, and the SQL
// that fills a catalog with numbered photographs and thumbnails.

#include <filesystem>
#include <string>

namespace tervix::test_support {

// The first column of the first row as text ("NULL" for null), "<no row>" without a row, or
// "<unreadable>" when the file does not open or the statement does not prepare.
std::string sqlite_query_text(const std::filesystem::path& file, const std::string& sql);
// Runs the statements; the empty text on success, else SQLite's message.
std::string sqlite_exec(const std::filesystem::path& file, const std::string& sql);

// Statements adding folder 1 ("/photos") with `images` photographs "img_000000"... (rating
// k % 6), thumbnails of `thumb_bytes` random bytes on the first `thumbs` of them and the
// collection "best", in one transaction, then emptying the journal. For a catalog just created.
std::string catalog_fill_sql(int images, int thumbs, int thumb_bytes);
// Statements spreading the photographs of "/photos" (as catalog_fill_sql entered them) over
// `folders` sub-folders "/photos/f0000"... (photograph k in folder k % folders) and giving each
// photograph `keywords` keywords, in one transaction.
std::string catalog_spread_sql(int folders, int keywords);

}  // namespace tervix::test_support
