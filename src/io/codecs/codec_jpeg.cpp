// JPEG through libjpeg-turbo (the decompressor of jpeg_common.h).
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/jpeg_common.h"
#include "io/color/icc_extract.h"

namespace tervix::io {

namespace {

// open starts the session and fixes space_, and decode goes on with both, so open must succeed
// first. bytes_ is a view of the caller's data, which must outlive the decoder; icc_profile reads
// the profile from it directly and not through the session.
class JpegDecoder final : public CodecDecoder {
public:
    explicit JpegDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::expected<void, CodecOpenError> open(std::uint64_t limit) {
        limit_ = limit;
        if (!start_jpeg_session(session_, bytes_))
            return std::unexpected(CodecOpenError{false, session_.message});
        space_ = jpeg_decode_space(session_.cinfo);
        header_.width = session_.cinfo.image_width;
        header_.height = session_.cinfo.image_height;
        // CMYK also counts as 3 channels, because its rows are converted while decoding.
        header_.channels = space_ == JCS_GRAYSCALE ? 1 : 3;
        header_.bytes_per_channel = 1;
        if (space_ == JCS_CMYK) header_.inks = jpeg_cmyk_samples(session_.cinfo);
        return {};
    }

    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() override {
        return decoder_profile(read_jpeg_icc(bytes_));
    }

    std::expected<void, std::string> decode(std::span<std::uint8_t> out) override {
        // The row converter must outlive the decode call, which gets only a pointer to it, or null
        // when there is no conversion.
        auto cmyk = jpeg_cmyk_rows(space_, header_.width, inks_);
        if (!decode_jpeg_rows(session_, space_, limit_, out, cmyk ? &*cmyk : nullptr)) {
            return std::unexpected(session_.message);
        }
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
    JpegSession session_;
    J_COLOR_SPACE space_ = JCS_RGB;
};

}  // namespace

bool has_jpeg_start_of_image(std::span<const std::uint8_t> bytes) {
    return has_bytes_at(bytes, 0, kJpegStartOfImage);
}

// Stricter than has_jpeg_start_of_image: FF D8 00 passes that check but fails this one.
bool is_jpeg_signature(std::span<const std::uint8_t> bytes) {
    return has_jpeg_start_of_image(bytes) && has_bytes_at(bytes, kJpegStartOfImage.size(), {0xFF});
}

CodecOpenResult open_jpeg_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    return make_codec<JpegDecoder>(bytes, limit);
}

}  // namespace tervix::io
