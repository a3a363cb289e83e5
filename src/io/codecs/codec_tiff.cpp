// TIFF through libtiff over bytes in memory. Grey, grey + alpha, RGB and RGBA images of 8 or 16
// bits (and RGB/RGBA 32-bit float) are read as stored, at their own depth, whether they are kept
// in strips or tiles, with interleaved samples or in separate planes; extra samples beyond the
// alpha are left out. CMYK images of 8 or 16 bits are read the same way and their inks turned
// into RGB codes of the same depth. Bilevel pictures (CCITT fax codings among them) are read a row
// at a time as 8-bit grey. Every other kind (palettes, other inks, YCbCr) goes through libtiff's
// RGBA reader as 8-bit RGBA in storage order. The kinds read as stored also hand their rows out a
// band at a time (decode_rows), so a reduced decode never holds the whole picture.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/byte_view.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/codecs/codec_tiff.h"
#include "io/codecs/lazy_libraries.h"
#include "io/color/icc_extract.h"
#include "io/image_work.h"

namespace tervix::io {

namespace {

constexpr std::string_view kTiffBlockLabel = "TIFF tile or strip";
constexpr std::string_view kTiffInksLabel = "TIFF ink samples";

struct TiffMemory {
    std::span<const std::uint8_t> bytes;
    std::uint64_t pos = 0;
    std::string last_error;
    std::string data_end;  // libtiff's warning that a row's or a block's data ended early
};

tmsize_t read_proc(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (n < 0 || m->pos >= m->bytes.size()) return 0;
    const std::uint64_t take =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->bytes.size() - m->pos);
    std::memcpy(out, m->bytes.data() + m->pos, take);
    m->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    if (whence == SEEK_END) base = m->bytes.size();
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    m->pos = base + offset;
    return m->pos;
}

int close_proc(thandle_t) {
    return 0;
}
toff_t size_proc(thandle_t h) {
    return static_cast<TiffMemory*>(h)->bytes.size();
}

int tiff_read_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<TiffMemory*>(user)->last_error =
        module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

// Warnings are dropped, except the ones that a row's or a block's data ended before its pixels did
// ("Premature EOL", "Premature EOF"; libtiff's fax decoders may fill the row and go on): such a
// picture is refused as damaged or cut short.
int tiff_read_warning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* memory = static_cast<TiffMemory*>(user);
    if (memory->data_end.empty() && std::string_view(text).find("Premature E") != std::string::npos)
        memory->data_end = module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

constexpr std::uint64_t kUnassociateTaskPixels = 16384;

// Straight colour from colour stored multiplied by alpha. Integer samples: c times (max / a) in
// single precision, truncated to the sample type and never above max, which is how the common
// readers (vips among them) divide it out. Float samples: c / a, unbounded (scene values may pass
// 1). A pixel without alpha (0, or for floats anything not above 0) keeps no colour.
template <class Sample>
void unassociate_pixel(Sample* px, std::uint8_t channels) {
    const Sample alpha = px[channels - 1];
    if constexpr (std::is_floating_point_v<Sample>) {
        if (alpha == Sample{1}) return;
        for (int c = 0; c + 1 < channels; ++c)
            px[c] = alpha > Sample{0} ? px[c] / alpha : Sample{0};
    } else {
        constexpr float kMax = std::numeric_limits<Sample>::max();
        if (alpha == kMax) return;
        const float gain = alpha == 0 ? 0.0f : kMax / static_cast<float>(alpha);
        for (int c = 0; c + 1 < channels; ++c)
            px[c] = static_cast<Sample>(std::min(kMax, static_cast<float>(px[c]) * gain));
    }
}

// Divides the colour of interleaved samples (alpha the last of `channels`) by alpha in place.
template <class Sample>
void unassociate_alpha(std::span<std::uint8_t> samples, std::uint8_t channels) {
    const std::size_t pixel_bytes = sizeof(Sample) * channels;
    const std::size_t pixels = samples.size() / pixel_bytes;
    engine::parallel_rows(pixels, kUnassociateTaskPixels, [&](std::uint64_t p0, std::uint64_t p1) {
        for (std::uint64_t p = p0; p < p1; ++p) {
            Sample px[4];
            std::memcpy(px, samples.data() + p * pixel_bytes, pixel_bytes);
            unassociate_pixel(px, channels);
            std::memcpy(samples.data() + p * pixel_bytes, px, pixel_bytes);
        }
    });
}

// The sample that is the picture's alpha among a pixel's `extras` extra samples (which follow its
// colour samples): the first one the file calls alpha (associated or not), else the first extra
// sample, as a four-sample RGB file's fourth sample is read; and whether the file says associated.
struct AlphaSample {
    std::uint16_t index = 0;  // among the extra samples
    bool associated = false;
};

AlphaSample alpha_sample(TIFF* tif, std::uint16_t extras) {
    std::uint16_t count = 0;
    const std::uint16_t* types = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) || !types) return {};
    const std::uint16_t known = std::min(count, extras);
    for (std::uint16_t i = 0; i < known; ++i) {
        if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA)
            return {i, types[i] == EXTRASAMPLE_ASSOCALPHA};
    }
    return {};
}

