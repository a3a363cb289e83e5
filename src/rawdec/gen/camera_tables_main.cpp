// Build-time generator of the built-in camera tables: reads data/camera/*.tsv, checks every row
// and every table, and writes a C++ source holding the tables as constant arrays. Any problem
// fails the build with its file and line.
//   tervix_camera_tables <data folder>                 checks only
//   tervix_camera_tables <data folder> <output .cpp>   checks and writes the tables
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rawdec/camera_tables.h"
#include "rawdec/gen/tsv.h"

namespace fs = std::filesystem;
using tervix::rawdec::normalize_camera_name;
using namespace tervix::rawdec::gen;

namespace {

// ---------------------------------------------------------------------------------------------
// Fixed facts of the tables
// ---------------------------------------------------------------------------------------------

const std::vector<std::string> kCalibrationHeader = {
    "make",    "model",  "cm1", "cm2",           "fm1", "fm2", "ill1", "ill2", "has_profile_tables",
    "partial", "status", "src", "expected_shape"};
const std::vector<std::string> kGeometryHeader = {
    "make", "model", "raw_w",     "raw_h",      "top",  "left", "active_w", "active_h",
    "cfa",  "white", "cut_right", "cut_bottom", "mode", "src",  "notes"};
const std::vector<std::string> kBlackHeader = {"make",     "model",   "black_r", "black_g1",
                                               "black_g2", "black_b", "src",     "notes"};
const std::vector<std::string> kWhiteHeader = {"make", "model", "bits", "white", "src"};
const std::vector<std::string> kFourGeometryHeader = {"make",      "model",    "raw_w", "raw_h",
                                                      "pattern16", "black4",   "top",   "left",
                                                      "active_w",  "active_h", "white", "src"};
const std::vector<std::string> kFourCalibrationHeader = {"make", "model", "values12", "src"};
const std::vector<std::string> kHeaderlessHeader = {"file_size", "make",  "model", "raw_w",
                                                    "raw_h",     "pitch", "group", "bits",
                                                    "shift",     "black", "notes", "src"};

// The calibration keys are fixed by the readers' contract; these fingerprints (64-bit FNV-1a of
// "make\tmodel\n" per row, in table order) pin the key lists and the flagged rows.
constexpr std::uint64_t kMainKeysPrint = 0x5727cac707cee141;
constexpr std::uint64_t kSupplementaryKeysPrint = 0xe8b482a4646889a1;
constexpr std::uint64_t kProfileTableKeysPrint = 0xdd9b4ce78ff5b0e4;
constexpr std::size_t kMainRows = 775;
constexpr std::size_t kSupplementaryRows = 49;
constexpr std::size_t kSupplementaryWithMatrix = 40;
constexpr std::size_t kProfileTableRows = 62;
// The full tables hold these many rows; the data does not reach them all yet, so they are bounds.
constexpr std::size_t kMaxFourMatrixRows = 737;
constexpr std::size_t kMaxGeometryRows = 1054;
constexpr std::size_t kMaxAltGeometryRows = 50;
constexpr std::size_t kMaxBlackRows = 236;
constexpr std::size_t kWhiteRows = 203;
constexpr std::size_t kFourGeometryRows = 4;
constexpr std::size_t kFourCalibrationRows = 3;
constexpr std::size_t kHeaderlessRows = 25;
constexpr std::uint64_t kMaxIlluminant = 255;

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325) {
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3;
    return hash;
}

// ---------------------------------------------------------------------------------------------
// Emitting C++
// ---------------------------------------------------------------------------------------------

// A string literal of the bytes; octal escapes (at most three digits) cannot swallow what follows.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += fmt::format("\\{:03o}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string list_text(const std::vector<std::string>& numbers) {
    std::string out;
    for (const auto& n : numbers) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string optional_matrix(const std::optional<std::vector<std::string>>& m) {
    return m ? fmt::format("Matrix3{{{}}}", list_text(*m)) : "std::nullopt";
}

// The names of the large tables, gathered into one block of characters that their rows point into
// by offset and length. Rows without pointers need no relocation when a program starts, so their
// pages stay untouched in a program that never looks a camera up; the records the lookups hand out
// are unpacked from them on first use.
struct TextPool {
    std::string literals;  // adjacent string literals, one a name
    std::uint64_t size = 0;

    std::string add(std::string_view text) {
        const std::string packed = fmt::format("PackedText{{{}, {}}}", size, text.size());
        if (!text.empty()) literals += "    " + literal(text) + "\n";
        size += text.size();
        return packed;
    }
};

