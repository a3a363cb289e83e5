#pragma once
// The per-piece steps of the develop's parallel unpacking: pieces (strips, tiles, slices) are
// views into the file's bytes, decoded on the engine's pool under the first-error rule of
// rawdec/first_error.h, each after a cancel test and a range test.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "rawdec/develop_options.h"
#include "rawdec/first_error.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

using FileBytes = std::span<const std::uint8_t>;

// Damaged reason of a piece whose bytes leave the file.
inline constexpr RawdecReason kPieceOutsideFile = "the develop stopped on data it could not read";

// The bytes of a piece: Canceled when the flag is set (nothing read), Damaged when the range
// overflows or ends past the file.
std::expected<FileBytes, RawdecError> piece_step_bytes(CancelFlag cancel, FileBytes file,
                                                       const RawPiece& piece);

// Runs decode(index, bytes) for every piece on the pool: success only when every piece
// succeeded, else the lowest-numbered failure recorded; once a piece has failed no further piece
// starts.
template <class Decode>
std::expected<void, RawdecError> for_each_piece(CancelFlag cancel, FileBytes file,
                                                std::span<const RawPiece> pieces, Decode&& decode) {
    return try_each_item(pieces.size(), [&](std::uint64_t i) -> std::expected<void, RawdecError> {
        const auto bytes = piece_step_bytes(cancel, file, pieces[i]);
        if (!bytes) return std::unexpected(bytes.error());
        return decode(i, *bytes);
    });
}

// A piece reference with a tag telling piece kinds apart, and its resolved form.
struct TaggedPiece {
    RawPiece piece;
    std::uint32_t tag = 0;
};
struct PieceSlice {
    FileBytes bytes;
    std::uint64_t length = 0;
    std::uint32_t tag = 0;
};

// The slices in the same order; Damaged as piece_step_bytes for a range outside the file.
std::expected<std::vector<PieceSlice>, RawdecError> slice_pieces(
    FileBytes file, std::span<const TaggedPiece> pieces);

// The result of one floating-point piece (or a joined part): its largest stored value.
using PieceMaximum = std::expected<float, RawdecError>;

// Joins two partial results, `earlier` covering the lower piece numbers: the earlier failure
// wins; two successes give the larger value, a NaN losing to the other value.
PieceMaximum merge_piece_maxima(PieceMaximum earlier, PieceMaximum later);

// Runs decode(index, bytes) -> PieceMaximum for every piece and joins the results from 0.0.
PieceMaximum max_over_float_pieces(
    CancelFlag cancel, FileBytes file, std::span<const RawPiece> pieces,
    const std::function<PieceMaximum(std::uint64_t, FileBytes)>& decode);

}  // namespace tervix::rawdec
