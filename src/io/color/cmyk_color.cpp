#include "io/color/cmyk_color.h"

#include <lcms2.h>

#include <algorithm>
#include <limits>

#include "io/current_source.h"
#include "io/raw_probe.h"

namespace tervix::io {

namespace {

// The largest profile handed to Little CMS: that of the profile validation.
constexpr std::uint64_t kMaxCmykProfileBytes = 4194304;
// Rows of pixels a call of the library converts at most (its pixel count is 32-bit).
constexpr std::uint64_t kPixelsPerCall = std::uint64_t{1} << 24;

void silent(cmsContext, cmsUInt32Number, const char*) {}

// The library's context for every conversion, with its messages silenced: a profile it refuses
// is reported by the caller's own fallback notice.
cmsContext lcms_context() {
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(c, silent);
        return c;
    }();
    return context;
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

}  // namespace

class CmykTransform {
public:
    explicit CmykTransform(cmsHTRANSFORM handle) : handle_(handle) {}
    ~CmykTransform() { cmsDeleteTransform(handle_); }
    CmykTransform(const CmykTransform&) = delete;
    CmykTransform& operator=(const CmykTransform&) = delete;
    cmsHTRANSFORM handle() const { return handle_; }

private:
    cmsHTRANSFORM handle_;
};

std::shared_ptr<const CmykTransform> cmyk_transform(std::span<const std::uint8_t> profile,
                                                    CmykSamples samples) {
    if (profile.empty() || profile.size() > kMaxCmykProfileBytes) return nullptr;
    if (samples.bytes != 1 && samples.bytes != 2) return nullptr;
    const cmsContext context = lcms_context();
    if (!context) return nullptr;
    const Profile in(cmsOpenProfileFromMemTHR(context, profile.data(),
                                              static_cast<cmsUInt32Number>(profile.size())));
    if (!in || cmsGetColorSpace(in.get()) != cmsSigCmykData) return nullptr;
    const Profile out(cmsCreate_sRGBProfileTHR(context));
    if (!out) return nullptr;
    const cmsUInt32Number extra = samples.alpha ? 1 : 0;
    const cmsUInt32Number inks = COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(extra) |
                                 BYTES_SH(samples.bytes) | FLAVOR_SH(samples.inverted ? 1 : 0);
    const cmsUInt32Number codes =
        COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(extra) | BYTES_SH(samples.bytes);
    // No cache: the transform is then safe to run on several threads at once.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (samples.alpha ? cmsFLAGS_COPY_ALPHA : 0);
    const cmsHTRANSFORM handle = cmsCreateTransformTHR(context, in.get(), inks, out.get(), codes,
                                                       INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!handle) return nullptr;
    return std::make_shared<const CmykTransform>(handle);
}

std::shared_ptr<const CmykTransform> take_cmyk_profile(IccExtraction& state, CmykSamples samples) {
    // A RAW file's embedded preview is read as sRGB whatever it carries.
    if (!state.is_profile() || is_raw_file(current_source())) return nullptr;
    auto transform = cmyk_transform(state.profile, samples);
    if (transform) state = IccExtraction::none();
    return transform;
}

void cmyk_to_srgb(const CmykTransform& transform, const void* inks, void* codes, std::uint64_t n) {
    const cmsUInt32Number in_format = cmsGetTransformInputFormat(transform.handle());
    const cmsUInt32Number out_format = cmsGetTransformOutputFormat(transform.handle());
    const std::uint64_t in_pixel =
        (T_CHANNELS(in_format) + T_EXTRA(in_format)) * T_BYTES(in_format);
    const std::uint64_t out_pixel =
        (T_CHANNELS(out_format) + T_EXTRA(out_format)) * T_BYTES(out_format);
    const auto* from = static_cast<const std::uint8_t*>(inks);
    auto* to = static_cast<std::uint8_t*>(codes);
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t take = std::min(n - done, kPixelsPerCall);
        cmsDoTransform(transform.handle(), from + done * in_pixel, to + done * out_pixel,
                       static_cast<cmsUInt32Number>(take));
        done += take;
    }
}

}  // namespace tervix::io
