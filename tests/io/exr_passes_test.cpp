// OpenEXR pass discovery and Cryptomatte layers: the rules over header records, and real renders
// from the OpenEXR and OpenImageIO test suites.
#include <gtest/gtest.h>

#include <fstream>

#include "exr_support.h"
#include "input_support.h"
#include "io/exr/exr_passes.h"
#include "support/temp_dir.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;
using test::header_record;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

ExrPassLayout discover(const std::vector<ExrPartHeader>& headers) {
    auto layout = discover_exr_passes(headers);
    EXPECT_TRUE(layout) << layout.error().fmt();
    return layout ? std::move(*layout) : ExrPassLayout{};
}

std::string refusal(const std::vector<ExrPartHeader>& headers) {
    auto layout = discover_exr_passes(headers);
    return layout ? std::string("no refusal") : layout.error().fmt();
}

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
    const auto file = inspect_exr_passes(kData / "exr_rgbaz.exr");
    ASSERT_TRUE(file) << file.error().fmt();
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
    const Case cases[] = {
        {{"Mist.Z", "depth.Z"}, "depth.Z", true}, {{"ViewLayer.Mist.Z"}, "ViewLayer.Mist.Z", false},
        {{"depth.z"}, std::nullopt, true},        {{"Scene_Depth.Z"}, "Scene_Depth.Z", true},
        {{"DEPTH_main.Z"}, "DEPTH_main.Z", true}, {{"position.Z"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const ExrPassLayout layout = discover({header_record(c.channels)});
        ASSERT_EQ(layout.depth.has_value(), c.depth.has_value()) << c.channels.front();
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
    chroma.channels[0].x_sampling = 2;
    chroma.channels[0].y_sampling = 2;
    EXPECT_EQ(refusal({chroma}),
              "unsupported: OpenEXR subsampled channel BY (luminance/chroma) is not supported");
    ExrPartHeader wide = header_record({"R"});
    wide.display_window = {0, 0, 1920, 1080};
    wide.data_window = {-2, 0, 1920, 1080};
    EXPECT_EQ(refusal({wide}),
              "unsupported: OpenEXR data window IntegerBounds { position: Vec2(-2, 0), size: "
              "Vec2(1920, 1080) } exceeds the display window IntegerBounds { position: Vec2(0, "
              "0), size: Vec2(1920, 1080) }");
    // A deep part next to a flat one is ignored.
    EXPECT_EQ(discover({deep, header_record({"Y"})}).beauty_part, 1u);
}

TEST(ExrPasses, CameraRotation) {
    ExrPartHeader header = header_record({"R", "G", "B"});
    std::array<float, 16> m{};
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
    header.attributes.push_back({"worldToCamera", ExrAttributeKind::Matrix44, {}, m});
    EXPECT_EQ(discover({header}).camera_rotation,
              (std::array<double, 9>{0, 4, 8, 1, 5, 9, 2, 6, 10}));
    // worldToCamera of another type: cameraTransform as stored.
    header.attributes[0].kind = ExrAttributeKind::Other;
    header.attributes.push_back({"cameraTransform", ExrAttributeKind::Matrix44, {}, m});
    EXPECT_EQ(discover({header}).camera_rotation,
              (std::array<double, 9>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
}

TEST(ExrPasses, CameraSpaceNormals) {
    const std::vector<float> xs = {0, 0, NAN, 3};
    const std::vector<float> ys = {0, 2, 0, 0};
    const std::vector<float> zs = {0, 0, 0, 4};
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
    EXPECT_EQ(turned[0], (std::array<float, 3>{0, -1, 0}));
}

TEST(ExrPasses, HeaderTextsAreLatin1BothWays) {
    ExrPartHeader header = header_record({"caf\xe9.R", "caf\xe9.G", "caf\xe9.B"});
    for (auto& c : header.channels) c.name = latin1_text(c.stored);
    header.attributes.push_back({"caf\xe9", ExrAttributeKind::Text, "na\xefve"});
    EXPECT_EQ(rgb_beauty(discover({header})).r, "café.R");
    EXPECT_EQ(header_text_attribute(header, "café"), "naïve");
    EXPECT_FALSE(header_text_attribute(header, "caf\xe9"));  // not UTF-8 text
    EXPECT_FALSE(header_text_attribute(header, "日本"));
    EXPECT_EQ(latin1_bytes("ÿ"), std::string("\xff"));
}

// --- Cryptomatte layers and manifests

TEST(Cryptomatte, RanksFromPairsOfChannels) {
    const std::vector<std::string> names = {"CryptoObject00.R", "CryptoObject00.G",
                                            "CryptoObject00.B", "CryptoObject00.A",
                                            "CryptoObject01.R", "CryptoObject01.G"};
    ExrPartHeader header = header_record(names);
    header.attributes.push_back(
        {"cryptomatte/4a3f8c2/name", ExrAttributeKind::Text, "CryptoObject"});
    const auto layer = build_cryptomatte_layer(header, std::nullopt, names, "4a3f8c2");
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->ranks.size(), 3u);
    EXPECT_EQ(layer->ranks[1].id_channel, "CryptoObject00.B");
    EXPECT_EQ(layer->ranks[1].coverage_channel, "CryptoObject00.A");
    EXPECT_EQ(layer->ranks[2].coverage_channel, "CryptoObject01.G");
    // Rank layer 00 without B or A gives one rank and 01 is not searched.
    const std::vector<std::string> short_names = {"CryptoObject00.red", "CryptoObject00.Green",
                                                  "CryptoObject01.R", "CryptoObject01.G"};
    const auto first_only = build_cryptomatte_layer(header, std::nullopt, short_names, "4a3f8c2");
    ASSERT_TRUE(first_only);
    EXPECT_EQ(first_only->ranks.size(), 1u);
    EXPECT_EQ(first_only->ranks[0].id_channel, "CryptoObject00.red");
    // No name attribute, or no rank channels: no layer.
    EXPECT_FALSE(build_cryptomatte_layer(header, std::nullopt, names, "other"));
    EXPECT_FALSE(
        build_cryptomatte_layer(header, std::nullopt, std::vector<std::string>{"R"}, "4a3f8c2"));
}

TEST(Cryptomatte, PartLabelPrefixesTheTypeName) {
    const std::vector<std::string> names = {"beauty.CryptoMaterial00.R",
                                            "beauty.CryptoMaterial00.G"};
    for (const std::string type : {"CryptoMaterial", "beauty.CryptoMaterial"}) {
        ExrPartHeader header = header_record({});
        header.attributes.push_back({"cryptomatte/1/name", ExrAttributeKind::Text, type});
        const auto layer = build_cryptomatte_layer(header, "beauty", names, "1");
        ASSERT_TRUE(layer) << type;
        EXPECT_EQ(layer->name, "beauty.CryptoMaterial");
        EXPECT_EQ(layer->ranks[0].id_channel, "beauty.CryptoMaterial00.R");
    }
}

TEST(Cryptomatte, IdsOfNameKeysOnly) {
    ExrPartHeader header = header_record({});
    for (const std::string key :
         {"cryptomatte/b/name", "cryptomatte/a/name", "cryptomatte/a/manifest",
          "cryptomatte/a/b/name", "cryptomatte//name", "cryptomatte/b/name"})
        header.attributes.push_back({key, ExrAttributeKind::Text, "x"});
    EXPECT_EQ(cryptomatte_ids(header), (std::vector<std::string>{"", "a", "b"}));
}

TEST(Cryptomatte, ManifestReader) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::uint32_t>> entries;
    };
    const Case cases[] = {
        {R"({"bunny":"3f0a1b2c","set":"00000001"})", {{"bunny", 0x3f0a1b2c}, {"set", 1}}},
        {R"({"a":" 7f ","b":"0x1f","c":"-1","d":"xyz","e":"","f":"1ffffffff","g":"+10"})",
         {{"a", 0x7f}, {"g", 0x10}}},
        {R"({"say \"hi\"":"1","caf\u00e9":"2","bad\ud800":"3","tab\there\n":"4","s\/":"5"})",
         {{"say \"hi\"", 1}, {"café", 2}, {"bad", 3}, {"tab\there\n", 4}, {"s/", 5}}},
        // An unterminated last string still counts; an odd last string is dropped.
        {R"({"x":"2a","odd")", {{"x", 0x2a}}},
        {R"({"x":"2a)", {{"x", 0x2a}}},
    };
    for (const Case& c : cases) {
        const auto entries = parse_cryptomatte_manifest(c.text);
        ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.entries[i].first) << c.text;
            EXPECT_EQ(entries[i].id, c.entries[i].second) << c.text;
        }
    }
}

