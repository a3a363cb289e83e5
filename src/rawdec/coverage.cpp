// The readers' rules for the values the camera tables' rows lack, per reader.
#include "rawdec/coverage.h"

#include <algorithm>

#include "rawdec/headerless.h"

namespace tervix::rawdec {
namespace {

using S = CoverageSource;

// What a reader does for a value the tables' row does not hold.
struct ReaderRules {
    std::string_view name;
    S frame;           // without a geometry row: the file's stated frame, or refused
    S white;           // without a level in the row (or in the white-level table)
    S white_unstated;  // where `white` is the file's: a file that states none
    S black;           // the black levels
    S black_unstated;  // a file that states none: the black-level row when there is one, else
    S cfa;             // without a pattern in the row
    bool white_table;  // the white-level table (by bit depth) comes before the row
    bool needs_calibration = true;  // DNG files and scans bring their own colour
};

constexpr std::array<ReaderRules, 19> kReaders = {{
    // CR2 and CR3 take ColorData's white level (the PowerShot layout that keeps none: the top of
    // the samples' range, the reader's rule); a CR3 takes SensorInfo's frame and its CFA
    // layout's pattern; a black level not stated is measured on the masked border.
    {"Canon", S::File, S::File, S::Reader, S::File, S::File, S::File, false},
    // The maker readers without a row take the frame their files state: the RAF directory's crop
    // and X-Trans layout (or a Bayer file's CFAPattern), the raw directory's DefaultCrop and
    // CFAPattern (NEF, ARW, PEF), the ORF image-processing crop, the RW2 sensor borders and the
    // MRW PRD block's frame and Bayer pattern, a Kodak TIFF's whole frame and CFAPattern, with the
    // files' patterns.
    {"RAF", S::File, S::Reader, S::Reader, S::File, S::Missing, S::File, true},
    {"NEF", S::File, S::Reader, S::Reader, S::File, S::Reader, S::File, true},
    {"ARW", S::File, S::File, S::Missing, S::File, S::Missing, S::File, false},
    {"ORF", S::File, S::Reader, S::Reader, S::File, S::Missing, S::File, false},
    {"RW2", S::File, S::Reader, S::Reader, S::File, S::Missing, S::File, false},
    {"PEF", S::File, S::Reader, S::Reader, S::File, S::Missing, S::File, false},
    {"SRW", S::Missing, S::Reader, S::Reader, S::File, S::Missing, S::Missing, false},
    {"MRW", S::File, S::Reader, S::Reader, S::File, S::Missing, S::File, false},
    {"ERF/MEF", S::Missing, S::Reader, S::Reader, S::File, S::Missing, S::Missing, false},
    {"MOS", S::Missing, S::Reader, S::Reader, S::Reader, S::Reader, S::Missing, false},
    {"STI", S::Missing, S::Missing, S::Missing, S::Reader, S::Reader, S::Missing, false},
    {"IIQ", S::Missing, S::Reader, S::Reader, S::File, S::Missing, S::Missing, false},
    {"3FR", S::Missing, S::File, S::File, S::File, S::Missing, S::Missing, false},
    {"Kodak", S::File, S::Reader, S::Reader, S::Reader, S::Reader, S::File, false},
    {"RPi", S::Missing, S::Missing, S::Missing, S::Reader, S::Reader, S::Missing, false},
    // DNG files and scans state everything the develop needs; a scan's black is 0.
    {"DNG", S::File, S::File, S::File, S::File, S::File, S::File, false, false},
    {"Coolscan", S::File, S::Reader, S::Reader, S::Reader, S::Reader, S::File, false, false},
    // Files recognised by their size: decided per body below.
    {"headerless", S::Missing, S::Reader, S::Reader, S::File, S::File, S::Missing, false},
}};
constexpr std::size_t kHeaderless = kReaders.size() - 1;
constexpr std::size_t kNoReader = kReaders.size();

struct MakeReader {
    std::string_view make;
    std::string_view reader;  // empty: no reader reads the maker's files
};
constexpr std::array<MakeReader, 41> kMakeReaders = {{
    {"Broadcom", "RPi"},
    {"Canon", "Canon"},
    {"EASTMAN KODAK COMPANY", "Kodak"},
    {"Eastman Kodak Company", "Kodak"},
    {"FUJIFILM", "RAF"},
    {"GITUP", "DNG"},
    {"GoPro", "DNG"},
    {"HASSELBLAD", "ARW"},
    {"Hasselblad", "3FR"},
    {"KODAK", "Kodak"},
    {"KONICA MINOLTA", "MRW"},
    {"Kodak", "Kodak"},
    {"Konica Minolta Camera, Inc.", "MRW"},
    {"LEICA", "RW2"},
    {"LEICA CAMERA AG", "RW2"},
    {"Leaf", "MOS"},
    {"Mamiya-OP Co.,Ltd.", "ERF/MEF"},
    {"Minolta", "MRW"},
    {"Minolta Co., Ltd.", "MRW"},
    {"NIKON", "NEF"},
    {"NIKON CORPORATION", "NEF"},
    {"Nikon", "Coolscan"},
    {"OLYMPUS CORPORATION", "ORF"},
    {"OLYMPUS IMAGING CORP.", "ORF"},
    {"OLYMPUS OPTICAL CO.,LTD", "ORF"},
    {"OM Digital Solutions", "ORF"},
    {"PENTAX", "PEF"},
    {"PENTAX Corporation", "PEF"},
    {"Panasonic", "RW2"},
    {"Pentax", "PEF"},
    {"Phase One", "IIQ"},
    {"Phase One A/S", "IIQ"},
    {"Polaroid", ""},
    {"RICOH IMAGING COMPANY, LTD.", "PEF"},
    {"SAMSUNG", "SRW"},
    {"SAMSUNG TECHWIN", "PEF"},
    {"SEIKO EPSON CORP.", "ERF/MEF"},
    {"SIGMA", ""},
    {"SONY", "ARW"},
    {"Samsung", "SRW"},
    {"Sinar AG", "STI"},
}};

std::size_t reader_of(std::string_view make) {
    for (const MakeReader& m : kMakeReaders) {
        if (m.make != make) continue;
        for (std::size_t i = 0; i < kReaders.size(); ++i) {
            if (kReaders[i].name == m.reader) return i;
        }
    }
    return kNoReader;
}

template <class Row>
std::vector<const Row*> rows_of(std::span<const Row> table, std::string_view make,
                                std::string_view model) {
    std::vector<const Row*> out;
    for (const Row& r : table) {
        if (r.make == make && r.model == model) out.push_back(&r);
    }
    return out;
}

bool headerless_body(std::string_view make, std::string_view model) {
    const auto sizes = headerless_size_table();
    if (std::any_of(sizes.begin(), sizes.end(),
                    [&](const HeaderlessSize& h) { return h.make == make && h.model == model; })) {
        return true;
    }
    if (make == "Canon" && model == kHeaderlessProbedModel) return true;
    const auto kodak = kodak_headerless_table();
    return make == "Kodak" &&
           std::any_of(kodak.begin(), kodak.end(),
                       [&](const HeaderlessKodakFormat& h) { return h.model == model; });
}

// A size-table or Kodak headerless body: the reader's own frames, else the geometry table's.
void headerless_coverage(CameraCoverage& c) {
    const auto sizes = headerless_size_table();
    const auto size_row = std::find_if(sizes.begin(), sizes.end(), [&](const HeaderlessSize& h) {
        return h.make == c.make &&
               (h.model == c.model || (c.model == kHeaderlessProbedModel &&
                                       headerless_stated_geometry(h.model).has_value()));
    });
    if (size_row == sizes.end()) {
        // A Kodak frame: the whole stored frame, its level the header's or the curve's top.
        const auto kodak = kodak_headerless_table();
        const auto row = std::find_if(kodak.begin(), kodak.end(),
                                      [&](const auto& h) { return h.model == c.model; });
        c.frame = c.cfa = c.black = c.black_unstated = S::Reader;
        c.white = row != kodak.end() && row->needs_common_info ? S::File : S::Reader;
        return;
    }
    // The size table's black level, or measured on the masked border.
    c.black = c.black_unstated = size_row->black ? S::Table : S::File;
    if (const auto stated = headerless_stated_geometry(c.model)) {
        c.frame = c.cfa = c.white = S::Reader;
        return;
    }
    const auto rows = rows_of(geometry_table(), c.make, c.model);
    const bool any_cfa = std::any_of(rows.begin(), rows.end(), [](auto* r) { return r->cfa; });
    if (rows.empty() || !any_cfa) {
        c.frame = rows.empty() ? S::Missing : S::Table;
        c.cfa = S::Missing;
        c.white = S::Reader;  // the range of the table's bits, once there is a frame
        return;
    }
    c.frame = c.cfa = S::Table;
    const bool any_white =
        std::any_of(rows.begin(), rows.end(), [](auto* r) { return r->white != 0; });
    c.white = any_white ? S::Table : S::Reader;
}

CameraCoverage coverage_of(std::string_view make, std::string_view model, bool calibration);

}  // namespace

std::string_view coverage_source_name(CoverageSource source) {
    constexpr std::array<std::string_view, 4> kNames = {"table", "file", "reader", "missing"};
    return kNames[static_cast<std::size_t>(source)];
}

CoverageSource coverage_source_of(ValueSource source) {
    switch (source) {
        case ValueSource::File:
            return S::File;
        case ValueSource::Table:
            return S::Table;
        case ValueSource::Reader:
            return S::Reader;
    }
    return S::Missing;
}

CameraCoverage camera_coverage(std::string_view make, std::string_view model) {
    const CameraCalibration* key = find_calibration(make, model);
    return coverage_of(make, model, key != nullptr && !lacks_calibration(*key));
}

std::vector<CameraCoverage> all_camera_coverage() {
    std::vector<CameraCoverage> out;
    for (const auto table : {main_calibration_table(), supplementary_calibration_table()}) {
        for (const CameraCalibration& key : table) {
            out.push_back(coverage_of(key.make, key.model, !lacks_calibration(key)));
        }
    }
    return out;
}

namespace {

CameraCoverage coverage_of(std::string_view make, std::string_view model, bool calibration) {
    CameraCoverage c;
    c.make = make;
    c.model = model;
    c.calibration = calibration;
    const bool headerless = headerless_body(make, model);
    const std::size_t r = headerless ? kHeaderless : reader_of(make);
    if (r == kNoReader) return c;
    const ReaderRules& rules = kReaders[r];
    c.reader = rules.name;
    if (!rules.needs_calibration) c.calibration = true;
    // A Samsung-branded PEF body states no black level: the reader's 0.
    const bool samsung_pef = rules.name == "PEF" && make.starts_with("SAMSUNG");
    c.black = samsung_pef ? S::Reader : rules.black;
    c.black_unstated = find_black_levels(make, model) ? S::Table
                       : samsung_pef                  ? S::Reader
                                                      : rules.black_unstated;
    if (headerless) {
        headerless_coverage(c);
        c.white_unstated = c.white;
    } else {
        const auto rows = rows_of(geometry_table(), make, model);
        const auto four = rows_of(four_color_geometry_table(), make, model);
        const auto whites = white_level_table();
        const bool white_in_table =
            rules.white_table &&
            std::any_of(whites.begin(), whites.end(), [&](const CameraWhiteLevel& w) {
                return w.make == make && w.model == model;
            });
        if (!four.empty()) {
            c.frame = c.cfa = c.white = c.white_unstated = S::Table;
        } else if (!rows.empty()) {
            c.frame = S::Table;
            const bool any_cfa =
                std::any_of(rows.begin(), rows.end(), [](auto* row) { return row->cfa; });
            c.cfa = any_cfa ? S::Table : rules.cfa;
            const bool any_white =
                std::any_of(rows.begin(), rows.end(), [](auto* row) { return row->white != 0; });
            c.white = white_in_table || any_white ? S::Table : rules.white;
            c.white_unstated = c.white == S::Table ? S::Table : rules.white_unstated;
        } else {
            c.frame = rules.frame;
            c.cfa = c.frame == S::Missing ? S::Missing : rules.cfa;
            c.white = white_in_table ? S::Table : rules.white;
            c.white_unstated = c.white == S::Table ? S::Table : rules.white_unstated;
        }
    }
    c.opens = c.calibration && c.frame != S::Missing && c.white != S::Missing &&
              c.black != S::Missing && c.cfa != S::Missing;
    return c;
}

}  // namespace
}  // namespace tervix::rawdec