class TiffDecoder final : public CodecDecoder {
public:
    explicit TiffDecoder(std::span<const std::uint8_t> bytes, std::uint64_t directory = 0)
        : memory_{bytes, 0, {}, {}}, directory_(directory) {}
    ~TiffDecoder() override {
        if (tif_) TIFFClose(tif_);
    }

    std::expected<void, CodecOpenError> open(std::uint64_t limit) {
        limit_ = limit;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options, static_cast<tmsize_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_read_error, &memory_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_read_warning, &memory_);
        tif_ = TIFFClientOpenExt("memory", "rm", &memory_, read_proc, write_proc, seek_proc,
                                 close_proc, size_proc, nullptr, nullptr, options);
        TIFFOpenOptionsFree(options);
        if (!tif_) return std::unexpected(CodecOpenError{false, failure("cannot open TIFF")});
        if (directory_ != 0 && (directory_ > UINT32_MAX - 1 ||
                                !TIFFSetDirectory(tif_, static_cast<tdir_t>(directory_)))) {
            return std::unexpected(CodecOpenError{false, failure("no such TIFF directory")});
        }
        std::uint32_t w = 0, h = 0;
        std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0,
                      planar = PLANARCONFIG_CONTIG;
        TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = 0xFFFF;
        if (w == 0 || h == 0)
            return std::unexpected(CodecOpenError{false, "TIFF image without pixels"});
        std::uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_INKSET, &inkset);
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK && spp >= 1;
        const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
        const bool cmyk = photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp >= 4;
        const bool integer = format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
        const bool floating = format == SAMPLEFORMAT_IEEEFP && bps == 32 && rgb;
        bilevel_ = spp == 1 && bps == 1 && format == SAMPLEFORMAT_UINT && !TIFFIsTiled(tif_) &&
                   (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
        white_is_zero_ = photometric == PHOTOMETRIC_MINISWHITE;
        direct_ = ((grey || rgb) && (integer || floating)) || (cmyk && integer) || bilevel_;
        planar_ = planar == PLANARCONFIG_SEPARATE && spp > 1;
        file_samples_ = spp;
        std::uint8_t channels = 4;
        if (direct_) {
            colour_samples_ = cmyk ? 4 : rgb ? 3 : 1;
            const auto extras = static_cast<std::uint16_t>(spp - colour_samples_);
            read_channels_ = static_cast<std::uint8_t>(colour_samples_ + (extras > 0 ? 1 : 0));
            // Inks come out as RGB, with the alpha beside them.
            channels = cmyk ? static_cast<std::uint8_t>(read_channels_ - 1) : read_channels_;
            if (extras > 0) {
                const AlphaSample alpha = alpha_sample(tif_, extras);
                alpha_sample_ = static_cast<std::uint16_t>(colour_samples_ + alpha.index);
                associated_ = alpha.associated;
            }
        }
        header_.width = w;
        header_.height = h;
        header_.channels = channels;
        header_.bytes_per_channel = direct_ && !bilevel_ ? static_cast<std::uint8_t>(bps / 8) : 1;
        if (direct_ && cmyk)
            header_.inks = CmykSamples{header_.bytes_per_channel, false, extras_kept()};
        if (direct_ && !by_scanline()) {
            if (auto blocks = block_layout(); !blocks) {
                return std::unexpected(CodecOpenError{false, std::move(blocks.error())});
            } else {
                blocks_ = *blocks;
            }
        }
        return {};
    }

    bool reads_rows() const override { return direct_ && !header_.inks; }

    std::uint64_t row_working_bytes() const override {
        if (!reads_rows() || by_scanline()) return 0;
        return blocks_.block_bytes + std::uint64_t{blocks_.height} * stride();
    }

    std::expected<void, std::string> decode_rows(std::span<std::uint8_t> out,
                                                 std::uint32_t rows) override {
        if (!reads_rows() || rows > header_.height - next_row_)
            return std::unexpected(std::string("TIFF rows beyond the picture"));
        const std::uint32_t first = next_row_;
        next_row_ += rows;
        auto read = by_scanline() ? read_scanlines(out.data(), first, rows)
                                  : read_band_rows(out.data(), first, rows);
        if (read && associated_) unassociate(out.first(std::size_t{rows} * stride()));
        return read;
    }

    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() override {
        return decoder_profile(extract_tiff_icc(memory_.bytes));
    }

    std::expected<void, std::string> decode(std::span<std::uint8_t> out) override {
        if (direct_ && header_.inks) {
            auto read = read_inks(out);
            if (read && associated_) unassociate(out);
            return read;
        }
        if (direct_) {
            auto read = read_direct(out);
            if (read && associated_) unassociate(out);
            return read;
        }
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif_, message))
            return std::unexpected(std::string("unsupported TIFF: ") + message);
        TIFFRGBAImage image{};
        if (!TIFFRGBAImageBegin(&image, tif_, 0, message)) {
            return std::unexpected(std::string("unsupported TIFF: ") + message);
        }
        // Rows in storage order: the caller applies the orientation tag itself.
        image.req_orientation = image.orientation;
        const bool ok = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(out.data()),
                                         header_.width, header_.height) != 0;
        TIFFRGBAImageEnd(&image);
        if (!ok) return std::unexpected(failure("cannot read TIFF image"));
        // The raster holds ABGR words: R in the low byte, which is byte order R, G, B, A on this
        // machine.
        return {};
    }

