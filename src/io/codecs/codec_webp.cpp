// WebP through libwebp: still images directly, animations by their first frame; the ICC profile
// from the ICCP chunk. Lossless bitstreams are always decoded with their alpha: their header's
// alpha flag is only a hint, and a stream that says "opaque" may still hold transparent pixels.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "io/codecs/codec_webp.h"
#include "io/codecs/lazy_libraries.h"

namespace tervix::io {

namespace {

// WebPBitstreamFeatures::format of a lossless (VP8L) bitstream.
constexpr int kLosslessFormat = 2;

// Holds only a view of the compressed bytes, so the caller's buffer must outlive the decoder.
// open() has to succeed before decode(), which relies on the size, channel count and animated_ set
// there.
class WebpDecoder final : public CodecDecoder {
public:
    explicit WebpDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Parses the bitstream's features without decoding pixels, so a file whose image data is
    // damaged further on can pass here and fail in decode().
    std::expected<void, CodecOpenError> open(std::uint64_t limit) {
        limit_ = limit;
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(bytes_.data(), bytes_.size(), &features) != VP8_STATUS_OK) {
            return std::unexpected(CodecOpenError{false, "invalid WebP data"});
        }
        if (features.width <= 0 || features.height <= 0) {
            return std::unexpected(CodecOpenError{false, "invalid WebP data"});
        }
        animated_ = features.has_animation != 0;
        const bool lossless = features.format == kLosslessFormat;
        header_.width = static_cast<std::uint32_t>(features.width);
        header_.height = static_cast<std::uint32_t>(features.height);
        // Fixes the pixel layout decode() must write. Animations take 4 because the animation
        // decoder hands out RGBA canvases; a lossy still without alpha takes 3.
        header_.channels = (features.has_alpha || animated_ || lossless) ? 4 : 3;
        header_.bytes_per_channel = 1;
        return {};
    }

    // Opens a demuxer of its own, independent of decode(). A file without an ICCP chunk is a
    // success with an empty optional; only a container that cannot be parsed is an error.
    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() override {
        WebPData data{bytes_.data(), bytes_.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        if (!demux) return std::unexpected("invalid WebP container");
        std::optional<std::vector<std::uint8_t>> profile;
        WebPChunkIterator chunk{};
        if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
            // Copied because the chunk's bytes are borrowed and the profile is returned after the
            // demuxer is gone.
            profile.emplace(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        WebPDemuxDelete(demux);
        return profile;
    }

    std::expected<void, std::string> decode(std::span<std::uint8_t> out) override {
        // Rows are packed without padding: 100 pixels of 3 channels give a stride of 300 bytes.
        const int stride = static_cast<int>(header_.width * header_.channels);
        if (!animated_) {
            const std::uint8_t* ok = header_.channels == 4
                                         ? WebPDecodeRGBAInto(bytes_.data(), bytes_.size(),
                                                              out.data(), out.size(), stride)
                                         : WebPDecodeRGBInto(bytes_.data(), bytes_.size(),
                                                             out.data(), out.size(), stride);
            if (!ok) return std::unexpected("WebP decoding failed");
            return {};
        }
        WebPData data{bytes_.data(), bytes_.size()};
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        // Four bytes a pixel with straight alpha, matching the 4 channels open() reports for
        // animations.
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPAnimDecoder* anim = WebPAnimDecoderNew(&data, &options);
        if (!anim) return std::unexpected("WebP animation decoding failed");
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        const bool ok = WebPAnimDecoderGetNext(anim, &frame, &timestamp) != 0 && frame != nullptr;
        // The frame is the full canvas, width x height x 4 bytes, and out must be no longer than
        // that. The decoder owns it, so the copy comes before the delete.
        if (ok) std::memcpy(out.data(), frame, out.size());
        WebPAnimDecoderDelete(anim);
        if (!ok) return std::unexpected("WebP animation decoding failed");
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool animated_ = false;
};

}  // namespace

bool is_webp_signature(std::span<const std::uint8_t> bytes) {
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are not compared.
    return has_bytes_at(bytes, 0, {'R', 'I', 'F', 'F'}) &&
           has_bytes_at(bytes, 8, {'W', 'E', 'B', 'P'});
}

// Both libraries are required up front, even for a still image, since icc_profile() and animations
// call into the demux library.
CodecOpenResult open_webp_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    if (auto missing = missing_codec_library(CodecLibrary::Webp)) return std::unexpected(*missing);
    if (auto missing = missing_codec_library(CodecLibrary::WebpDemux))
        return std::unexpected(*missing);
    return make_codec<WebpDecoder>(bytes, limit);
}

}  // namespace tervix::io
