/*
 * Compresses packed RGB bytes or a float image to a JPEG in memory with libjpeg, embedding the
 * sRGB profile. The public entry points check size and memory, then share one path that sets up a
 * job and runs the compressor on it. The compressor pulls rows from the source and pushes its
 * output through a fixed staging buffer into a growing vector. A failure at any depth stores a
 * message in the job and jumps back to the setjmp, so the job must be created outside the function
 * that arms it.
 */
#include "io/jpeg_encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

#include "engine/parallel.h"
#include "io/encode_8bit.h"
#include "io/srgb.h"
#include "io/srgb_profile.h"

namespace tervix::io {
namespace {

constexpr std::size_t kStagingBytes = 65536;
// The marker's 16-bit length counts its own two bytes, which leaves 65533 for data. Less the 14
// bytes of ICC header, 65519 remain for the profile.
constexpr std::uint32_t kJpegIccMaxProfile = 65519;

// Everything one compression owns. The libjpeg callbacks reach it through the compress object;
// failures jump back to compress() with a message, never unwinding through the C library.
struct JpegJob {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_destination_mgr dest{};
    std::jmp_buf jump{};
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> staging;
    std::vector<JSAMPROW> rows;
    std::string failure;
    // Where the rows come from: packed RGB bytes, or a float image converted a strip at a time
    // into `strip` right before the compressor takes it (no whole-image byte copy).
    const std::uint8_t* packed = nullptr;
    const engine::RgbaImage* image = nullptr;
    std::vector<std::uint8_t> strip;
};

// Rows converted per strip when compressing straight from a float image.
constexpr std::uint32_t kStripRows = 64;

// Points job.rows at rows y0.. of the source and returns how many are ready.
std::uint32_t prepare_rows(JpegJob& job, std::uint32_t y0, std::uint32_t width, std::uint32_t height) {
    const std::size_t stride = std::size_t{width} * 3;
    if (job.packed != nullptr) {
        // Packed bytes need no conversion, so all remaining rows are handed over at once. The
        // const_cast is there for libjpeg's row type, which is not const although the compressor
        // only reads the samples.
        for (std::uint32_t y = y0; y < height; ++y) job.rows[y - y0] = const_cast<JSAMPROW>(job.packed + y * stride);
        return height - y0;
    }
    // The last strip may be short: with 100 rows, the call at row 64 gives 36.
    const std::uint32_t n = std::min(kStripRows, height - y0);
    const SrgbEncodeTable& table = srgb_encode_table();
    const engine::RgbaImage& image = *job.image;
    std::uint8_t* strip = job.strip.data();
    // Each row writes only its own stride of the strip, so ranges can be converted side by side
    // without locking.
    engine::parallel_rows(n, 8, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            const float* in = image.row(y0 + r);
            std::uint8_t* out = strip + r * stride;
            // The source has four floats per pixel and the output three bytes, so the fourth float
            // is skipped.
            for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = srgb_byte_from(table, in[0]);
                out[1] = srgb_byte_from(table, in[1]);
                out[2] = srgb_byte_from(table, in[2]);
            }
        }
    });
    // The pointers lead into the shared strip, so the next call overwrites these rows. The
    // compressor must have taken them before then.
    for (std::uint32_t r = 0; r < n; ++r) job.rows[r] = strip + r * stride;
    return n;
}

JpegJob& job_of(j_common_ptr cinfo) { return *static_cast<JpegJob*>(cinfo->client_data); }

