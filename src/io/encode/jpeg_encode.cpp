#include "io/encode/jpeg_encode.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

#include "engine/parallel.h"
#include "io/color/srgb_profile.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/encoder_buffers.h"

namespace tervix::io {
namespace {

constexpr std::size_t kStagingBytes = 65536;
constexpr std::uint32_t kJpegIccMaxProfile = 65519;
// Bound of the entropy-coded data of 4:4:4 baseline output with the standard Huffman tables, a
// pixel of the frame padded to whole 8 x 8 blocks: 2 bytes a component, which every picture stays
// below at every quality (noise at quality 100 takes about 4 bytes a pixel). Should a picture pass
// it, the output still grows as needed; only the charge would fall short.
constexpr std::uint64_t kJpegMaxBytesPerPixel = 6;
// What a band encoder expects its entropy-coded data to take, in quarter bytes a padded pixel, by
// the highest quality of each row: a detailed photograph takes about 0.25, 0.5, 0.75 and 1.5
// bytes a pixel at qualities 75, 90, 95 and 100 (smooth ones far less); a picture of independent
// noise in each channel, the worst there is, about 1.0, 1.6, 2.1 and 3.7. The output is reserved
// and charged at this size; growth past it is reserved from the budget as it happens, and a
// growth the budget has no room for ends the compression.
struct JpegOutputRow {
    std::uint8_t quality;
    std::uint64_t quarter_bytes;
};
constexpr JpegOutputRow kJpegOutputRows[] = {{75, 1}, {90, 2}, {95, 3}, {100, 6}};
// Everything but the entropy-coded data: SOI, APP0, the quantisation and Huffman tables, SOF,
// SOS, EOI and their room (2,048 bytes), and the APP2 segment with the profile.
constexpr std::uint64_t kJpegMarkerBytes = 2048 + 4 + 14 + kSrgbIccProfileSize;
constexpr std::string_view kEncodedImageLabel = "encoded image";
// Bytes of converted strips a band encoder may hold queued for its compressor thread, and the
// fewest and most strips it holds whatever the width.
constexpr std::uint64_t kBandQueueBytes = 16ull << 20;
constexpr std::uint64_t kBandQueueMinStrips = 4;
constexpr std::uint64_t kBandQueueMaxStrips = 32;

}  // namespace

// JpegJob, StripPlan and OutputCharge are held by JpegBandEncoder::State, a member of a named
// class, so they stay outside the anonymous namespace.

// Everything one compression owns. The libjpeg callbacks reach it through the compress object;
// failures jump back to the innermost guarded() with a message, never unwinding through the C
// library.
struct JpegJob {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_destination_mgr dest{};
    std::jmp_buf jump{};
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> staging;
    std::vector<JSAMPROW> rows;
    std::string failure;
    // Asked before the output's capacity grows by `added` bytes, which moves the bytes into a new
    // block while the old one of `moving` bytes still lives: none refuses the growth; what it
    // hands back is held until the bytes have moved (the old block is then freed).
    std::function<std::optional<std::shared_ptr<void>>(std::uint64_t added, std::uint64_t moving)>
        grow;
};

namespace {

[[noreturn]] void fail(JpegJob& job, std::string message);

// Runs step (libjpeg calls on the job) with the error exit armed to come back here: false with
// job.failure set when the library or one of our callbacks gave up. Re-armed for every step, so a
// step may also run as a task of the pool (the jump never leaves the thread or the task).
template <class Step>
bool guarded(JpegJob& job, Step&& step) {
    if (setjmp(job.jump) != 0) return false;
    step();
    return true;
}

// Hands rows [first, first + n) to the compressor, all in one call where it accepts them.
bool write_rows(JpegJob& job, std::uint8_t* first, std::size_t stride, std::uint32_t n) {
    for (std::uint32_t r = 0; r < n; ++r) job.rows[r] = first + r * stride;
    return guarded(job, [&] {
        std::uint32_t done = 0;
        while (done < n) {
            const JDIMENSION took =
                jpeg_write_scanlines(&job.cinfo, job.rows.data() + done, n - done);
            if (took == 0) fail(job, "the encoder took no rows");
            done += took;
        }
    });
}

// Hands the three planes of `rows` rows (a multiple of 8) to the compressor, 8 rows a call.
bool write_planes(JpegJob& job, std::uint8_t* strip, std::size_t stride, std::size_t plane_bytes,
                  std::uint32_t rows) {
    return guarded(job, [&] {
        JSAMPARRAY planes[3] = {job.rows.data(), job.rows.data() + DCTSIZE,
                                job.rows.data() + 2 * DCTSIZE};
        for (std::uint32_t r0 = 0; r0 < rows; r0 += DCTSIZE) {
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < DCTSIZE; ++r)
                    planes[c][r] = strip + c * plane_bytes + (r0 + r) * stride;
            if (jpeg_write_raw_data(&job.cinfo, planes, DCTSIZE) == 0)
                fail(job, "the encoder took no rows");
        }
    });
}

}  // namespace