// A layer without an inline manifest reads its sidecar beside the file; a missing sidecar or one
// outside the file's folder leaves it empty.
TEST(Cryptomatte, SidecarManifestBesideTheFile) {
    test_support::TempDir dir("tervix-exr-sidecar");
    const auto write = [&](const std::string& name, const std::string& manif_file) {
        test::ExrTestPart part;
        for (const char* c : {"CryptoObject00.R", "CryptoObject00.G"})
            part.channels.push_back({c, Imf::FLOAT, std::vector<float>(16, 0.0f)});
        part.texts = {{"cryptomatte/abc/name", "CryptoObject"},
                      {"cryptomatte/abc/manif_file", manif_file}};
        test::write_test_exr(dir / name, {part});
    };
    std::ofstream(dir / "side.json") << R"({"teapot":"0000002a"})";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "outside.json") << R"({"secret":"00000001"})";
    write("a.exr", "side.json");
    write("sub/b.exr", "../outside.json");
    write("c.exr", "missing.json");
    const auto a = inspect_exr_passes(dir / "a.exr");
    ASSERT_TRUE(a) << a.error().fmt();
    ASSERT_EQ(a->cryptomattes.size(), 1u);
    ASSERT_EQ(a->cryptomattes[0].manifest.size(), 1u);
    EXPECT_EQ(a->cryptomattes[0].manifest[0].name, "teapot");
    EXPECT_EQ(a->cryptomattes[0].manifest[0].id, 42u);
    for (const char* name : {"sub/b.exr", "c.exr"}) {
        const auto layout = inspect_exr_passes(dir / name);
        ASSERT_TRUE(layout) << layout.error().fmt();
        EXPECT_TRUE(layout->cryptomattes.at(0).manifest.empty()) << name;
    }
}

