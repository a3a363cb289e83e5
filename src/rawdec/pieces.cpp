/*
 * Turns piece records into views of the file's bytes and folds per-piece float results into one
 * maximum. A piece passes a cancel test and then a range test before its bytes are handed on, from
 * a plain loop or from pool tasks. The pool tasks of one maximum share a running value behind a
 * mutex.
 */
#include "rawdec/pieces.h"

#include <cmath>
#include <mutex>

namespace tervix::rawdec {

std::expected<FileBytes, RawdecError> piece_step_bytes(CancelFlag cancel, FileBytes file,
                                                       const RawPiece& piece) {
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    if (!piece_in_file(piece, file.size())) {
        return std::unexpected(RawdecError::damaged(kPieceOutsideFile));
    }
    return file.subspan(piece.offset, piece.length);
}

std::expected<std::vector<PieceSlice>, RawdecError> slice_pieces(
    FileBytes file, std::span<const TaggedPiece> pieces) {
    std::vector<PieceSlice> out;
    out.reserve(pieces.size());
    for (const TaggedPiece& p : pieces) {
        const auto bytes = piece_step_bytes(nullptr, file, p.piece);
        if (!bytes) return std::unexpected(bytes.error());
        // The slice is a view, so it must not outlive the caller's file bytes.
        out.push_back({*bytes, p.piece.length, p.tag});
    }
    return out;
}

PieceMaximum merge_piece_maxima(PieceMaximum earlier, PieceMaximum later) {
    if (!earlier) return earlier;
    if (!later) return later;
    if (std::isnan(*earlier)) return later;
    if (std::isnan(*later)) return earlier;
    return std::max(*earlier, *later);
}

PieceMaximum max_over_float_pieces(
    CancelFlag cancel, FileBytes file, std::span<const RawPiece> pieces,
    const std::function<PieceMaximum(std::uint64_t, FileBytes)>& decode) {
    std::mutex lock;
    // Pieces with maxima -2.0 and -1.0 therefore give 0.0, as does an empty list.
    float largest = 0.0f;
    auto done =
        for_each_piece(cancel, file, pieces,
                       [&](std::uint64_t i, FileBytes bytes) -> std::expected<void, RawdecError> {
                           PieceMaximum m = decode(i, bytes);
                           if (!m) return std::unexpected(m.error());
                           // decode has already run by now, so only the merge is serialised.
                           const std::lock_guard guard(lock);
                           // Both arguments hold values here, so the result does too; a NaN piece
                           // leaves the running maximum unchanged.
                           largest = *merge_piece_maxima(largest, *m);
                           return {};
                       });
    if (!done) return std::unexpected(done.error());
    return largest;
}

}  // namespace tervix::rawdec