// ---------------------------------------------------------------------------------------------
// Checks shared by the tables
// ---------------------------------------------------------------------------------------------

const char* const kSourcePrefixes[] = {"stated", "rawspeed@", "libraw@", "none", "size",
                                       "crop",   "margins",   "cfa",     "white"};

void check_source(const TsvFile& f, const TsvRow& row, Problems& problems) {
    const std::string& src = f.cell(row, "src");
    for (const char* prefix : kSourcePrefixes) {
        if (src.starts_with(prefix)) return;
    }
    problems.add(f.name, row.line, fmt::format("src \"{}\" names no source", src));
}

void check_count(const TsvFile& f, std::size_t want, bool at_most, Problems& problems) {
    if (at_most ? f.rows.size() <= want : f.rows.size() == want) return;
    problems.add(f.name, 0,
                 fmt::format("{} rows; the table holds {}{}", f.rows.size(),
                             at_most ? "at most " : "", want));
}

// Keys of every table by normalised name: two keys that differ only in letter case or spacing
// are a typing fault, since geometry and level lookups compare bytes.
class KeyRegister {
public:
    void add(const TsvFile& f, const TsvRow& row, std::string_view make, std::string_view model,
             Problems& problems) {
        const std::string key = normalize_camera_name(make) + "\t" + normalize_camera_name(model);
        const std::string exact = std::string(make) + "\t" + std::string(model);
        const auto [it, fresh] = seen_.try_emplace(key, Seen{exact, f.name, row.line});
        if (fresh || it->second.exact == exact) return;
        problems.add(
            f.name, row.line,
            fmt::format("\"{}\" / \"{}\" differs from {}:{} (\"{}\") only in letter case "
                        "or spacing",
                        make, model, it->second.file, it->second.line,
                        it->second.exact.substr(0, it->second.exact.find('\t')) + "\" / \"" +
                            it->second.exact.substr(it->second.exact.find('\t') + 1)));
    }

private:
    struct Seen {
        std::string exact;
        std::string file;
        std::uint64_t line;
    };
    std::map<std::string, Seen> seen_;
};

// The checks every row of every table takes: its key in the register, its source named.
void check_row_key_and_source(const TsvFile& f, const TsvRow& row, KeyRegister& keys,
                              Problems& problems) {
    keys.add(f, row, f.cell(row, "make"), f.cell(row, "model"), problems);
    check_source(f, row, problems);
}

// ---------------------------------------------------------------------------------------------
// Calibration
// ---------------------------------------------------------------------------------------------

struct CalibrationRow {
    const TsvRow* row;
    std::array<std::optional<std::vector<std::string>>, 4> matrices;  // cm1, cm2, fm1, fm2
    std::uint64_t ill1 = 0, ill2 = 0;
    bool profile = false, partial = false;
};

std::optional<std::vector<std::string>> read_matrix(const TsvFile& f, const TsvRow& row,
                                                    std::string_view column, bool& ok,
                                                    Problems& problems) {
    if (f.cell(row, column).empty()) return std::nullopt;
    auto numbers = split_numbers(f, row, column, ',', problems);
    if (!numbers) {
        ok = false;
        return std::nullopt;
    }
    if (numbers->size() != 9) {
        problems.add(f.name, row.line,
                     fmt::format("{} holds {} values; a matrix holds 9", column, numbers->size()));
        ok = false;
        return std::nullopt;
    }
    return numbers;
}

