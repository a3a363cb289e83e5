// OpenEXR pass discovery: the rules over header records and a real file (Cryptomatte layers and
// the real renders of the OpenEXR and OpenImageIO test suites are in exr_cryptomatte_test.cpp).
#include <gtest/gtest.h>

#include <fstream>

#include "exr_support.h"
#include "input_support.h"
#include "io/exr/exr_passes.h"
#include "io_data.h"
#include "support/temp_dir.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;
using test::header_record;

// Unwraps a layout that a test expects to succeed. EXPECT_TRUE evaluates the streamed error text
// just on failure, and the test then carries on with an empty layout instead of dereferencing a
// missing one.
ExrPassLayout discover(const std::vector<ExrPartHeader>& headers) {
    auto layout = discover_exr_passes(headers);
    EXPECT_TRUE(layout) << layout.error().fmt();
    return layout ? std::move(*layout) : ExrPassLayout{};
}

// The counterpart of discover for headers that must be turned down. A layout that does come back
// yields "no refusal", so the caller's text comparison fails readably.
std::string refusal(const std::vector<ExrPartHeader>& headers) {
    auto layout = discover_exr_passes(headers);
    return layout ? std::string("no refusal") : layout.error().fmt();
}

// The reference points into the layout passed in, so that layout must live as long as the result
// is used. On a mismatch the failure is recorded without stopping the test, and the static empty
// value gives the reference something to bind to that outlives the call.
const ExrRgbBeauty& rgb_beauty(const ExrPassLayout& layout) {
    static const ExrRgbBeauty kNone;
    if (!layout.beauty || !std::holds_alternative<ExrRgbBeauty>(*layout.beauty)) {
        ADD_FAILURE() << "no RGB beauty";
        return kNone;
    }
    return std::get<ExrRgbBeauty>(*layout.beauty);
}

// The same from a header record and from a real file whose channels are A, B, G, R, Z.
TEST(ExrPasses, RootChannelsGiveBeautyDepthAndAlphaAsScalar) {
    const auto file = inspect_exr_passes(test::kIoData / "exr_rgbaz.exr");
    ASSERT_TRUE(file) << file.error().fmt();
    // The loop runs the same checks on two layouts, the hand-built record first. A is expected
    // twice, as the alpha of the beauty and as a scalar pass, while Z appears as depth and R, G
    // and B as beauty, but none of those four as scalars.
    for (const ExrPassLayout& layout :
         {discover({header_record({"A", "B", "G", "R", "Z"})}), *file}) {
        const ExrRgbBeauty& beauty = rgb_beauty(layout);
        EXPECT_EQ(beauty.r, "R");
        EXPECT_EQ(beauty.g, "G");
        EXPECT_EQ(beauty.b, "B");
        EXPECT_EQ(beauty.a, "A");
        ASSERT_TRUE(layout.depth);
        EXPECT_EQ(layout.depth->channel, "Z");
        EXPECT_TRUE(layout.depth->is_distance);
        EXPECT_EQ(layout.scalar_passes, std::vector<std::string>{"A"});
        EXPECT_EQ(layout.beauty_part, 0u);
    }
}

TEST(ExrPasses, PartLabelsQualifyTheChannelsOfMultiPartFiles) {
    // The third part has no name, so its label is built from its zero-based index: part 2 gives
    // "part2.Z". That also keeps it apart from the Z of "aux".
    const ExrPassLayout layout = discover({header_record({"B", "G", "R"}, "beauty"),
                                           header_record({"Z"}, "aux"), header_record({"Z"})});
    EXPECT_EQ(layout.channels,
              (std::vector<std::string>{"beauty.B", "beauty.G", "beauty.R", "aux.Z", "part2.Z"}));
    EXPECT_EQ(rgb_beauty(layout).r, "beauty.R");  // the word "beauty" names the layer
    EXPECT_EQ(layout.beauty_part, 0u);
    // A name that already carries the label is not prefixed twice.
    const ExrPassLayout prefixed =
        discover({header_record({"beauty.R"}, "beauty"), header_record({"Y"}, "aux")});
    EXPECT_EQ(prefixed.channels, (std::vector<std::string>{"beauty.R", "aux.Y"}));
}

