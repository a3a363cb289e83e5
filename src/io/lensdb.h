#pragma once
// The lens-calibration database: records read from a folder of lens-database XML files (the
// folder "lensfun-db/db" beside the program), the lookup of a photograph's lens by its name, and
// the distortion, TCA and vignetting coefficients interpolated for a shot.
//
// The reader is a text scanner over fixed tag and attribute texts, not an XML parser: comments
// and CDATA are scanned like any other text. Nothing here fails: what cannot be read is left out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::io {

// A file larger than this is not read (the largest file of the database is under 1 MB).
inline constexpr std::uint64_t kLensFileMaxBytes = 64ull << 20;
// Coordinate differences below this never divide an interpolation.
inline constexpr float kLensInterpolationFloor = 0.000001f;

// ---- Records ------------------------------------------------------------------------------------

// One distortion entry; "poly3" entries written with k1 and k2 hold them in a and b.
struct LensDistortion {
    std::string model{};  // "ptlens", "poly3", "poly5" or any other text as written
    float focal = 0;
    float a = 0;
    float b = 0;
    float c = 0;
};

// One TCA entry in the poly3 form (a "linear" entry holds kr in vr, kb in vb, the rest 0).
struct LensTca {
    float focal = 0;
    float vr = 0;
    float cr = 0;
    float br = 0;
    float vb = 0;
    float cb = 0;
    float bb = 0;
};

// One vignetting entry of the "pa" model.
struct LensVignetting {
    float focal = 0;
    float aperture = 0;
    float distance = 0;
    float k1 = 0;
    float k2 = 0;
    float k3 = 0;
};

// Vignetting coefficients k1, k2, k3.
using LensVignettingCoefficients = std::array<float, 3>;

struct LensRecord {
    std::string maker{};
    std::string model{};
    std::string mount{};  // the first plain mount element, else empty
    std::vector<LensDistortion> distortion{};
    std::vector<LensTca> tca{};
    std::vector<LensVignetting> vignetting{};
    float crop_factor = 1.0f;
};

// The records in load order (files as the folder listing gives them, records in document order):
// no index, no sorting, no merging of a lens described twice. Read-only once loaded.
struct LensDatabase {
    std::vector<LensRecord> records{};

    // The record that best matches a lens name, or nullptr. Every number of the name must be in
    // the record's maker and model; a name with words must share one with it, and more than half
    // of them unless the record has no word the name lacks.
    const LensRecord* find_lens(std::string_view name) const;
};

// ---- Reading ------------------------------------------------------------------------------------

// The records of every "*.xml" file directly in the folder (extension compared case-sensitively);
// an unlistable folder gives an empty database, unreadable or non-UTF-8 files are skipped.
LensDatabase load_lens_database(const std::filesystem::path& folder);
// The acceptable lens records of one file's text, in document order.
std::vector<LensRecord> parse_lens_file(std::string_view text);
// One lens block (from "<lens>" through "</lens>"); none without a plain maker or model.
std::optional<LensRecord> parse_lens_record(std::string_view block);
// The text between the first plain start tag of `name` and the next end tag, trimmed, with each
// "&amp;" read as "&" (no other reference decoded).
std::optional<std::string> xml_child_text(std::string_view block, std::string_view name);
// The self-closing elements "<name ... />" of a block, as sub-strings, in order.
std::vector<std::string_view> xml_elements_named(std::string_view block, std::string_view name);
// The value of name="..." anywhere in an element text, exactly as written.
std::optional<std::string_view> xml_attribute(std::string_view element, std::string_view name);

// ---- Lookup and interpolation -------------------------------------------------------------------
// Entries whose focal length is not a number take no part in any interpolation.

// The lower-cased tokens of a lens name (runs of ASCII letters, digits and "."; "mm" suffixes,
// trailing dots and a leading "f" of an aperture removed), repeats kept.
std::vector<std::string> lens_name_tokens(std::string_view text);
// The distortion at a focal length: the nearest calibrated end outside the range, a blend of the
// two neighbours of one model inside it, else the nearer neighbour as stored.
std::optional<LensDistortion> lens_interpolate_by_focal(const LensRecord& lens,
                                                        std::optional<float> focal);
// The TCA at a focal length (neighbours always blended).
std::optional<LensTca> lens_tca_by_focal(const LensRecord& lens, std::optional<float> focal);
// The vignetting at a focal length and an aperture (f-number); none without an aperture.
std::optional<LensVignettingCoefficients> lens_vignetting_at(const LensRecord& lens,
                                                             std::optional<float> focal,
                                                             std::optional<float> aperture);
// The vignetting of the kept entries at one focal length, interpolated in the f-number.
LensVignettingCoefficients vignetting_by_aperture(std::span<const LensVignetting> kept, float focal,
                                                  float aperture);

}  // namespace tervix::io