// The message is moved into the job because the job outlives the jump, while the frames between
// here and the setjmp do not.
[[noreturn]] void fail(JpegJob& job, std::string message) {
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
    // The failure is only noted inside the handler and raised after it, so the jump does not leave
    // a catch block.
    bool grown = true;
    try {
        // Capacity at least doubles, which keeps the copying low over many flushes. With 65536
        // bytes held and full, another 65536 raise it to 131072.
        if (job.out.size() + n > job.out.capacity())
            job.out.reserve(std::max({job.out.capacity() * 2, job.out.size() + n, std::size_t{8}}));
        job.out.insert(job.out.end(), job.staging.begin(), job.staging.begin() + static_cast<std::ptrdiff_t>(n));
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
    // libjpeg calls this when the buffer is to be emptied whole, and free_in_buffer is not to be
    // trusted at that moment, so the full size is flushed.
    flush_staging(job, kStagingBytes);
    cinfo->dest->next_output_byte = job.staging.data();
    cinfo->dest->free_in_buffer = kStagingBytes;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    JpegJob& job = job_of(reinterpret_cast<j_common_ptr>(cinfo));
    // Only the used part is written at the end: with 60000 bytes still free, 5536 are flushed.
    flush_staging(job, kStagingBytes - cinfo->dest->free_in_buffer);
}

// The APP2 payload: "ICC_PROFILE\0", sequence 1 of 1, the profile.
std::vector<std::uint8_t> icc_marker_payload() {
    const auto profile = srgb_icc_profile();
    std::vector<std::uint8_t> payload{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    payload.insert(payload.end(), profile.begin(), profile.end());
    return payload;
}

// The libjpeg part; only plain objects live across setjmp. Returns false with job.failure set.
bool compress(JpegJob& job, std::uint32_t width, std::uint32_t height, int quality,
              const std::vector<std::uint8_t>& icc) {
    jpeg_compress_struct& c = job.cinfo;
    c.err = jpeg_std_error(&job.err);
    job.err.error_exit = on_error_exit;
    job.err.output_message = on_output_message;
    // A failure lands here a second time with a nonzero value. The object is destroyed on this
    // path too, so the caller has nothing to release but the job.
    if (setjmp(job.jump) != 0) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    c.client_data = &job;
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
    // jpeg_set_defaults picks a coarser sampling for chroma, so this must come after it. Factors
    // of 1 for every component keep chroma at full resolution.
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    // A marker must be written after the start of the compression and before the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 2, icc.data(), static_cast<unsigned>(icc.size()));
    while (c.next_scanline < c.image_height) {
        // next_scanline advances by the rows taken, so rows left over from a partial write are
        // prepared again from there.
        const std::uint32_t ready = prepare_rows(job, c.next_scanline, width, height);
        if (jpeg_write_scanlines(&c, job.rows.data(), ready) == 0) fail(job, "the encoder took no rows");
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Compresses from packed RGB bytes (rgb) or straight from a float image (image).
EncodeResult run_compression(const std::uint8_t* rgb, const engine::RgbaImage* image, std::uint32_t width,
                             std::uint32_t height, std::uint8_t quality) {
    static_assert(kSrgbIccProfileSize <= kJpegIccMaxProfile, "the profile fits one APP2 segment");
    // Built before the compression starts, so that no jump can skip the vector's destructor.
    const auto icc = icc_marker_payload();
    JpegJob job;
    job.staging.assign(kStagingBytes, 0);
    job.packed = rgb;
    job.image = image;
    if (image != nullptr) {
        // A float image needs room for one strip only: at width 4000 that is 4000 * 3 * 64 =
        // 768000 bytes, whatever the height.
        job.strip.assign(std::size_t{width} * 3 * kStripRows, 0);
        job.rows.resize(kStripRows);
    } else {
        // Packed input is offered in one go, so there must be a pointer for each row of the image.
        job.rows.resize(height);
    }
    if (!compress(job, width, height, clamp_quality(quality), icc)) return std::unexpected(ImageIoError::codec(job.failure));
    return std::move(job.out);
}

bool side_fits(std::uint64_t side) { return side >= 1 && side <= kMaxJpegSide; }

ImageIoError size_refusal(std::uint64_t width, std::uint64_t height) {
    return ImageIoError::unsupported_detail(fmt::format(
        "a JPEG of {} by {} pixels cannot be written; each side must be 1 to {} pixels", width, height, kMaxJpegSide));
}

}  // namespace

// Brings the quality into libjpeg's range of 1 to 100: 0 becomes 1 and 250 becomes 100.
std::uint8_t clamp_quality(std::uint8_t quality) {
    return quality == 0 ? 1 : quality > 100 ? 100 : quality;
}

EncodeResult libjpeg_encode_rgb8(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t quality) {
    if (rgb.size() < std::uint64_t{width} * height * 3)
        return std::unexpected(ImageIoError::codec("the RGB buffer is smaller than the image"));
    return run_compression(rgb.data(), nullptr, width, height, quality);
}

EncodeResult encode_jpeg_rgb8(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                              std::uint8_t quality) {
    // The sides are checked while still 64 bits wide, so the casts below lose nothing.
    if (!side_fits(width) || !side_fits(height))
        return std::unexpected(size_refusal(width, height));
    return libjpeg_encode_rgb8(rgb, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), quality);
}

EncodeResult encode_jpeg(const engine::RgbaImage& image, std::uint8_t quality) {
    // The memory request comes before the size check, so an image that fails both reports the
    // memory error. The result stays in a local until the compression is done.
    auto scope = reserve_encoder_memory(image.width, image.height, 13, kImageEncodingLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!side_fits(image.width) || !side_fits(image.height))
        return std::unexpected(size_refusal(image.width, image.height));
    return run_compression(nullptr, &image, static_cast<std::uint32_t>(image.width),
                           static_cast<std::uint32_t>(image.height), quality);
}

EncodeResult encode_jpeg_fast(const engine::RgbaImage& image, std::uint8_t quality) {
    auto scope = reserve_encoder_memory(image.width, image.height, 48, kImageEncodingLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    // Oversized images are reported as a memory error here, not as an unsupported size as in
    // encode_jpeg.
    if (!side_fits(image.width) || !side_fits(image.height))
        return std::unexpected(ImageIoError(engine::MemoryError::too_large("JPEG dimensions")));
    // The row conversion reads four floats per pixel without a check of its own, so a short buffer
    // is refused first.
    if (image.data.size() < image.width * image.height * 4)
        return std::unexpected(ImageIoError(engine::MemoryError::too_large("encoder pixels")));
    return run_compression(nullptr, &image, static_cast<std::uint32_t>(image.width),
                           static_cast<std::uint32_t>(image.height), quality);
}

}  // namespace tervix::io
