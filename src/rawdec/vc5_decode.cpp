// The VC-5 tile decoder: tag-value segments, header parameters, wavelet sizing, bands as their
// chunks arrive, levels 2 and 1 inverted as soon as complete, level 0 of all channels at the end.
#include <array>
#include <cstdlib>

#include "rawdec/vc5.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::unexpected<RawdecError> syntax() {
    return fail_damaged("VC-5 bitstream syntax");
}

// Also the length of the wavelet table, so a channel number taken from the stream has to be below
// this before it is used as an index.
inline constexpr std::uint32_t kChannels = 4;
inline constexpr std::uint32_t kLevels = 3;
// One lowpass band plus three highpass bands for each of three levels, 1 + 3 * 3. Subbands run
// from the coarsest level, 2, to the finest, 0.
inline constexpr std::uint32_t kSubbands = 10;
// (level, band) of each subband.
inline constexpr std::array<std::array<std::uint32_t, 2>, kSubbands> kSubbandPlace = {
    {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 1}, {1, 2}, {1, 3}, {0, 1}, {0, 2}, {0, 3}}};

// Header parameters and their bit in the mask.
struct HeaderParameter {
    std::int32_t tag;
    std::uint16_t bit;
};
// Parameters that may stand only before the header ends, and only once each in their required
// (positive tag) form. value_segment() looks the tag up here after it has stored the value.
inline constexpr HeaderParameter kHeaderParameters[] = {
    {20, 1}, {21, 2}, {12, 4}, {84, 16}, {106, 32}, {107, 64}, {108, 128}, {102, 256}};

// identifier_chunk() compares these with the first 12 of the 36 identifier bytes.
inline constexpr std::array<std::uint8_t, 12> kUmidLabel = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01,
                                                            0x01, 0x05, 0x01, 0x01, 0x01, 0x20};

// Values set by one segment and kept until a later chunk uses them. A band chunk carries no
// channel, subband or quantizer of its own; it takes whatever stands here when it arrives.
struct Vc5StreamState {
    std::uint32_t channel_count = 0;
    std::int32_t image_format = 0;
    // Stays at 16 unless tag 35 sets it.
    std::uint32_t lowpass_precision = 16;
    // Channel and subband of the next band chunk. Tags 62 and 48 set them, and band_chunk() moves
    // them on after each band, so a stream in plain order need not repeat them.
    std::uint16_t channel = 0;
    std::uint16_t subband = 0;
    std::uint16_t image_width = 0;
    std::uint16_t image_height = 0;
    std::uint16_t pattern_width = 0;
    std::uint16_t pattern_height = 0;
    std::uint16_t quantization = 0;
    // Indexed by wavelet level, so entry 0 belongs to the final, full-size step.
    std::array<std::uint16_t, kLevels> prescale{};
    std::uint16_t header_seen = 0;
    bool header_done = false;
    // Kept apart from header_done because sizing can return early with an error, while the header
    // counts as ended from the first attempt.
    bool sized = false;
};

// Use it once: read() walks the whole stream and leaves level 0 of each channel with its four
// bands, then finish() turns those into the mosaic. finish() relies on the state read() left
// behind.
class Vc5Decoder {
public:
    Vc5Decoder(Bytes data, std::uint64_t width, std::uint64_t height)
        : reader_(data), width_(width), height_(height) {}

    std::expected<void, RawdecError> read(CancelFlag cancel);
    std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> finish(bool rggb,
                                                                         CancelFlag cancel);

private:
    std::expected<void, RawdecError> segment(std::int32_t tag, std::uint16_t value,
                                             bool& header_parameter);
    std::expected<void, RawdecError> value_segment(std::int32_t tag, std::int32_t abs,
                                                   std::uint16_t value, bool& header_parameter);
    std::expected<void, RawdecError> chunk(std::int32_t tag, std::int32_t abs, std::uint16_t value);
    std::expected<void, RawdecError> band_chunk();
    std::expected<void, RawdecError> component_chunk(std::uint64_t bytes, std::uint64_t words);
    std::expected<void, RawdecError> identifier_chunk(bool optional, std::uint64_t words);
    std::expected<void, RawdecError> mark_header_done();
    bool all_level0_complete() const;
    Vc5Wavelet& wavelet(std::uint32_t channel, std::uint32_t level) {
        return wavelets_[channel][level];
    }

    Vc5BitReader reader_;
    // The size the caller expects. The stream's own size must match it, and finish() allocates the
    // mosaic from it.
    std::uint64_t width_;
    std::uint64_t height_;
    Vc5StreamState s_;
    std::array<std::array<Vc5Wavelet, kLevels>, kChannels> wavelets_;
};

