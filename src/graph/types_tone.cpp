// Image source, tone and colour adjustments, detail, grain and crop: node types in build order.
#include "graph/types_rows.h"

namespace tervix::graph::types {

namespace {

// Declares the image source and the basic tone, colour, detail, grain and crop node types as
// constexpr rows, and returns them as one span. Each parameter array becomes a segment of a row in
// the type table, where port lists from the header complete it. The compiler turns the table into
// packed offsets and counts, and `tone_types` gives back rows rebuilt from them. Array sizes are
// computed from the rows, so adding a parameter, option or type needs no count changed by hand.
// Row order is kept throughout.
constexpr std::string_view kImageSourceHighlightsOptions[] = {"clip", "blend"};
// The default is stored apart from the options, so its characters are packed twice. For
// `sharpening` the block holds 10 characters of name, 8 of default and 3 + 3 + 8 + 4 = 18 of
// options, 36 in all, which is what `catalogue_sizes` adds up for this row.
constexpr std::string_view kImageSourceSharpeningOptions[] = {"off", "low", "standard", "high"};
// Shared by `tervix.grain` and `tervix.noise`, so an edit here changes both types. Packing does
// not merge the two uses: each gets its own run of 4 option entries and 24 characters.
constexpr std::string_view kPatternOptions[] = {"fine", "standard", "coarse", "cinema"};
// Also shared by the two grain types. Entries are texts even where they look like numbers: `645`
// is packed as three characters, and the row's `number`, `min` and `max` stay 0.
constexpr std::string_view kFormatOptions[] = {"35mm", "645", "6x6", "6x7", "4x5"};
// Spelled differently from the channel list of `tervix.channel_extract`, which has `r`, `g` and
// `b`. Only `luma` is common to both, so a value cannot be carried from one type's `channel` to
// the other's unchanged.
constexpr std::string_view kChannelGainChannelOptions[] = {"luma", "red", "green", "blue"};
// Belongs to a parameter named `range` that is a choice here, while `tervix.color_range_mask` has
// a numeric `range`. Read a parameter by its row's shape, not by its name.
constexpr std::string_view kToneMaskRangeOptions[] = {"shadows", "midtones", "highlights", "bell"};

// tervix.image_source
constexpr ParamRow kImageSourceParams[] = {
    choice("highlights", "blend", kImageSourceHighlightsOptions),
    choice("sharpening", "standard", kImageSourceSharpeningOptions),
};

// tervix.exposure
constexpr ParamRow kExposureParams[] = {
    num("exposure", 0, -5, 5),           num("contrast", 0, -100, 100),
    num("color_contrast", 0, -100, 100), num("highlights", 0, -100, 100),
    num("shadows", 0, -100, 100),        num("whites", 0, -100, 100),
    num("blacks", 0, -100, 100),
};

// tervix.white_balance
constexpr ParamRow kWhiteBalanceParams[] = {
    num("temperature", 6500, 2000, 50000),
    num("tint", 0, -150, 150),
};

// tervix.color_checker
constexpr ParamRow kColorCheckerParams[] = {
    num("m00", 1, -4, 4),
    num("m01", 0, -4, 4),
    num("m02", 0, -4, 4),
    num("m10", 0, -4, 4),
    num("m11", 1, -4, 4),
    num("m12", 0, -4, 4),
    num("m20", 0, -4, 4),
    num("m21", 0, -4, 4),
    num("m22", 1, -4, 4),
    num("exposure", 0, -5, 5),
    num("amount", 100, 0, 100),
    num("sample", 40, 10, 90),
    text("chart", "colorchecker-classic"),
    text("quad"),
    text("patches"),
    text("fit"),
};

// tervix.standard_color
constexpr ParamRow kStandardColorParams[] = {
    num("temperature", 6500, 2000, 50000),
    num("tint", 0, -150, 150),
    num("exposure", 0, -5, 5),
    num("contrast", 0, -100, 100),
    num("saturation", 0, -100, 100),
    num("vibrance", 0, -100, 100),
    num("texture", 0, -100, 100),
    num("clarity", 0, -100, 100),
    num("dehaze", 0, -100, 100),
};

// tervix.curves
constexpr ParamRow kCurvesParams[] = {
    text("points", "[]"),
    text("rgb_mode"),
};

// tervix.levels
constexpr ParamRow kLevelsParams[] = {
    num("black", 0, 0, 0.99),     num("white", 1, 0.01, 1),     num("gamma", 1, 0.1, 10),
    num("black_soft", 0, 0, 100), num("white_soft", 0, 0, 100),
};

// tervix.color_balance
constexpr ParamRow kColorBalanceParams[] = {
    num("shadows_hue", 0, -180, 180),    num("shadows_sat", 0, -100, 100),
    num("shadows_lum", 0, -100, 100),    num("midtones_hue", 0, -180, 180),
    num("midtones_sat", 0, -100, 100),   num("midtones_lum", 0, -100, 100),
    num("highlights_hue", 0, -180, 180), num("highlights_sat", 0, -100, 100),
    num("highlights_lum", 0, -100, 100), num("range_ev", 0, -16, 16),
};

// tervix.sharpen
constexpr ParamRow kSharpenParams[] = {
    num("amount", 0, 0, 300),
    num("radius", 1, 0.1, 5),
    num("threshold", 0, 0, 255),
};

// tervix.clarity
constexpr ParamRow kClarityParams[] = {
    num("texture", 0, -100, 100),
    num("clarity", 0, -100, 100),
    num("local_contrast", 0, -100, 100),
};

// tervix.detail_eq
constexpr ParamRow kDetailEqParams[] = {
    num("fine", 0, -100, 100),    num("small", 0, -100, 100),     num("medium", 0, -100, 100),
    num("large", 0, -100, 100),   num("broad", 0, -100, 100),     num("shadows", 100, 0, 200),
    num("midtones", 100, 0, 200), num("highlights", 100, 0, 200), num("red", 100, 0, 200),
    num("green", 100, 0, 200),    num("blue", 100, 0, 200),       text("view"),
};

// tervix.grain
constexpr ParamRow kGrainParams[] = {
    num("intensity", 0, 0, 100),         num("size", 25, 1, 100),
    boolean("color_grain", false),       choice("pattern", "standard", kPatternOptions),
    boolean("by_frame", false),          choice("format", "35mm", kFormatOptions),
    num("shadows_gain", 100, 0, 200),    num("midtones_gain", 100, 0, 200),
    num("highlights_gain", 100, 0, 200), num("red_gain", 100, 0, 200),
    num("green_gain", 100, 0, 200),      num("blue_gain", 100, 0, 200),
    num("range_ev", 0, -16, 16),
};

// tervix.noise
constexpr ParamRow kNoiseParams[] = {
    num("size", 25, 1, 100),       choice("pattern", "standard", kPatternOptions),
    boolean("color_grain", false), num("seed", 0, 0, 9999),
    boolean("by_frame", false),    choice("format", "35mm", kFormatOptions),
};

// tervix.channel_gain
constexpr ParamRow kChannelGainParams[] = {
    choice("channel", "luma", kChannelGainChannelOptions),
    num("gain", 100, 0, 400),
};

// tervix.tone_mask
constexpr ParamRow kToneMaskParams[] = {
    choice("range", "midtones", kToneMaskRangeOptions),
    num("range_ev", 0, -16, 16),
};

// tervix.crop_rotate
constexpr ParamRow kCropRotateParams[] = {
    num("angle", 0, -45, 45),  num("aspect", 0, -100, 100), num("crop_x", 0, 0, 0.95),
    num("crop_y", 0, 0, 0.95), num("crop_w", 1, 0.05, 1),   num("crop_h", 1, 0.05, 1),
    num("flip_h", 0, 0, 1),    num("flip_v", 0, 0, 1),      num("turn", 0, 0, 3),
};

// tervix.black_white
constexpr ParamRow kBlackWhiteParams[] = {
    num("red", 30, -200, 300),
    num("green", 59, -200, 300),
    num("blue", 11, -200, 300),
    num("amount", 0, 0, 100),
    text("hue_curve"),
    text("filter"),
    text("film"),
    text("far_filter"),
    text("depth_curve"),
    num("ir_foliage", 2.4, -4, 4),
    num("ir_sky", -2.5, -4, 4),
    num("ir_water", -0.8, -4, 4),
    num("ir_skin", 0.6, -4, 4),
    text("ir_curve"),
    text("ir_interp"),
    text("depth_interp"),
    num("neutral", 10, 0, 100),
    boolean("hue_curve_on", true),
};

// Packing walks this table with running counters. Image Source has no inputs, so it records first
// input 0 with count 0, then one output at port 0; Exposure's two inputs start at port 1 and its
// output is port 3. Parameters run the same way: Image Source takes 0 and 1, Exposure 2 to 8,
// White Balance starts at 9. `tervix.standard_color` joins 9 rows of its own with 18 shared
// weights for 27, and the weights must follow its strengths. `tervix.tone_mask` outputs an Image,
// not a Mask.
constexpr TypeRow kToneTypes[] = {
    {"tervix.image_source", "Image Source", {{kImageSourceParams}}, {}, kImageOut},
    {"tervix.exposure", "Exposure", {{kExposureParams}}, kImageInMask, kImageOut},
    {"tervix.white_balance", "White Balance", {{kWhiteBalanceParams}}, kImageInMask, kImageOut},
    {"tervix.color_checker", "Color Checker", {{kColorCheckerParams}}, kImageInMask, kImageOut},
    {"tervix.standard_color",
     "Color",
     {{kStandardColorParams, kDetailWeightRows}},
     kImageInMask,
     kImageOut},
    {"tervix.curves", "Curves", {{kCurvesParams}}, kImageInMask, kImageOut},
    {"tervix.levels", "Levels", {{kLevelsParams}}, kImageInMask, kImageOut},
    {"tervix.color_balance", "Color Balance", {{kColorBalanceParams}}, kImageInMask, kImageOut},
    {"tervix.sharpen", "Sharpen", {{kSharpenParams}}, kImageInMask, kImageOut},
    {"tervix.clarity", "Clarity", {{kClarityParams}}, kImageInMask, kImageOut},
    {"tervix.detail_eq", "Detail Equalizer", {{kDetailEqParams}}, kImageInMask, kImageOut},
    {"tervix.grain", "Grain", {{kGrainParams}}, kImageInMask, kImageOut},
    {"tervix.noise", "Grain Field", {{kNoiseParams}}, kImageIn, kImageOut},
    {"tervix.channel_gain", "Channel Gain", {{kChannelGainParams}}, kImageInMask, kImageOut},
    {"tervix.tone_mask", "Tone Mask", {{kToneMaskParams}}, kImageIn, kImageOut},
    {"tervix.crop_rotate", "Crop & Rotate", {{kCropRotateParams}}, kImageIn, kImageOut},
    {"tervix.black_white", "Black & White", {{kBlackWhiteParams}}, kImageInMask, kImageOut},
};

}  // namespace

// Each table is a separate template argument and so has its own static catalogue: calling this
// does not unpack the mask types. Later calls return a span over the same rows, so pointers to
// them stay good between calls.
std::span<const TypeRow> tone_types() {
    return unpacked_types<kToneTypes>();
}

}  // namespace tervix::graph::types
