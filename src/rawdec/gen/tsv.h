#pragma once
// Reading of the camera-table TSV files for the build-time generator: UTF-8, one header line,
// tab-separated cells without quoting, every problem reported as "file:line: message".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::rawdec::gen {

// Problems found so far, each "file:line: message" (line 0 for a whole file).
class Problems {
public:
    void add(std::string_view file, std::uint64_t line, std::string_view message);
    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

struct TsvRow {
    std::uint64_t line = 0;  // 1-based line number in the file
    std::vector<std::string> cells;
};

struct TsvFile {
    std::string name;  // file name, as reported
    std::vector<std::string> header;
    std::vector<TsvRow> rows;

    // The cell of a row under a header column (the column must exist).
    const std::string& cell(const TsvRow& row, std::string_view column) const;
};

// Loads dir/name and checks its encoding, its exact header, the cell count of every line, and that
// make and model cells are non-empty without surrounding white space. Rows with the wrong cell
// count are reported and left out.
TsvFile load_tsv(const std::filesystem::path& dir, std::string_view name,
                 const std::vector<std::string>& header, Problems& problems);

// An unsigned integer cell in [lo, hi]; reported (with the column) when it is not one.
std::optional<std::uint64_t> parse_uint(const TsvFile& file, const TsvRow& row,
                                        std::string_view column, std::uint64_t lo, std::uint64_t hi,
                                        Problems& problems);

// A decimal number: an optional minus, digits, optionally a point and more digits.
bool is_decimal(std::string_view text);

// The numbers of a list cell split at the separator; none (reported) when one is not a decimal.
std::optional<std::vector<std::string>> split_numbers(const TsvFile& file, const TsvRow& row,
                                                      std::string_view column, char separator,
                                                      Problems& problems);

}  // namespace tervix::rawdec::gen
