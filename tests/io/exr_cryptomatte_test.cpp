// Cryptomatte layers over header records and their manifests, and OpenEXR pass discovery over
// real renders from the OpenEXR and OpenImageIO test suites.
#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "exr_support.h"
#include "input_support.h"
#include "io/exr/exr_passes.h"
#include "io_data.h"
#include "support/temp_dir.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;
using test::header_record;

// A rank is a pair of channels, an id followed by its coverage: R with G, then B with A of the
// same numbered layer. The six names here therefore give three ranks, 00.R/00.G, 00.B/00.A and
// 01.R/01.G, in that order.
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
    // The header still holds the six original names, so a rank whose id channel is
    // "CryptoObject00.red" shows that the ranks follow the list passed in. The suffixes also show
    // that long colour names match and that their case may vary.
    const auto first_only = build_cryptomatte_layer(header, std::nullopt, short_names, "4a3f8c2");
    ASSERT_TRUE(first_only);
    EXPECT_EQ(first_only->ranks.size(), 1u);
    EXPECT_EQ(first_only->ranks[0].id_channel, "CryptoObject00.red");
    // No name attribute, or no rank channels: no layer.
    EXPECT_FALSE(build_cryptomatte_layer(header, std::nullopt, names, "other"));
    // The name attribute matches this time, but "R" is not a numbered channel of CryptoObject, so
    // there is nothing to build a rank from.
    EXPECT_FALSE(
        build_cryptomatte_layer(header, std::nullopt, std::vector<std::string>{"R"}, "4a3f8c2"));
}

TEST(Cryptomatte, PartLabelPrefixesTheTypeName) {
    const std::vector<std::string> names = {"beauty.CryptoMaterial00.R",
                                            "beauty.CryptoMaterial00.G"};
    // Both spellings of the type must end in the same layer. The part label is put in front when
    // the type lacks it and is not doubled when the type already carries it, so
    // "beauty.beauty.CryptoMaterial" never arises.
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
    // The result is sorted and free of duplicates: b comes first in the header and appears twice,
    // yet is listed once and last. The manifest key adds no id, "a/b" is dropped for its extra
    // slash, and an empty id between two slashes still counts.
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
        // Entries keep the order of the text. The count has to match before the loop, because the
        // loop indexes the expected list by the parsed one's size.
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
    // The attributes name a manif_file but hold no inline manifest, so entries found later can
    // only have come from the sidecar. The samples are all zero because only the header data
    // matters here.
    const auto write = [&](const std::string& name, const std::string& manif_file) {
        test::ExrTestPart part;
        for (const char* c : {"CryptoObject00.R", "CryptoObject00.G"})
            part.channels.push_back({c, Imf::FLOAT, std::vector<float>(16, 0.0f)});
        part.texts = {{"cryptomatte/abc/name", "CryptoObject"},
                      {"cryptomatte/abc/manif_file", manif_file}};
        test::write_test_exr(dir / name, {part});
    };
    std::ofstream(dir / "side.json") << R"({"teapot":"0000002a"})";
    // The folder has to exist before sub/b.exr is written into it. From there "../outside.json"
    // points at a file that is present and well formed, so an empty manifest for b.exr comes from
    // the refused path and not from a failed read.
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
        // An unusable sidecar is no error: the inspection succeeds and the layer is still listed,
        // with its ranks' names known but no manifest entries.
        const auto layout = inspect_exr_passes(dir / name);
        ASSERT_TRUE(layout) << layout.error().fmt();
        EXPECT_TRUE(layout->cryptomattes.at(0).manifest.empty()) << name;
    }
}

// --- Real files

TEST(ExrPassesFiles, MultiPartBeachball) {
    const auto headers = read_exr_headers(test::kIoData / "exr_multipart_beachball.exr");
    ASSERT_TRUE(headers) << headers.error().fmt();
    EXPECT_EQ(headers->size(), 10u);
    const auto layout = inspect_exr_passes(test::kIoData / "exr_multipart_beachball.exr");
    ASSERT_TRUE(layout) << layout.error().fmt();
    // The beauty is a variant, so the alternative is checked first; std::get would throw on
    // another one.
    ASSERT_TRUE(layout->beauty && std::holds_alternative<ExrRgbBeauty>(*layout->beauty))
        << "no RGB beauty";
    const ExrRgbBeauty& beauty = std::get<ExrRgbBeauty>(*layout->beauty);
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
    // The beauty's alpha is listed as a scalar pass too. Of the two depth channels, depth_left.Z
    // was taken as the depth and is left out here, while depth_right.Z remains an ordinary scalar.
    EXPECT_EQ(layout->scalar_passes,
              (std::vector<std::string>{"rgba_right.A", "whitebarmask_left.whitebarmask.mask",
                                        "rgba_left.A", "depth_right.Z",
                                        "whitebarmask_right.whitebarmask.mask"}));
    // The data window covers columns 654 to 1530 of a display window 2048 wide, so the two
    // rectangles must be kept apart.
    EXPECT_EQ((*headers)[0].data_window.x, 654);
    EXPECT_EQ((*headers)[0].data_window.width, 877u);
}

TEST(ExrPassesFiles, CryptomatteAsset) {
    const auto layout = inspect_exr_passes(test::kIoData / "exr_layers_crypto.exr");
    ASSERT_TRUE(layout) << layout.error().fmt();
    EXPECT_FALSE(layout->beauty);
    ASSERT_EQ(layout->cryptomattes.size(), 1u);
    const CryptomatteLayer& layer = layout->cryptomattes[0];
    EXPECT_EQ(layer.name, "uCryptoAsset");
    // Three numbered layers, 00 to 02, give two ranks each. Index 5 is thus the second pair of
    // layer 02, blue and alpha.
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
    const auto world =
        test::library_matrix(test::kIoData / "exr_layers_crypto.exr", "worldToCamera");
    ASSERT_TRUE(world);
    // The rotation is stored flat by rows. Element 1, row 0 and column 1, must equal the library's
    // [1][0].
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ((*layout->camera_rotation)[r * 3 + c], static_cast<double>((*world)[c][r]))
                << r << c;
    }
    EXPECT_NE((*world)[0][1], (*world)[1][0]);  // not symmetric, so the transpose shows
}

TEST(ExrPassesFiles, HeaderReadFailures) {
    test_support::TempDir dir("tervix-exr-headers");
    // Each unnamed stream closes at the end of its statement, so the bytes are on disk before the
    // reads below.
    std::ofstream(dir / "text.exr") << "not an OpenEXR file";
    std::ofstream(dir / "short.exr") << "v/";
    EXPECT_EQ(read_exr_headers(dir / "text.exr").error().fmt(),
              "unsupported or unrecognized image format");
    // Two bytes are fewer than the four of the OpenEXR signature, so this counts as a failed read,
    // like the missing file, and not as a foreign format.
    EXPECT_TRUE(read_exr_headers(dir / "short.exr").error().is<ImageIoError::Io>());
    EXPECT_TRUE(read_exr_headers(dir / "missing.exr").error().is<ImageIoError::Io>());
    const auto damaged = read_exr_headers(test::kIoData / "exr_heap_overflow.exr");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().fmt(),
              "unsupported: OpenEXR header: 'type' attribute for v2+ file not found");
}

}  // namespace
}  // namespace tervix::io
