// Fuzz target: the RAF container and reader over arbitrary bytes: the header, the RAF directory
// walk, the inner TIFF, the bounded walk of the preview's JPEG segments to its EXIF block, the
// compression header and the frame decode_raf builds. A refusal is fine; a crash, a sanitizer
// report, a hang or a frame whose samples leave the file is a bug.
#include "codec_fuzz.h"
#include "rawdec/fuji.h"
#include "rawdec/raf.h"

namespace {

using namespace tervix::rawdec;

void check_frame(const RawFrame& f, std::uint64_t file_size) {
    using fuzzing::require;
    const auto [top, left, bottom, right] = f.active_area;
    require(top < bottom && bottom <= f.height && left < right && right <= f.width);
    require(f.cfa_pattern.size() == f.cfa_rows * f.cfa_cols);
    require(f.black_levels.size() == f.black_rows * f.black_cols);
    for (const RawPiece& p : f.pieces) require(piece_in_file(p, file_size));
    if (const auto* fuji = std::get_if<coding::FujiCompressed>(&f.coding)) {
        for (const RawPiece& b : fuji->layout->blocks) require(piece_in_file(b, file_size));
        require(fuji->layout->width == f.width && fuji->layout->height == f.height);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [&](std::span<const std::uint8_t> file) {
        (void)read_raf_xtrans_pattern(file);
        if (const auto exif = find_raf_exif(file)) (void)read_raf_orientation(*exif);
        (void)read_raf_make_model(file);
        if (const auto layout = read_raf_header(file)) {
            fuzzing::require(layout->sample_offset + layout->sample_bytes <= file.size());
        }
        if (const auto frame = decode_raf(file)) check_frame(*frame, file.size());
    });
}
