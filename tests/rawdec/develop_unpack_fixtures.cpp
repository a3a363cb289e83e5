// The mosaic unpacking tests' frame helpers (see develop_unpack_fixtures.h).
#include "develop_unpack_fixtures.h"

namespace tervix::rawdec::unpack_test {

// Copies the samples out, so the result does not depend on the unpacked array or its memory budget
// afterwards.
Samples to_vector(const engine::OwnedArray<std::uint16_t>& a) {
    return Samples(a.begin(), a.end());
}

std::string failure(const std::expected<engine::OwnedArray<std::uint16_t>, RawdecError>& r) {
    // Cancel is tested before the reason is read, so a canceled unpack yields the bare word; a
    // kind that is neither Canceled nor Damaged reads as "not here: ".
    if (r) return "unpacked";
    if (r.error().kind == RawdecError::Kind::Canceled) return "canceled";
    const char* kind = r.error().kind == RawdecError::Kind::Damaged ? "damaged: " : "not here: ";
    return kind + std::string(r.error().reason);
}

HandFrame hand_frame(std::uint64_t width, std::uint64_t height, std::uint32_t bits,
                     const RawCoding& coding, const rawgen::Bytes& piece, bool ii) {
    HandFrame h;
    // Four header bytes hold the order mark and two zeros, so the piece starts at offset 4, as the
    // piece entry below records. Tests that append pieces must count from the file's current size.
    h.file = {static_cast<std::uint8_t>(ii ? 'I' : 'M'), static_cast<std::uint8_t>(ii ? 'I' : 'M'),
              0, 0};
    h.file.insert(h.file.end(), piece.begin(), piece.end());
    RawFrame& f = h.p.frame;
    f.width = width;
    f.height = height;
    f.bits_per_sample = bits;
    f.coding = coding;
    f.piece_width = width;
    f.piece_height = height;
    f.pieces = {{4, piece.size()}};
    h.p.crop_width = width;
    h.p.crop_height = height;
    return h;
}

Samples unpack_hand(const HandFrame& h) {
    const auto m = unpack_mosaic(h.file, h.p, nullptr);
    EXPECT_TRUE(m) << failure(m);
    return m ? to_vector(*m) : Samples{};
}

}  // namespace tervix::rawdec::unpack_test