// Called for each segment that is not a header parameter, but the wavelets are allocated only the
// first time. With a channel count of 0 the loop does not run, so nothing is checked or allocated.
std::expected<void, RawdecError> Vc5Decoder::mark_header_done() {
    s_.header_done = true;
    if (s_.sized) return {};
    for (std::uint32_t c = 0; c < s_.channel_count; ++c) {
        if (s_.image_width == 0 || s_.image_height == 0) {
            return fail_damaged("a VC-5 image size other than the file's");
        }
        if (s_.pattern_width == 0 || s_.pattern_height == 0) {
            return fail_damaged("a VC-5 pattern other than 2x2");
        }
        if (s_.image_format != 4) return fail_not_here("a VC-5 image format other than raw");
        // Each channel holds one sample per 2x2 pattern, and each level halves that, rounding up.
        // A 4096x3000 image gives 2048x1500 channels and levels of 1024x750, 512x375 and 256x188.
        std::uint64_t w = s_.image_width / 2;
        std::uint64_t h = s_.image_height / 2;
        for (std::uint32_t level = 0; level < kLevels; ++level) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
            // A one-pixel side halves to 0. The wavelet then stays unsized, and band_chunk()
            // reports it when a band for it arrives.
            if (w == 0 || h == 0) continue;
            // All four bands share one zero-filled array, one after the other, each w * h
            // coefficients.
            auto coefficients = engine::alloc_filled<std::int16_t>(4 * w * h, 0, kVc5WaveletLabel);
            if (!coefficients) {
                return std::unexpected(RawdecError::from_memory(std::move(coefficients.error())));
            }
            Vc5Wavelet& wv = wavelet(c, level);
            wv.coefficients = std::move(*coefficients);
            wv.width = w;
            wv.height = h;
        }
    }
    s_.sized = true;
    return {};
}

// Stores the value first, by absolute tag, so the optional (negative) form of a known tag takes
// effect too. Only then does it decide whether the segment belongs to the header or ends it.
std::expected<void, RawdecError> Vc5Decoder::value_segment(std::int32_t tag, std::int32_t abs,
                                                           std::uint16_t value,
                                                           bool& header_parameter) {
    const auto signed_value = static_cast<std::int16_t>(value);
    switch (abs) {
        case 12:
            if (signed_value < 1 || signed_value > 4) return syntax();
            s_.channel_count = static_cast<std::uint32_t>(signed_value);
            break;
        case 20:
        case 21:
            // The value is read as signed, so a size above 32767 turns negative and fails here:
            // 40000 reads as -25536.
            if (signed_value < 0 ||
                static_cast<std::uint64_t>(signed_value) != (abs == 20 ? width_ : height_)) {
                return fail_damaged("a VC-5 image size other than the file's");
            }
            (abs == 20 ? s_.image_width : s_.image_height) = value;
            break;
        case 35:
            if (signed_value < 8 || signed_value > 32) {
                return fail_damaged("a VC-5 lowpass precision out of range");
            }
            s_.lowpass_precision = static_cast<std::uint32_t>(signed_value);
            break;
        case 48:
            if (value >= kSubbands) return syntax();
            s_.subband = value;
            break;
        case 53:
            s_.quantization = value;
            break;
        case 62:
            if (value >= kChannels) return syntax();
            s_.channel = value;
            break;
        case 84:
            s_.image_format = signed_value;
            break;
        // Accepted without storing anything, though 102 and 108 still count as header parameters
        // below.
        case 101:
        case 102:
        case 108:
            break;
        case 104:
        case 105:
            return syntax();
        case 106:
        case 107:
            if (value != 2) return fail_damaged("a VC-5 pattern other than 2x2");
            (abs == 106 ? s_.pattern_width : s_.pattern_height) = value;
            break;
        // Two bits per level, from the top of the value down. 0x2800 gives 0 for level 0 and 2 for
        // levels 1 and 2.
        case 109:
            s_.prescale[0] = (value >> 14) & 3;
            s_.prescale[1] = (value >> 12) & 3;
            s_.prescale[2] = (value >> 10) & 3;
            break;
        default:
            if (tag >= 0) return syntax();
            break;  // an optional segment not recognised: ignored
    }
    for (const HeaderParameter& p : kHeaderParameters) {
        if (p.tag != abs) continue;
        header_parameter = true;
        // The optional form skips both the late and the duplicate check, and does not end the
        // header.
        if (tag < 0) return {};
        if (s_.header_done) return syntax();
        if ((s_.header_seen & p.bit) != 0)
            return fail_damaged("a VC-5 header parameter given twice");
        s_.header_seen |= p.bit;
        return {};
    }
    // Any other value segment ends the header, even an ignored optional one.
    return mark_header_done();
}