std::vector<CalibrationRow> check_calibration(const TsvFile& f, bool is_main, KeyRegister& keys,
                                              Problems& problems) {
    check_count(f, is_main ? kMainRows : kSupplementaryRows, false, problems);
    std::vector<CalibrationRow> out;
    std::string key_text, flagged_text;
    std::size_t flagged = 0, four_matrix = 0;
    std::set<std::pair<std::string, std::string>> unique;
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        const TsvRow& row = f.rows[i];
        const std::string& make = f.cell(row, "make");
        const std::string& model = f.cell(row, "model");
        check_row_key_and_source(f, row, keys, problems);
        key_text += make + "\t" + model + "\n";
        if (!unique.emplace(make, model).second) {
            problems.add(f.name, row.line,
                         fmt::format("\"{}\" / \"{}\" is listed twice", make, model));
        }
        if (is_main && i > 0) {
            const TsvRow& prev = f.rows[i - 1];
            if (std::pair(f.cell(prev, "make"), f.cell(prev, "model")) >= std::pair(make, model)) {
                problems.add(f.name, row.line, "not byte-sorted by make, then model");
            }
        }
        bool ok = true;
        CalibrationRow r{&row, {}, 0, 0, false, false};
        const char* const names[] = {"cm1", "cm2", "fm1", "fm2"};
        for (std::size_t m = 0; m < 4; ++m)
            r.matrices[m] = read_matrix(f, row, names[m], ok, problems);
        const auto ill1 = parse_uint(f, row, "ill1", 0, kMaxIlluminant, problems);
        const auto ill2 = parse_uint(f, row, "ill2", 0, kMaxIlluminant, problems);
        const auto profile = parse_uint(f, row, "has_profile_tables", 0, 1, problems);
        const auto partial = parse_uint(f, row, "partial", 0, 1, problems);
        const std::string& status = f.cell(row, "status");
        if (!ill1 || !ill2 || !profile || !partial || !ok) continue;
        r.ill1 = *ill1;
        r.ill2 = *ill2;
        r.profile = *profile == 1;
        r.partial = *partial == 1;
        const auto& [cm1, cm2, fm1, fm2] = r.matrices;
        const bool any = cm1 || cm2 || fm1 || fm2;
        if (!cm1 && any) problems.add(f.name, row.line, "a matrix without ColorMatrix1");
        if (status == "none") {
            if (any || r.ill1 != 0 || r.ill2 != 0 || !r.partial || f.cell(row, "src") != "none") {
                problems.add(f.name, row.line,
                             "a \"none\" row has no matrix, illuminants 0 and 0, partial 1 and "
                             "src none");
            }
        } else if (status == "partial") {
            if (!cm1 || cm2 || fm1 || fm2 || !r.partial || (r.ill1 != 21 && r.ill1 != 23) ||
                r.ill2 != 0) {
                problems.add(f.name, row.line,
                             "a \"partial\" row holds ColorMatrix1 alone, illuminants 21 (or 23) "
                             "and 0, partial 1");
            }
        } else if (status == "full") {
            if (r.partial) problems.add(f.name, row.line, "a \"full\" row with partial 1");
        } else {
            problems.add(f.name, row.line,
                         fmt::format("status \"{}\" is not full, partial or none", status));
        }
        if (!is_main) {
            if (r.profile)
                problems.add(f.name, row.line, "has_profile_tables set in the supplementary table");
            if (i < kSupplementaryWithMatrix && status != "none" &&
                (!cm1 || cm2 || fm1 || fm2 || r.ill1 != 21 || r.ill2 != 0)) {
                problems.add(f.name, row.line,
                             "the first 40 supplementary rows hold ColorMatrix1 alone with "
                             "illuminants 21 and 0");
            }
            if (i >= kSupplementaryWithMatrix &&
                (any || r.ill1 != 0 || r.ill2 != 0 || status != "full")) {
                problems.add(f.name, row.line,
                             "the last 9 supplementary rows hold no matrix, illuminants 0 and 0");
            }
        }
        if (r.profile) {
            ++flagged;
            flagged_text += make + "\t" + model + "\n";
        }
        if (cm1 && cm2 && fm1 && fm2) ++four_matrix;
        out.push_back(std::move(r));
    }
    if (fnv1a(key_text) != (is_main ? kMainKeysPrint : kSupplementaryKeysPrint)) {
        problems.add(f.name, 0, "the keys differ from the fixed list of camera names or its order");
    }
    if (is_main &&
        (flagged != kProfileTableRows || fnv1a(flagged_text) != kProfileTableKeysPrint)) {
        problems.add(f.name, 0,
                     fmt::format("has_profile_tables is set on {} rows; the fixed set has {}",
                                 flagged, kProfileTableRows));
    }
    if (four_matrix > kMaxFourMatrixRows) {
        problems.add(f.name, 0,
                     fmt::format("{} rows hold four matrices; at most {} do", four_matrix,
                                 kMaxFourMatrixRows));
    }
    return out;
}

std::string emit_calibration(const TsvFile& f, const std::vector<CalibrationRow>& rows,
                             std::string_view name, TextPool& names) {
    std::string out = fmt::format("constexpr PackedCalibration {}[] = {{\n", name);
    for (const CalibrationRow& r : rows) {
        out += fmt::format("    {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},\n",
                           optional_matrix(r.matrices[0]), optional_matrix(r.matrices[1]),
                           optional_matrix(r.matrices[2]), optional_matrix(r.matrices[3]),
                           names.add(f.cell(*r.row, "make")), names.add(f.cell(*r.row, "model")),
                           r.ill1, r.ill2, r.profile, r.partial);
    }
    return out + "};\n\n";
}

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------

