/*
 * Reads a whole image file into a budgeted buffer and tries decoding routes on it in a fixed order
 * until one gives a picture or a final refusal. Stack members try the fast JPEG decoder first,
 * HEIF files the system codec, RAW files their develop, and whatever is left goes to the image
 * codecs, with embedded JPEGs as a fallback. RawNotes carries what the RAW step learned to the
 * later steps, so that the final error can describe the RAW problem instead of a codec's. Develops
 * are checked for noise and for being far smaller than the file declares, and a failed check moves
 * the file on to the next route.
 */
#include "io/decode_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "engine/frame_pool.h"
#include "engine/parallel.h"
#include "io/codecs/codec_tiff.h"
#include "io/codecs/fast_jpeg.h"
#include "io/codecs/heic.h"
#include "io/color/heif_color.h"
#include "io/decode.h"
#include "io/dng_gain.h"
#include "io/dng_jxl.h"
#include "io/orientation.h"
#include "io/raw_develop.h"
#include "io/raw_probe.h"

namespace tervix::io {

namespace {

// This text and the two camera texts below are compared for equality with RawError::text. If the
// wording changes on one side only, the error still gets reported but falls into the general
// "format is not supported" sentence.
constexpr std::string_view kNotADng = "not a DNG";
constexpr std::string_view kCameraWithoutCalibrations = "a camera without calibrations";
constexpr std::string_view kCameraWithoutGeometry = "a camera and frame size without geometry";
// Starts with a comma because raw_error_text appends it to an error message to finish the
// sentence.
constexpr std::string_view kCannotDevelop = ", so it cannot be developed";

// A file opened for reading, closed when the handle goes.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    // The moved-from handle is left with -1, which the destructor skips, so the descriptor is
    // closed exactly once when an OpenedFile is moved out of open_for_reading.
    FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileHandle& operator=(FileHandle&&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The size is the one seen at opening. A file that shrinks before it is read ends in an
// unexpected-EOF error, and bytes added later are not read.
struct OpenedFile {
    FileHandle handle;
    std::uint64_t size = 0;
};

std::expected<OpenedFile, IoError> open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // Takes ownership before fstat so that a failing fstat still closes the descriptor. The error
    // is built from errno before the destructor runs, as close could overwrite it.
    FileHandle handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return OpenedFile{std::move(handle), static_cast<std::uint64_t>(st.st_size)};
}

// Files at least this large are read in pieces on the pool: the kernel's mapping and clearing of
// the buffer's fresh pages and the copy out of the page cache then spread over its threads, where
// one read did them all on the calling thread (a tenth of a second for a 50 MB RAW file on a busy
// machine, before the develop could start). The buffer's pages are advised to be small ones: the
// pieces' first touches of huge pages waited on one another for the kernel's zone lock. They are
// not faulted in ahead: each piece's read faults its own pages in as it copies, where faulting
// the whole buffer first, at the start of a process, ran mostly on the calling thread while the
// pool's threads were still starting.
constexpr std::uint64_t kPiecewiseReadBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kReadPieceBytes = std::uint64_t{4} << 20;

// Reads exactly out.size() bytes, from `offset` when one is given, else from the file's position
// (interrupted reads are retried).
std::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> out,
                                        std::optional<std::uint64_t> offset = std::nullopt) {
    // Counts the bytes received so far, since a read may return fewer than asked for; the loop
    // then asks for the rest. An empty span succeeds without a system call.
    std::size_t done = 0;
    while (done < out.size()) {
        // pread leaves the descriptor's file position alone, which is what lets several threads
        // read pieces through the same descriptor at once.
        const ssize_t got =
            offset ? ::pread(fd, out.data() + done, out.size() - done,
                             static_cast<off_t>(*offset + done))
                   : ::read(fd, out.data() + done, out.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // Zero bytes with some still wanted means that the file ended early; without this return
        // the loop would never finish.
        if (got == 0) return std::unexpected(IoError::unexpected_eof());
        done += static_cast<std::size_t>(got);
    }
    return {};
}

// The first out.size() bytes of a file just opened: one read, or for a large file pieces read
// at their offsets on the pool; the first piece's failure in file order when any fails.
std::expected<void, IoError> read_file_start(int fd, std::span<std::uint8_t> out) {
    if (out.size() < kPiecewiseReadBytes) return read_exact(fd, out);
    // Rounds up so that the tail gets its own piece: 50,000,000 bytes make 12 pieces, eleven of
    // 4,194,304 bytes and a last one of 3,862,656.
    const std::uint64_t pieces = (out.size() + kReadPieceBytes - 1) / kReadPieceBytes;
    // One result slot per piece, written only by the thread reading that piece, so no lock is
    // needed. Scanning the slots in order afterwards makes the reported error independent of
    // thread timing.
    std::vector<std::expected<void, IoError>> read(pieces);
    engine::parallel_rows(pieces, 1, [&](std::uint64_t p0, std::uint64_t p1) {
        for (std::uint64_t p = p0; p < p1; ++p) {
            const std::uint64_t at = p * kReadPieceBytes;
            read[p] = read_exact(
                fd, out.subspan(at, std::min<std::uint64_t>(kReadPieceBytes, out.size() - at)), at);
        }
    });
    for (auto& piece : read)
        if (!piece) return std::unexpected(std::move(piece.error()));
    return {};
}

// n bytes of an opened file under a label: size check, reservation, budgeted buffer, the read.
std::expected<IoBuffer<std::uint8_t>, ImageIoError> read_budgeted(const OpenedFile& file,
                                                                  std::uint64_t n,
                                                                  std::string_view label) {
    auto size = engine::buffer_byte_size(n, 1, 1, 1);
    if (!size) return std::unexpected(std::move(size.error()));
    // Held in a local until the function returns, so the reservation covers both the allocation
    // and the read.
    auto scope = engine::reserve_memory_scoped(n, label);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto buffer = io_alloc_filled_bytes(n, 0, label);
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    // Has to come before the read, because the read is what first touches the pages. The threshold
    // is the one read_file_start uses, so only buffers filled in pieces get the advice.
    if (n >= kPiecewiseReadBytes) engine::advise_small_pages(buffer->data(), n);
    if (auto read = read_file_start(file.handle.fd(), {buffer->data(), buffer->size()}); !read)
        return std::unexpected(ImageIoError::io(std::move(read.error())));
    return std::move(*buffer);
}

// A RAW develop as an image, with whether the develop wants capture sharpening.
struct DevelopedImage {
    engine::RgbaImage image;
    bool wants_sharpening = false;
};

std::expected<DevelopedImage, raw::RawError> develop_full(std::span<const std::uint8_t> bytes,
                                                          const ImageDecodeOptions& options,
                                                          bool stack_member) {
    const RawDevelopOptions raw_options = raw_develop_options(options, stack_member, false);
    if (options.highlight_mode == 2) {
        auto developed = develop_clip_and_blend(bytes, raw_options);
        if (!developed) return std::unexpected(std::move(developed.error()));
        // Copied out before the develop is moved into the composite on the next line; reading it
        // afterwards would read a moved-from object. The simple route below does the same.
        const bool sharpen = developed->clip.mosaic;
        return DevelopedImage{composite_clip_and_blend(std::move(*developed)), sharpen};
    }
    auto developed = develop_raw_file_simple(bytes, raw_options);
    if (!developed) return std::unexpected(std::move(developed.error()));
    const bool sharpen = developed->mosaic;
    return DevelopedImage{raw_develop_to_rgba(std::move(*developed)), sharpen};
}

// What the RAW steps of the core leave for the later ones.
struct RawNotes {
    // Set only when the develop failed, whereas noise is set only when it succeeded, so the two
    // never occur together. It stays empty for a "not raw" answer, which not_raw records instead.
    std::optional<ImageIoError> pending;  // the front end's refusal as a sentence
    bool not_raw = false;                 // the front end said "not a DNG" / "not a TIFF"
    bool noise = false;                   // a develop was dropped as noise
    std::uint64_t noise_width = 0;
    std::uint64_t noise_height = 0;
};

using CoreResult = std::expected<engine::RgbaImage, ImageIoError>;

// Step 4: the RAW roads. An outcome ends the core; none goes on to the codecs.
std::optional<CoreResult> decode_raw_roads(std::span<const std::uint8_t> bytes,
                                           const ImageDecodeOptions& options, bool stack_member,
                                           RawNotes& notes) {
    // A JPEG XL DNG is settled here: its result is returned whether it succeeded or failed, and
    // neither the ordinary develop nor the codecs are tried.
    if (is_jxl_dng(bytes)) {
        auto image = decode_jxl_dng_guarded(bytes);
        if (image && !stack_member) apply_dng_gain_map(*image, bytes);
        return image;
    }
    auto developed = develop_full(bytes, options, stack_member);
    if (!developed) {
        const raw::RawError& error = developed.error();
        // A memory refusal ends the decode at once, so the shortage is reported as such and not
        // hidden behind a later route's error.
        if (error.kind == raw::RawError::Kind::Memory)
            return CoreResult(std::unexpected(error.memory));
        notes.pending = raw_refusal(error);
        notes.not_raw = raw_error_says_not_raw(error);
        // For a VC-5 DNG the develop's refusal is final: neither the codecs nor an embedded
        // preview gets a turn.
        if (is_vc5_dng(bytes)) return CoreResult(std::unexpected(raw_error_text(error)));
        return std::nullopt;
    }
    engine::RgbaImage& image = developed->image;
    // The percentage becomes a factor, so 50 gives 0.5. Sharpening runs before the noise check,
    // which therefore judges the sharpened picture.
    if (developed->wants_sharpening && options.sharpen_percent != 0) {
        io::capture_sharpen_image(image, static_cast<float>(options.sharpen_percent) / 100.0f,
                                  kDevelopSharpenRadius);
    }
    // A file that carries a baseline exposure counts as a photograph without being sampled; the
    // noise test runs only for the others.
    const bool bake = bake_baseline_exposure(bytes).has_value();
    const bool photograph = bake || looks_like_photograph(image);
    if (photograph && !develop_smaller_than_declared(image, bytes)) {
        if (!stack_member) apply_dng_gain_map(image, bytes);
        // The exposure is applied here because decode_image_core returns this outcome directly,
        // before its own apply_bake_exposure call. Stack members get it too, though they skip the
        // gain map.
        apply_bake_exposure(image, bytes);
        return std::move(image);
    }
    // Only noise leaves a note. A develop dropped for being too small leaves none, so the codecs'
    // own result or refusal stands for the file.
    if (!photograph) {
        notes.noise = true;
        notes.noise_width = image.width;
        notes.noise_height = image.height;
    }
    return std::nullopt;
}

// Steps 5 to 7: the codecs, their fallbacks and the thumbnail check of RAW files.
CoreResult decode_with_codecs(std::span<const std::uint8_t> bytes, bool is_raw, bool stack_member,
                              const RawNotes& notes) {
    const std::uint16_t orientation = image_orientation(bytes);
    auto result = decode_from_bytes(bytes, true, orientation);
    if (!result) {
        if (is_memory_text(result.error())) return result;
        // A stack member is never given an embedded JPEG in place of its develop; it fails with
        // the RAW refusal if there is one, else with the codec's.
        if (is_raw && stack_member) {
            if (notes.pending) return std::unexpected(*notes.pending);
            return result;
        }
        // A RAW refusal takes precedence over the embedded JPEG search, which runs only when the
        // front end left no sentence of its own.
        if (notes.pending) return std::unexpected(*notes.pending);
        return embedded_jpeg_after(std::move(result), bytes, is_raw);
    }
    if (!is_raw) return result;
    // The codecs can succeed on a RAW file by decoding just its thumbnail, so the result is
    // measured against the declared size before it is accepted.
    const auto declared = develop_smaller_than_declared(*result, bytes);
    if (!declared) return result;
    if (notes.pending) return std::unexpected(*notes.pending);
    if (stack_member) return std::unexpected(stack_member_refusal(*declared));
    // The preview must pass the same size check, or one thumbnail would merely replace another.
    if (auto preview = decode_embedded_preview(bytes);
        preview && !develop_smaller_than_declared(*preview, bytes)) {
        return std::move(*preview);
    }
    return std::unexpected(
        thumbnail_only_refusal(*declared, result->width, result->height, orientation));
}

}  // namespace

RawDevelopOptions raw_develop_options(const ImageDecodeOptions& options, bool stack_member,
                                      bool half_size) {
    RawDevelopOptions raw;
    raw.highlights = options.highlight_mode;
    raw.demosaic = options.demosaic;
    raw.half_size = half_size;
    raw.keep_white = stack_member;
    raw.camera_wb = options.as_shot_white_balance;
    raw.camera_matrix = options.camera_matrix;
    return raw;
}

std::expected<IoBuffer<std::uint8_t>, ImageIoError> read_image_file(
    const std::filesystem::path& path) {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(ImageIoError::io(std::move(file.error())));
    return read_budgeted(*file, file->size, kImageFileBytesLabel);
}

// The size returned beside the bytes is that of the whole file, not of the part read: a
// 50,000-byte file with a limit of 4,096 gives 4,096 bytes and the size 50,000. A shorter file is
// read whole.
std::expected<FileHead, ImageIoError> read_image_head(const std::filesystem::path& path,
                                                      std::uint64_t limit) {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(ImageIoError::io(std::move(file.error())));
    auto bytes = read_budgeted(*file, std::min(file->size, limit), kImageHeaderBytesLabel);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return FileHead{std::move(*bytes), file->size};
}

bool raw_error_says_not_raw(const raw::RawError& error) {
    return error.kind == raw::RawError::Kind::NotSupported &&
           (error.text == kNotADng || error.text == kRawNotATiff);
}

// Returns a sentence for the user, or nothing when the codecs' answer should stand: for files that
// are not RAW after all, and for error kinds other than NotSupported and Damaged.
std::optional<ImageIoError> raw_refusal(const raw::RawError& error) {
    using Kind = raw::RawError::Kind;
    if (error.kind == Kind::NotSupported) {
        if (raw_error_says_not_raw(error)) return std::nullopt;
        if (error.text == kCameraWithoutCalibrations || error.text == kCameraWithoutGeometry) {
            return ImageIoError::unsupported_detail(
                "this camera is not supported yet (Tervix does not know it yet), so its RAW files "
                "cannot be developed");
        }
        return ImageIoError::unsupported_detail(fmt::format(
            "this RAW file's format is not supported yet ({}), so it cannot be developed",
            error.text));
    }
    if (error.kind == Kind::Damaged) {
        return ImageIoError::unsupported_detail(
            fmt::format("this RAW file is damaged ({}), so it cannot be developed", error.text));
    }
    return std::nullopt;
}

ImageIoError raw_format_unsupported() {
    return ImageIoError::unsupported_detail(
        "this RAW file's format is not supported yet, so it cannot be developed");
}

ImageIoError raw_error_text(const raw::RawError& error) {
    using Kind = raw::RawError::Kind;
    // Only these kinds have the "cannot be developed" ending added; the message of any other kind
    // is passed on as it is.
    const bool sentence =
        error.kind == Kind::Gpr || error.kind == Kind::NotSupported || error.kind == Kind::Damaged;
    return ImageIoError::unsupported_detail(error.message() +
                                            (sentence ? std::string(kCannotDevelop) : ""));
}

ImageIoError raw_noise_refusal(std::uint64_t width, std::uint64_t height) {
    return ImageIoError::unsupported_detail(
        fmt::format("the RAW develop ({} x {}) read as noise rather than a photograph, and the "
                    "file has no other picture this build can read",
                    width, height));
}

ImageIoError thumbnail_only_refusal(ImageSize declared, std::uint64_t width, std::uint64_t height,
                                    std::uint16_t orientation) {
    // The decoded size is already turned, so it is turned back to compare with the declared one.
    // With orientation 6, a 120 x 160 result is reported as 160 x 120.
    if (orientation >= 5 && orientation <= 8) std::swap(width, height);
    return ImageIoError::unsupported_detail(fmt::format(
        "the photograph in this file is {} x {} but only its {} x {} thumbnail could be read; its "
        "main image uses an encoding this build cannot decode",
        declared.first, declared.second, width, height));
}

ImageIoError stack_member_refusal(ImageSize declared) {
    return ImageIoError::unsupported_detail(fmt::format(
        "scene-linear stack member needs its {} x {} sensor develop, not a rendered preview",
        declared.first, declared.second));
}

// Samples the middle half of the picture each way. For 6000 x 4000 that is columns 1500 to 4498
// and rows 1000 to 2999; the last column is left out because each sample also reads its right-hand
// neighbour. The zero test stops the unsigned subtraction from wrapping for widths 0 and 1, and a
// step of at least 1 keeps the modulo in add_rows valid.
NoiseSampler::NoiseSampler(std::uint64_t w, std::uint64_t h)
    : width_(w),
      x0_(w / 4),
      x1_(3 * w / 4 == 0 ? 0 : 3 * w / 4 - 1),
      y0_(h / 4),
      y1_(3 * h / 4),
      step_(std::max<std::uint64_t>(
          1, ((3 * w / 4 - w / 4) * (3 * h / 4 - h / 4)) / kNoiseSampleTarget)) {}

// Takes the picture in bands, where top is the picture row of the band's first row. The bands must
// come from top to bottom without gaps or overlaps, because counter_ runs on between calls and
// decides which pixels are sampled. A band outside the middle rows adds nothing.
void NoiseSampler::add_rows(const engine::RgbaImage& band, std::uint64_t top) {
    const std::uint64_t first = std::max(y0_, top);
    const std::uint64_t end = std::min(y1_, top + band.height);
    for (std::uint64_t y = first; y < end; ++y) {
        const float* row = band.row(y - top);
        // The counter advances for skipped candidates as well, so the samples lie step_ candidates
        // apart across row ends.
        for (std::uint64_t x = x0_; x < x1_; ++x, ++counter_) {
            if (counter_ % step_ != 0) continue;
            // Compares the green values of two horizontal neighbours: neighbours in a photograph
            // are mostly close, while in noise they differ widely.
            sum_ += std::fabs(static_cast<double>(row[4 * x + 1]) - row[4 * (x + 1) + 1]);
            ++samples_;
        }
    }
}

// Lists the pixels that add_rows would read, in the same order, as pairs of indices into the full
// picture. For 8 x 8 the region is 3 columns by 4 rows from (2, 2); candidate 4 is column 3 of row
// 3, giving indices 27 and 28.
std::vector<std::uint64_t> NoiseSampler::sample_pixels() const {
    std::vector<std::uint64_t> pixels;
    // An empty region must leave here, since the differences below are unsigned and across is used
    // as a divisor.
    if (x1_ <= x0_ || y1_ <= y0_) return pixels;
    const std::uint64_t across = x1_ - x0_;
    const std::uint64_t candidates = across * (y1_ - y0_);
    pixels.reserve(2 * ((candidates + step_ - 1) / step_));
    for (std::uint64_t k = 0; k < candidates; k += step_) {
        const std::uint64_t at = (y0_ + k / across) * width_ + x0_ + k % across;
        pixels.push_back(at);
        pixels.push_back(at + 1);
    }
    return pixels;
}

// Expects the pixels in sample_pixels order, eight floats per pair, so indices 1 and 5 are the two
// greens. An incomplete pair at the end is ignored.
void NoiseSampler::add_sample_pixels(std::span<const float> rgba) {
    for (std::uint64_t i = 0; i + 8 <= rgba.size(); i += 8) {
        sum_ += std::fabs(static_cast<double>(rgba[i + 1]) - rgba[i + 5]);
        ++samples_;
    }
}

bool NoiseSampler::looks_like_photograph() const {
    // With no samples the picture passes, which also avoids dividing zero by zero. A NaN among the
    // samples makes the comparison false, so such a picture counts as noise.
    return samples_ == 0 || sum_ / static_cast<double>(samples_) < kNoiseMeanStep;
}

bool looks_like_photograph(const engine::RgbaImage& image) {
    // Pictures under 8 pixels on a side are accepted without sampling.
    if (image.width < 8 || image.height < 8) return true;
    NoiseSampler sampler(image.width, image.height);
    sampler.add_rows(image, 0);
    return sampler.looks_like_photograph();
}

std::optional<ImageSize> develop_smaller_than_declared(std::uint64_t width, std::uint64_t height,
                                                       std::span<const std::uint8_t> bytes) {
    const auto declared = declared_image_size(bytes);
    if (!declared) return std::nullopt;
    const std::uint64_t declared_pixels = std::uint64_t{declared->first} * declared->second;
    // Too small means less than a quarter of the declared pixels. Against 6000 x 4000, a 3000 x
    // 2000 picture passes and 2999 x 2000 does not. Comparing areas makes the test independent of
    // orientation.
    if (4 * width * height < declared_pixels) return declared;
    return std::nullopt;
}

std::optional<ImageSize> develop_smaller_than_declared(const engine::RgbaImage& image,
                                                       std::span<const std::uint8_t> bytes) {
    return develop_smaller_than_declared(image.width, image.height, bytes);
}

float bake_exposure_gain(std::span<const std::uint8_t> bytes) {
    const auto ev = bake_baseline_exposure(bytes);
    // The negated comparison also catches NaN, which then gives a gain of 1. Otherwise the value
    // counts in stops: 1 doubles the light and -1 halves it.
    if (!ev || !(std::fabs(*ev) >= kMinBakeExposure)) return 1.0f;
    return std::exp2(*ev);
}

void apply_bake_exposure(engine::RgbaImage& image, std::span<const std::uint8_t> bytes) {
    const float gain = bake_exposure_gain(bytes);
    // The exact comparison works because bake_exposure_gain returns the literal 1 when there is
    // nothing to apply, and the pass over the pixels is then skipped.
    if (gain != 1.0f) scale_color(image, gain);
}

void scale_color(engine::RgbaImage& image, float gain) {
    const std::uint64_t n = image.width * 4;
    engine::parallel_for_each_row(image.height, [&](std::uint64_t y) {
        float* p = image.row(y);
        // Steps over whole pixels and leaves the fourth value, alpha, unscaled.
        for (std::uint64_t i = 0; i < n; i += 4) {
            p[i] *= gain;
            p[i + 1] *= gain;
            p[i + 2] *= gain;
        }
    });
}

std::optional<engine::RgbaImage> decode_embedded_preview(std::span<const std::uint8_t> bytes,
                                                        std::optional<std::uint64_t> fit_edge) {
    const auto jpeg = find_embedded_jpeg(bytes);
    if (!jpeg) return std::nullopt;
    // The orientation is read from the enclosing file's bytes, not from the JPEG found inside. Any
    // decoding failure, a memory refusal included, comes back as no preview.
    auto image = fit_edge ? decode_from_bytes_reduced(
                                *jpeg, true, raw_orientation(bytes),
                                ReduceTarget{ReduceTarget::Kind::FitLongSide, *fit_edge}, 1.0f)
                          : decode_from_bytes(*jpeg, true, raw_orientation(bytes));
    if (!image) return std::nullopt;
    return std::move(*image);
}

std::expected<engine::RgbaImage, ImageIoError> embedded_jpeg_after(
    std::expected<engine::RgbaImage, ImageIoError> failed, std::span<const std::uint8_t> bytes,
    bool is_raw) {
    // A success or a memory refusal passes straight through; only other failures are worth a
    // search for a JPEG.
    if (failed || is_memory_text(failed.error())) return failed;
    if (!is_raw && !has_tiff_byte_order(bytes)) return failed;
    const auto jpeg = find_embedded_jpeg(bytes);
    if (!jpeg) return failed;
    auto image = decode_from_bytes(*jpeg, true, raw_orientation(bytes));
    // Bytes that only look like a JPEG (a marker pair inside compressed data) are no picture of
    // the file: the file keeps its own refusal, not the JPEG decoder's text.
    if (!image) {
        // Running out of memory says nothing about whether the bytes are a picture, so this error
        // replaces the earlier one.
        if (is_memory_text(image.error())) return image;
        return failed;
    }
    return image;
}

std::expected<engine::RgbaImage, ImageIoError> decode_image_core(const std::filesystem::path& path,
                                                                 const ImageDecodeOptions& options,
                                                                 bool stack_member) {
    auto file = read_image_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // Borrows from file, which must stay alive until the last use of bytes at the end of the
    // function.
    const std::span<const std::uint8_t> bytes(file->data(), file->size());
    const bool is_raw = is_raw_file_with_bytes(path, bytes);

    if (stack_member) {
        // There are three outcomes: an error ends the decode, an empty result sends the file on to
        // the routes below, and a picture is turned, exposed and returned.
        auto fast = decode_jpeg_fast(bytes, false, 0);
        if (!fast) return std::unexpected(std::move(fast.error()));
        if (*fast) {
            engine::RgbaImage image =
                apply_orientation(std::move(**fast), image_orientation(bytes));
            apply_bake_exposure(image, bytes);
            return image;
        }
    }
    if (is_heif_file(bytes)) {
        // An empty answer is not an error here; the file goes on to the routes below.
        if (auto image = decode_with_system_codec(bytes, std::nullopt)) return std::move(*image);
    }
    RawNotes notes;
    if (is_raw) {
        if (auto outcome = decode_raw_roads(bytes, options, stack_member, notes))
            return std::move(*outcome);
    }
    auto result = decode_with_codecs(bytes, is_raw, stack_member, notes);
    if (!result) {
        const ImageIoError& error = result.error();
        // When the develop was dropped as noise, that explains the failure better than the codec's
        // error, unless memory ran out.
        if (notes.noise && !is_memory_text(error))
            return std::unexpected(raw_noise_refusal(notes.noise_width, notes.noise_height));
        // Replaces only errors that say little: memory refusals and errors that already carry a
        // detailed sentence are kept.
        if (notes.not_raw && !error.is<ImageIoError::Memory>() &&
            !error.is<ImageIoError::UnsupportedDetail>() && !is_memory_text(error)) {
            return std::unexpected(raw_format_unsupported());
        }
        return result;
    }
    // Reached only by pictures from decode_with_codecs, embedded previews included, which have not
    // had the exposure applied yet.
    apply_bake_exposure(*result, bytes);
    return result;
}

}  // namespace tervix::io
