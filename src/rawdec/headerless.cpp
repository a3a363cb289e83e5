// Headerless files: the Kodak sizes told apart by their first bytes, and the parallel row unpack.
#include "rawdec/headerless.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/byte_view.h"
#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/first_error.h"
#include "rawdec/pieces.h"

namespace tervix::rawdec {
namespace {

constexpr std::array<HeaderlessKodakFormat, 5> kKodakHeaderless = {{
    {"C330", 2247168, 1232, 912, 1216, 912, 0, false},
    {"C330", 3370752, 1232, 912, 1216, 912, 1, false},
    {"C603", 6163328, 2864, 2152, 2864, 2152, 2, false},
    {"C603", 6166488, 2864, 2152, 2864, 2152, 3, true},
    {"C603", 9116448, 2848, 2134, 2848, 2134, 5, false},
}};

constexpr RawdecReason kShortFile = "a headerless file shorter than its rows";
constexpr std::uint32_t kMaxSampleBits = 32;

std::expected<std::uint64_t, RawdecError> data_start(std::span<const std::uint8_t> file,
                                                     const HeaderlessRows& rows) {
    if (rows.data_start) return *rows.data_start;
    const std::uint64_t row_bytes = rows.layout.row_bytes;
    if (row_bytes != 0 && rows.rows > file.size() / row_bytes) return fail_damaged(kShortFile);
    return file.size() - rows.rows * row_bytes;
}

// Where row r starts: in order from the start, or, interlaced, even rows from the start and odd
// rows from half the file. Damaged when the row leaves the file.
std::expected<std::span<const std::uint8_t>, RawdecError> row_bytes_at(
    std::span<const std::uint8_t> file, const HeaderlessRows& rows, std::uint64_t start,
    std::uint64_t r) {
    const std::uint64_t row_bytes = rows.layout.row_bytes;
    const std::uint64_t index = rows.layout.interlaced ? r / 2 : r;
    const std::uint64_t base = rows.layout.interlaced && r % 2 == 1 ? file.size() / 2 : start;
    const base::ByteView view{file, false};
    if (row_bytes != 0 && index > UINT64_MAX / row_bytes) return fail_damaged(kShortFile);
    const auto position = base::checked_add(base, index * row_bytes);
    if (!position || !view.has(*position, row_bytes)) return fail_damaged(kShortFile);
    return file.subspan(*position, row_bytes);
}

// Runs store(r, samples of row r) for every row on the pool under the first-error rule, with one
// sample buffer per chunk of rows. wanted(r) says whether a row's samples are needed; every row's
// range is checked.
template <class Wanted, class Store>
std::expected<void, RawdecError> unpack_rows(std::span<const std::uint8_t> file,
                                             const HeaderlessRows& rows, Wanted&& wanted,
                                             Store&& store) {
    const auto start = data_start(file, rows);
    if (!start) return std::unexpected(start.error());
    FirstErrorSlot slot;
    engine::ScratchPool<std::vector<std::uint16_t>> buffers;
    engine::parallel_rows(rows.rows, [&](std::uint64_t begin, std::uint64_t end) {
        const auto lease = buffers.take(
            [&] { return std::make_unique<std::vector<std::uint16_t>>(rows.samples_per_row); });
        std::vector<std::uint16_t>& samples = *lease;
        for (std::uint64_t r = begin; r < end && !slot.should_skip(r); ++r) {
            const auto bytes = row_bytes_at(file, rows, *start, r);
            if (!bytes) {
                keep_first_error(slot, r, std::unexpected(bytes.error()));
                continue;
            }
            if (!wanted(r)) continue;
            unpack_headerless_samples(*bytes, rows.layout, samples);
            store(r, std::span<const std::uint16_t>(samples));
        }
    });
    if (auto error = slot.take()) return std::unexpected(std::move(*error));
    return {};
}

}  // namespace

std::span<const HeaderlessKodakFormat> kodak_headerless_table() {
    return kKodakHeaderless;
}

const HeaderlessKodakFormat* find_kodak_headerless(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kKodakCommonInfo.size()) return nullptr;
    const bool common_info = base::ByteView{bytes, false}.matches(0, kKodakCommonInfo);
    for (const HeaderlessKodakFormat& row : kKodakHeaderless) {
        if (row.file_size == bytes.size() && row.needs_common_info == common_info) return &row;
    }
    return nullptr;
}

void unpack_headerless_samples(std::span<const std::uint8_t> row_bytes,
                               const HeaderlessLayout& layout, std::span<std::uint16_t> out) {
    const std::uint32_t bits = std::min(layout.bits, kMaxSampleBits);
    const std::uint64_t group = std::max<std::uint64_t>(layout.byte_group, 1);
    if (bits == 0) {
        std::fill(out.begin(), out.end(), std::uint16_t{0});
        return;
    }
    std::uint64_t held_bits = 0;
    std::uint64_t accumulator = 0;
    std::uint64_t taken = 0;
    for (std::uint16_t& sample : out) {
        while (held_bits < bits) {
            const std::uint64_t at = (taken / group + 1) * group - taken % group - 1;
            const std::uint64_t byte = at < row_bytes.size() ? row_bytes[at] : 0;
            accumulator = (accumulator << 8) | byte;
            held_bits += 8;
            ++taken;
        }
        const std::uint64_t value = (accumulator >> (held_bits - bits)) & ((1ull << bits) - 1);
        held_bits -= bits;
        sample = static_cast<std::uint16_t>(value >> layout.shift);
    }
}

std::expected<void, RawdecError> unpack_headerless_rows(std::span<const std::uint8_t> file,
                                                        const HeaderlessRows& rows,
                                                        const HeaderlessMosaic& target) {
    if (target.active_width != 0 &&
        target.active_height > target.samples.size() / target.active_width) {
        return fail_damaged(kPieceOutsideFile);
    }
    const std::uint64_t first_column = target.first_column;
    const std::uint64_t end_column =
        std::min(first_column + target.active_width, rows.samples_per_row);
    return unpack_rows(
        file, rows,
        [&](std::uint64_t r) {
            return r >= target.first_row && r - target.first_row < target.active_height;
        },
        [&](std::uint64_t r, std::span<const std::uint16_t> samples) {
            std::uint16_t* out =
                target.samples.data() + (r - target.first_row) * target.active_width;
            const std::span<const std::uint16_t> curve = target.curve;
            for (std::uint64_t s = first_column; s < end_column; ++s) {
                const std::uint16_t v = samples[s];
                out[s - first_column] =
                    curve.empty() ? v : curve[std::min<std::uint64_t>(v, curve.size() - 1)];
            }
        });
}

std::expected<void, RawdecError> unpack_headerless_rows_shared(std::span<const std::uint8_t> file,
                                                               const HeaderlessRows& rows,
                                                               HeaderlessSharedRows& target) {
    if (rows.samples_per_row != 0 && rows.rows > target.samples.size() / rows.samples_per_row) {
        return fail_damaged(kPieceOutsideFile);
    }
    return unpack_rows(
        file, rows, [](std::uint64_t) { return true; },
        [&](std::uint64_t r, std::span<const std::uint16_t> samples) {
            const std::lock_guard guard(target.lock);
            std::copy(
                samples.begin(), samples.end(),
                target.samples.begin() + static_cast<std::ptrdiff_t>(r * rows.samples_per_row));
        });
}

}  // namespace tervix::rawdec