bool is_bayer_pattern(std::string_view cfa) {
    if (cfa.size() != 4 ||
        !std::all_of(cfa.begin(), cfa.end(), [](char c) { return c >= '0' && c <= '2'; })) {
        return false;
    }
    std::string sorted(cfa);
    std::sort(sorted.begin(), sorted.end());
    return sorted == "0112" &&
           ((cfa[0] == '1' && cfa[3] == '1') || (cfa[1] == '1' && cfa[2] == '1'));
}

bool cfa_allowed(std::string_view cfa, std::string_view notes) {
    if (cfa.empty()) {
        return notes.find("cfa-unknown") != notes.npos ||
               notes.find("cfa-from-file") != notes.npos || notes.find("ycbcr") != notes.npos;
    }
    // The upper-left 2 x 2 of a 6 x 6 X-Trans pattern may be all green.
    if (cfa == "1111") return notes.find("X-Trans") != notes.npos;
    return is_bayer_pattern(cfa);
}

struct GeometryRow {
    const TsvRow* row;
    std::array<std::uint64_t, 6> v{};  // raw_w, raw_h, top, left, active_w, active_h
    std::uint64_t white = 0, cut_right = 0, cut_bottom = 0;
};

std::vector<GeometryRow> check_geometry(const TsvFile& f, std::size_t max_rows, KeyRegister& keys,
                                        Problems& problems) {
    check_count(f, max_rows, true, problems);
    std::vector<GeometryRow> out;
    std::set<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>> sized;
    std::set<std::tuple<std::string, std::string, std::string>> free;
    const char* const columns[] = {"raw_w", "raw_h", "top", "left", "active_w", "active_h"};
    for (const TsvRow& row : f.rows) {
        const std::string& make = f.cell(row, "make");
        const std::string& model = f.cell(row, "model");
        check_row_key_and_source(f, row, keys, problems);
        GeometryRow g{&row};
        bool ok = true;
        for (std::size_t k = 0; k < 6; ++k) {
            const auto value = parse_uint(f, row, columns[k], 0, UINT32_MAX, problems);
            ok = ok && value;
            g.v[k] = value.value_or(0);
        }
        const auto white = parse_uint(f, row, "white", 0, 65535, problems);
        if (!ok || !white) continue;
        g.white = *white;
        const auto [w, h, top, left, aw, ah] = g.v;
        const std::string& cfa = f.cell(row, "cfa");
        const std::string& notes = f.cell(row, "notes");
        if (!cfa_allowed(cfa, notes)) {
            problems.add(
                f.name, row.line,
                fmt::format("cfa \"{}\" is not a 2 x 2 Bayer pattern of 0 to 2 (empty only "
                            "with a note cfa-unknown, cfa-from-file or ycbcr)",
                            cfa));
        }
        const bool has_cuts =
            !f.cell(row, "cut_right").empty() || !f.cell(row, "cut_bottom").empty();
        if (w > 0 || h > 0) {
            if (w == 0 || h == 0)
                problems.add(f.name, row.line, "only one of raw_w and raw_h is 0");
            if (has_cuts) problems.add(f.name, row.line, "cuts belong to size-free rows only");
            if (aw == 0 || ah == 0)
                problems.add(f.name, row.line, "a sized row needs a positive active size");
            if (notes.find("superccd") == notes.npos && (left + aw > w || top + ah > h)) {
                problems.add(
                    f.name, row.line,
                    fmt::format("the active area {},{} {} x {} does not fit the frame {} x {}",
                                left, top, aw, ah, w, h));
            }
            if (!sized.emplace(make, model, w, h).second) {
                problems.add(
                    f.name, row.line,
                    fmt::format("\"{}\" / \"{}\" at {} x {} is listed twice", make, model, w, h));
            }
        } else {
            const std::pair<const char*, const char*> dims[] = {{"active_w", "cut_right"},
                                                                {"active_h", "cut_bottom"}};
            for (const auto& [active, cut] : dims) {
                const bool cut_given = !f.cell(row, cut).empty();
                if (cut_given == (f.cell(row, active) != "0")) {
                    problems.add(
                        f.name, row.line,
                        fmt::format("a size-free row gives exactly one of {} above 0 and {}",
                                    active, cut));
                }
            }
            if (!f.cell(row, "cut_right").empty()) {
                g.cut_right = parse_uint(f, row, "cut_right", 0, UINT32_MAX, problems).value_or(0);
            }
            if (!f.cell(row, "cut_bottom").empty()) {
                g.cut_bottom =
                    parse_uint(f, row, "cut_bottom", 0, UINT32_MAX, problems).value_or(0);
            }
            if (!free.emplace(make, model, f.cell(row, "mode")).second) {
                problems.add(
                    f.name, row.line,
                    fmt::format(
                        "the size-free row of \"{}\" / \"{}\" for mode \"{}\" is listed twice",
                        make, model, f.cell(row, "mode")));
            }
        }
        out.push_back(g);
    }
    return out;
}