// Compression a strip of rows at a time, from a float image or from packed RGB rows: strip s + 1
// is converted on the pool while the compressor takes strip s, in two strip buffers (libjpeg
// itself is serial). The converted bytes are the same whatever the number of threads, so the
// output is too.
//
// Tall images are converted to the Y, Cb and Cr planes that libjpeg would compute itself and are
// handed over as raw data, which takes the colour conversion off the serial compressor. The planes
// are padded as libjpeg pads: the last column repeated to a whole block, and the last row
// repeated to a whole block row at the bottom. Images lower than two strips (whose reservation
// does not cover two strips of planes) go through RGB rows: converted strips from a float image,
// the packed rows themselves otherwise.
struct StripPlan {
    std::uint32_t rows;       // rows a strip (the last one may hold fewer)
    std::uint32_t strips;     // strips of the image
    std::uint32_t pieces;     // conversion tasks a strip is cut into beside the compression
    bool planar;              // Y, Cb, Cr planes rather than RGB rows
    std::size_t stride;       // bytes a row of a plane, or of RGB
    std::size_t plane_bytes;  // bytes of one plane of a strip (planar)
    std::size_t strip_bytes;  // bytes of one strip buffer
};

namespace {

// Strip height: a multiple of the 8-row block height, small enough that a strip stays in the
// caches between conversion and compression, large enough that the join per strip costs nothing.
constexpr std::uint32_t kStripRows = 32;
static_assert(kStripRows % DCTSIZE == 0);

StripPlan plan_strips(std::uint32_t width, std::uint32_t height) {
    StripPlan plan{};
    plan.rows = std::min(kStripRows, height);
    plan.strips = (height + plan.rows - 1) / plan.rows;
    const unsigned threads = engine::pool_concurrency();
    plan.pieces = threads > 1 ? std::min<std::uint32_t>(plan.rows, 2 * (threads - 1)) : 1;
    plan.planar = height >= 2 * kStripRows;
    if (plan.planar) {
        plan.stride = (std::size_t{width} + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
        plan.plane_bytes = plan.stride * plan.rows;
        plan.strip_bytes = plan.plane_bytes * 3;
    } else {
        plan.stride = std::size_t{width} * 3;
        plan.strip_bytes = plan.stride * plan.rows;
    }
    return plan;
}

// The rows a compression takes: a float image's, or packed RGB rows (width x 3 bytes each).
struct StripInput {
    const engine::RgbaImage* image = nullptr;
    const std::uint8_t* packed = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

std::uint32_t strip_height(const StripInput& input, const StripPlan& plan, std::uint32_t strip) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(plan.rows, input.height - std::uint64_t{strip} * plan.rows));
}

// Repeats the last column of a strip row's three planes out to the padded stride.
void pad_plane_columns(const StripPlan& plan, std::uint8_t* row, std::uint64_t w) {
    for (int c = 0; c < 3; ++c) {
        std::uint8_t* plane_row = row + c * plan.plane_bytes;
        std::memset(plane_row + w, plane_row[w - 1], plan.stride - w);
    }
}

// Converts rows [r0, r1) of strip `strip` of the input into its buffer (packed input only ever
// takes planar strips).
void convert_strip_rows(const StripInput& input, const StripPlan& plan, std::uint32_t strip,
                        std::uint32_t r0, std::uint32_t r1, std::uint8_t* buffer) {
    const std::uint64_t y0 = std::uint64_t{strip} * plan.rows;
    r1 = std::min(r1, strip_height(input, plan, strip));
    const std::uint64_t w = input.width;
    for (std::uint32_t r = r0; r < r1; ++r) {
        std::uint8_t* row = buffer + r * plan.stride;
        if (!plan.planar) {
            srgb_rgb8_row(input.image->row(y0 + r), row, w);
            continue;
        }
        if (input.image) {
            srgb_ycc_row(input.image->row(y0 + r), row, row + plan.plane_bytes,
                         row + 2 * plan.plane_bytes, w);
        } else {
            rgb8_ycc_row(input.packed + (y0 + r) * w * 3, row, row + plan.plane_bytes,
                         row + 2 * plan.plane_bytes, w);
        }
        pad_plane_columns(plan, row, w);
    }
}

// Hands strip `strip` (n rows) to the compressor; the last strip of planes gets its bottom rows.
bool write_strip(JpegJob& job, const StripPlan& plan, std::uint8_t* buffer, std::uint32_t n) {
    if (!plan.planar) return write_rows(job, buffer, plan.stride, n);
    const std::uint32_t padded = (n + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
    for (std::uint32_t r = n; r < padded; ++r)
        for (int c = 0; c < 3; ++c) {
            std::uint8_t* plane = buffer + c * plan.plane_bytes;
            std::memcpy(plane + r * plan.stride, plane + (n - 1) * plan.stride, plan.stride);
        }
    return write_planes(job, buffer, plan.stride, plan.plane_bytes, padded);
}

bool write_input_strips(JpegJob& job, const StripInput& input, const StripPlan& plan,
                        std::uint8_t* buffers) {
    auto buffer_of = [&](std::uint32_t strip) { return buffers + (strip % 2) * plan.strip_bytes; };
    convert_strip_rows(input, plan, 0, 0, plan.rows, buffer_of(0));
    for (std::uint32_t s = 0; s < plan.strips; ++s) {
        const std::uint32_t n = strip_height(input, plan, s);
        if (s + 1 == plan.strips) return write_strip(job, plan, buffer_of(s), n);
        // Task 0 compresses strip s; tasks 1..pieces convert strip s + 1 piece by piece.
        const std::uint32_t piece_rows = (plan.rows + plan.pieces - 1) / plan.pieces;
        bool written = true;
        engine::parallel_rows(1 + plan.pieces, 1, [&](std::uint64_t t0, std::uint64_t t1) {
            for (std::uint64_t t = t0; t < t1; ++t) {
                if (t == 0) {
                    written = write_strip(job, plan, buffer_of(s), n);
                } else {
                    const auto r0 = static_cast<std::uint32_t>((t - 1) * piece_rows);
                    convert_strip_rows(input, plan, s + 1, r0, std::min(plan.rows, r0 + piece_rows),
                                       buffer_of(s + 1));
                }
            }
        });
        if (!written) return false;
    }
    return true;
}

JpegJob& job_of(j_common_ptr cinfo) {
    return *static_cast<JpegJob*>(cinfo->client_data);
}

void fail(JpegJob& job, std::string message) {
    job.failure = std::move(message);
    std::longjmp(job.jump, 1);
}

void on_error_exit(j_common_ptr cinfo) {
    JpegJob& job = job_of(cinfo);
    fail(job, fmt::format("libjpeg error {}", cinfo->err->msg_code));
}

void on_output_message(j_common_ptr) {}

// Appends n staging bytes; a refused growth ends the compression.
void flush_staging(JpegJob& job, std::size_t n) {
    bool grown = true;
    try {
        if (job.out.size() + n > job.out.capacity()) {
            const std::size_t capacity =
                std::max({job.out.capacity() * 2, job.out.size() + n, std::size_t{8}});
            std::optional<std::shared_ptr<void>> moving;
            if (job.grow) {
                moving = job.grow(capacity - job.out.capacity(), job.out.capacity());
                if (!moving) throw std::bad_alloc();
            }
            job.out.reserve(capacity);
        }
        job.out.insert(job.out.end(), job.staging.begin(),
                       job.staging.begin() + static_cast<std::ptrdiff_t>(n));
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) fail(job, "not enough memory for the encoded image");
}

void dest_init(j_compress_ptr cinfo) {
    JpegJob& job = job_of(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = job.staging.data();
    cinfo->dest->free_in_buffer = kStagingBytes;
}

boolean dest_full(j_compress_ptr cinfo) {
    JpegJob& job = job_of(reinterpret_cast<j_common_ptr>(cinfo));
    flush_staging(job, kStagingBytes);
    cinfo->dest->next_output_byte = job.staging.data();
    cinfo->dest->free_in_buffer = kStagingBytes;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    JpegJob& job = job_of(reinterpret_cast<j_common_ptr>(cinfo));
    flush_staging(job, kStagingBytes - cinfo->dest->free_in_buffer);
}

// The APP2 payload: "ICC_PROFILE\0", sequence 1 of 1, the profile.
std::vector<std::uint8_t> icc_marker_payload() {
    static constexpr std::uint8_t kHeader[] = {'I', 'C', 'C', '_', 'P', 'R', 'O',
                                               'F', 'I', 'L', 'E', 0,   1,   1};
    const auto profile = srgb_icc_profile();
    std::vector<std::uint8_t> payload(sizeof kHeader + profile.size());
    std::memcpy(payload.data(), kHeader, sizeof kHeader);
    std::memcpy(payload.data() + sizeof kHeader, profile.data(), profile.size());
    return payload;
}

// Where the rows come from: the input converted strip by strip into `strips` (two strip buffers)
// right before the compressor takes them (no whole-image byte copy), or, with no strips, the
// input's packed RGB rows handed over as they are.
struct RowSource {
    StripInput input{};
    StripPlan plan{};
    std::uint8_t* strips = nullptr;
};

// The libjpeg part. Returns false with job.failure set; the compress object is destroyed on every
// path.
// Creates the compress object, sets the parameters (raw planes or RGB rows) and writes the
// markers. False with job.failure set; the caller destroys the compress object either way.
bool start_job(JpegJob& job, std::uint32_t width, std::uint32_t height, int quality,
               const std::vector<std::uint8_t>& icc, bool raw_planes) {
    jpeg_compress_struct& c = job.cinfo;
    c.err = jpeg_std_error(&job.err);
    job.err.error_exit = on_error_exit;
    job.err.output_message = on_output_message;
    c.client_data = &job;  // kept by jpeg_create_compress; the error exit needs it
    return guarded(job, [&] {
        jpeg_create_compress(&c);
        job.dest.init_destination = dest_init;
        job.dest.empty_output_buffer = dest_full;
        job.dest.term_destination = dest_term;
        c.dest = &job.dest;
        c.image_width = width;
        c.image_height = height;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
        for (int i = 0; i < c.num_components; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
        c.dct_method = JDCT_ISLOW;
        c.raw_data_in = raw_planes ? TRUE : FALSE;
        jpeg_start_compress(&c, TRUE);
        jpeg_write_marker(&c, JPEG_APP0 + 2, icc.data(), static_cast<unsigned>(icc.size()));
    });
}

bool compress(JpegJob& job, std::uint32_t width, std::uint32_t height, int quality,
              const std::vector<std::uint8_t>& icc, const RowSource& source) {
    jpeg_compress_struct& c = job.cinfo;
    bool ok =
        start_job(job, width, height, quality, icc, source.strips != nullptr && source.plan.planar);
    if (ok) {
        if (source.strips != nullptr) {
            ok = write_input_strips(job, source.input, source.plan, source.strips);
        } else {
            ok = write_rows(job, const_cast<std::uint8_t*>(source.input.packed),
                            std::size_t{width} * 3, height);
        }
    }
    if (ok) ok = guarded(job, [&] { jpeg_finish_compress(&c); });
    jpeg_destroy_compress(&c);
    return ok;
}

// The allocation account the caller's budgeted arrays are charged to (its innermost scope's
// budget's, else its thread's budget's).
std::shared_ptr<engine::MemoryBudget> allocating_budget() {
    if (const auto scope = engine::downgrade_current_scope().lock()) return scope->budget();
    return engine::current_memory_budget();
}

std::shared_ptr<engine::AllocationAccount> allocating_account() {
    return allocating_budget()->allocation_account();
}

}  // namespace

// Charges the output's capacity taken up front to the caller's budget while the compression
// writes into it; the bytes leave the account when the encoder hands them over.
struct OutputCharge {
    std::shared_ptr<engine::AllocationAccount> account;
    std::uint64_t bytes = 0;
    OutputCharge(std::shared_ptr<engine::AllocationAccount> a, std::uint64_t n)
        : account(std::move(a)), bytes(n) {
        account->charge(bytes);
    }
    OutputCharge(const OutputCharge&) = delete;
    OutputCharge& operator=(const OutputCharge&) = delete;
    ~OutputCharge() { account->release(bytes); }
};

namespace {

std::uint64_t block_padded(std::uint64_t side) {
    return (side + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
}

// The entropy-coded bytes a band encoder expects of a width x height picture at the quality, the
// size error on overflow.
std::expected<std::uint64_t, engine::MemoryError> expected_entropy_bytes(std::uint64_t width,
                                                                         std::uint64_t height,
                                                                         std::uint8_t quality) {
    const std::uint8_t q = clamp_quality(quality);
    std::uint64_t quarters = kJpegOutputRows[std::size(kJpegOutputRows) - 1].quarter_bytes;
    for (const JpegOutputRow& row : kJpegOutputRows) {
        if (q <= row.quality) {
            quarters = row.quarter_bytes;
            break;
        }
    }
    auto padded = engine::buffer_byte_size(block_padded(width), block_padded(height), 1, quarters);
    if (!padded) return padded;
    return *padded / 4;
}

// How packed RGB rows are handed over: through planar strips converted on the pool where the
// picture is tall enough for them, or always as libjpeg's own RGB rows.
enum class PackedRows : std::uint8_t { Strips, Libjpeg };

// Compresses from packed RGB bytes (input.packed) or straight from a float image (input.image).
// A non-zero output_bound is the output's capacity, taken before anything is compressed (a
// refusal is "encoded image") and charged to the caller's budget meanwhile; 0 lets it grow.
EncodeResult run_compression(const StripInput& input, PackedRows packed, std::uint8_t quality,
                             std::uint64_t output_bound = 0) {
    static_assert(kSrgbIccProfileSize <= kJpegIccMaxProfile, "the profile fits one APP2 segment");
    const auto width = static_cast<std::uint32_t>(input.width);
    const auto height = static_cast<std::uint32_t>(input.height);
    const auto icc = icc_marker_payload();
    JpegJob job;
    job.staging.assign(kStagingBytes, 0);
    std::optional<OutputCharge> charge;
    if (output_bound > 0) {
        if (output_bound > job.out.max_size())
            return std::unexpected(
                ImageIoError(engine::MemoryError::too_large(kEncodedImageLabel)));
        try {
            job.out.reserve(static_cast<std::size_t>(output_bound));
        } catch (const std::bad_alloc&) {
            return std::unexpected(
                ImageIoError(engine::MemoryError::alloc_failed(kEncodedImageLabel)));
        }
        charge.emplace(allocating_account(), job.out.capacity());
    }
    RowSource source{input};
    IoBuffer<std::uint8_t> strips;
    const StripPlan plan = plan_strips(width, height);
    if (input.image != nullptr || (packed == PackedRows::Strips && plan.planar)) {
        // Two strip buffers, charged to the caller's reservation.
        source.plan = plan;
        auto buffer = alloc_encoder_pixels(source.plan.strip_bytes, 2, 1);
        if (!buffer) return std::unexpected(ImageIoError(std::move(buffer.error())));
        strips = std::move(*buffer);
        source.strips = strips.data();
        job.rows.resize(std::max<std::size_t>(source.plan.rows, 3 * DCTSIZE));
    } else {
        job.rows.resize(height);
    }
    if (!compress(job, width, height, clamp_quality(quality), icc, source))
        return std::unexpected(ImageIoError::codec(job.failure));
    return std::move(job.out);
}

StripInput packed_input(std::span<const std::uint8_t> rgb, std::uint64_t width,
                        std::uint64_t height) {
    return {nullptr, rgb.data(), width, height};
}

StripInput image_input(const engine::RgbaImage& image) {
    return {&image, nullptr, image.width, image.height};
}

bool side_fits(std::uint64_t side) {
    return side >= 1 && side <= kMaxJpegSide;
}

ImageIoError size_refusal(std::uint64_t width, std::uint64_t height) {
    return ImageIoError::unsupported_detail(
        fmt::format("a JPEG of {} by {} pixels cannot be written; each side must be 1 to {} pixels",
                    width, height, kMaxJpegSide));
}

// The output's capacity: grown as the compressor writes, or taken at its bound up front.
enum class OutputCapacity : std::uint8_t { Grown, Bound };

EncodeResult encode_packed_strips(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                  std::uint64_t height, std::uint8_t quality,
                                  OutputCapacity capacity) {
    if (!side_fits(width) || !side_fits(height))
        return std::unexpected(size_refusal(width, height));
    if (rgb.size() < width * height * 3)
        return std::unexpected(ImageIoError::codec("the RGB buffer is smaller than the image"));
    // Sides of at most 65,500 keep the bound far from overflowing.
    const std::uint64_t bound =
        capacity == OutputCapacity::Bound
            ? block_padded(width) * block_padded(height) * kJpegMaxBytesPerPixel + kJpegMarkerBytes
            : 0;
    return run_compression(packed_input(rgb, width, height), PackedRows::Strips, quality, bound);
}

}  // namespace

std::uint8_t clamp_quality(std::uint8_t quality) {
    return quality == 0 ? 1 : quality > 100 ? 100 : quality;
}

EncodeResult libjpeg_encode_rgb8(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t quality) {
    if (rgb.size() < std::uint64_t{width} * height * 3)
        return std::unexpected(ImageIoError::codec("the RGB buffer is smaller than the image"));
    return run_compression(packed_input(rgb, width, height), PackedRows::Libjpeg, quality);
}

EncodeResult encode_jpeg_rgb8(std::span<const std::uint8_t> rgb, std::uint64_t width,
                              std::uint64_t height, std::uint8_t quality) {
    return encode_packed_strips(rgb, width, height, quality, OutputCapacity::Grown);
}

std::expected<std::uint64_t, engine::MemoryError> jpeg_rgb8_working_bytes(std::uint64_t width,
                                                                          std::uint64_t height) {
    auto output = engine::buffer_byte_size(block_padded(width), block_padded(height), 1,
                                           kJpegMaxBytesPerPixel);
    if (!output) return output;
    // Two strip buffers of three planes, for pictures tall enough for planar strips, and the
    // staging buffer of the destination.
    auto strips = engine::buffer_byte_size(block_padded(width), kStripRows, 3, 2);
    if (!strips) return strips;
    const std::uint64_t held = (height >= 2 * kStripRows ? *strips : 0) + kStagingBytes;
    if (*output > engine::kMaxRequestBytes - held - kJpegMarkerBytes)
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    return *output + kJpegMarkerBytes + held;
}

EncodeResult encode_jpeg_rgb8_bounded(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                      std::uint64_t height, std::uint8_t quality) {
    return encode_packed_strips(rgb, width, height, quality, OutputCapacity::Bound);
}

EncodeResult encode_jpeg(const engine::RgbaImage& image, std::uint8_t quality) {
    auto scope = reserve_encoder_memory(image.width, image.height, 13, kImageEncodingLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!side_fits(image.width) || !side_fits(image.height))
        return std::unexpected(size_refusal(image.width, image.height));
    return run_compression(image_input(image), PackedRows::Strips, quality);
}

EncodeResult encode_jpeg_fast(const engine::RgbaImage& image, std::uint8_t quality) {
    auto scope = reserve_encoder_memory(image.width, image.height, 48, kImageEncodingLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!side_fits(image.width) || !side_fits(image.height))
        return std::unexpected(ImageIoError(engine::MemoryError::too_large("JPEG dimensions")));
    if (image.data.size() < image.width * image.height * 4)
        return std::unexpected(ImageIoError(engine::MemoryError::too_large("encoder pixels")));
    return run_compression(image_input(image), PackedRows::Strips, quality);
}

// ---- compression as rows arrive ----

namespace {

// Strips of three planes a band encoder of this width queues.
std::uint64_t band_queue_strips(std::uint64_t width) {
    const std::uint64_t strip = block_padded(width) * kStripRows * 3;
    return std::clamp<std::uint64_t>(kBandQueueBytes / std::max<std::uint64_t>(strip, 1),
                                     kBandQueueMinStrips, kBandQueueMaxStrips);
}

bool planar_band_encoder(std::uint64_t height) {
    return height >= 2 * kStripRows;
}

}  // namespace

// Planar pictures (two strips or more): rows are converted on the pool into strip buffers taken
// from a fixed set; a full strip (or the last one) is queued, in picture order, to the compressor
// thread, which hands it to libjpeg and gives the buffer back. Lower pictures keep their packed
// RGB rows and are compressed by libjpeg's own conversion at finish, as encode_jpeg does.
struct JpegBandEncoder::State {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint8_t quality = 0;
    std::uint64_t rows_in = 0;
    // Low pictures.
    IoBuffer<std::uint8_t> packed;
    // Planar pictures.
    JpegJob job;
    std::vector<std::uint8_t> icc;
    StripPlan plan{};
    IoBuffer<std::uint8_t> strips;
    std::optional<OutputCharge> charge;
    // The output's growth past the capacity taken at start, each step reserved from the budget.
    std::shared_ptr<engine::MemoryBudget> budget;
    std::vector<std::shared_ptr<engine::MemoryScope>> growth;
    bool started = false;                  // the compress object exists
    std::optional<std::uint32_t> current;  // the strip being filled
    std::uint32_t current_rows = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<std::uint32_t, std::uint32_t>> queued;  // (strip buffer, rows)
    std::vector<std::uint32_t> free_strips;
    bool closing = false;   // no more strips come: the thread ends once the queue is empty
    bool aborting = false;  // the thread ends at once
    bool failed = false;    // the compressor gave up; job.failure says why
    std::uint64_t strip_count = 0;
    // Free strips the waiting caller wants before it is woken (0: not waiting), so that it
    // converts many strips a round instead of one strip each time one comes back.
    std::uint64_t wanted_free = 0;
    std::thread compressor;

    std::uint8_t* strip(std::uint32_t index) { return strips.data() + index * plan.strip_bytes; }

    void run_compressor() {
        for (;;) {
            std::pair<std::uint32_t, std::uint32_t> item;
            {
                std::unique_lock held(lock);
                changed.wait(held, [&] { return aborting || closing || !queued.empty(); });
                if (aborting || queued.empty()) return;
                item = queued.front();
                queued.pop_front();
            }
            const bool ok = write_strip(job, plan, strip(item.first), item.second);
            bool wake = false;
            {
                const std::lock_guard held(lock);
                free_strips.push_back(item.first);
                failed = failed || !ok;
                wake = !ok || (wanted_free > 0 && free_strips.size() >= wanted_free);
            }
            if (wake) changed.notify_all();
            if (!ok) return;
        }
    }

    void stop_compressor(bool abort) {
        if (!compressor.joinable()) return;
        {
            const std::lock_guard held(lock);
            (abort ? aborting : closing) = true;
        }
        changed.notify_all();
        compressor.join();
    }
};

std::expected<std::unique_ptr<JpegBandEncoder>, ImageIoError> JpegBandEncoder::start(
    std::uint64_t width, std::uint64_t height, std::uint8_t quality) {
    if (!side_fits(width) || !side_fits(height))
        return std::unexpected(size_refusal(width, height));
    std::unique_ptr<JpegBandEncoder> encoder(new JpegBandEncoder());
    State& st = *encoder->state_;
    st.width = width;
    st.height = height;
    st.quality = clamp_quality(quality);
    if (!planar_band_encoder(height)) {
        auto packed = alloc_encoder_pixels(width, height, 3);
        if (!packed) return std::unexpected(ImageIoError(std::move(packed.error())));
        st.packed = std::move(*packed);
        return encoder;
    }
    st.plan = plan_strips(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const std::uint64_t count = band_queue_strips(width);
    auto strips = alloc_encoder_pixels(st.plan.strip_bytes, count, 1);
    if (!strips) return std::unexpected(ImageIoError(std::move(strips.error())));
    st.strips = std::move(*strips);
    st.strip_count = count;
    for (std::uint64_t i = count; i > 0; --i)
        st.free_strips.push_back(static_cast<std::uint32_t>(i - 1));
    auto entropy = expected_entropy_bytes(width, height, st.quality);
    if (!entropy) return std::unexpected(ImageIoError(std::move(entropy.error())));
    const std::uint64_t bound = *entropy + kJpegMarkerBytes;
    try {
        st.job.out.reserve(static_cast<std::size_t>(bound));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageIoError(engine::MemoryError::alloc_failed(kEncodedImageLabel)));
    }
    st.charge.emplace(allocating_account(), st.job.out.capacity());
    st.budget = allocating_budget();
    // Each growth reserves its bytes until finish, and the old block's while the bytes move into
    // the new one (both live then), charging both meanwhile.
    st.job.grow = [&st](std::uint64_t added,
                        std::uint64_t moving) -> std::optional<std::shared_ptr<void>> {
        auto scope = st.budget->open_scope(added, kEncodedImageLabel);
        if (!scope) return std::nullopt;
        auto move = st.budget->open_scope(moving, kEncodedImageLabel);
        if (!move) return std::nullopt;
        st.growth.push_back(std::move(*scope));
        st.charge->account->charge(added);
        st.charge->bytes += added;
        struct Moving {
            Moving(std::shared_ptr<engine::MemoryScope> s,
                   std::shared_ptr<engine::AllocationAccount> account, std::uint64_t bytes)
                : scope(std::move(s)), charge(std::move(account), bytes) {}
            std::shared_ptr<engine::MemoryScope> scope;
            OutputCharge charge;
        };
        return std::make_shared<Moving>(std::move(*move), st.charge->account, moving);
    };
    st.job.staging.assign(kStagingBytes, 0);
    st.job.rows.resize(3 * DCTSIZE);
    st.icc = icc_marker_payload();
    st.started = true;
    if (!start_job(st.job, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   st.quality, st.icc, true))
        return std::unexpected(ImageIoError::codec(st.job.failure));
    st.compressor = std::thread([&st] { st.run_compressor(); });
    return encoder;
}

JpegBandEncoder::JpegBandEncoder() : state_(std::make_unique<State>()) {}

JpegBandEncoder::~JpegBandEncoder() {
    state_->stop_compressor(true);
    if (state_->started) jpeg_destroy_compress(&state_->job.cinfo);
}

std::uint8_t JpegBandEncoder::quality() const {
    return state_->quality;
}

std::expected<void, ImageIoError> JpegBandEncoder::write_rows(const engine::RgbaImage& band) {
    State& st = *state_;
    const std::uint64_t w = st.width;
    if (band.width != w || band.height > st.height - st.rows_in)
        return std::unexpected(ImageIoError::codec("the rows do not fit the picture"));
    if (!st.started) {
        std::uint8_t* out = st.packed.data() + st.rows_in * w * 3;
        engine::parallel_rows(band.height, 1, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) srgb_rgb8_row(band.row(y), out + y * w * 3, w);
        });
        st.rows_in += band.height;
        return {};
    }
    // Rows [r, n) of the band go into strips in pieces; each round converts what the free
    // buffers take, then queues the strips it completed.
    struct Piece {
        std::uint32_t strip;
        std::uint32_t at;     // first row in the strip
        std::uint64_t first;  // first row in the band
        std::uint32_t rows;
        bool completes;
    };
    std::vector<Piece> pieces;
    std::uint64_t r = 0;
    while (r < band.height) {
        pieces.clear();
        {
            std::unique_lock held(st.lock);
            while (r < band.height) {
                if (!st.current) {
                    if (st.free_strips.empty() && !pieces.empty()) break;
                    if (st.free_strips.empty()) {
                        // Wait for half the strips, or for those the rest of the band needs.
                        const std::uint64_t rest = (band.height - r + kStripRows - 1) / kStripRows;
                        st.wanted_free = std::clamp<std::uint64_t>(rest, 1, st.strip_count / 2);
                        st.changed.wait(held, [&] {
                            return st.failed || st.free_strips.size() >= st.wanted_free;
                        });
                        st.wanted_free = 0;
                    }
                    if (st.failed) break;
                    st.current = st.free_strips.back();
                    st.free_strips.pop_back();
                    st.current_rows = 0;
                }
                const auto k = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(kStripRows - st.current_rows, band.height - r));
                const bool last = st.rows_in + r + k == st.height;
                const bool completes = st.current_rows + k == kStripRows || last;
                pieces.push_back(Piece{*st.current, st.current_rows, r, k, completes});
                st.current_rows += k;
                r += k;
                if (completes) st.current.reset();
            }
            if (st.failed) return std::unexpected(ImageIoError::codec(st.job.failure));
        }
        engine::parallel_rows(pieces.size(), 1, [&](std::uint64_t p0, std::uint64_t p1) {
            for (std::uint64_t p = p0; p < p1; ++p) {
                const Piece& piece = pieces[p];
                std::uint8_t* buffer = st.strip(piece.strip);
                for (std::uint32_t i = 0; i < piece.rows; ++i) {
                    std::uint8_t* row = buffer + (piece.at + i) * st.plan.stride;
                    srgb_ycc_row(band.row(piece.first + i), row, row + st.plan.plane_bytes,
                                 row + 2 * st.plan.plane_bytes, w);
                    pad_plane_columns(st.plan, row, w);
                }
            }
        });
        {
            const std::lock_guard held(st.lock);
            for (const Piece& piece : pieces)
                if (piece.completes) st.queued.emplace_back(piece.strip, piece.at + piece.rows);
        }
        st.changed.notify_all();
    }
    st.rows_in += band.height;
    return {};
}

EncodeResult JpegBandEncoder::finish() {
    State& st = *state_;
    if (st.rows_in != st.height)
        return std::unexpected(ImageIoError::codec(
            fmt::format("the encoder has {} of the picture's {} rows", st.rows_in, st.height)));
    if (!st.started) {
        return run_compression(
            packed_input({st.packed.data(), st.packed.size()}, st.width, st.height),
            PackedRows::Libjpeg, st.quality);
    }
    st.stop_compressor(false);
    bool ok = !st.failed;
    if (ok) ok = guarded(st.job, [&] { jpeg_finish_compress(&st.job.cinfo); });
    jpeg_destroy_compress(&st.job.cinfo);
    st.started = false;
    if (!ok) return std::unexpected(ImageIoError::codec(st.job.failure));
    std::vector<std::uint8_t> out = std::move(st.job.out);
    st.charge.reset();
    st.growth.clear();
    return out;
}

std::expected<std::uint64_t, engine::MemoryError> jpeg_band_encoder_bytes(std::uint64_t width,
                                                                          std::uint64_t height,
                                                                          std::uint8_t quality) {
    if (!planar_band_encoder(height)) return engine::buffer_byte_size(width, height, 3, 1);
    auto output = expected_entropy_bytes(width, height, quality);
    if (!output) return output;
    auto strips =
        engine::buffer_byte_size(block_padded(width), kStripRows, 3, band_queue_strips(width));
    if (!strips) return strips;
    const std::uint64_t held = *strips + kStagingBytes + kJpegMarkerBytes;
    if (*output > engine::kMaxRequestBytes - held)
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    return *output + held;
}

}  // namespace tervix::io
