/*
 * Turns the directories of a JPEG XL LinearRaw DNG into a finished RGBA picture. decode_jxl_dng
 * picks the main directory, builds a TileGrid, reserves memory, gathers levels and colour data,
 * and then runs decode_tiles. Each tile gets its own decoder, bound by a JxlAllowance, and
 * place_tile writes its samples through the shared LinearPixelMap into that tile's rectangle of
 * the output. The lanes share one TileJob and one FirstFailure, so the error returned belongs to
 * the lowest-numbered failing tile. Order matters: read_grid_shape must succeed before
 * read_tile_table divides by its sizes, and the reservation must outlive the tiles.
 */
#include "io/dng_jxl.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/codecs/loaded_libraries.h"
#include "io/decode.h"
#include "io/dng_linear.h"
#include "io/image_work.h"
#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint16_t kTagStripOffsets = 273;
constexpr std::uint16_t kTagRowsPerStrip = 278;
constexpr std::uint16_t kTagStripByteCounts = 279;
constexpr std::uint16_t kTagTileWidth = 322;
constexpr std::uint16_t kTagTileLength = 323;
constexpr std::uint16_t kTagTileOffsets = 324;
constexpr std::uint16_t kTagTileByteCounts = 325;

// Our own texts for the decoder's outcomes (its status codes carry none). Only an allocation our
// memory manager refused speaks of memory.
constexpr std::string_view kJxlTextInvalid = "the codestream is invalid or damaged";
constexpr std::string_view kJxlTextShort = "the codestream ends early";
constexpr std::string_view kJxlTextEvent = "the decoder stopped at an unexpected step";
constexpr std::string_view kJxlTextSetup = "the decoder refused its settings";
// jxl_tile_render_error searches the text for the word "memory" to choose the error's kind, so
// rewording this without that word would turn a memory failure into an ordinary refusal.
constexpr std::string_view kJxlTextMemory = "an allocation was refused: memory limit reached";

// Callers pass the bare message; the prefix is added here alone.
ImageIoError refusal(std::string_view message) {
    return ImageIoError::unsupported_detail(fmt::format("JPEG XL DNG: {}", message));
}

