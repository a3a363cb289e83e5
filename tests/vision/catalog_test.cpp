// The built-in catalogue, the file-name rule and the plan check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vision/catalog.h"

namespace tervix::vision {
namespace {

// Three different pins of 64 lowercase hex digits, the length of a SHA-256 in hex. kPinA and kPinB
// belong to the two files of file_plan(); kPinC matches neither, so the cases use it to force a
// mismatch.
constexpr char kPinA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kPinB[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr char kPinC[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The built-in record with every pin, URL and size filled consistently, as a pinned catalogue
// has them.
ModelDownloadPlan pinned_plan(const ModelSource& source) {
    ModelDownloadPlan plan = model_download_plan(source);
    plan.urls = {"http://127.0.0.1/a"};
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        // The pin repeats one digit chosen by the index: file 0 gets all '0', file 10 all 'a'.
        // Pins therefore differ between up to sixteen files; index 16 would start again at '0'.
        plan.files[i].sha256 = std::string(64, "0123456789abcdef"[i % 16]);
    }
    // For a File record the archive is the first file itself, so both pins must be equal. The
    // archive of another kind has a hash of its own, and a well-formed pin is enough.
    plan.archive_sha256 = plan.kind == ModelKind::File ? plan.files[0].sha256 : kPinA;
    for (std::size_t i = 0; i < plan.extra.size(); ++i) {
        plan.extra[i].urls = {"http://127.0.0.1/b"};
        // Extra i supplies file i + 1, as file 0 comes from the main URLs. This needs the extras
        // in the same order as the files, and at least one file more than there are extras.
        plan.extra[i].sha256 = plan.files[i + 1].sha256;
    }
    return plan;
}

// A plan that passes the check as it stands: file 0 carries the archive pin, and file 1 the name
// and pin of the single extra. The refusal cases start from it and break one tie at a time, so it
// has to stay valid.
ModelDownloadPlan file_plan() {
    ModelDownloadPlan plan;
    plan.id = "demo";
    plan.version = "2025.01";
    plan.urls = {"http://127.0.0.1/model.onnx"};
    plan.archive_sha256 = kPinA;
    plan.files = {{"model.onnx", kPinA}, {"model.onnx_data", kPinB}};
    // Name and pin repeat files[1]. The 10 bytes come on top of the archive's 100, which makes the
    // 110 expected by the byte-sum test.
    plan.extra = {{"model.onnx_data", {"http://127.0.0.1/data"}, kPinB, 10}};
    plan.archive_bytes = 100;
    plan.kind = ModelKind::File;
    return plan;
}

TEST(ModelCatalog, BuiltInRecordsHoldTheirNamesSizesAndOrder) {
    auto records = parse_model_catalog(builtin_catalog_text());
    ASSERT_TRUE(records) << records.error();
    // Asserted rather than expected, so that the indexing below stays within the records.
    ASSERT_EQ(records->size(), 11u);
    const std::vector<std::string> ids = {"birefnet_dynamic",
                                          "birefnet_lite",
                                          "sam2_1_hiera_tiny",
                                          "mobile_sam",
                                          "vitmatte",
                                          "scunet_color_real_psnr",
                                          "depth_anything_v2_small",
                                          "depth_anything_3_mono_large",
                                          "florence_2_base",
                                          "lama",
                                          "moge_2_vits_normal"};
    // The order counts as well as the names: the override test below finds lama at index 9.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ((*records)[i].id, ids[i]);

    struct Size {
        const char* id;
        std::uint64_t bytes;
    };
    for (const Size& want :
         {Size{"sam2_1_hiera_tiny", 155'610'424}, Size{"scunet_color_real_psnr", 76'936'854},
          Size{"florence_2_base", 970'082'648}, Size{"birefnet_dynamic", 972'495'971},
          Size{"lama", 208'044'816}}) {
        const ModelSource* source = find_model_source(want.id);
        // An unknown id gives a null pointer, so the test stops here before the dereference.
        ASSERT_NE(source, nullptr) << want.id;
        EXPECT_EQ(model_download_bytes(*source), want.bytes) << want.id;
    }
    const ModelSource* mobile = find_model_source("mobile_sam");
    EXPECT_EQ(mobile->kind, ModelKind::Zip);
    EXPECT_EQ(mobile->files.size(), 2u);
    EXPECT_EQ(find_model_source("sam2_1_hiera_tiny")->files[3].name,
              "prompt_encoder_mask_decoder.onnx_data");
    EXPECT_EQ(find_model_source("lama")->label, "LaMa (inpainting)");
    EXPECT_EQ(find_model_source("lama")->version, "2024.03");
    // Ids are matched with their case, so the upper-case spelling finds nothing.
    EXPECT_EQ(find_model_source("LAMA"), nullptr);
    for (std::string_view id : kStoreModelIds) EXPECT_NE(find_model_source(id), nullptr) << id;
}

TEST(ModelCatalog, UnpinnedBuiltInRecordsAreRefusedAndPinnedOnesAccepted) {
    for (const ModelSource& source : model_catalog()) {
        for (const ModelFile& file : source.files) {
            EXPECT_TRUE(is_valid_model_file_name(file.name)) << file.name;
        }
        // An empty archive pin marks a record that is not pinned yet, which the check must refuse.
        // A pinned record skips this part and meets only the last expectation, so the test holds
        // whether none, some or all of the records are pinned.
        if (source.archive_sha256.empty()) {
            auto refused = validate_model_source(model_download_plan(source));
            ASSERT_FALSE(refused) << source.id;
            EXPECT_EQ(refused.error().text(),
                      "model download failed: the model source has inconsistent files, pins, or "
                      "sizes");
        }
        // The same record once pinned holds together: the file layout itself is consistent.
        EXPECT_TRUE(validate_model_source(pinned_plan(source))) << source.id;
    }
}

TEST(ModelCatalog, FileNameRule) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The names "archive.zip" and "installed.json" are refused although their characters are
    // allowed, while "Archive.zip" passes because its case differs. The other refusals are the
    // empty name, the dot names, and names with a slash, a backslash, a space or a non-ASCII
    // letter.
    for (const Case& c :
         {Case{"vision_encoder.onnx_data", true}, Case{"scunet_color_real_psnr.onnx.data", true},
          Case{"a-b_C.9", true}, Case{"", false}, Case{".", false}, Case{"..", false},
          Case{"archive.zip", false}, Case{"installed.json", false}, Case{"Archive.zip", true},
          Case{"a/b", false}, Case{"model.onnx ", false}, Case{"m\xc3\xa9", false},
          Case{"..\\x", false}}) {
        EXPECT_EQ(is_valid_model_file_name(c.name), c.valid) << '"' << c.name << '"';
    }
}

TEST(ModelCatalog, PlanCheckRefusesEveryInconsistency) {
    // The unchanged plan must pass first; otherwise the refusals below would prove nothing about
    // their own change.
    EXPECT_TRUE(validate_model_source(file_plan()));
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so a case can alter the
        // plan but carries no state.
        void (*change)(ModelDownloadPlan&);
        bool accepted;
    };
    // Two cases are accepted and mark where the rules end: pins are compared without regard to
    // letter case, and a zip may list a file that no extra supplies.
    const Case cases[] = {
        {"first pin differs only in case",
         [](ModelDownloadPlan& p) { p.files[0].sha256 = std::string(64, 'A'); }, true},
        {"bad id", [](ModelDownloadPlan& p) { p.id = "../x"; }, false},
        {"blank version", [](ModelDownloadPlan& p) { p.version = " \t"; }, false},
        {"no files", [](ModelDownloadPlan& p) { p.files.clear(); }, false},
        {"short archive pin", [](ModelDownloadPlan& p) { p.archive_sha256.pop_back(); }, false},
        {"archive bytes zero", [](ModelDownloadPlan& p) { p.archive_bytes = 0; }, false},
        {"no urls", [](ModelDownloadPlan& p) { p.urls.clear(); }, false},
        {"file named installed.json",
         [](ModelDownloadPlan& p) { p.files[1].name = "installed.json"; }, false},
        {"duplicate file", [](ModelDownloadPlan& p) { p.files.push_back(p.files[0]); }, false},
        {"extra of zero bytes", [](ModelDownloadPlan& p) { p.extra[0].bytes = 0; }, false},
        {"extra without urls", [](ModelDownloadPlan& p) { p.extra[0].urls.clear(); }, false},
        {"extra pin differs from its file", [](ModelDownloadPlan& p) { p.extra[0].sha256 = kPinC; },
         false},
        {"extra names no file", [](ModelDownloadPlan& p) { p.extra[0].name = "other"; }, false},
        {"extra sizes overflow", [](ModelDownloadPlan& p) { p.archive_bytes = ~std::uint64_t{0}; },
         false},
        {"file kind with a file too many",
         [](ModelDownloadPlan& p) {
             // This third file is neither the archive nor an extra, so a File plan has no source
             // for it.
             p.files.push_back({"more.bin", kPinC});
         },
         false},
        {"zip kind with a file too many",
         [](ModelDownloadPlan& p) {
             p.files.push_back({"more.bin", kPinC});
             // The same third file is fine once the kind is Zip, since the archive can contain it.
             p.kind = ModelKind::Zip;
         },
         true},
        {"archive pin differs from the first file",
         [](ModelDownloadPlan& p) { p.archive_sha256 = kPinC; }, false},
    };
    for (const Case& c : cases) {
        // A fresh plan for each case keeps the changes from adding up.
        ModelDownloadPlan plan = file_plan();
        c.change(plan);
        auto checked = validate_model_source(plan);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.what;
        // Refusals share one kind and one text, so the error does not tell which rule failed; the
        // label in `what` does.
        if (!checked) {
            EXPECT_EQ(checked.error().kind, VisionErrorKind::Download) << c.what;
            EXPECT_EQ(checked.error().payload, kInconsistentSourceText) << c.what;
        }
    }
}

TEST(ModelCatalog, PlanBytesSaturateWhereTheSourceSumIsPlain) {
    ModelDownloadPlan plan = file_plan();
    EXPECT_EQ(plan_download_bytes(plan), 110u);
    // Five below the largest 64-bit value plus the extra's 10 would wrap round to 4; the sum must
    // stop at the largest value instead.
    plan.archive_bytes = ~std::uint64_t{0} - 5;
    EXPECT_EQ(plan_download_bytes(plan), ~std::uint64_t{0});
}

TEST(ModelCatalog, OverridesReplaceOnlyBuiltInIds) {
    auto builtin = parse_model_catalog(builtin_catalog_text());
    ASSERT_TRUE(builtin);
    // The first record leaves out "extra" and the second gives an empty list; both parse, so that
    // key is optional.
    auto overrides = parse_model_catalog(R"([
      {"id": "lama", "label": "mirror", "license": "x", "version": "2030.01",
       "urls": ["http://127.0.0.1:1/lama"], "archive_sha256": "", "files": [],
       "archive_bytes": 5, "kind": "zip"},
      {"id": "unknown", "label": "", "license": "", "version": "", "urls": [],
       "archive_sha256": "", "files": [], "extra": [], "archive_bytes": 0, "kind": "file"}])");
    ASSERT_TRUE(overrides) << overrides.error();
    // The built-in list is moved from here and must not be read afterwards. The override takes
    // over the place of the record it replaces, and the unknown id adds nothing, so the count
    // stays 11.
    auto merged = merge_model_catalog(std::move(*builtin), *overrides);
    ASSERT_EQ(merged.size(), 11u);
    EXPECT_EQ(merged[9].id, "lama");
    EXPECT_EQ(merged[9].label, "mirror");
    EXPECT_EQ(merged[9].kind, ModelKind::Zip);
    EXPECT_EQ(merged[0].label, "BiRefNet dynamic (subject matte)");
}

TEST(ModelCatalog, MalformedCatalogueTextsAreRefused) {
    // In order: no text, an object instead of an array, a number as id, an unclosed array, a
    // negative byte count and an unknown kind. The last two records lack only the optional
    // "extra", so their one bad value has to cause the refusal.
    for (const char* text :
         {"", "{}", "[{\"id\": 1}]", "[",
          "[{\"id\":\"a\",\"label\":\"\",\"license\":\"\","
          "\"version\":\"\",\"urls\":[],\"archive_sha256\":\"\","
          "\"files\":[],\"archive_bytes\":-1,\"kind\":\"file\"}]",
          "[{\"id\":\"a\",\"label\":\"\",\"license\":\"\",\"version\":\"\",\"urls\":[],"
          "\"archive_sha256\":\"\",\"files\":[],\"archive_bytes\":1,\"kind\":\"tar\"}]"}) {
        EXPECT_FALSE(parse_model_catalog(text)) << text;
    }
}

}  // namespace
}  // namespace tervix::vision
