// GIF through giflib: the first image, drawn onto a transparent canvas of the logical screen size,
// as 8-bit RGBA.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "io/codecs/codec_gif.h"
#include "io/codecs/lazy_libraries.h"

namespace tervix::io {

namespace {

// A read position over bytes it does not own, which must outlive the decoder. pos never passes
// bytes.size(), so the subtraction in the read callback cannot wrap.
struct GifSource {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

// giflib's read callback: it returns the count it copied, and giflib treats a short count as a
// read failure. With 10 bytes, pos 8 and n 5 it copies 2 and returns 2. A negative n counts as 0.
int gif_read_from_memory(GifFileType* gif, GifByteType* out, int n) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)),
                                                   src->bytes.size() - src->pos);
    std::memcpy(out, src->bytes.data() + src->pos, take);
    src->pos += take;
    return static_cast<int>(take);
}

std::string gif_error_text(int code) {
    const char* text = GifErrorString(code);
    // GifErrorString gives null for a code it does not know, and a std::string must not be built
    // from null.
    return text ? text : "GIF error";
}

// open must succeed before decode, and decode can run once, because it consumes the record stream
// forwards with no way back.
class GifDecoder final : public CodecDecoder {
public:
    explicit GifDecoder(std::span<const std::uint8_t> bytes) : source_{bytes} {}
    ~GifDecoder() override {
        if (gif_) DGifCloseFile(gif_, nullptr);
    }

    std::expected<void, CodecOpenError> open(std::uint64_t limit) {
        limit_ = limit;
        int error = 0;
        // giflib keeps the address of source_ and reads through it again in decode, so the decoder
        // must stay at the same address from here on.
        gif_ = DGifOpen(&source_, gif_read_from_memory, &error);
        if (!gif_) return std::unexpected(CodecOpenError{false, gif_error_text(error)});
        // Checked while the sizes are still signed, before the casts below.
        if (gif_->SWidth <= 0 || gif_->SHeight <= 0) {
            return std::unexpected(CodecOpenError{
                false, fmt::format("the GIF file declares an empty picture of {} x {} pixels",
                                   gif_->SWidth, gif_->SHeight)});
        }
        header_.width = static_cast<std::uint32_t>(gif_->SWidth);
        header_.height = static_cast<std::uint32_t>(gif_->SHeight);
        header_.channels = 4;
        header_.bytes_per_channel = 1;
        return {};
    }

    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() override {
        return std::nullopt;
    }

    // Walks the records up to the first image, remembering a transparent index met on the way.
    // Pixels the image does not cover keep what out already held, so the transparent background
    // depends on the caller passing zeroed bytes.
    std::expected<void, std::string> decode(std::span<std::uint8_t> out) override {
        // No colour index is negative, so -1 means that no index is transparent.
        int transparent = -1;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
                return std::unexpected(gif_error_text(gif_->Error));
            if (type == TERMINATE_RECORD_TYPE) return std::unexpected("GIF without an image");
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) {
                    return std::unexpected(gif_error_text(gif_->Error));
                }
                while (block != nullptr) {
                    // block[0] is the length of the sub-block, so at least 4 is needed before
                    // block[4] may be read. Bit 0 of block[1] says that block[4] holds a
                    // transparent index.
                    if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 && (block[1] & 1))
                        transparent = block[4];
                    // The sub-blocks have to be read through to the null that ends them, or the
                    // next record type would be read from the middle of the extension.
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) {
                        return std::unexpected(gif_error_text(gif_->Error));
                    }
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif_) == GIF_ERROR)
                return std::unexpected(gif_error_text(gif_->Error));
            // Later frames are never read.
            return draw_first_image(out, transparent);
        }
    }

private:
    std::expected<void, std::string> draw_first_image(std::span<std::uint8_t> out,
                                                      int transparent) {
        const GifImageDesc& desc = gif_->Image;
        // The image's own colour map wins over the one for the whole screen.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        if (!map) return std::unexpected("GIF without a colour map");
        if (desc.Width <= 0 || desc.Height <= 0)
            return std::unexpected("GIF image with an empty frame");
        const int w = desc.Width;
        const int h = desc.Height;
        // The frame has its own size, which may exceed the screen in the header, so it is checked
        // separately. Both factors are widened first: 65535 x 65535 does not fit a 32-bit int.
        if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limit_) {
            return std::unexpected("memory limit exceeded");
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        std::vector<int> order;
        if (desc.Interlace) {
            // Interlaced rows arrive in four passes. For h = 10 the order is 0, 8, then 4, then 2,
            // 6, then 1, 3, 5, 7, 9.
            constexpr int kStart[4] = {0, 4, 2, 1};
            constexpr int kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = kStart[pass]; y < h; y += kStep[pass]) order.push_back(y);
            }
        } else {
            for (int y = 0; y < h; ++y) order.push_back(y);
        }
        for (int y : order) {
            // Each row is read even if it lies outside the canvas, because the coded rows can only
            // be taken in sequence; the clipping comes afterwards.
            if (DGifGetLine(gif_, line.data(), w) == GIF_ERROR)
                return std::unexpected(gif_error_text(gif_->Error));
            const std::int64_t cy = std::int64_t{desc.Top} + y;
            if (cy < 0 || cy >= header_.height) continue;
            for (int x = 0; x < w; ++x) {
                const std::int64_t cx = std::int64_t{desc.Left} + x;
                if (cx < 0 || cx >= header_.width) continue;
                const int index = line[static_cast<std::size_t>(x)];
                // An index at or beyond ColorCount would read past the colour map, so its pixel is
                // left untouched like a transparent one.
                if (index == transparent || index >= map->ColorCount) continue;
                // On a canvas 10 wide, cy = 2 and cx = 3 give (2 * 10 + 3) * 4 = byte 92.
                std::uint8_t* p =
                    out.data() + (static_cast<std::size_t>(cy) * header_.width + cx) * 4;
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
                p[3] = 255;
            }
        }
        return {};
    }

    GifSource source_;
    GifFileType* gif_ = nullptr;
};

}  // namespace

bool is_gif_signature(std::span<const std::uint8_t> bytes) {
    return has_bytes_at(bytes, 0, {'G', 'I', 'F', '8', '7', 'a'}) ||
           has_bytes_at(bytes, 0, {'G', 'I', 'F', '8', '9', 'a'});
}

CodecOpenResult open_gif_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    // Has to come before make_codec, since GifDecoder::open calls into giflib.
    if (auto missing = missing_codec_library(CodecLibrary::Gif)) return std::unexpected(*missing);
    return make_codec<GifDecoder>(bytes, limit);
}

}  // namespace tervix::io