// --- Real files

TEST(ExrPassesFiles, MultiPartBeachball) {
    const auto headers = read_exr_headers(kData / "exr_multipart_beachball.exr");
    ASSERT_TRUE(headers) << headers.error().fmt();
    EXPECT_EQ(headers->size(), 10u);
    const auto layout = inspect_exr_passes(kData / "exr_multipart_beachball.exr");
    ASSERT_TRUE(layout) << layout.error().fmt();
    const ExrRgbBeauty& beauty = rgb_beauty(*layout);
    EXPECT_EQ(beauty.r, "rgba_right.R");
    EXPECT_EQ(beauty.g, "rgba_right.G");
    EXPECT_EQ(beauty.b, "rgba_right.B");
    EXPECT_EQ(beauty.a, "rgba_right.A");
    EXPECT_EQ(layout->beauty_part, 0u);
    EXPECT_EQ(layout->display_width, 2048u);
    EXPECT_EQ(layout->display_height, 1556u);
    ASSERT_TRUE(layout->depth);
    EXPECT_EQ(layout->depth->channel, "depth_left.Z");
    EXPECT_TRUE(layout->depth->is_distance);
    EXPECT_EQ(layout->scalar_passes,
              (std::vector<std::string>{"rgba_right.A", "whitebarmask_left.whitebarmask.mask",
                                        "rgba_left.A", "depth_right.Z",
                                        "whitebarmask_right.whitebarmask.mask"}));
    EXPECT_EQ((*headers)[0].data_window.x, 654);
    EXPECT_EQ((*headers)[0].data_window.width, 877u);
}

TEST(ExrPassesFiles, CryptomatteAsset) {
    const auto layout = inspect_exr_passes(kData / "exr_layers_crypto.exr");
    ASSERT_TRUE(layout) << layout.error().fmt();
    EXPECT_FALSE(layout->beauty);
    ASSERT_EQ(layout->cryptomattes.size(), 1u);
    const CryptomatteLayer& layer = layout->cryptomattes[0];
    EXPECT_EQ(layer.name, "uCryptoAsset");
    ASSERT_EQ(layer.ranks.size(), 6u);
    EXPECT_EQ(layer.ranks[0].id_channel, "uCryptoAsset00.red");
    EXPECT_EQ(layer.ranks[0].coverage_channel, "uCryptoAsset00.green");
    EXPECT_EQ(layer.ranks[5].coverage_channel, "uCryptoAsset02.alpha");
    ASSERT_EQ(layer.manifest.size(), 7u);
    EXPECT_EQ(layer.manifest[0].name, "bunny");
    EXPECT_EQ(layer.manifest[0].id, 0x13851a76u);
    EXPECT_EQ(layer.manifest[6].name, "set");
    EXPECT_EQ(layer.manifest[6].id, 0x5ecc6fe8u);
    // worldToCamera (as the library reads it) transposed: row r of the rotation is column r.
    ASSERT_TRUE(layout->camera_rotation);
    const auto world = test::library_matrix(kData / "exr_layers_crypto.exr", "worldToCamera");
    ASSERT_TRUE(world);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ((*layout->camera_rotation)[r * 3 + c], static_cast<double>((*world)[c][r]))
                << r << c;
    }
    EXPECT_NE((*world)[0][1], (*world)[1][0]);  // not symmetric, so the transpose shows
}

TEST(ExrPassesFiles, HeaderReadFailures) {
    test_support::TempDir dir("tervix-exr-headers");
    std::ofstream(dir / "text.exr") << "not an OpenEXR file";
    std::ofstream(dir / "short.exr") << "v/";
    EXPECT_EQ(read_exr_headers(dir / "text.exr").error().fmt(),
              "unsupported or unrecognized image format");
    EXPECT_TRUE(read_exr_headers(dir / "short.exr").error().is<ImageIoError::Io>());
    EXPECT_TRUE(read_exr_headers(dir / "missing.exr").error().is<ImageIoError::Io>());
    const auto damaged = read_exr_headers(kData / "exr_heap_overflow.exr");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().fmt(),
              "unsupported: OpenEXR header: 'type' attribute for v2+ file not found");
}

}  // namespace
}  // namespace tervix::io