// Reads the chunk's payload and drops it; the channel mix is fixed in vc5_invert_final(). The word
// count must cover the payload with at most 4 bytes of padding. A 2x2 pattern gives 6 bytes for
// tag 0x4001, so 2 words fit and leave 2 bytes to skip.
std::expected<void, RawdecError> Vc5Decoder::component_chunk(std::uint64_t bytes,
                                                             std::uint64_t words) {
    for (std::uint64_t i = 0; i < bytes; ++i) reader_.read_bits(8);
    if (4 * words < bytes || 4 * words - bytes > 4) {
        return fail_not_here("a VC-5 component chunk of this size");
    }
    for (std::uint64_t i = bytes; i < 4 * words; ++i) reader_.read_bits(8);
    return {};
}

// Nine words are 36 bytes: the 12-byte label, four bytes checked against fixed values, and 20 that
// are read but not examined. All are consumed so that the reader stands at the next segment.
std::expected<void, RawdecError> Vc5Decoder::identifier_chunk(bool optional, std::uint64_t words) {
    if (!optional || words != 9) return syntax();
    std::array<std::uint8_t, 36> id{};
    for (std::uint8_t& b : id) b = static_cast<std::uint8_t>(reader_.read_bits(8));
    if (!std::equal(kUmidLabel.begin(), kUmidLabel.end(), id.begin())) {
        return fail_damaged("a VC-5 unique image identifier without its label");
    }
    if (id[12] != 0x13 || id[13] != 0 || id[14] != 0 || id[15] != 0) return syntax();
    return {};
}

std::expected<void, RawdecError> Vc5Decoder::band_chunk() {
    // After the last band of channel 3 the counter stands at 4, so this test also keeps the
    // wavelet lookup within its table.
    if (s_.channel >= s_.channel_count) return syntax();
    const auto [level, band] = kSubbandPlace[s_.subband];
    Vc5Wavelet& w = wavelet(s_.channel, level);
    if (!w.sized()) return fail_damaged("a VC-5 band of a wavelet never sized");
    if (s_.subband == 0) {
        decode_lowpass_band(reader_, w.band(0), s_.lowpass_precision);
    } else {
        if (auto r = decode_highpass_band(reader_, w.band(band)); !r) return r;
        // Saved per band, because the quantizer in the stream state may change before this level
        // is inverted.
        w.quantization[band] = s_.quantization;
    }
    w.bands_present |= 1u << band;
    // Bits 0 to 3 stand for the four bands. A complete level 2 becomes band 0 of level 1, and
    // level 1 becomes band 0 of level 0. The test runs only when a level receives a band of its
    // own, so the coarser level must be complete before the last of them. Level 0 is left for
    // finish().
    if (w.bands_present == 15 && level >= 1) {
        Vc5Wavelet& larger = wavelet(s_.channel, level - 1);
        if (!larger.sized()) return fail_damaged("a VC-5 wavelet never sized");
        auto job = Vc5InverseJob::create(w, larger.width, larger.height);
        if (!job) return std::unexpected(job.error());
        vc5_invert_level(*job, larger.band(0), larger.width, larger.height, s_.prescale[level]);
        larger.bands_present |= 1;
    }
    // After subband 9 the next band chunk belongs to subband 0 of the following channel.
    if (++s_.subband == kSubbands) {
        ++s_.channel;
        s_.subband = 0;
    }
    return {};
}

std::expected<void, RawdecError> Vc5Decoder::chunk(std::int32_t tag, std::int32_t abs,
                                                   std::uint16_t value) {
    const bool optional = tag < 0;
    // Both bits set mark a band. The header has to be closed first, since that is what allocates
    // the wavelet the band is decoded into.
    if ((abs & 0x6000) == 0x6000) {
        if (auto r = mark_header_done(); !r) return r;
        return band_chunk();
    }
    if ((abs & 0x2000) != 0) return mark_header_done();  // its segments follow as usual
    // 4 once both pattern sizes are known, 0 before that; the component chunk lengths follow from
    // it.
    const std::uint64_t n = std::uint64_t{s_.pattern_width} * s_.pattern_height;
    std::expected<void, RawdecError> r;
    switch (abs) {
        case 0x4001:
            if (optional) return syntax();
            r = component_chunk(n + 2, value);
            break;
        case 0x4002:
            if (optional) return syntax();
            r = component_chunk((n + 2) * (n + 4), value);
            break;
        case 0x4003:
            return fail_not_here("a VC-5 16-bit inverse component transform");
        case 0x4004:
            r = identifier_chunk(optional, value);
            break;
        default:
            // An unknown chunk is skipped by its length in words when optional and is an error
            // when required.
            if (!optional) return syntax();
            reader_.skip_words(value);
            break;
    }
    if (!r) return r;
    return mark_header_done();
}