// Saturating conversions: fraction dropped, negative and NaN 0.
std::uint64_t to_u64(double v) {
    // Written as a negated comparison because NaN fails every comparison and so lands here too.
    if (!(v > 0.0)) return 0;
    // The literal rounds to 2^64 as a double, so whatever gets past this line is below 2^64 and
    // the cast is defined.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// Overflow gives the largest value rather than a wrapped small one, so a huge claimed area still
// ranks above the others.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// A directory without NewSubFileType counts as a main image; a present value other than 0, such as
// 1 for a reduced preview, rules it out. Compression and photometric must both be present and
// match.
bool is_candidate(const base::TiffBytes& tiff, const TiffIfd& ifd) {
    const auto kind = tag_number(tiff, ifd, kTagNewSubfileType);
    if (kind && saturating_u32(*kind) != 0) return false;
    const auto compression = tag_number(tiff, ifd, kTagCompression);
    const auto photometric = tag_number(tiff, ifd, kTagPhotometric);
    return compression && *compression == kJxlDngCompression && photometric &&
           *photometric == kLinearRawPhotometric;
}

// Holds its own copy of the directory, because those read in find_jxl_image_ifd's loop last for
// one iteration only.
struct JxlImageCandidate {
    std::uint64_t area = 0;
    TiffIfd ifd;
};

// Keeps the better of the best so far and one directory: a candidate replaces it only when
// strictly larger.
void offer_jxl_image_ifd(const base::TiffBytes& tiff, std::optional<JxlImageCandidate>& best,
                         const TiffIfd& ifd) {
    if (!is_candidate(tiff, ifd)) return;
    // A missing width or length gives area 0. Such a directory can still win when it is the only
    // candidate, and read_grid_shape then refuses it with a precise message.
    const std::uint64_t area =
        saturating_mul(to_u64(tag_number(tiff, ifd, kTagImageWidth).value_or(0)),
                       to_u64(tag_number(tiff, ifd, kTagImageLength).value_or(0)));
    if (!best || area > best->area) best = JxlImageCandidate{area, ifd};
}

// IFD0 of a classic TIFF, or the refusal's message.
std::expected<TiffIfd, std::string_view> read_ifd0(const base::TiffBytes& tiff) {
    const auto bytes = tiff.data;
    // The length tests are placed so that the byte order is looked at only with two bytes present
    // and the magic only with four. BigTIFF, whose magic is 43, is refused here.
    if (bytes.size() < 2 || !base::tiff_byte_order(bytes) || bytes.size() < 4 || tiff.u16(2) != 42)
        return std::unexpected("not a TIFF container");
    if (bytes.size() < 8) return std::unexpected("no first IFD");
    // The offset of the first IFD fills bytes 4 to 7, so the length test above is what makes this
    // dereference valid.
    auto ifd0 = read_tiff_ifd(tiff, *tiff.u32(4));
    if (!ifd0) return std::unexpected("unreadable first IFD");
    return std::move(*ifd0);
}

// ---------------------------------------------------------------------------------------------
// Tile grid
// ---------------------------------------------------------------------------------------------

struct TileGrid {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // For a stripped image these hold one strip: the full image width by the rows per strip. Later
    // steps then need no second case.
    std::uint64_t tile_width = 0;
    std::uint64_t tile_height = 0;
    // These four stay empty until read_tile_table fills them; place_tile divides by across, so it
    // depends on that step having succeeded.
    std::uint64_t across = 0;
    std::uint64_t down = 0;
    std::vector<double> offsets;
    std::vector<double> counts;
};

// Steps 3 to 5: samples, sizes and layout of the main directory.
std::expected<TileGrid, ImageIoError> read_grid_shape(const base::TiffBytes& tiff,
                                                      const TiffIfd& main) {
    const auto samples = tag_number(tiff, main, kTagSamplesPerPixel);
    if (!samples || to_u64(*samples) != 3)
        return std::unexpected(refusal("expected three samples per pixel"));
    const auto width = tag_number(tiff, main, kTagImageWidth);
    if (!width) return std::unexpected(refusal("no width"));
    const auto height = tag_number(tiff, main, kTagImageLength);
    if (!height) return std::unexpected(refusal("no height"));
    TileGrid grid;
    grid.width = to_u64(*width);
    grid.height = to_u64(*height);
    // The presence of TileWidth alone decides between tiles and strips. read_tile_table repeats
    // the same test, and the two must agree or sizes and offsets would come from different
    // layouts.
    if (find_entry(main, kTagTileWidth)) {
        // An entry without a readable number becomes 0 and is caught by the zero-size check below.
        grid.tile_width = to_u64(tag_number(tiff, main, kTagTileWidth).value_or(0));
        const auto length = tag_number(tiff, main, kTagTileLength);
        if (!length) return std::unexpected(refusal("tiled without a tile length"));
        grid.tile_height = to_u64(*length);
    } else if (find_entry(main, kTagStripOffsets)) {
        grid.tile_width = grid.width;
        const auto rows = tag_number(tiff, main, kTagRowsPerStrip);
        // RowsPerStrip is held between 1 and the image height. With height 1000, a value of
        // 4294967295 gives 1000, a value of 0 gives 1, and a missing tag makes the whole image one
        // strip.
        grid.tile_height =
            std::max<std::uint64_t>(1, rows ? std::min(grid.height, to_u64(*rows)) : grid.height);
    } else {
        return std::unexpected(refusal("neither tiled nor stripped"));
    }
    // The grid arithmetic in read_tile_table divides by both tile sizes, so zero must not get past
    // this point.
    if (grid.width == 0 || grid.height == 0 || grid.tile_width == 0 || grid.tile_height == 0)
        return std::unexpected(refusal("zero-sized image or tile"));
    return grid;
}

// Step 7: the offsets and byte counts against the grid.
std::expected<void, ImageIoError> read_tile_table(const base::TiffBytes& tiff, const TiffIfd& main,
                                                  TileGrid& grid) {
    const bool tiled = find_entry(main, kTagTileWidth) != nullptr;
    const DirEntry* offsets = find_entry(main, tiled ? kTagTileOffsets : kTagStripOffsets);
    const DirEntry* counts = find_entry(main, tiled ? kTagTileByteCounts : kTagStripByteCounts);
    if (offsets) grid.offsets = read_entry_numbers(tiff, *offsets);
    if (counts) grid.counts = read_entry_numbers(tiff, *counts);
    // A missing entry leaves its vector empty, so this one test covers absent tags as well as
    // unequal lengths. Equal lengths are what let decode_tile index both vectors with the same t.
    if (grid.offsets.empty() || grid.counts.size() != grid.offsets.size())
        return std::unexpected(refusal("tile offsets and byte counts disagree"));
    // Rounds up without adding to the width first, which could overflow. Width 1000 with tiles of
    // 256 gives 3 + 1 = 4 across.
    grid.across = grid.width / grid.tile_width + (grid.width % grid.tile_width != 0);
    grid.down = grid.height / grid.tile_height + (grid.height % grid.tile_height != 0);
    std::uint64_t tiles = 0;
    // An exact match is required. It also bounds place_tile: each t below the offset count falls
    // in a row and column whose origin lies inside the image.
    if (__builtin_mul_overflow(grid.across, grid.down, &tiles) || tiles != grid.offsets.size())
        return std::unexpected(refusal("tile count does not match the image size"));
    return {};
}

// ---------------------------------------------------------------------------------------------
// The JPEG XL decoder: a memory manager holding it to the tile workspace, a parallel runner on
// the engine's pool, and one tile's decode
// ---------------------------------------------------------------------------------------------

struct JxlAllowance {
    // Memory account of one tile's decoder. used counts live blocks including their headers, and
    // refused stays true once set so that status_text can name the cause later. The atomics matter
    // because the decoder's work runs on several pool threads.
    std::uint64_t limit = 0;
    std::atomic<std::uint64_t> used{0};
    std::atomic<bool> refused{false};
};

constexpr std::size_t kJxlAllocHeader = 16;  // keeps malloc's 16-byte alignment

// Hands the decoder a block from malloc with its total size stored in front, or null when the
// limit would be passed.
void* jxl_alloc(void* opaque, std::size_t size) {
    auto* allowance = static_cast<JxlAllowance*>(opaque);
    const std::uint64_t total = std::uint64_t{size} + kJxlAllocHeader;
    // The amount is added first and taken back on refusal. Testing first and adding afterwards
    // would let two threads both claim the same remaining bytes.
    const std::uint64_t before = allowance->used.fetch_add(total);
    // Testing size by itself matters for a request near 2^64: adding the header wraps total to a
    // small number, which the second test alone could let through.
    if (size > allowance->limit || before + total > allowance->limit) {
        allowance->used.fetch_sub(total);
        allowance->refused = true;
        return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(total));
    if (!block) {
        allowance->used.fetch_sub(total);
        allowance->refused = true;
        return nullptr;
    }
    // jxl_free receives only the address, so the amount to give back has to travel with the block.
    std::memcpy(block, &total, sizeof total);
    return block + kJxlAllocHeader;
}

// Steps back over the header to find the address malloc returned; total must be read before the
// block is released.
void jxl_free(void* opaque, void* address) {
    if (!address) return;
    auto* block = static_cast<std::uint8_t*>(address) - kJxlAllocHeader;
    std::uint64_t total = 0;
    std::memcpy(&total, block, sizeof total);
    static_cast<JxlAllowance*>(opaque)->used.fetch_sub(total);
    std::free(block);
}

// Hands the decoder's work items to the engine's pool. Thread ids are slots taken for the length
// of one chunk, so that no two chunks running at once share a slot.
JxlParallelRetCode pool_runner(void*, void* jpegxl_opaque, JxlParallelRunInit init,
                               JxlParallelRunFunction func, std::uint32_t start,
                               std::uint32_t end) {
    if (end <= start) return 0;
    // At least 1, because the slot search takes a remainder by this number. The same count is
    // announced to init, so each slot number passed to func stays below it.
    const std::size_t threads = std::max(1u, engine::pool_concurrency());
    if (init(jpegxl_opaque, threads) != 0) return -1;
    auto slots = std::make_unique<std::atomic<bool>[]>(threads);
    engine::parallel_rows(end - start, [&](std::uint64_t first, std::uint64_t last) {
        std::size_t slot = 0;
        // Walks round the slots until a free one is claimed. The weak exchange may fail without
        // cause, which only moves the search on to the next slot.
        for (;; slot = (slot + 1) % threads) {
            bool expected = false;
            if (slots[slot].compare_exchange_weak(expected, true)) break;
        }
        // The pool counts from 0, while the decoder expects its own range. With start 10 and end
        // 14, i runs from 0 to 3 and func sees 10 to 13.
        for (std::uint64_t i = first; i < last; ++i)
            func(jpegxl_opaque, static_cast<std::uint32_t>(start + i), slot);
        slots[slot].store(false);
    });
    return 0;
}

// Destroying the decoder releases its blocks through jxl_free, so the JxlAllowance behind it must
// still exist at that moment.
struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { jxl_library()->decoder_destroy(decoder); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;

// The refused flag is tested first because the decoder's status does not tell a refused allocation
// from a damaged stream.
std::string_view status_text(JxlDecoderStatus status, const JxlAllowance& allowance) {
    if (allowance.refused) return kJxlTextMemory;
    if (status == JXL_DEC_ERROR) return kJxlTextInvalid;
    if (status == JXL_DEC_NEED_MORE_INPUT) return kJxlTextShort;
    return kJxlTextEvent;
}

// What one tile's decode works with.
struct TileJob {
    // Borrowed pointers to locals of decode_jxl_dng, shared by all lanes. Only out is written to,
    // and tiles do not overlap there.
    const TileGrid* grid = nullptr;
    const LinearPixelMap* map = nullptr;
    std::span<const std::uint8_t> bytes;
    engine::RgbaImage* out = nullptr;
};

// Writes the tile's samples through the per-pixel map into the output (rows it covers only).
void place_tile(const TileJob& job, std::uint64_t t, std::span<const float> samples,
                std::uint64_t stream_width, std::uint64_t stream_height, std::uint64_t channels) {
    const TileGrid& g = *job.grid;
    // Tiles are numbered row by row. With 4 across and tiles of 256 x 256, tile 6 is in row 1,
    // column 2, so it starts at row 256, column 512.
    const std::uint64_t row0 = (t / g.across) * g.tile_height;
    const std::uint64_t col0 = (t % g.across) * g.tile_width;
    // Edge tiles are cropped to the picture: at width 1000 a 256-wide tile starting at column 768
    // writes 232 columns. A stream smaller than its tile writes only what it has.
    const std::uint64_t rows = row0 < g.height ? std::min(g.height - row0, stream_height) : 0;
    const std::uint64_t cols = col0 < g.width ? std::min(g.width - col0, stream_width) : 0;
    for (std::uint64_t y = 0; y < rows; ++y) {
        float* dst = job.out->row(row0 + y) + 4 * col0;
        // Source rows advance by the full stream width, not by the cropped cols; otherwise every
        // row after the first of a right-hand edge tile would be shifted.
        const float* src = samples.data() + y * stream_width * channels;
        for (std::uint64_t x = 0; x < cols; ++x) {
            map_linear_pixel(*job.map, src + x * channels, dst + 4 * x);
            dst[4 * x + 3] = 1.0f;
        }
    }
}

// Steps 10.1 to 10.10 for tile t.
std::expected<void, ImageIoError> decode_tile(const TileJob& job, std::uint64_t t) {
    const TileGrid& g = *job.grid;
    const std::uint64_t offset = to_u64(g.offsets[t]);
    // A sum that overflows becomes UINT64_MAX and so fails the bounds test below like any other
    // range past the end of the file.
    const std::uint64_t end = base::checked_add(offset, to_u64(g.counts[t])).value_or(UINT64_MAX);
    if (end > job.bytes.size()) return std::unexpected(refusal("a tile points outside the file"));
    const std::span<const std::uint8_t> stream = job.bytes.subspan(offset, end - offset);

    const JxlLibrary* jxl = jxl_library();
    if (!jxl) return std::unexpected(refusal(jxl_library_error()));
    JxlAllowance allowance;
    // The same product as the workspace in reserve_frame, so a decoder cannot outgrow what was
    // reserved for its tile. A 512 x 512 tile gets 262144 x 64 = 16777216 bytes.
    allowance.limit =
        saturating_mul(saturating_mul(g.tile_width, g.tile_height), kJxlTileBytesPerPixel);
    const JxlMemoryManager manager{&allowance, jxl_alloc, jxl_free};
    // Declared after allowance and manager, so it is destroyed before them while jxl_free can
    // still update the account.
    DecoderPtr decoder(jxl->decoder_create(&manager));
    if (!decoder)
        return std::unexpected(jxl_tile_parse_error(t, status_text(JXL_DEC_ERROR, allowance)));
    // Subscribing to the basic info makes the decoder stop after the headers; the full-image event
    // marks the samples as complete.
    if (jxl->decoder_set_parallel_runner(decoder.get(), pool_runner, nullptr) != JXL_DEC_SUCCESS ||
        jxl->decoder_subscribe_events(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        jxl->decoder_set_input(decoder.get(), stream.data(), stream.size()) != JXL_DEC_SUCCESS)
        return std::unexpected(jxl_tile_parse_error(t, kJxlTextSetup));
    // The tile's whole stream was handed over above, so the decoder is told that no more input
    // follows.
    jxl->decoder_close_input(decoder.get());

    // Headers: the size check runs here, before anything is rendered.
    const JxlDecoderStatus header = jxl->decoder_process_input(decoder.get());
    if (header != JXL_DEC_BASIC_INFO)
        return std::unexpected(jxl_tile_parse_error(t, status_text(header, allowance)));
    JxlBasicInfo info{};
    if (jxl->decoder_get_basic_info(decoder.get(), &info) != JXL_DEC_SUCCESS)
        return std::unexpected(jxl_tile_parse_error(t, status_text(JXL_DEC_ERROR, allowance)));
    const std::uint64_t width = info.xsize;
    const std::uint64_t height = info.ysize;
    // A smaller stream is accepted. A larger one would write into neighbouring tiles, which other
    // lanes may be filling, and needs more than the reserved workspace.
    if (width > g.tile_width || height > g.tile_height)
        return std::unexpected(refusal("JPEG XL tile dimensions exceed the admitted TIFF tile"));
    // Only the check counts here, and the size itself is dropped. Extra channels are included
    // although they are never requested as output.
    if (auto size =
            engine::buffer_byte_size(width, height, 3 + std::uint64_t{info.num_extra_channels}, 4);
        !size)
        return std::unexpected(std::move(size.error()));

    // Float samples without alpha, in the codestream's own number of colour channels.
    const std::uint64_t channels = info.num_color_channels;
    // The final 0 asks for rows without padding, which is the layout place_tile's row stride
    // relies on.
    const JxlPixelFormat format{static_cast<std::uint32_t>(channels), JXL_TYPE_FLOAT,
                                JXL_NATIVE_ENDIAN, 0};
    // Must come before the allocation, which multiplies the same three numbers without a check of
    // its own.
    if (auto size = engine::buffer_byte_size(width, height, channels, 4); !size)
        return std::unexpected(std::move(size.error()));
    auto samples = io_alloc_filled_f32(width * height * channels, 0.0f, kJxlTileSamplesLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));

    const bool floating = job.map->levels.floating;
    // The expected course is one request for an output buffer and then the full image. Any other
    // status ends the tile as a render failure.
    for (;;) {
        const JxlDecoderStatus status = jxl->decoder_process_input(decoder.get());
        if (status == JXL_DEC_FULL_IMAGE) break;
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t needed = 0;
            // The decoder's own size must equal the buffer's exactly: 100 x 50 with 3 channels is
            // 15000 floats, or 60000 bytes. A mismatch would mean writing past the buffer or
            // leaving part of it at zero.
            if (jxl->decoder_image_out_buffer_size(decoder.get(), &format, &needed) !=
                    JXL_DEC_SUCCESS ||
                needed != samples->size() * sizeof(float))
                return std::unexpected(refusal("a tile produced incomplete pixels"));
            if (jxl->decoder_set_image_out_buffer(decoder.get(), &format, samples->data(),
                                                  needed) != JXL_DEC_SUCCESS)
                return std::unexpected(jxl_tile_render_error(t, floating, kJxlTextSetup));
            continue;
        }
        return std::unexpected(jxl_tile_render_error(t, floating, status_text(status, allowance)));
    }
    // Tested after rendering, so a one-channel tile that also fails to render reports the render
    // failure instead.
    if (channels < 3) return std::unexpected(refusal("a tile has fewer than three channels"));
    place_tile(job, t, std::span<const float>(samples->data(), samples->size()), width, height,
               channels);
    return {};
}

// The lowest-numbered failure of the tiles decoded so far.
struct FirstFailure {
    // The mutex guards error together with tile. tile is atomic as well because the lanes read it
    // in their loop condition without taking the lock.
    std::mutex mutex;
    std::atomic<std::uint64_t> tile{UINT64_MAX};
    std::optional<ImageIoError> error;
    void offer(std::uint64_t t, ImageIoError e) {
        const std::lock_guard lock(mutex);
        // Compared under the lock, since another lane may have recorded a lower tile after this
        // one failed.
        if (t >= tile) return;
        tile = t;
        error = std::move(e);
    }
};

// Tiles in `lanes` interleaved runs at once (lane k takes k, k + lanes, ...), each run stopping at
// its first failure or at a tile beyond the lowest failure found so far.
std::expected<void, ImageIoError> decode_tiles(const TileJob& job, std::uint64_t lanes) {
    const std::uint64_t tiles = job.grid->offsets.size();
    FirstFailure failure;
    engine::parallel_rows(lanes, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t lane = first; lane < last; ++lane) {
            // With 3 lanes and 8 tiles, lane 0 takes 0, 3, 6, lane 1 takes 1, 4, 7 and lane 2
            // takes 2, 5. A tile is skipped only once a lower one has failed, so the lowest
            // failing tile is always reached and reported.
            for (std::uint64_t t = lane; t < tiles && t < failure.tile; t += lanes) {
                if (auto done = decode_tile(job, t); !done) {
                    failure.offer(t, std::move(done.error()));
                    break;
                }
            }
        }
    });
    if (failure.error) return std::unexpected(std::move(*failure.error));
    return {};
}

