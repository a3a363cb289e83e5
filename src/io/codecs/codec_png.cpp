// PNG through libpng. Library errors leave through longjmp to the setjmp of the call that started
// them; nothing with a destructor lives between the two.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "io/codecs/codec_png.h"
#include "io/codecs/lazy_libraries.h"

namespace tervix::io {

namespace {

struct PngSource {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

struct PngErrorState {
    std::string message;
};

// All or nothing: libpng's read callback has no return value, so a shortage must leave through
// png_error, which does not return. Its text is a fragment in the damage table and is reported as
// CutShort.
void png_read_from_memory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->bytes.size() - src->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, src->bytes.data() + src->pos, n);
    src->pos += n;
}

// libpng requires an error handler not to return. The message is copied before the jump, since it
// may lie in a stack frame that the jump abandons.
void png_read_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    state->message = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Drops warnings, which libpng would otherwise print to stderr.
void png_read_warning(png_structp, png_const_charp) {}

// libpng holds the addresses of source_ and errors_ after open, so the decoder must not move. open
// must succeed before icc_profile or decode is called.
class PngDecoder final : public CodecDecoder {
public:
    explicit PngDecoder(std::span<const std::uint8_t> bytes) : source_{bytes} {}
    ~PngDecoder() override {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }

    std::expected<void, CodecOpenError> open(std::uint64_t limit) {
        limit_ = limit;
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, png_read_error,
                                      png_read_warning);
        if (!png_) return std::unexpected(CodecOpenError{false, "cannot create PNG decoder"});
        info_ = png_create_info_struct(png_);
        if (!info_) return std::unexpected(CodecOpenError{false, "cannot create PNG decoder"});
        // A jump target is valid only while the function that set it is running, so open,
        // icc_profile and decode each set their own before calling anything that may fail.
        if (setjmp(png_jmpbuf(png_)))
            return std::unexpected(CodecOpenError{false, errors_.message});
        png_set_read_fn(png_, &source_, png_read_from_memory);
        // Lifts libpng's default limit of one million pixels a side.
        png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
        // The limit is clamped before the cast, so a large 64-bit value cannot be truncated to a
        // small one.
        png_set_chunk_malloc_max(
            png_, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(limit, 0x7fffffff)));
        png_read_info(png_, info_);
        png_uint_32 width = 0, height = 0;
        int depth = 0, color = 0;
        png_get_IHDR(png_, info_, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
        const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        // These conversions leave samples of 8 or 16 bits only: palette entries become RGB, packed
        // grey becomes 8-bit grey, and tRNS transparency becomes an alpha channel.
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if (trns) png_set_tRNS_to_alpha(png_);
        // PNG stores 16-bit samples high byte first.
        if (depth == 16) png_set_swap(png_);  // machine (little-endian) order
        png_set_interlace_handling(png_);
        // Applies the conversions requested above to info_, so they must all be set by now. A
        // palette picture with tRNS then reports 4 channels of 8 bits, and the header describes
        // what decode writes.
        png_read_update_info(png_, info_);
        const int channels = png_get_channels(png_, info_);
        const int bit_depth = png_get_bit_depth(png_, info_);
        header_.width = width;
        header_.height = height;
        header_.channels = static_cast<std::uint8_t>(channels);
        header_.bytes_per_channel = bit_depth == 16 ? 2 : 1;
        return {};
    }

    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() override {
        if (setjmp(png_jmpbuf(png_))) return std::unexpected(errors_.message);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) == 0 ||
            profile == nullptr) {
            return std::nullopt;
        }
        // The profile belongs to libpng's info struct, so the caller gets a copy.
        return std::vector<std::uint8_t>(profile, profile + length);
    }

    std::expected<void, std::string> decode(std::span<std::uint8_t> out) override {
        // Starting from size_t keeps the product from overflowing a narrower type. A row of 100
        // RGBA pixels at 16 bits takes 100 * 4 * 2 = 800 bytes, and out must hold height such
        // rows.
        const std::size_t stride =
            std::size_t{header_.width} * header_.channels * header_.bytes_per_channel;
        // The row pointers are a member and are filled before setjmp, so a jump out of
        // png_read_image skips no destructor.
        rows_.resize(header_.height);
        for (std::size_t y = 0; y < header_.height; ++y) rows_[y] = out.data() + y * stride;
        if (setjmp(png_jmpbuf(png_))) return std::unexpected(errors_.message);
        png_read_image(png_, rows_.data());
        return {};
    }

private:
    PngSource source_;
    PngErrorState errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<png_bytep> rows_;
};

}  // namespace

bool is_png_signature(std::span<const std::uint8_t> bytes) {
    return has_bytes_at(bytes, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}

CodecOpenResult open_png_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    // Checked first because PngDecoder::open calls libpng at once.
    if (auto missing = missing_codec_library(CodecLibrary::Png)) return std::unexpected(*missing);
    return make_codec<PngDecoder>(bytes, limit);
}

}  // namespace tervix::io
