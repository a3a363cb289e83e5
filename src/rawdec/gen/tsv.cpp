/*
 * Loads tab-separated tables into rows of text cells and turns single cells into checked numbers.
 * load_tsv reads a whole file, verifies it from the outside in (readable, UTF-8, header, then each
 * row) and returns what it has at the first failure of the file itself. parse_uint and
 * split_numbers then work on the loaded rows, finding a cell through the header that load_tsv has
 * matched. Bad input goes into the caller's Problems instead of an exception, so one run can
 * collect complaints from several rows and files.
 */
#include "rawdec/gen/tsv.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.h"

namespace tervix::rawdec::gen {
namespace {

// Gives one piece more than there are separators, so the result is never empty: "" yields one
// empty string and "a,,b" split at a comma yields "a", "", "b". The cell count check relies on
// empty cells being kept.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace

void Problems::add(std::string_view file, std::uint64_t line, std::string_view message) {
    lines_.push_back(fmt::format("{}:{}: {}", file, line, message));
}

// The header position is also the cell position, which holds because load_tsv keeps only rows as
// wide as the header. For such a row an unknown column gives an index one past the last cell, and
// at() throws.
const std::string& TsvFile::cell(const TsvRow& row, std::string_view column) const {
    const auto it = std::find(header.begin(), header.end(), column);
    return row.cells.at(static_cast<std::size_t>(it - header.begin()));
}

TsvFile load_tsv(const std::filesystem::path& dir, std::string_view name,
                 const std::vector<std::string>& header, Problems& problems) {
    TsvFile out{std::string(name), header, {}};
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) {
        problems.add(name, 0, "cannot be read");
        return out;
    }
    const std::string text = content.str();
    if (!base::is_valid_utf8(text)) {
        problems.add(name, 0, "is not UTF-8");
        return out;
    }
    std::vector<std::string> lines = split(text, '\n');
    // A final newline leaves an empty last piece, which is no line. An empty file loses its only
    // piece here and fails the header check below.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty() || split(lines[0], '\t') != header) {
        std::string want;
        // The doubled backslash makes the message show a visible \t between the names, not a real
        // tab.
        for (const auto& h : header) want += (want.empty() ? "" : "\\t") + h;
        problems.add(name, 1, fmt::format("the header is not {}", want));
        return out;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        TsvRow row{i + 1, split(lines[i], '\t')};
        if (row.cells.size() != header.size()) {
            problems.add(name, row.line,
                         fmt::format("{} cells, expected {}", row.cells.size(), header.size()));
            continue;
        }
        // A bad make or model is reported but the row stays in the result, so callers must look at
        // the problems before using the rows.
        for (const std::string_view key : {"make", "model"}) {
            if (std::find(header.begin(), header.end(), key) == header.end()) continue;
            const std::string& value = out.cell(row, key);
            if (value.empty() || base::trim_white_space(value) != value) {
                problems.add(
                    name, row.line,
                    fmt::format("{} \"{}\" is empty or has white space around it", key, value));
            }
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

std::optional<std::uint64_t> parse_uint(const TsvFile& file, const TsvRow& row,
                                        std::string_view column, std::uint64_t lo, std::uint64_t hi,
                                        Problems& problems) {
    const std::string& text = file.cell(row, column);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" is caught only by comparing
    // end with the end of the text. It takes no sign or leading space for an unsigned value, and a
    // number past 64 bits comes back as an error code.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        problems.add(file.name, row.line,
                     fmt::format("{} \"{}\" is not an unsigned integer", column, text));
        return std::nullopt;
    }
    if (value < lo || value > hi) {
        problems.add(file.name, row.line,
                     fmt::format("{} {} lies outside {} to {}", column, value, lo, hi));
        return std::nullopt;
    }
    return value;
}

bool is_decimal(std::string_view text) {
    // Only one minus is dropped: "-1.50" passes, while "-", "+1", ".5", "1." and "1.2.3" fail
    // because each side of the first point must be digits alone.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return digits(text);
    return digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

std::optional<std::vector<std::string>> split_numbers(const TsvFile& file, const TsvRow& row,
                                                      std::string_view column, char separator,
                                                      Problems& problems) {
    // The pieces stay text, so the digits are handed on exactly as written. An empty cell gives
    // one empty piece and is refused, as is a doubled separator; the first bad piece ends the
    // check.
    std::vector<std::string> numbers = split(file.cell(row, column), separator);
    for (const std::string& n : numbers) {
        if (!is_decimal(n)) {
            problems.add(file.name, row.line,
                         fmt::format("{} holds \"{}\", which is not a decimal number", column, n));
            return std::nullopt;
        }
    }
    return numbers;
}

}  // namespace tervix::rawdec::gen