// Step 6: the frame, one tile workspace for each tile in flight and the file. Several tiles run at
// once only when the budget holds all their workspaces; otherwise one at a time.
struct Reservation {
    // Holds the reserved memory for as long as the object lives, so the caller keeps it until the
    // picture is finished.
    engine::MemoryScopeExit scope;
    std::uint64_t lanes = 1;
};

std::expected<Reservation, ImageIoError> reserve_frame(const TileGrid& g, std::uint64_t file) {
    // Four channels of four bytes: 6000 x 4000 pixels need 384000000 bytes.
    auto frame = engine::buffer_byte_size(g.width, g.height, 4, 4);
    if (!frame) return std::unexpected(std::move(frame.error()));
    auto workspace =
        engine::buffer_byte_size(g.tile_width, g.tile_height, 1, kJxlTileBytesPerPixel);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const std::uint64_t tiles = g.offsets.size();
    // More lanes than tiles would reserve unused workspaces: a pool of 8 with 3 tiles asks for 3.
    // The count can be 0 here, as the tile table's verdict is still pending, and then the
    // single-lane path is taken.
    const std::uint64_t wanted = std::min<std::uint64_t>(engine::pool_concurrency(), tiles);
    const auto all = engine::checked_mul(*workspace, wanted);
    // Neither an overflow nor a refusal in this branch is an error; both fall through to the
    // smaller request, whose failure is final.
    if (wanted > 1 && all) {
        const auto total = sum_working_bytes_4(*frame, *all, file, 0);
        if (total) {
            if (auto scope = engine::reserve_memory_scoped(*total, kJxlFrameLabel))
                return Reservation{std::move(*scope), wanted};
        }
    }
    auto total = sum_working_bytes_4(*frame, *workspace, file, 0);
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kJxlFrameLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return Reservation{std::move(*scope), 1};
}

}  // namespace

