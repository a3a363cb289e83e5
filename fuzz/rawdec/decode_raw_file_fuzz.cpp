// Fuzz target: the decoder dispatch over arbitrary bytes (the DNG, ORF, RW2, Canon, NEF, PEF,
// Coolscan, RAF, ARW, ARQ, SRW, MRW, medium-format, Kodak, headerless and Raspberry Pi readers),
// and what the develop asks of a frame afterwards (CFA and black-level lookups, the lossy-DNG
// value maps, the colour mapping). A refusal is fine; a crash, a sanitizer report, a hang or a
// frame that breaks the reader's guarantees is a bug.
#include <algorithm>

#include "codec_fuzz.h"
#include "rawdec/color.h"
#include "rawdec/dispatch.h"
#include "rawdec/dng.h"

namespace {

using namespace tervix::rawdec;

// The rows and columns of the lookups tried on each frame.
constexpr std::uint64_t kProbeRows = 16;
constexpr std::uint64_t kProbeColumns = 16;

bool medium_format(RawFormat f) {
    return f == RawFormat::Iiq || f == RawFormat::Fr3 || f == RawFormat::Mos ||
           f == RawFormat::Sti || f == RawFormat::Erf || f == RawFormat::Mef;
}

bool kodak_or_headerless(RawFormat f) {
    return f == RawFormat::Kdc || f == RawFormat::Dcr || f == RawFormat::KodakDcsTif ||
           f == RawFormat::Headerless;
}

void check_frame(const RawFrame& f, std::uint64_t file_size) {
    using fuzzing::require;
    const auto [top, left, bottom, right] = f.active_area;
    require(top < bottom && bottom <= f.height && left < right && right <= f.width);
    require(f.cfa_pattern.size() == f.cfa_rows * f.cfa_cols);
    require(!f.black_levels.empty() && f.black_rows > 0 && f.black_cols > 0);
    require(f.piece_width > 0 && f.piece_height > 0);
    // Interlaced ORF strips carry their computed row bytes, which the unpacker checks row by row.
    const auto* olympus = std::get_if<coding::OlympusCoded>(&f.coding);
    const bool computed_strips = olympus != nullptr && olympus->kind == 2;
    for (const RawPiece& p : f.pieces) require(computed_strips || piece_in_file(p, file_size));
    const bool canon = f.format == RawFormat::Cr2 || f.format == RawFormat::Cr3 ||
                       f.format == RawFormat::Crw || f.format == RawFormat::CanonTif;
    require(is_dng_format(f.format) || f.format == RawFormat::Orf || f.format == RawFormat::Rw2 ||
            f.format == RawFormat::Nef || f.format == RawFormat::SmallNef ||
            f.format == RawFormat::Pef || f.format == RawFormat::Raf || f.format == RawFormat::Arw ||
            f.format == RawFormat::Srw || f.format == RawFormat::Mrw ||
            f.format == RawFormat::Arq ||
            canon ||
            medium_format(f.format) || kodak_or_headerless(f.format));
}

void use_frame(const RawFrame& f) {
    if (!f.cfa_pattern.empty()) {
        for (std::uint64_t r = 0; r < kProbeRows; ++r) {
            (void)cfa_color_at(f, f.active_area[0] + r, f.active_area[1] + r);
        }
        (void)cfa_block_8x2(f, 0, 0);
        (void)cfa_block_6x6(f, 3, 5);
        (void)cfa_color_pairs(f, f.active_area[0], f.active_area[1], 4);
    }
    (void)black_level_grid(f, 0, std::min(f.height, kProbeRows), std::min(f.width, kProbeColumns));
    if (f.black_levels.size() == f.black_rows * f.black_cols) {
        (void)expand_black_pattern(f.black_levels, f.black_rows, f.black_cols, f.active_area[0],
                                   f.active_area[1]);
    }
    (void)calibrations_diagonal(f.camera_calibrations);
    if (const auto maps =
            apply_opcode_lists(f.opcode_list2, f.width, f.height, f.samples_per_pixel)) {
        fuzzing::require(maps->size() == f.samples_per_pixel);
    }
    const DngColorInputs inputs = dng_color_inputs(f);
    Vector3 neutral = {1.0, 1.0, 1.0};
    if (f.as_shot_neutral && f.as_shot_neutral->size() >= 3) {
        neutral = {(*f.as_shot_neutral)[0], (*f.as_shot_neutral)[1], (*f.as_shot_neutral)[2]};
    }
    if (const auto to_xyz = camera_to_xyz_d50(inputs, neutral)) {
        (void)camera_to_srgb(*to_xyz, neutral);
        (void)mean_patch_difference(*to_xyz, *to_xyz);
    }
    if (inputs.color_matrix1) (void)camera_matrix_from_color_matrix(*inputs.color_matrix1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [](std::span<const std::uint8_t> bytes) {
        const RawReader reader = choose_raw_reader(bytes);
        const auto frame = decode_raw_file(bytes);
        const bool canon = reader == RawReader::Cr2 || reader == RawReader::Cr3 ||
                           reader == RawReader::Crw || reader == RawReader::CanonTif;
        const bool built =
            reader == RawReader::Dng || reader == RawReader::Orf || reader == RawReader::Rw2 ||
            reader == RawReader::Nef || reader == RawReader::Pef ||
            reader == RawReader::CoolscanNef || reader == RawReader::Raf ||
            reader == RawReader::Arw || reader == RawReader::Srw ||
            reader == RawReader::Mrw || reader == RawReader::Arq || canon ||
            reader == RawReader::Iiq || reader == RawReader::Fr3 || reader == RawReader::Mos ||
            reader == RawReader::Sti || reader == RawReader::ErfMef || reader == RawReader::Kdc ||
            reader == RawReader::Dc120 || reader == RawReader::Dcr || reader == RawReader::Dcs ||
            reader == RawReader::Headerless || reader == RawReader::Rpi;
        fuzzing::require(frame.has_value() ? built : true);
        if (!frame) return;
        check_frame(*frame, bytes.size());
        use_frame(*frame);
    });
}
