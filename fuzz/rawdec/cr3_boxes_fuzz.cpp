// Fuzz target: the CR3 reader over arbitrary bytes: the box walk, IFD0, the CRX image header and
// header records, the ColorData of the metadata track; and, for a frame that reads and is small,
// the unpacking of its planes through the develop's preparation. A refusal is fine; a crash, a
// sanitizer report, a hang or a frame whose pieces leave the file is a bug.
#include "codec_fuzz.h"
#include "rawdec/cr3.h"
#include "rawdec/crx.h"
#include "rawdec/develop.h"

namespace {

using namespace tervix::rawdec;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [&](std::span<const std::uint8_t> bytes) {
        const Cr3Boxes boxes = walk_cr3_boxes(bytes, 0, bytes.size());
        if (boxes.ifd0) fuzzing::require(piece_in_file(*boxes.ifd0, bytes.size()));
        for (const Cr3Track& t : boxes.tracks) {
            if (t.cmp1) {
                fuzzing::require(piece_in_file(*t.cmp1, bytes.size()));
                (void)read_crx_header(bytes.subspan(t.cmp1->offset, t.cmp1->length));
            }
            (void)read_cr3_color_data(bytes, t);
        }
        auto frame = decode_cr3(bytes);
        if (!frame) return;
        for (const RawPiece& p : frame->pieces) fuzzing::require(piece_in_file(p, bytes.size()));
        if (frame->width * frame->height > fuzzing::kMaxFuzzSamples) return;
        const auto prepared = prepare_frame(std::move(*frame), bytes, {});
        if (prepared) (void)unpack_mosaic(bytes, *prepared, nullptr);
    });
}