std::string emit_geometry(const TsvFile& f, const std::vector<GeometryRow>& rows,
                          std::string_view name, TextPool& names) {
    std::string out = fmt::format("constexpr PackedGeometry {}[] = {{\n", name);
    for (const GeometryRow& g : rows) {
        const std::string& cfa = f.cell(*g.row, "cfa");
        const std::string pattern = cfa.size() == 4
                                        ? fmt::format("Pattern4{{{}, {}, {}, {}}}", cfa[0] - '0',
                                                      cfa[1] - '0', cfa[2] - '0', cfa[3] - '0')
                                        : "std::nullopt";
        out += fmt::format("    {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},\n",
                           names.add(f.cell(*g.row, "make")), names.add(f.cell(*g.row, "model")),
                           g.v[0], g.v[1], g.v[2], g.v[3], g.v[4], g.v[5], pattern, g.white,
                           g.cut_right, g.cut_bottom, names.add(f.cell(*g.row, "mode")));
    }
    return out + "};\n\n";
}

// ---------------------------------------------------------------------------------------------
// Black and white levels
// ---------------------------------------------------------------------------------------------

std::string check_and_emit_black(const TsvFile& f, KeyRegister& keys, Problems& problems,
                                 TextPool& names) {
    check_count(f, kMaxBlackRows, true, problems);
    std::string out = "constexpr PackedBlackLevels kBlackLevels[] = {\n";
    std::set<std::pair<std::string, std::string>> unique;
    for (const TsvRow& row : f.rows) {
        const std::string& make = f.cell(row, "make");
        const std::string& model = f.cell(row, "model");
        check_row_key_and_source(f, row, keys, problems);
        if (!unique.emplace(make, model).second) {
            problems.add(f.name, row.line,
                         fmt::format("\"{}\" / \"{}\" is listed twice", make, model));
        }
        std::array<std::uint64_t, 4> levels{};
        bool ok = true;
        const char* const columns[] = {"black_r", "black_g1", "black_g2", "black_b"};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto v = parse_uint(f, row, columns[k], 0, UINT32_MAX, problems);
            ok = ok && v;
            levels[k] = v.value_or(0);
        }
        if (!ok) continue;
        out += fmt::format("    {{{}, {}, {{{}, {}, {}, {}}}}},\n", names.add(make),
                           names.add(model), levels[0], levels[1], levels[2], levels[3]);
    }
    return out + "};\n\n";
}

std::string check_and_emit_white(const TsvFile& f, KeyRegister& keys, Problems& problems,
                                 TextPool& names) {
    check_count(f, kWhiteRows, false, problems);
    std::string out = "constexpr PackedWhiteLevel kWhiteLevels[] = {\n";
    std::set<std::tuple<std::string, std::string, std::uint64_t>> unique;
    for (const TsvRow& row : f.rows) {
        const std::string& make = f.cell(row, "make");
        const std::string& model = f.cell(row, "model");
        check_row_key_and_source(f, row, keys, problems);
        const auto bits = parse_uint(f, row, "bits", 1, 16, problems);
        const auto white = parse_uint(f, row, "white", 1, 65535, problems);
        if (!bits || !white) continue;
        if (!unique.emplace(make, model, *bits).second) {
            problems.add(
                f.name, row.line,
                fmt::format("\"{}\" / \"{}\" at {} bits is listed twice", make, model, *bits));
        }
        out += fmt::format("    {{{}, {}, {}, {}}},\n", names.add(make), names.add(model), *bits,
                           *white);
    }
    return out + "};\n\n";
}

// ---------------------------------------------------------------------------------------------
// Four-colour cameras and headerless sizes
// ---------------------------------------------------------------------------------------------