TEST(ExrPasses, BeautyRulesInOrder) {
    struct Case {
        std::vector<std::string> channels;
        std::string beauty_r;  // empty: no RGB beauty
    };
    const Case cases[] = {
        // Only the first layer a word matches is tried; the layer scan then finds B.Combined.
        {{"A.Combined.R", "A.Combined.G", "B.Combined.B", "B.Combined.G", "B.Combined.R"},
         "B.Combined.R"},
        {{"View.rgba.R", "View.rgba.G", "View.rgba.B", "Diffuse.R", "Diffuse.G", "Diffuse.B"},
         "View.rgba.R"},
        {{"Diffuse.R", "Diffuse.G", "Diffuse.B", "x.RGB.R", "x.RGB.G", "x.RGB.B"}, "x.RGB.R"},
        {{"Diffuse.r", "Diffuse.g", "Diffuse.b"}, "Diffuse.r"},
        {{"Diffuse.R", "Diffuse.G"}, ""},
    };
    // The cases go from preferred names to fallbacks. x.RGB wins although Diffuse is complete and
    // listed earlier, so a matching word outranks file order. Without such a word a complete layer
    // will do, in lower case too, as Diffuse.r shows. Diffuse without a B gives no beauty at all.
    for (const Case& c : cases) {
        const ExrPassLayout layout = discover({header_record(c.channels)});
        if (c.beauty_r.empty()) {
            EXPECT_FALSE(layout.beauty) << c.channels.front();
        } else {
            EXPECT_EQ(rgb_beauty(layout).r, c.beauty_r) << c.channels.front();
        }
    }
}

TEST(ExrPasses, CryptomatteRankLayersAreNoBeauty) {
    ExrPartHeader header =
        header_record({"CryptoObject00.R", "CryptoObject00.G", "CryptoObject00.B",
                       "CryptoObject00.A", "CryptoObject0x.R", "CryptoObject0x.G",
                       "CryptoObject0x.B", "Diffuse.R", "Diffuse.G", "Diffuse.B"});
    // The attribute's value, CryptoObject, is the prefix that ties the rank channels to the layer.
    // With the suffix 00 the name counts as a rank; with 0x it is an ordinary layer, and since it
    // comes before Diffuse it becomes the beauty.
    header.attributes.push_back(
        {"cryptomatte/4a3f8c2/name", ExrAttributeKind::Text, "CryptoObject"});
    const ExrPassLayout layout = discover({header});
    ASSERT_EQ(layout.cryptomattes.size(), 1u);
    // CryptoObject00 is a rank layer and skipped; CryptoObject0x is not.
    EXPECT_EQ(rgb_beauty(layout).r, "CryptoObject0x.R");
}

TEST(ExrPasses, LuminanceBeautyOfRootY) {
    for (const std::string y : {"Y", "y"}) {
        const ExrPassLayout layout = discover({header_record({y})});
        // ASSERT is needed here because the std::get calls below throw if the variant holds the
        // RGB alternative.
        ASSERT_TRUE(layout.beauty && std::holds_alternative<ExrLuminanceBeauty>(*layout.beauty));
        EXPECT_EQ(std::get<ExrLuminanceBeauty>(*layout.beauty).y, y);
        EXPECT_FALSE(std::get<ExrLuminanceBeauty>(*layout.beauty).a);
    }
}