// Optional segments carry the negated tag, not a flag bit: 0xBFFC reads as -16388, whose absolute
// value is 0x4004. The sign must therefore be removed before the chunk bits are tested.
std::expected<void, RawdecError> Vc5Decoder::segment(std::int32_t tag, std::uint16_t value,
                                                     bool& header_parameter) {
    const std::int32_t abs = std::abs(tag);
    if ((abs & 0x6000) != 0) return chunk(tag, abs, value);
    return value_segment(tag, abs, value, header_parameter);
}

// Bit 0 of level 0 is set only by inverting level 1, so 15 here means the coarser levels of that
// channel are done as well.
bool Vc5Decoder::all_level0_complete() const {
    for (std::uint32_t c = 0; c < s_.channel_count; ++c) {
        const Vc5Wavelet& w = wavelets_[c][0];
        if (!w.sized() || w.bands_present != 15) return false;
    }
    return true;
}

std::expected<void, RawdecError> Vc5Decoder::read(CancelFlag cancel) {
    for (;;) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const std::uint32_t word = reader_.read_bits(32);
        // Tested before the word is used, and again after the segment, whose payload may have run
        // past the end.
        if (reader_.exhausted) return fail_damaged("the VC-5 tile ends early");
        bool header_parameter = false;
        const auto tag = static_cast<std::int16_t>(word >> 16);
        if (auto r = segment(tag, static_cast<std::uint16_t>(word), header_parameter); !r) {
            return r;
        }
        if (reader_.exhausted) return fail_damaged("the VC-5 tile ends early");
        // Header parameters never end the loop; otherwise a width given before the channel count
        // would stop it at once. A header that ends with no channel count returns success here and
        // is turned down by finish().
        if (!header_parameter && (s_.channel_count == 0 || all_level0_complete())) return {};
    }
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> Vc5Decoder::finish(
    bool rggb, CancelFlag cancel) {
    if (s_.channel_count != kChannels)
        return fail_not_here("a VC-5 image of other than four channels");
    if (s_.image_width % 2 != 0 || s_.image_height % 2 != 0) {
        return fail_not_here("a VC-5 image of odd size");
    }
    // The jobs point into wavelets_, so the decoder must stay alive and unchanged until
    // vc5_invert_final() returns.
    std::array<Vc5InverseJob, kChannels> jobs{};
    for (std::uint32_t c = 0; c < kChannels; ++c) {
        const Vc5Wavelet& w = wavelets_[c][0];
        if (!w.sized()) return fail_damaged("a VC-5 wavelet never sized");
        auto job = Vc5InverseJob::create(w, s_.image_width / 2u, s_.image_height / 2u);
        if (!job) return std::unexpected(job.error());
        jobs[c] = *job;
    }
    (void)vc5_log_curve();
    auto mosaic = engine::alloc_filled<std::uint16_t>(width_ * height_, 0, kVc5ImageLabel);
    if (!mosaic) return std::unexpected(RawdecError::from_memory(std::move(mosaic.error())));
    auto done = vc5_invert_final(jobs, std::span<std::uint16_t>(mosaic->data(), mosaic->size()),
                                 width_, height_, s_.prescale[0], rggb, cancel);
    if (!done) return std::unexpected(done.error());
    return std::move(*mosaic);
}

}  // namespace

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> decode_vc5(
    Bytes data, std::uint64_t width, std::uint64_t height, bool rggb, CancelFlag cancel) {
    if (width == 0 || height == 0) return fail_damaged("an empty VC-5 image");
    // The length test comes first so that the four bytes may be indexed.
    if (data.size() < 4 || data[0] != 'V' || data[1] != 'C' || data[2] != '-' || data[3] != '5') {
        return fail_damaged("no VC-5 start marker");
    }
    Vc5Decoder decoder(data, width, height);
    if (auto r = decoder.read(cancel); !r) return std::unexpected(r.error());
    return decoder.finish(rggb, cancel);
}

}  // namespace tervix::rawdec