std::string check_and_emit_four_geometry(const TsvFile& f, KeyRegister& keys, Problems& problems) {
    check_count(f, kFourGeometryRows, false, problems);
    std::string out = "constexpr FourColorGeometry kFourColorGeometry[] = {\n";
    for (const TsvRow& row : f.rows) {
        check_row_key_and_source(f, row, keys, problems);
        const auto pattern = split_numbers(f, row, "pattern16", ' ', problems);
        const auto black = split_numbers(f, row, "black4", ' ', problems);
        std::array<std::optional<std::uint64_t>, 7> v;
        const char* const columns[] = {"raw_w",    "raw_h",    "top",  "left",
                                       "active_w", "active_h", "white"};
        bool ok = pattern && black;
        for (std::size_t k = 0; k < v.size(); ++k) {
            v[k] = parse_uint(f, row, columns[k], 0, UINT32_MAX, problems);
            ok = ok && v[k];
        }
        if (!ok) continue;
        if (pattern->size() != 16 ||
            !std::all_of(pattern->begin(), pattern->end(),
                         [](const std::string& c) { return c.size() == 1 && c[0] <= '3'; })) {
            problems.add(f.name, row.line, "pattern16 holds 16 colour indices of 0 to 3");
            continue;
        }
        if (black->size() != 4 ||
            !std::all_of(black->begin(), black->end(),
                         [](const std::string& c) { return c.find_first_of(".-") == c.npos; })) {
            problems.add(f.name, row.line, "black4 holds 4 unsigned integers");
            continue;
        }
        if (*v[3] + *v[4] > *v[0] || *v[2] + *v[5] > *v[1]) {
            problems.add(f.name, row.line, "the active area does not fit the frame");
        }
        out +=
            fmt::format("    {{{}, {}, {}, {}, {{{}}}, {{{}}}, {}, {}, {}, {}, {}}},\n",
                        literal(f.cell(row, "make")), literal(f.cell(row, "model")), *v[0], *v[1],
                        list_text(*pattern), list_text(*black), *v[2], *v[3], *v[4], *v[5], *v[6]);
    }
    return out + "};\n\n";
}

std::string check_and_emit_four_calibration(const TsvFile& f, KeyRegister& keys,
                                            Problems& problems) {
    check_count(f, kFourCalibrationRows, false, problems);
    std::string out = "constexpr FourColorCalibration kFourColorCalibration[] = {\n";
    for (const TsvRow& row : f.rows) {
        check_row_key_and_source(f, row, keys, problems);
        const auto values = split_numbers(f, row, "values12", ' ', problems);
        if (!values) continue;
        if (values->size() != 12) {
            problems.add(
                f.name, row.line,
                fmt::format("values12 holds {} values; the matrix holds 12", values->size()));
            continue;
        }
        out += fmt::format("    {{{}, {}, {{{}}}}},\n", literal(f.cell(row, "make")),
                           literal(f.cell(row, "model")), list_text(*values));
    }
    return out + "};\n\n";
}

std::string check_and_emit_headerless(const TsvFile& f, KeyRegister& keys, Problems& problems) {
    check_count(f, kHeaderlessRows, false, problems);
    std::string out = "constexpr HeaderlessSize kHeaderlessSizes[] = {\n";
    std::uint64_t previous = 0;
    for (const TsvRow& row : f.rows) {
        check_row_key_and_source(f, row, keys, problems);
        const auto size = parse_uint(f, row, "file_size", 1, UINT64_MAX, problems);
        const auto w = parse_uint(f, row, "raw_w", 1, UINT32_MAX, problems);
        const auto h = parse_uint(f, row, "raw_h", 1, UINT32_MAX, problems);
        const auto pitch = parse_uint(f, row, "pitch", 1, UINT32_MAX, problems);
        const auto group = parse_uint(f, row, "group", 1, 4, problems);
        const auto bits = parse_uint(f, row, "bits", 1, 16, problems);
        const auto shift = parse_uint(f, row, "shift", 0, 15, problems);
        const std::string& black_text = f.cell(row, "black");
        const auto black = black_text == "none"
                               ? std::optional<std::uint64_t>(0)
                               : parse_uint(f, row, "black", 0, UINT32_MAX, problems);
        if (!size || !w || !h || !pitch || !group || !bits || !shift || !black) continue;
        if (*group == 3) problems.add(f.name, row.line, "group is 1, 2 or 4");
        if (*size <= previous) problems.add(f.name, row.line, "file sizes do not increase");
        previous = *size;
        const std::uint64_t row_bits = *w * *bits;
        if (*pitch * 8 < row_bits || *pitch * 8 - row_bits >= 64) {
            problems.add(f.name, row.line,
                         fmt::format("pitch {} does not hold {} samples of {} bits (with at most 7 "
                                     "bytes of padding)",
                                     *pitch, *w, *bits));
        }
        if (*size < *pitch * *h)
            problems.add(f.name, row.line, "the file size is smaller than its rows");
        out += fmt::format("    {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},\n", *size,
                           literal(f.cell(row, "make")), literal(f.cell(row, "model")), *w, *h,
                           *pitch, *group, *bits, *shift,
                           black_text == "none" ? "std::nullopt" : fmt::format("{}u", *black),
                           literal(f.cell(row, "notes")));
    }
    return out + "};\n\n";
}