TEST(ExrPasses, DepthCandidates) {
    struct Case {
        std::vector<std::string> channels;
        std::optional<std::string> depth;
        bool distance = true;
    };
    // Mist.Z is listed before depth.Z yet loses to it; alone it is accepted, but not as a
    // distance. The match on "depth" ignores case and allows text around an underscore, as in
    // Scene_Depth and DEPTH_main. The channel letter must be a capital Z, and position.Z is a
    // coordinate, so both depth.z and position.Z leave the depth empty.
    const Case cases[] = {
        {{"Mist.Z", "depth.Z"}, "depth.Z", true}, {{"ViewLayer.Mist.Z"}, "ViewLayer.Mist.Z", false},
        {{"depth.z"}, std::nullopt, true},        {{"Scene_Depth.Z"}, "Scene_Depth.Z", true},
        {{"DEPTH_main.Z"}, "DEPTH_main.Z", true}, {{"position.Z"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const ExrPassLayout layout = discover({header_record(c.channels)});
        ASSERT_EQ(layout.depth.has_value(), c.depth.has_value()) << c.channels.front();
        // Both sides are known to be empty here, since the ASSERT above compared them, so there is
        // no channel left to check.
        if (!c.depth) continue;
        EXPECT_EQ(layout.depth->channel, *c.depth);
        EXPECT_EQ(layout.depth->is_distance, c.distance) << *c.depth;
    }
}

TEST(ExrPasses, NormalLayers) {
    struct Case {
        std::vector<std::string> channels;
        std::optional<std::string> x;
    };
    // Components may be named X, Y, Z or R, G, B, and a view layer prefix is allowed. The short
    // layer name is case-sensitive: N is taken as normals, n is not.
    const Case cases[] = {
        {{"ViewLayer.Normal.X", "ViewLayer.Normal.Y", "ViewLayer.Normal.Z"}, "ViewLayer.Normal.X"},
        {{"N.R", "N.G", "N.B"}, "N.R"},
        {{"n.R", "n.G", "n.B"}, std::nullopt},
        {{"Normals.X", "Normals.Y", "Normals.Z"}, "Normals.X"},
    };
    for (const Case& c : cases) {
        const ExrPassLayout layout = discover({header_record(c.channels)});
        ASSERT_EQ(layout.normal.has_value(), c.x.has_value()) << c.channels.front();
        if (c.x) {
            EXPECT_EQ(layout.normal->x, *c.x);
        }
    }
}

TEST(ExrPasses, MotionAndDisparityLayersAreNoScalarPasses) {
    // Vector, forward and Disparity are left out by layer name, with or without a view layer in
    // front. The lone R has no G and B to form a beauty with, so it stays available as a scalar
    // pass.
    const ExrPassLayout layout = discover(
        {header_record({"Vector.X", "ViewLayer.forward.u", "Disparity.X", "Mask.alpha", "R"})});
    EXPECT_EQ(layout.scalar_passes, (std::vector<std::string>{"Mask.alpha", "R"}));
}

TEST(ExrPasses, RefusalTexts) {
    ExrPartHeader deep = header_record({"R"});
    deep.deep = true;
    EXPECT_EQ(refusal({}), "unsupported: OpenEXR file with no parts");
    EXPECT_EQ(refusal({deep}), "unsupported: OpenEXR file holds only deep data");
    ExrPartHeader chroma = header_record({"BY", "RY", "Y"});
    // Index 0 is BY because header_record keeps the order it is given. The refusal names this
    // channel.
    chroma.channels[0].x_sampling = 2;
    chroma.channels[0].y_sampling = 2;
    EXPECT_EQ(refusal({chroma}),
              "unsupported: OpenEXR subsampled channel BY (luminance/chroma) is not supported");
    // Overscan (a data window reaching past the display window) is read, not refused.
    ExrPartHeader wide = header_record({"R", "G", "B"});
    // The two windows differ in width, 1920 against 1924, so the expected 1920 shows that the
    // display window sets the reported size.
    wide.display_window = {0, 0, 1920, 1080};
    wide.data_window = {-2, -8, 1924, 1096};
    EXPECT_EQ(discover({wide}).display_width, 1920u);
    // A deep part next to a flat one is ignored.
    EXPECT_EQ(discover({deep, header_record({"Y"})}).beauty_part, 1u);
}

TEST(ExrPasses, CameraRotation) {
    ExrPartHeader header = header_record({"R", "G", "B"});
    std::array<float, 16> m{};
    // Each element equals its own index, so the expected arrays below show directly which matrix
    // cells were taken and in what order.
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
    header.attributes.push_back({"worldToCamera", ExrAttributeKind::Matrix44, {}, m});
    // The upper left 3x3 block is read column by column: cells 0, 4, 8, then 1, 5, 9, then 2, 6,
    // 10. This transpose inverts a pure rotation. Cells 3, 7 and 11 and the last row are dropped.
    EXPECT_EQ(discover({header}).camera_rotation,
              (std::array<double, 9>{0, 4, 8, 1, 5, 9, 2, 6, 10}));
    // worldToCamera of another type: cameraTransform as stored.
    header.attributes[0].kind = ExrAttributeKind::Other;
    header.attributes.push_back({"cameraTransform", ExrAttributeKind::Matrix44, {}, m});
    // The same block without the transpose, row by row. Because the matrices are equal, the order
    // of the result tells which attribute was used.
    EXPECT_EQ(discover({header}).camera_rotation,
              (std::array<double, 9>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
}

TEST(ExrPasses, CameraSpaceNormals) {
    const std::vector<float> xs = {0, 0, NAN, 3};
    const std::vector<float> ys = {0, 2, 0, 0};
    const std::vector<float> zs = {0, 0, 0, 4};
    // Without a rotation the vectors are normalised and y changes sign: (0, 2, 0) becomes (0, -1,
    // 0), and (3, 0, 4) with length 5 becomes (0.6, 0, 0.8). A zero vector or one with a NaN
    // component has no direction and gives (0, 0, 0).
    const auto normals = camera_space_normals(xs, ys, zs, std::nullopt);
    ASSERT_EQ(normals.size(), 4u);
    EXPECT_EQ(normals[0], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(normals[1], (std::array<float, 3>{0, -1, 0}));
    EXPECT_EQ(normals[2], (std::array<float, 3>{0, 0, 0}));
    EXPECT_FLOAT_EQ(normals[3][0], 0.6f);
    EXPECT_FLOAT_EQ(normals[3][2], 0.8f);
    // The rotation turns the vector first: +x into +y, which flips to -y.
    const auto turned =
        camera_space_normals(std::vector<float>{1}, std::vector<float>{0}, std::vector<float>{0},
                             std::array<double, 9>{0, 0, 0, 1, 0, 0, 0, 0, 1});
    // The nine values are rows applied to a column vector: (1, 0, 0) picks the first column, (0,
    // 1, 0), and the sign change then makes y -1.
    EXPECT_EQ(turned[0], (std::array<float, 3>{0, -1, 0}));
}

TEST(ExrPasses, HeaderTextsAreLatin1BothWays) {
    ExrPartHeader header = header_record({"caf\xe9.R", "caf\xe9.G", "caf\xe9.B"});
    // header_record puts the same raw bytes into both name fields. Here name is replaced by the
    // UTF-8 form while stored keeps the single byte E9, so the two fields differ as the test
    // needs.
    for (auto& c : header.channels) c.name = latin1_text(c.stored);
    header.attributes.push_back({"caf\xe9", ExrAttributeKind::Text, "na\xefve"});
    EXPECT_EQ(rgb_beauty(discover({header})).r, "café.R");
    // The name asked for is UTF-8 and the header holds Latin-1, so the lookup has to convert the
    // name one way and the value back the other way.
    EXPECT_EQ(header_text_attribute(header, "café"), "naïve");
    EXPECT_FALSE(header_text_attribute(header, "caf\xe9"));  // not UTF-8 text
    // These characters lie above U+00FF and have no Latin-1 byte, so no stored name can match.
    EXPECT_FALSE(header_text_attribute(header, "日本"));
    EXPECT_EQ(latin1_bytes("ÿ"), std::string("\xff"));
}

// --- Cryptomatte layers and manifests

}  // namespace
}  // namespace tervix::io
