// tervix-dev raw cameras [--markdown]: what the RAW readers have for every camera of the
// calibration tables. For each key: whether its calibration is there, and whether its frame
// (geometry), white level, black levels and colour pattern come from the camera tables, from the
// camera's own files, from a fixed rule of its reader, or are missing, so that its files are
// refused; then the counts per maker. As JSON, or with --markdown as the section of the camera
// data's documentation that lists the refused bodies (docs/raw-cameras.md is that output).
//
// The readers' rules are stated here once per format family, from what each reader does when the
// tables' row lacks a value; the family of a camera follows its make (as the files write it) and,
// for the bodies recognised by their file size, the headerless table. Exit status 0, or 2 on a
// bad command line.
#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/headerless.h"

namespace tervix::dev {
// This file's helpers: their using-directive reaches no other file compiled in its batch.
namespace raw_cameras_helpers {
namespace {

using Json = nlohmann::ordered_json;
using namespace tervix::rawdec;

// Where a value comes from; Missing means the reader refuses the body's files for its want.
enum class Source : std::uint8_t { Table, File, Reader, Missing };
constexpr std::array<std::string_view, 4> kSourceNames = {"table", "file", "reader", "missing"};

// What a format family's reader does for a value the tables' row does not hold.
struct Family {
    std::string_view name;
    Source frame;      // without a geometry row
    Source white;      // without a level in the row (or, for some, in the white-level table)
    Source black;      // the black levels
    Source cfa;        // without a pattern in the row
    bool white_table;  // the white-level table (by bit depth) comes before the row
    bool needs_calibration = true;  // DNG files and scans bring their own colour
};

constexpr std::array<Family, 19> kFamilies = {{
    // CR2 and CR3 take ColorData's white level; a CR3 takes SensorInfo's frame and the pattern of
    // its CFA layout; the CRW and headerless PowerShots have rows.
    {"Canon", Source::File, Source::File, Source::File, Source::File, false},
    {"RAF", Source::Missing, Source::Reader, Source::File, Source::Missing, true},
    {"NEF", Source::Missing, Source::Reader, Source::File, Source::Missing, true},
    {"ARW", Source::Missing, Source::File, Source::File, Source::Missing, false},
    {"ORF", Source::Missing, Source::Reader, Source::File, Source::File, false},
    {"RW2", Source::Missing, Source::Reader, Source::File, Source::File, false},
    {"PEF", Source::Missing, Source::Reader, Source::File, Source::Missing, false},
    {"SRW", Source::Missing, Source::Reader, Source::File, Source::Missing, false},
    {"MRW", Source::Missing, Source::Reader, Source::File, Source::Missing, false},
    {"ERF/MEF", Source::Missing, Source::Reader, Source::File, Source::Missing, false},
    {"MOS", Source::Missing, Source::Reader, Source::Reader, Source::Missing, false},
    {"STI", Source::Missing, Source::Missing, Source::Reader, Source::Missing, false},
    {"IIQ", Source::Missing, Source::Reader, Source::File, Source::Missing, false},
    {"3FR", Source::Missing, Source::File, Source::File, Source::Missing, false},
    {"Kodak", Source::Missing, Source::Reader, Source::Reader, Source::Missing, false},
    {"RPi", Source::Missing, Source::Missing, Source::Reader, Source::Missing, false},
    // DNG files and scans state everything the develop needs.
    {"DNG", Source::File, Source::File, Source::File, Source::File, false, false},
    {"Coolscan", Source::File, Source::Reader, Source::Reader, Source::File, false, false},
    // Files recognised by their size: the size table's row, the geometry rows of that size or
    // the reader's own frames; the black level stated in the size table or measured.
    {"headerless", Source::Reader, Source::Reader, Source::File, Source::Reader, false},
}};
constexpr std::size_t kHeaderlessFamily = kFamilies.size() - 1;
constexpr std::size_t kNoReader = kFamilies.size();

struct MakeFamily {
    std::string_view make;
    std::string_view family;  // empty: no reader reads the maker's files
};
constexpr std::array<MakeFamily, 41> kMakeFamilies = {{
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

// Canon bodies whose ColorData (version -3 of the 2560-value layout) keeps no white level.
constexpr std::array<std::string_view, 22> kCanonWithoutStatedWhite = {
    "Canon EOS M3",
    "Canon EOS M10",
    "Canon PowerShot G1 X",
    "Canon PowerShot G1 X Mark II",
    "Canon PowerShot G3 X",
    "Canon PowerShot G5 X",
    "Canon PowerShot G7 X",
    "Canon PowerShot G9 X",
    "Canon PowerShot G10",
    "Canon PowerShot G11",
    "Canon PowerShot G12",
    "Canon PowerShot G15",
    "Canon PowerShot G16",
    "Canon PowerShot S90",
    "Canon PowerShot S95",
    "Canon PowerShot S100",
    "Canon PowerShot S100V",
    "Canon PowerShot S110",
    "Canon PowerShot S120",
    "Canon PowerShot SX1 IS",
    "Canon PowerShot SX50 HS",
    "Canon PowerShot SX60 HS",
};

// The one Canon key without a geometry row that writes no CR3 (its raw frames come from other
// firmware); every other such key is a CR3 body, whose files state their frame.
constexpr std::string_view kCanonWithoutCr3 = "Canon PowerShot S2 IS";

std::size_t family_of(std::string_view make) {
    for (const MakeFamily& m : kMakeFamilies) {
        if (m.make != make) continue;
        for (std::size_t i = 0; i < kFamilies.size(); ++i) {
            if (kFamilies[i].name == m.family) return i;
        }
    }
    return kNoReader;
}

struct Coverage {
    std::string_view make;
    std::string_view model;
    std::string_view family;   // empty: no reader
    bool calibration = false;  // or none needed
    Source frame = Source::Missing;
    Source white = Source::Missing;
    Source black = Source::Missing;
    Source cfa = Source::Missing;
    bool opens = false;
};

template <class Row>
std::vector<const Row*> rows_of(std::span<const Row> table, std::string_view make,
                                std::string_view model) {
    std::vector<const Row*> out;
    for (const Row& r : table) {
        if (r.make == make && r.model == model) out.push_back(&r);
    }
    return out;
}

Coverage coverage_of(const CameraCalibration& key) {
    Coverage c;
    c.make = key.make;
    c.model = key.model;
    c.calibration = !lacks_calibration(key);
    const bool headerless =
        std::any_of(
            headerless_size_table().begin(), headerless_size_table().end(),
            [&](const HeaderlessSize& h) { return h.make == key.make && h.model == key.model; }) ||
        (key.make == "Kodak" &&
         std::any_of(kodak_headerless_table().begin(), kodak_headerless_table().end(),
                     [&](const HeaderlessKodakFormat& h) { return h.model == key.model; }));
    const std::size_t f = headerless ? kHeaderlessFamily : family_of(key.make);
    if (f == kNoReader) return c;
    const Family& family = kFamilies[f];
    c.family = family.name;
    c.black = family.black;
    if (!family.needs_calibration) c.calibration = true;
    if (headerless) {
        // The size table's black level, the Kodak frames' 0, or measured on the masked border.
        const auto& sizes = headerless_size_table();
        const auto row = std::find_if(sizes.begin(), sizes.end(), [&](const HeaderlessSize& h) {
            return h.make == key.make && h.model == key.model;
        });
        c.black = row == sizes.end() ? Source::Reader : row->black ? Source::Table : Source::File;
    }

    const auto rows = rows_of(geometry_table(), key.make, key.model);
    const auto four = rows_of(four_color_geometry_table(), key.make, key.model);
    const bool white_in_table =
        family.white_table && std::any_of(white_level_table().begin(), white_level_table().end(),
                                          [&](const CameraWhiteLevel& w) {
                                              return w.make == key.make && w.model == key.model;
                                          });
    if (!four.empty()) {
        c.frame = c.cfa = c.white = Source::Table;
    } else if (!rows.empty()) {
        c.frame = Source::Table;
        const bool any_cfa = std::any_of(rows.begin(), rows.end(), [](auto* r) { return r->cfa; });
        c.cfa = any_cfa ? Source::Table : family.cfa;
        const bool any_white =
            std::any_of(rows.begin(), rows.end(), [](auto* r) { return r->white != 0; });
        c.white = white_in_table || any_white ? Source::Table : family.white;
    } else {
        c.frame = family.name == "Canon" && key.model == kCanonWithoutCr3 ? Source::Missing
                                                                          : family.frame;
        c.cfa = c.frame == Source::Missing ? Source::Missing : family.cfa;
        c.white = white_in_table ? Source::Table : family.white;
    }
    if (family.name == "Canon" && c.white == Source::File &&
        std::find(kCanonWithoutStatedWhite.begin(), kCanonWithoutStatedWhite.end(), key.model) !=
            kCanonWithoutStatedWhite.end()) {
        c.white = Source::Missing;
    }
    c.opens = c.calibration && c.frame != Source::Missing && c.white != Source::Missing &&
              c.black != Source::Missing && c.cfa != Source::Missing;
    return c;
}

std::vector<Coverage> all_coverage() {
    std::vector<Coverage> out;
    for (const auto table : {main_calibration_table(), supplementary_calibration_table()}) {
        for (const CameraCalibration& key : table) out.push_back(coverage_of(key));
    }
    return out;
}

// What a refused body lacks, in the order the readers look.
std::string wants(const Coverage& c) {
    if (c.family.empty()) return "no reader for its files";
    std::vector<std::string_view> parts;
    if (!c.calibration) parts.push_back("calibration");
    if (c.frame == Source::Missing) parts.push_back("geometry");
    if (c.white == Source::Missing) parts.push_back("white level");
    if (c.black == Source::Missing) parts.push_back("black level");
    if (c.cfa == Source::Missing && c.frame != Source::Missing) parts.push_back("colour pattern");
    std::string out;
    for (const std::string_view p : parts) out += (out.empty() ? "" : ", ") + std::string(p);
    return out;
}

struct Tally {
    std::uint64_t keys = 0;
    std::uint64_t opens = 0;
    std::array<std::array<std::uint64_t, 4>, 4> by_value{};  // frame, white, black, cfa
};

std::map<std::string_view, Tally> tallies(const std::vector<Coverage>& all) {
    std::map<std::string_view, Tally> out;
    for (const Coverage& c : all) {
        Tally& t = out[c.make];
        ++t.keys;
        t.opens += c.opens ? 1 : 0;
        const std::array<Source, 4> values = {c.frame, c.white, c.black, c.cfa};
        for (std::size_t v = 0; v < 4; ++v) ++t.by_value[v][static_cast<std::size_t>(values[v])];
    }
    return out;
}

constexpr std::array<std::string_view, 4> kValueNames = {"geometry", "white", "black", "cfa"};

Json json_report(const std::vector<Coverage>& all) {
    Json cameras = Json::array();
    for (const Coverage& c : all) {
        cameras.push_back({{"make", c.make},
                           {"model", c.model},
                           {"reader", c.family.empty() ? Json(nullptr) : Json(c.family)},
                           {"calibration", c.calibration},
                           {"geometry", kSourceNames[static_cast<std::size_t>(c.frame)]},
                           {"white", kSourceNames[static_cast<std::size_t>(c.white)]},
                           {"black", kSourceNames[static_cast<std::size_t>(c.black)]},
                           {"cfa", kSourceNames[static_cast<std::size_t>(c.cfa)]},
                           {"opens", c.opens}});
    }
    Json makers = Json::array();
    std::uint64_t keys = 0;
    std::uint64_t opens = 0;
    for (const auto& [make, t] : tallies(all)) {
        Json m = {{"make", make}, {"keys", t.keys}, {"opens", t.opens}};
        for (std::size_t v = 0; v < 4; ++v) {
            Json counts;
            for (std::size_t s = 0; s < 4; ++s) counts[kSourceNames[s]] = t.by_value[v][s];
            m[kValueNames[v]] = std::move(counts);
        }
        makers.push_back(std::move(m));
        keys += t.keys;
        opens += t.opens;
    }
    return {{"cameras", std::move(cameras)},
            {"makers", std::move(makers)},
            {"keys", keys},
            {"opens", opens}};
}

std::string markdown_report(const std::vector<Coverage>& all) {
    const auto t = tallies(all);
    std::uint64_t keys = 0;
    std::uint64_t opens = 0;
    for (const auto& [make, tally] : t) {
        keys += tally.keys;
        opens += tally.opens;
    }
    std::string out =
        "# Cameras the RAW readers open\n\n"
        "Generated by `tervix-dev raw cameras --markdown` from the built-in camera tables and the "
        "readers' rules; do not edit by hand.\n\n"
        "Of the " +
        std::to_string(keys) + " cameras of the calibration tables, " + std::to_string(opens) +
        " open: the tables, their own files or their reader's rules give every value the develop "
        "needs. Each value comes from the tables, from the file (the camera states it), from a "
        "fixed rule of the reader, or is missing; a missing value is the reason the reader "
        "refuses the camera's files.\n\n"
        "| make | cameras | open | geometry: table / file / reader / missing | white | black | "
        "cfa |\n|---|---|---|---|---|---|---|\n";
    for (const auto& [make, tally] : t) {
        out += "| " + std::string(make) + " | " + std::to_string(tally.keys) + " | " +
               std::to_string(tally.opens) + " |";
        for (std::size_t v = 0; v < 4; ++v) {
            const auto& n = tally.by_value[v];
            out += " " + std::to_string(n[0]) + " / " + std::to_string(n[1]) + " / " +
                   std::to_string(n[2]) + " / " + std::to_string(n[3]) + " |";
        }
        out += "\n";
    }
    out += "\n## Refused cameras\n\n| make | model | wants |\n|---|---|---|\n";
    for (const Coverage& c : all) {
        if (!c.opens) {
            out += "| " + std::string(c.make) + " | " + std::string(c.model) + " | " + wants(c) +
                   " |\n";
        }
    }
    return out;
}

}  // namespace
}  // namespace raw_cameras_helpers

int run_raw_cameras(std::span<char*> args) {
    using namespace raw_cameras_helpers;
    const bool markdown = args.size() == 1 && std::string_view(args[0]) == "--markdown";
    if (!args.empty() && !markdown) {
        std::fputs("usage: tervix-dev raw cameras [--markdown]\n", stderr);
        return 2;
    }
    const std::vector<Coverage> all = all_coverage();
    if (markdown) {
        std::fputs(markdown_report(all).c_str(), stdout);
    } else {
        std::puts(json_report(all).dump(2).c_str());
    }
    return 0;
}

}  // namespace tervix::dev