std::optional<TiffIfd> find_jxl_image_ifd(const base::TiffBytes& tiff, const TiffIfd& ifd0) {
    std::optional<JxlImageCandidate> best;
    for (const std::uint64_t sub : ifd0.sub_ifds) {
        // A SubIFD that cannot be read is passed over, so one broken preview directory does not
        // hide the main image.
        if (const auto ifd = read_tiff_ifd(tiff, sub)) offer_jxl_image_ifd(tiff, best, *ifd);
    }
    offer_jxl_image_ifd(tiff, best, ifd0);
    if (!best) return std::nullopt;
    return std::move(best->ifd);
}

// Looks at directories only. A true result does not promise that the tiles decode or that the JPEG
// XL library is available.
bool is_jxl_dng(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (!little) return false;
    const base::TiffBytes tiff{bytes, *little};
    const auto ifd0 = read_ifd0(tiff);
    return ifd0 && find_jxl_image_ifd(tiff, *ifd0).has_value();
}

ImageIoError jxl_tile_parse_error(std::uint64_t tile, std::string_view decoder_text) {
    return refusal(fmt::format("tile {} would not parse: {}", tile, decoder_text));
}

ImageIoError jxl_tile_render_error(std::uint64_t tile, bool floating,
                                   std::string_view decoder_text) {
    // Comes before the floating-point message, so running out of memory is not explained as an
    // unsupported kind of file.
    if (base::ascii_lower(decoder_text).find("memory") != std::string::npos) {
        return ImageIoError(engine::MemoryError::alloc_failed(
            fmt::format("JPEG XL tile {}: {}", tile, decoder_text)));
    }
    if (floating) {
        return refusal(fmt::format(
            "this is a floating-point JPEG XL DNG, the kind an HDR merge writes, and the JPEG XL "
            "decoder cannot read those yet (tile {}: {}). Re-saving it uncompressed, or at a DNG "
            "compatibility level from before JPEG XL, does open it",
            tile, decoder_text));
    }
    return refusal(fmt::format("tile {} would not render: {}", tile, decoder_text));
}