// ---------------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------------

constexpr std::string_view kPrologue =
    "// Generated by tervix_camera_tables from data/camera/*.tsv. Do not edit.\n"
    "#include \"rawdec/camera_tables.h\"\n\n"
    "namespace tervix::rawdec {\n"
    "namespace {\n\n"
    "using Pattern4 = std::array<std::uint8_t, 4>;\n\n"
    "// A name of the large tables: its place in kNames.\n"
    "struct PackedText {\n"
    "    std::uint32_t offset = 0;\n"
    "    std::uint32_t size = 0;\n"
    "};\n\n"
    "// The rows of CameraCalibration, CameraGeometry and the black and white levels with their\n"
    "// names as places in kNames.\n"
    "struct PackedCalibration {\n"
    "    std::optional<Matrix3> color_matrix1;\n"
    "    std::optional<Matrix3> color_matrix2;\n"
    "    std::optional<Matrix3> forward_matrix1;\n"
    "    std::optional<Matrix3> forward_matrix2;\n"
    "    PackedText make;\n"
    "    PackedText model;\n"
    "    std::uint32_t illuminant1 = 0;\n"
    "    std::uint32_t illuminant2 = 0;\n"
    "    bool has_profile_tables = false;\n"
    "    bool partial = false;\n"
    "};\n\n"
    "struct PackedGeometry {\n"
    "    PackedText make;\n"
    "    PackedText model;\n"
    "    std::uint32_t raw_width = 0;\n"
    "    std::uint32_t raw_height = 0;\n"
    "    std::uint32_t top = 0;\n"
    "    std::uint32_t left = 0;\n"
    "    std::uint32_t active_width = 0;\n"
    "    std::uint32_t active_height = 0;\n"
    "    std::optional<Pattern4> cfa;\n"
    "    std::uint16_t white = 0;\n"
    "    std::uint32_t cut_right = 0;\n"
    "    std::uint32_t cut_bottom = 0;\n"
    "    PackedText mode;\n"
    "};\n\n"
    "struct PackedBlackLevels {\n"
    "    PackedText make;\n"
    "    PackedText model;\n"
    "    std::array<std::uint32_t, 4> levels{};\n"
    "};\n\n"
    "struct PackedWhiteLevel {\n"
    "    PackedText make;\n"
    "    PackedText model;\n"
    "    std::uint32_t bits = 0;\n"
    "    std::uint32_t white = 0;\n"
    "};\n\n";

// After kNames: the large tables unpacked once, on first use, into records that point into it.
constexpr std::string_view kUnpack =
    "std::string_view text_of(PackedText t) { return {kNames + t.offset, t.size}; }\n\n"
    "template <std::size_t N>\n"
    "std::array<CameraCalibration, N> unpack_calibration(const PackedCalibration (&rows)[N]) {\n"
    "    std::array<CameraCalibration, N> out{};\n"
    "    for (std::size_t i = 0; i < N; ++i) {\n"
    "        const PackedCalibration& r = rows[i];\n"
    "        out[i] = {r.color_matrix1,      r.color_matrix2,    r.forward_matrix1,\n"
    "                  r.forward_matrix2,    text_of(r.make),    text_of(r.model),\n"
    "                  r.illuminant1,        r.illuminant2,      r.has_profile_tables,\n"
    "                  r.partial};\n"
    "    }\n"
    "    return out;\n"
    "}\n\n"
    "template <std::size_t N>\n"
    "std::array<CameraGeometry, N> unpack_geometry(const PackedGeometry (&rows)[N]) {\n"
    "    std::array<CameraGeometry, N> out{};\n"
    "    for (std::size_t i = 0; i < N; ++i) {\n"
    "        const PackedGeometry& r = rows[i];\n"
    "        out[i] = {text_of(r.make), text_of(r.model), r.raw_width, r.raw_height, r.top,\n"
    "                  r.left, r.active_width, r.active_height, r.cfa, r.white, r.cut_right,\n"
    "                  r.cut_bottom, text_of(r.mode)};\n"
    "    }\n"
    "    return out;\n"
    "}\n\n"
    "template <std::size_t N>\n"
    "std::array<CameraBlackLevels, N> unpack_black(const PackedBlackLevels (&rows)[N]) {\n"
    "    std::array<CameraBlackLevels, N> out{};\n"
    "    for (std::size_t i = 0; i < N; ++i)\n"
    "        out[i] = {text_of(rows[i].make), text_of(rows[i].model), rows[i].levels};\n"
    "    return out;\n"
    "}\n\n"
    "template <std::size_t N>\n"
    "std::array<CameraWhiteLevel, N> unpack_white(const PackedWhiteLevel (&rows)[N]) {\n"
    "    std::array<CameraWhiteLevel, N> out{};\n"
    "    for (std::size_t i = 0; i < N; ++i) {\n"
    "        out[i] = {text_of(rows[i].make), text_of(rows[i].model), rows[i].bits,\n"
    "                  rows[i].white};\n"
    "    }\n"
    "    return out;\n"
    "}\n\n";