private:
    std::string failure(const char* fallback) const {
        if (!memory_.last_error.empty()) return memory_.last_error;
        return memory_.data_end.empty() ? std::string(fallback) : memory_.data_end;
    }

    bool extras_kept() const { return read_channels_ > colour_samples_; }

    void unassociate(std::span<std::uint8_t> out) const {
        if (header_.bytes_per_channel == 1) {
            unassociate_alpha<std::uint8_t>(out, header_.channels);
        } else if (header_.bytes_per_channel == 2) {
            unassociate_alpha<std::uint16_t>(out, header_.channels);
        } else {
            unassociate_alpha<float>(out, header_.channels);
        }
    }

    // A CMYK picture: its inks (and alpha) read as stored into a buffer reserved beside the
    // decode's, then turned into RGB codes row by row through the file's profile when the decode
    // has its conversion, else by the plain formula of libtiff's RGBA reader,
    // R = (max - K) (max - C) / max.
    std::expected<void, std::string> read_inks(std::span<std::uint8_t> out) {
        const std::uint64_t sample = header_.bytes_per_channel;
        const std::uint64_t ink_row = std::uint64_t{header_.width} * read_channels_ * sample;
        const std::uint64_t bytes = ink_row * header_.height;
        auto reserved = engine::reserve_memory_scoped(bytes, kTiffInksLabel);
        if (!reserved) return std::unexpected(reserved.error().message());
        auto inks = io_alloc_filled_bytes(bytes, 0, kTiffInksLabel);
        if (!inks) return std::unexpected(inks.error().message());
        if (auto read = read_direct({inks->data(), inks->size()}); !read) return read;
        const std::uint64_t code_row = std::uint64_t{header_.width} * header_.channels * sample;
        engine::parallel_rows(header_.height, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* from = inks->data() + y * ink_row;
                std::uint8_t* to = out.data() + y * code_row;
                if (inks_) {
                    cmyk_to_srgb(*inks_, from, to, header_.width);
                } else if (sample == 1) {
                    plain_inks<std::uint8_t>(from, to);
                } else {
                    plain_inks<std::uint16_t>(from, to);
                }
            }
        });
        return {};
    }

    template <class Sample>
    void plain_inks(const std::uint8_t* from, std::uint8_t* to) const {
        constexpr std::uint32_t kMax = std::numeric_limits<Sample>::max();
        const bool alpha = extras_kept();
        for (std::uint32_t x = 0; x < header_.width; ++x) {
            Sample ink[5];
            std::memcpy(ink, from + std::size_t{x} * read_channels_ * sizeof(Sample),
                        read_channels_ * sizeof(Sample));
            const std::uint32_t k = kMax - ink[3];
            Sample code[4];
            for (int c = 0; c < 3; ++c) code[c] = static_cast<Sample>(k * (kMax - ink[c]) / kMax);
            code[3] = alpha ? ink[4] : Sample{0};
            std::memcpy(to + std::size_t{x} * header_.channels * sizeof(Sample), code,
                        header_.channels * sizeof(Sample));
        }
    }

    // Bytes of one row as the decode gives it: the colour samples and the alpha, interleaved.
    std::size_t stride() const {
        return std::size_t{header_.width} * read_channels_ * header_.bytes_per_channel;
    }

    // Interleaved strips are read row by row (any compression decodes them a row at a time);
    // tiles, separate planes and strips with samples to leave out block by block.
    bool by_scanline() const { return !TIFFIsTiled(tif_) && !planar_ && file_samples_ == read_channels_; }

    // The whole picture. A block may be larger than the picture (a 256 x 256 tile of a small
    // image): it is reserved on top of the decode's reservation; a refusal reads as the memory
    // error.
    std::expected<void, std::string> read_direct(std::span<std::uint8_t> out) {
        if (by_scanline()) return read_scanlines(out.data(), 0, header_.height);
        auto reserved = engine::reserve_memory_scoped(blocks_.block_bytes, kTiffBlockLabel);
        if (!reserved) return std::unexpected(reserved.error().message());
        auto block = io_alloc_filled_bytes(blocks_.block_bytes, 0, kTiffBlockLabel);
        if (!block) return std::unexpected(block.error().message());
        for (std::uint32_t y0 = 0; y0 < header_.height; y0 += blocks_.height) {
            if (auto read = read_block_row(y0, out.data() + std::size_t{y0} * stride(), *block);
                !read)
                return read;
        }
        return {};
    }

    // Rows [first, first + rows) of interleaved strips into out; a bilevel row is widened to 8-bit
    // grey (0 black, 255 white, whichever value the file calls white).
    std::expected<void, std::string> read_scanlines(std::uint8_t* out, std::uint32_t first,
                                                    std::uint32_t rows) {
        const std::size_t row_bytes = bilevel_ ? (std::size_t{header_.width} + 7) / 8 : stride();
        if (static_cast<std::size_t>(TIFFScanlineSize64(tif_)) != row_bytes)
            return std::unexpected("TIFF scanline size does not match the image");
        if (bilevel_) bits_.resize(row_bytes);
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* row = out + stride() * r;
            if (TIFFReadScanline(tif_, bilevel_ ? bits_.data() : row, first + r, 0) < 0)
                return std::unexpected(failure("cannot read TIFF scanline"));
            if (!memory_.data_end.empty()) return std::unexpected(memory_.data_end);
            if (bilevel_) widen_bits(row);
        }
        return {};
    }

    void widen_bits(std::uint8_t* row) const {
        const std::uint8_t one = white_is_zero_ ? 0 : 255;
        for (std::uint32_t x = 0; x < header_.width; ++x) {
            const bool set = (bits_[x >> 3] >> (7 - (x & 7))) & 1;
            row[x] = set ? one : static_cast<std::uint8_t>(255 - one);
        }
    }

    // The blocks of a file read block by block: their size and the bytes libtiff decodes one into.
    struct BlockLayout {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t block_bytes = 0;
    };

    std::expected<BlockLayout, std::string> block_layout() const {
        BlockLayout blocks{header_.width, 0, 0};
        const bool tiled = TIFFIsTiled(tif_) != 0;
        if (tiled) {
            TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &blocks.width);
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &blocks.height);
        } else {
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &blocks.height);
            blocks.height = std::min(blocks.height, header_.height);
        }
        if (blocks.width == 0 || blocks.height == 0)
            return std::unexpected("TIFF blocks without pixels");
        const std::size_t sample = header_.bytes_per_channel;
        const std::size_t block_pixel = planar_ ? sample : sample * file_samples_;
        blocks.block_bytes = tiled ? static_cast<std::uint64_t>(TIFFTileSize64(tif_))
                                   : static_cast<std::uint64_t>(TIFFStripSize64(tif_));
        if (blocks.block_bytes < std::uint64_t{blocks.width} * blocks.height * block_pixel)
            return std::unexpected("TIFF block size does not match the image");
        return blocks;
    }

    // Rows [first, first + rows) of a file read block by block, through the row of blocks last
    // decoded (decode_rows reads down the picture, so each row of blocks is decoded once).
    std::expected<void, std::string> read_band_rows(std::uint8_t* out, std::uint32_t first,
                                                    std::uint32_t rows) {
        if (band_.size() == 0) {
            auto block = io_alloc_filled_bytes(blocks_.block_bytes, 0, kTiffBlockLabel);
            if (!block) return std::unexpected(block.error().message());
            auto band = io_alloc_filled_bytes(std::uint64_t{blocks_.height} * stride(), 0,
                                              kTiffBlockLabel);
            if (!band) return std::unexpected(band.error().message());
            block_ = std::move(*block);
            band_ = std::move(*band);
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t y = first + r;
            const std::uint32_t top = y - y % blocks_.height;
            if (band_top_ != top) {
                band_top_ = top;
                if (auto read = read_block_row(top, band_.data(), block_); !read) {
                    band_top_ = UINT32_MAX;
                    return read;
                }
            }
            std::memcpy(out + std::size_t{r} * stride(),
                        band_.data() + std::size_t{y - top} * stride(), stride());
        }
        return {};
    }

    // The row of blocks from picture row y0 (tiles, the strips of separate planes, strips with
    // samples to leave out) into out, whose first row is y0: each block decoded at the file's depth
    // and the samples kept put in place in the interleaved rows (one plane's sample at a time for
    // separate planes; the colour and the alpha of each pixel otherwise).
    std::expected<void, std::string> read_block_row(std::uint32_t y0, std::uint8_t* out,
                                                    IoBuffer<std::uint8_t>& block) {
        const bool tiled = TIFFIsTiled(tif_) != 0;
        const std::uint32_t block_w = blocks_.width;
        const std::uint32_t block_h = blocks_.height;
        const std::size_t sample = header_.bytes_per_channel;
        const std::size_t pixel = sample * read_channels_;
        const std::size_t block_pixel = planar_ ? sample : sample * file_samples_;
        const std::size_t row_stride = stride();
        // Where output sample c comes from among a pixel's (or a plane's) samples in the file.
        const auto source_sample = [&](std::uint16_t c) -> std::uint16_t {
            return c < colour_samples_ ? c : alpha_sample_;
        };
        const std::uint16_t planes = planar_ ? read_channels_ : 1;
        const std::uint32_t rows = std::min(block_h, header_.height - y0);
        for (std::uint16_t out_plane = 0; out_plane < planes; ++out_plane) {
            const std::uint16_t plane = planar_ ? source_sample(out_plane) : 0;
            for (std::uint32_t x0 = 0; x0 < header_.width; x0 += block_w) {
                const std::uint32_t index = tiled ? TIFFComputeTile(tif_, x0, y0, 0, plane)
                                                  : TIFFComputeStrip(tif_, y0, plane);
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif_, index, block.data(),
                                                static_cast<tmsize_t>(block.size()))
                          : TIFFReadEncodedStrip(tif_, index, block.data(),
                                                 static_cast<tmsize_t>(block.size()));
                if (got < 0) return std::unexpected(failure("cannot read TIFF block"));
                if (!memory_.data_end.empty()) return std::unexpected(memory_.data_end);
                const std::uint32_t cols = std::min(block_w, header_.width - x0);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint8_t* src = block.data() + std::size_t{r} * block_w * block_pixel;
                    std::uint8_t* dst =
                        out + std::size_t{r} * row_stride + std::size_t{x0} * pixel + out_plane * sample;
                    if (planar_) {
                        for (std::uint32_t c = 0; c < cols; ++c)
                            std::memcpy(dst + c * pixel, src + c * sample, sample);
                    } else if (block_pixel == pixel) {
                        std::memcpy(dst, src, std::size_t{cols} * pixel);
                    } else {
                        for (std::uint32_t c = 0; c < cols; ++c) {
                            for (std::uint16_t k = 0; k < read_channels_; ++k) {
                                std::memcpy(dst + c * pixel + k * sample,
                                            src + c * block_pixel + source_sample(k) * sample,
                                            sample);
                            }
                        }
                    }
                }
            }
        }
        return {};
    }

    TiffMemory memory_;
    std::uint64_t directory_ = 0;
    TIFF* tif_ = nullptr;
    bool direct_ = false;
    bool planar_ = false;
    std::uint16_t file_samples_ = 1;    // samples a pixel in the file
    std::uint16_t colour_samples_ = 1;  // 1 grey, 3 RGB (read as stored), 4 CMYK
    std::uint8_t read_channels_ = 1;    // the colour samples and the alpha, as they are read
    std::uint16_t alpha_sample_ = 0;    // the alpha among the file's samples (when kept)
    bool associated_ = false;           // colour stored multiplied by alpha (extra sample value 1)
    bool bilevel_ = false;              // one bit a pixel, widened to 8-bit grey
    bool white_is_zero_ = false;        // a bilevel pixel of value 0 is white
    std::vector<std::uint8_t> bits_;    // one bilevel row as stored
    BlockLayout blocks_;                // files read block by block
    // decode_rows: the next row, and for files read block by block the row of blocks from picture
    // row band_top_ with the block it is decoded through.
    std::uint32_t next_row_ = 0;
    std::uint32_t band_top_ = UINT32_MAX;
    IoBuffer<std::uint8_t> block_;
    IoBuffer<std::uint8_t> band_;
};

}  // namespace

bool has_tiff_byte_order(std::span<const std::uint8_t> bytes) {
    return base::tiff_byte_order(bytes).has_value();
}

bool is_tiff_signature(std::span<const std::uint8_t> bytes) {
    return has_bytes_at(bytes, 0, {'I', 'I', 42, 0}) || has_bytes_at(bytes, 0, {'M', 'M', 0, 42}) ||
           has_bytes_at(bytes, 0, {'I', 'I', 43, 0}) || has_bytes_at(bytes, 0, {'M', 'M', 0, 43});
}

CodecOpenResult open_tiff_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    if (auto missing = missing_codec_library(CodecLibrary::Tiff)) return std::unexpected(*missing);
    return make_codec<TiffDecoder>(bytes, limit);
}

CodecOpenResult open_tiff_page_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                     std::uint64_t directory) {
    if (auto missing = missing_codec_library(CodecLibrary::Tiff)) return std::unexpected(*missing);
    return make_codec<TiffDecoder>(bytes, limit, directory);
}

}  // namespace tervix::io