std::expected<engine::RgbaImage, ImageIoError> decode_jxl_dng(std::span<const std::uint8_t> bytes) {
    // The fallback order is never used to decode anything: read_ifd0 checks the byte order again
    // and refuses the file when there is none.
    const base::TiffBytes tiff{bytes, base::tiff_byte_order(bytes).value_or(true)};
    auto ifd0 = read_ifd0(tiff);
    if (!ifd0) return std::unexpected(refusal(ifd0.error()));
    const auto main = find_jxl_image_ifd(tiff, *ifd0);
    if (!main) return std::unexpected(refusal("no JPEG XL image in this file"));
    auto grid = read_grid_shape(tiff, *main);
    if (!grid) return std::unexpected(std::move(grid.error()));
    // The tile table is read before the reservation only to size the tiles in flight; its checks
    // still come after the reservation's refusal.
    const auto table = read_tile_table(tiff, *main, *grid);
    // Reserved before the frame is allocated and held to the end of the function, so it spans the
    // tile decoding and the orientation step.
    auto reservation = reserve_frame(*grid, bytes.size());
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    if (!table) return std::unexpected(table.error());

    LinearPixelMap map;
    auto levels = read_sample_levels(tiff, *main);
    if (!levels) return std::unexpected(refusal(levels.error()));
    map.levels = std::move(*levels);
    map.maps = read_map_polynomials(tiff, *main);
    // Read from IFD0, while the levels and polynomials come from the main directory, which may be
    // a SubIFD.
    auto matrix = read_camera_matrix(tiff, *ifd0);
    if (!matrix) return std::unexpected(refusal(matrix.error()));
    map.matrix = *matrix;

    auto image = engine::RgbaImage::try_create(grid->width, grid->height);
    if (!image) return std::unexpected(std::move(image.error()));
    // The job points into grid, map and image, so none of them may be moved or changed before
    // decode_tiles returns.
    const TileJob job{&*grid, &map, bytes, &*image};
    if (auto tiles = decode_tiles(job, reservation->lanes); !tiles)
        return std::unexpected(std::move(tiles.error()));
    const double orientation = tag_number(tiff, *ifd0, kTagOrientation).value_or(1.0);
    // Clamped before narrowing to 16 bits; otherwise a value of 65537 would wrap to 1 and pass as
    // a normal orientation.
    return apply_orientation(std::move(*image), static_cast<std::uint16_t>(std::min<std::uint64_t>(
                                                    to_u64(orientation), 65535)));
}

std::expected<engine::RgbaImage, ImageIoError> decode_jxl_dng_guarded(
    std::span<const std::uint8_t> bytes) {
    return catch_memory_refusal([&] { return decode_jxl_dng(bytes); });
}

}  // namespace tervix::io