constexpr std::string_view kEpilogue =
    "}  // namespace\n\n"
    "std::span<const CameraCalibration> main_calibration_table() {\n"
    "    static const auto table = unpack_calibration(kMainCalibration);\n"
    "    return table;\n}\n"
    "std::span<const CameraCalibration> supplementary_calibration_table() {\n"
    "    static const auto table = unpack_calibration(kSupplementaryCalibration);\n"
    "    return table;\n}\n"
    "std::span<const CameraGeometry> geometry_table() {\n"
    "    static const auto table = unpack_geometry(kGeometry);\n"
    "    return table;\n}\n"
    "std::span<const CameraGeometry> alt_geometry_table() {\n"
    "    static const auto table = unpack_geometry(kAltGeometry);\n"
    "    return table;\n}\n"
    "std::span<const CameraBlackLevels> black_level_table() {\n"
    "    static const auto table = unpack_black(kBlackLevels);\n"
    "    return table;\n}\n"
    "std::span<const CameraWhiteLevel> white_level_table() {\n"
    "    static const auto table = unpack_white(kWhiteLevels);\n"
    "    return table;\n}\n"
    "std::span<const FourColorGeometry> four_color_geometry_table() { return kFourColorGeometry; "
    "}\n"
    "std::span<const FourColorCalibration> four_color_calibration_table() {\n"
    "    return kFourColorCalibration;\n}\n"
    "std::span<const HeaderlessSize> headerless_size_table() { return kHeaderlessSizes; }\n\n"
    "}  // namespace tervix::rawdec\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: tervix_camera_tables <data folder> [<output .cpp>]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    Problems problems;
    KeyRegister keys;
    const TsvFile main = load_tsv(dir, "calibration_main.tsv", kCalibrationHeader, problems);
    const TsvFile supp = load_tsv(dir, "calibration_supp.tsv", kCalibrationHeader, problems);
    const TsvFile geometry = load_tsv(dir, "geometry.tsv", kGeometryHeader, problems);
    const TsvFile alt = load_tsv(dir, "alt_geometry.tsv", kGeometryHeader, problems);
    const TsvFile black = load_tsv(dir, "black_levels.tsv", kBlackHeader, problems);
    const TsvFile white = load_tsv(dir, "white_levels.tsv", kWhiteHeader, problems);
    const TsvFile four_geometry =
        load_tsv(dir, "four_color_geometry.tsv", kFourGeometryHeader, problems);
    const TsvFile four_calibration =
        load_tsv(dir, "four_color_calibration.tsv", kFourCalibrationHeader, problems);
    const TsvFile headerless = load_tsv(dir, "headerless_sizes.tsv", kHeaderlessHeader, problems);

    std::string body(kPrologue);
    TextPool names;
    body += emit_calibration(main, check_calibration(main, true, keys, problems),
                             "kMainCalibration", names);
    body += emit_calibration(supp, check_calibration(supp, false, keys, problems),
                             "kSupplementaryCalibration", names);
    body += emit_geometry(geometry, check_geometry(geometry, kMaxGeometryRows, keys, problems),
                          "kGeometry", names);
    body += emit_geometry(alt, check_geometry(alt, kMaxAltGeometryRows, keys, problems),
                          "kAltGeometry", names);
    body += check_and_emit_black(black, keys, problems, names);
    body += check_and_emit_white(white, keys, problems, names);
    body += "constexpr char kNames[] =\n" + names.literals + "    \"\";\n\n";
    body += kUnpack;
    body += check_and_emit_four_geometry(four_geometry, keys, problems);
    body += check_and_emit_four_calibration(four_calibration, keys, problems);
    body += check_and_emit_headerless(headerless, keys, problems);
    body += kEpilogue;

    if (!problems.empty()) {
        for (const std::string& line : problems.lines()) std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "tervix_camera_tables: %zu problem(s) in %s\n",
                     problems.lines().size(), dir.string().c_str());
        if (argc == 3) fs::remove(argv[2]);
        return 1;
    }
    if (argc == 3) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << body;
        if (!out) {
            std::fprintf(stderr, "tervix_camera_tables: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
