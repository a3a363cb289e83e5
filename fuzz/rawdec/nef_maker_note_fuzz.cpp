// Fuzz target: the Nikon maker note. The input is the MakerNote entry's data, placed in a small
// TIFF (IFD0 with the one entry); the locator parses it, then the white balance, the black levels
// and the linearisation table are read at 12 and 14 bits, and a table that reads becomes a
// coding that decodes a few rows from the note's own bytes.
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/develop.h"
#include "rawdec/nef.h"
#include "rawdec/nef_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kRows = 4;
constexpr std::uint64_t kWidth = 32;

// "II", 42, IFD0 at 8 with one UNDEFINED MakerNote entry whose data follows at 26.
std::vector<std::uint8_t> wrapped(std::span<const std::uint8_t> note) {
    std::vector<std::uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x7C, 0x92, 7, 0};
    const auto n = static_cast<std::uint32_t>(note.size());
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    f.insert(f.end(), {26, 0, 0, 0, 0, 0, 0, 0});
    f.insert(f.end(), note.begin(), note.end());
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [&](std::span<const std::uint8_t> note_bytes) {
        const std::vector<std::uint8_t> file = wrapped(note_bytes);
        const TiffView view = *TiffHeader::parse(file);
        const auto note = find_nikon_maker_note(view, TiffReader::collect_ifds(view));
        if (!note) return;
        (void)nikon_wb_from_notes(*note);
        if (const TiffEntry* black = note->ifd.find(0x003D)) (void)black->values_u32(note->view);
        const TiffEntry* lin = note->ifd.find(0x0096);
        if (lin == nullptr) return;
        for (const std::uint32_t bits : {12u, 14u}) {
            const auto read = read_nef_linearization(*note, *lin, bits);
            if (!read) continue;
            if (read->curve) fuzzing::require(read->curve->size() >= 16384);
            std::vector<std::uint16_t> out(kRows * kWidth, 0);
            const MosaicSink sink{out,
                                  0,
                                  0,
                                  kWidth,
                                  kRows,
                                  read->curve ? std::span<const std::uint16_t>(*read->curve)
                                              : std::span<const std::uint16_t>()};
            (void)decode_nikon_huffman(note_bytes, kWidth, kRows, nikon_huffman_coding(*read),
                                       sink);
        }
    });
}
