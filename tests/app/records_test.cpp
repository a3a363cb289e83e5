// The records the program stores for itself, read back strictly, and the exact bytes of the
// command answers. The answer fixtures (tests/data/records: a description of each record's values
// and its expected bytes) are the same files `tervix-dev records write` is checked against.
#include "app/lib/frame/records/json_read.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/lib/frame/error_texts.h"
#include "app/lib/frame/records/record_kinds.h"
#include "app/lib/frame/records/results_devices.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/records/results_library.h"
#include "app/lib/frame/records/results_services.h"
#include "app/lib/frame/result_writers.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings untranslated, so comparisons are byte for byte. A path that can't
// be opened gives an empty string rather than an error.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Well-formed JSON at a chosen depth: nested(2) is "[[]]". It lets the reader's depth limit be
// approached from both sides.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// ---- strict reading ----

constexpr std::string_view kEntry =
    R"({"file":"a.jpg","original":"/p/a.jpg","image_id":"img_1","trashed_at":5})";
constexpr std::string_view kAsset = R"({"path":"/x.png","references":["g1"],"bytes":null,
    "sha256":null,"error":"gone"})";

// Builds a recovery manifest as JSON text. `drop` leaves out one field by key, and the empty
// default matches none; `extra` is raw JSON members appended at the end. Dropping a key and
// passing it again in `extra` replaces its value and moves it last, while passing it without the
// drop makes a duplicate.
std::string recovery_manifest(std::string_view drop = {}, std::string_view extra = {}) {
    // Values are JSON source text, so strings carry their own quotes. `finish_pictures_kept` is
    // absent on purpose: the defaults test below relies on that.
    const std::pair<std::string_view, std::string> fields[] = {
        {"schema", "1"},
        {"catalog_schema", "18"},
        {"app_version", R"("1.0")"},
        {"source_catalog", R"("/c/catalog.sqlite")"},
        {"source_app_data", R"("/c")"},
        {"files", R"([{"path":"catalog.sqlite","bytes":10,"sha256":"ab","source":"/c/s"}])"},
        {"assets", fmt::format("[{}]", kAsset)},
        {"optional_caches_omitted", R"(["thumbnails"])"},
        {"images", "3"},
        {"graphs", "2"},
        {"takes", "1"},
        {"presets", "0"},
    };
    std::string out = "{";
    for (const auto& [key, value] : fields) {
        if (key == drop) continue;
        // The text is longer than its opening brace once a field has been written. Testing the
        // size instead of the loop position avoids a leading comma when the first field, `schema`,
        // is the one dropped.
        if (out.size() > 1) out += ",";
        out += fmt::format("\"{}\":{}", key, value);
    }
    if (!extra.empty()) out += fmt::format(",{}", extra);
    return out + "}";
}

// A row that reads successfully comes back as the record written out again, so defaults appear in
// the answer: the first row gains `"pending":false`. The array form takes values in declared
// order, and for a trash entry four values are enough because the fifth, `pending`, has a default.
// Three values are refused and a sixth counts as trailing characters.
TEST(StrictRecord, RefusalsNameTheFieldAndThePlace) {
    // Columns count from 1 and mark where reading stopped. A missing field is reported at the
    // closing brace and a duplicate at the colon after its second key: column 23 for the repeated
    // `file`. In the depth rows the outer object is one level, so nested(126) reaches 127 and
    // passes. With nested(127), 62 characters precede the brackets and the 127th opening bracket
    // is refused, at column 62 + 127 = 189.
    const struct {
        std::string_view kind;
        std::string text;
        std::string_view answer;  // the record's JSON, or the refusal
    } cases[] = {
        {"trash-entry", std::string(kEntry),
         R"({"file":"a.jpg","original":"/p/a.jpg","image_id":"img_1","trashed_at":5,"pending":false})"},
        {"trash-entry",
         R"({"file":"a.jpg","file":"b.jpg","original":"/p","image_id":"i","trashed_at":1})",
         "duplicate field `file` at line 1 column 23"},
        // The first missing field in declared order, not in the order of the text.
        {"trash-entry", R"({"trashed_at":1,"image_id":"i"})",
         "missing field `file` at line 1 column 31"},
        {"trash-entry", R"({"file":"a","original":"/a","trashed_at":1})",
         "missing field `image_id` at line 1 column 43"},
        {"trash-entry", R"(["a","/a","i"])",
         "invalid length 3, expected struct TrashEntry with 5 elements at line 1 column 14"},
        {"trash-entry", R"(["a","/a","i",1])",
         R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"pending":false})"},
        {"trash-entry", R"(["a","/a","i",1,true,"x"])", "trailing characters at line 1 column 22"},
        {"trash-entry", R"({"file":"a","original":"/a","image_id":"i","trashed_at":1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 59"},
        {"trash-entry", R"({"file":"a","original":"/a","image_id":"i","trashed_at":"5"})",
         "invalid type: string \"5\", expected i64 at line 1 column 59"},
        {"trash-entry", R"({"file":"a","original":"/a","image_id":"i","trashed_at":-7})",
         R"({"file":"a","original":"/a","image_id":"i","trashed_at":-7,"pending":false})"},
        {"trash-entry",
         R"({"file":"a","original":"/a","image_id":"i","trashed_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 75"},
        {"trash-entry",
         R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"pending":null})",
         "invalid type: null, expected a boolean at line 1 column 72"},
        {"trash-entry", "42",
         "invalid type: integer `42`, expected struct TrashEntry at line 1 column 2"},
        // An unknown key is skipped with its value, however deep (to the 127-level limit)...
        {"trash-entry",
         std::string(R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"x":)") +
             nested(126) + "}",
         R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"pending":false})"},
        // ... but must still be well-formed JSON within it.
        {"trash-entry",
         std::string(R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"x":)") +
             nested(127) + "}",
         "recursion limit exceeded at line 1 column 189"},
        {"trash-entry", R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"x":[1,}]})",
         "expected value at line 1 column 66"},
        {"trash-entry", R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,})",
         "trailing comma at line 1 column 59"},
        {"trash-entry", std::string(kEntry) + " {}", "trailing characters at line 1 column 74"},
        {"trash-entry", "", "EOF while parsing a value at line 1 column 0"},
        {"trash-manifest", "{}", R"({"note":"","items":[]})"},
        {"trash-manifest", "[]", R"({"note":"","items":[]})"},
        {"trash-manifest", R"({"note":"","items":[]})", R"({"note":"","items":[]})"},
        {"trash-manifest", R"({"items":{}})",
         "invalid type: map, expected a sequence at line 1 column 10"},
        {"trash-manifest", "null",
         "invalid type: null, expected struct Manifest at line 1 column 4"},
        {"recovery-entry", R"({"path":"p","bytes":1,"sha256":"s","source":"o"})",
         R"({"path":"p","bytes":1,"sha256":"s","source":"o"})"},
        {"recovery-entry", R"(["p",1,"s","o"])",
         R"({"path":"p","bytes":1,"sha256":"s","source":"o"})"},
        {"recovery-entry", R"(["p",1,"s"])",
         "invalid length 3, expected struct Entry with 4 elements at line 1 column 11"},
        {"recovery-entry", R"({"path":"p","bytes":-1,"sha256":"s","source":"o"})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {"recovery-entry", R"({"path":"p","bytes":1,"sha256":"s"})",
         "missing field `source` at line 1 column 35"},
        {"recovery-entry", R"({"path":"p","bytes":1e3,"sha256":"s","source":"o"})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
        {"recovery-asset", std::string(kAsset),
         R"({"path":"/x.png","references":["g1"],"bytes":null,"sha256":null,"error":"gone"})"},
        {"recovery-asset", R"({"path":"/x.png","references":[]})",
         R"({"path":"/x.png","references":[],"bytes":null,"sha256":null,"error":null})"},
        {"recovery-asset", R"(["/x.png",[],7,"ab"])",
         "invalid length 4, expected struct Asset with 5 elements at line 1 column 20"},
        {"recovery-asset", R"({"references":[]})", "missing field `path` at line 1 column 17"},
        {"recovery-manifest", recovery_manifest("presets"),
         "missing field `presets` at line 2 column 108"},
        {"recovery-manifest", recovery_manifest("", R"("schema":2)"),
         "duplicate field `schema` at line 2 column 129"},
        {"recovery-manifest", recovery_manifest("schema", R"("schema":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 2 column 139"},
    };
    // Success and refusal are both text, so one comparison serves every row. The check doesn't
    // stop the loop, and the kind and input in the failure message tell which row went wrong.
    for (const auto& c : cases) {
        auto read = read_record_text(c.kind, c.text);
        EXPECT_EQ(read ? *read : read.error(), c.answer) << c.kind << ": " << c.text;
    }
    // Here the refusal alone is checked, not its wording.
    EXPECT_FALSE(read_record_text("no-such-kind", "{}"));
}

// Covers what the table can't show: the values as they land in the parsed struct, including a
// default for a field that the text lacks.
TEST(StrictRecord, RecoveryManifestDefaultsAndSchema) {
    auto m = parse_recovery_manifest(recovery_manifest());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->schema, 1u);
    EXPECT_TRUE(m->finish_pictures_kept);  // absent: kept
    ASSERT_EQ(m->assets.size(), 1u);
    // A JSON null for `bytes` becomes an empty optional, not a zero size.
    EXPECT_FALSE(m->assets[0].bytes);
    EXPECT_EQ(m->assets[0].error, "gone");
    // Schema 2 reads: judging it is the caller's business.
    auto two = parse_recovery_manifest(recovery_manifest("schema", R"("schema":2)"));
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->schema, 2u);
}

// Round trip through writer and parser, with values picked to strain each: quotes that need
// escaping, non-ASCII text, a size beyond 32 bits, an empty file, and optionals both set and
// unset.
TEST(StrictRecord, ManifestsReadBackWhatTheirWritersWrote) {
    recovery::Manifest m;
    m.schema = 1;
    m.catalog_schema = 18;
    m.app_version = "1.0 \"beta\"";
    m.source_catalog = "/c/catalog.sqlite";
    // UTF-8 bytes spelled as hex escapes. The escape ends before `t` because that isn't a hex
    // digit; a letter from a to f in its place would be absorbed into the escape.
    m.source_app_data = "/c/\xC3\xA9t\xC3\xA9";
    // 1ull << 40 doesn't fit in 32 bits, so a narrowed size anywhere on the way would show up in
    // the final comparison.
    m.files = {{"catalog.sqlite", 1ull << 40, std::string(64, 'a'), "/c/catalog.sqlite"},
               {"graphs/img_1.json", 0, std::string(64, 'b'), "/c/graphs/img_1.json"}};
    // The two shapes an asset takes here: one with size and hash and no error, the other with an
    // error and neither size nor hash.
    m.assets = {{"/x/layer.png", {"g1", "g2"}, 10, std::string(64, 'c'), std::nullopt},
                {"/x/gone.png", {}, std::nullopt, std::nullopt, "No such file (os error 2)"}};
    m.optional_caches_omitted = {"thumbnails", "proxies"};
    m.images = 3;
    m.graphs = 2;
    m.takes = 1;
    m.presets = 0;
    m.finish_pictures_kept = true;
    const std::string text = write_recovery_manifest(m);
    // The round trip alone would accept any layout. These two checks also pin the two-space
    // indent, the leading fields and one list element per line.
    EXPECT_TRUE(text.starts_with("{\n  \"schema\": 1,\n  \"catalog_schema\": 18,\n")) << text;
    EXPECT_NE(text.find("  \"optional_caches_omitted\": [\n    \"thumbnails\",\n"),
              std::string::npos)
        << text;
    auto back = parse_recovery_manifest(text);
    ASSERT_TRUE(back) << back.error();
    // Compares whole manifests, so a value changed on either side fails without a check per field.
    EXPECT_EQ(*back, m);

    // An empty manifest keeps its empty lists on one line each.
    EXPECT_NE(write_recovery_manifest({}).find("\"files\": [],\n"), std::string::npos);
}

// The string value contains a comma, a colon, brackets and an escaped quote. An indenter that
// broke lines at punctuation inside strings, or took the escaped quote for the end of the string,
// would alter it. Empty containers stay closed up as {} and [].
TEST(StrictRecord, IndentingKeepsStringsIntact) {
    EXPECT_EQ(indent_json_text(R"({"a":[1,{"b":"x,y:{[\"]}"}],"c":{},"d":[]})"),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x,y:{[\\\"]}\"\n    }\n  ],\n"
              "  \"c\": {},\n  \"d\": []\n}");
}

// ---- answer records ----

const fs::path kFixtures = fs::path(TERVIX_TESTDATA_DIR) / "records";

// Each answer kind needs two files named after it: a .json description and a .golden with the
// expected bytes. Adding a kind without its files, or leaving a description behind after removing
// one, fails here.
TEST(AnswerRecords, EveryKindWritesItsCheckedInBytes) {
    std::set<std::string> described;
    // Golden files share the directory, so the extension filter keeps just the descriptions. Sets
    // make the directory's unspecified listing order irrelevant.
    for (const auto& entry : fs::directory_iterator(kFixtures))
        if (entry.path().extension() == ".json") described.insert(entry.path().stem().string());
    std::set<std::string> kinds;
    for (const RecordKind& kind : answer_record_kinds()) {
        kinds.insert(std::string(kind.name));
        const fs::path description = kFixtures / fmt::format("{}.json", kind.name);
        auto written = kind.write(file_bytes(description));
        // Must be an assertion, since the next check dereferences the result. The first refused
        // description therefore ends the test.
        ASSERT_TRUE(written) << kind.name << ": " << written.error();
        // The golden file holds the bytes and one closing line feed.
        EXPECT_EQ(*written + "\n", file_bytes(kFixtures / fmt::format("{}.golden", kind.name)))
            << kind.name;
    }
    // Catches descriptions that belong to no registered kind, which the loop over kinds would
    // never visit.
    EXPECT_EQ(described, kinds);
}

// Descriptions are stricter than stored trash entries, where an unknown key is skipped: here a
// misspelt key is refused, with the accepted keys listed. Column 9 is the colon after the seven
// characters of `"cuont"` and the opening brace.
TEST(AnswerRecords, DescriptionsRefuseUnknownKeysAndKinds) {
    auto misspelt = write_record_from_description("trash-usage", R"({"cuont":1})");
    ASSERT_FALSE(misspelt);
    EXPECT_EQ(misspelt.error(),
              "unknown field `cuont`, expected `count` or `bytes` at line 1 column 9");
    auto unknown = write_record_from_description("no-such-record", "{}");
    ASSERT_FALSE(unknown);
    // Matching just the start pins `trash-move-result` as the first kind listed and lets kinds be
    // added after it.
    EXPECT_TRUE(
        unknown.error().starts_with("unknown record kind `no-such-record`; known kinds: "
                                    "trash-move-result, "))
        << unknown.error();
}

// JSON has no NaN or infinity, so the writers put null in their place, also for single elements
// inside an array. Finite floats use short decimals and keep a fraction: 0.1f gives 0.1, not its
// widened double value, and 2.0f gives 2.0.
TEST(AnswerRecords, FloatsAndAbsentValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ZonePlacement zone;
    zone.exposure = 0.1f;
    zone.development = 2.0f;
    zone.landed = {0.1f, nan, -inf, 1.0f};
    EXPECT_EQ(write_result(zone),
              R"({"exposure":0.1,"contrast":null,"development":2.0,"landed":[0.1,null,null,1.0]})");
    LensProfileMatch lens;
    lens.name = "Lens\x1f";
    lens.a = nan;
    // The array is present with one infinite element, so null replaces that element alone. An
    // unset optional such as `vig` is null as a whole.
    lens.tca = std::array<float, 6>{1.0f, 0.5f, inf, 1.0f, 0.0f, 0.0f};
    EXPECT_EQ(write_result(lens),
              R"({"name":"Lens\u001f","maker":"","matched":false,"calibrated":false,)"
              R"("model":null,"a":null,"b":0.0,"c":0.0,"scale":1.0,"focal":null,)"
              R"("tca":[1.0,0.5,null,1.0,0.0,0.0],"vig":null,"file_warp":null})");
    LayerBakeResult bake;
    bake.box = {0, 0, 1, 1};
    // The same null rule, checked for a double as well as for floats.
    bake.aspect = std::numeric_limits<double>::infinity();
    EXPECT_EQ(
        write_result(bake),
        R"({"path":"","box":[0.0,0.0,1.0,1.0],"aspect":null,"width":0,"height":0,"bytes":0})");
    // An absent result is the bare word null as the complete answer, whereas a default-constructed
    // one still writes its fields, with empty lists as [].
    EXPECT_EQ(write_optional_result(std::optional<BackupResult>{}), "null");
    EXPECT_EQ(write_result(TrashMoveResult{}),
              R"({"moved":0,"moved_ids":[],"failed":[],"index_pending":[]})");
    EXPECT_EQ(write_result(full_matte_status(FullMatteOutcome::Canceled)),
              R"({"status":"canceled","message":"The full-resolution matte was canceled; the )"
              R"(preview-resolution matte stays","tiles":0,"ms":0,"width":0,"height":0})");
    // The arguments are tiles, milliseconds, width and height in that order; four distinct values
    // make a swap visible.
    EXPECT_EQ(write_result(full_matte_done(4, 120, 6000, 4000)),
              R"({"status":"done","message":"","tiles":4,"ms":120,"width":6000,"height":4000})");
}

// The expected text comes from building the same error with an already shortened name. This checks
// that the cut applies to the quoted name and leaves the message's fixed wording whole: of 1000
// bytes, 256 remain, followed by a note giving the full length.
TEST(AnswerRecords, ErrorTextsQuoteAtMost256BytesOfOutsideNames) {
    const std::string long_id(1000, 'n');
    const std::string quoted = std::string(256, 'n') + "... (cut, 1000 bytes in all)";
    // The variable shares its name with the namespace. The later `engine::` uses still compile
    // because lookup before `::` ignores variables.
    const auto engine = engine::EngineError::input_not_connected(long_id, "in");
    EXPECT_EQ(engine_error_text(engine),
              engine::EngineError::input_not_connected(quoted, "in").message());
    EXPECT_EQ(engine_error_text(engine::EngineError::node_not_found("n1")),
              engine::EngineError::node_not_found("n1").message());
    EXPECT_EQ(engine_error_text(engine::EngineError::canceled()), "render canceled");
    const auto memory = engine::MemoryError::too_large(long_id);
    EXPECT_EQ(memory_error_text(memory), engine::MemoryError::too_large(quoted).message());
    // A memory error wrapped in an engine error must read the same as on its own, with the name
    // cut once.
    EXPECT_EQ(engine_error_text(engine::EngineError::from_memory(memory)),
              engine::MemoryError::too_large(quoted).message());
}

TEST(AnswerRecords, DeviceFieldsAndSmartModelKeys) {
    UsbScanResult scan;
    UsbDevice device;
    device.key = "usb:1";
    // JSON numbers are decimal, so 0x04a9 is expected as 4 * 256 + 169 = 1193.
    device.vendor_id = 0x04a9;
    device.product_id = 65535;
    device.verdict = UsbDeviceVerdict::MassStorageOnly;
    device.interfaces = {6, 255};
    // The default-constructed second device pins the defaults: verdict `NotCamera`, null for the
    // unset strings and an empty interface list.
    scan.devices = {device, UsbDevice{}};
    EXPECT_EQ(write_result(scan),
              R"({"devices":[{"key":"usb:1","vendor_id":1193,"product_id":65535,"name":"",)"
              R"("manufacturer":null,"serial":null,"verdict":"MassStorageOnly","note":"",)"
              R"("interfaces":[6,255]},{"key":"","vendor_id":0,"product_id":0,"name":"",)"
              R"("manufacturer":null,"serial":null,"verdict":"NotCamera","note":"",)"
              R"("interfaces":[]}],"report":""})");
    const std::string models = write_result(SmartModelStatus{});
    std::vector<std::string> keys;
    // Finds each model by the colon before its object, relying on unspaced JSON with `id` as the
    // first member. The search resumes one character past each match, so it moves forward until
    // nothing is left.
    for (std::size_t at = 0; (at = models.find(":{\"id\"", at)) != std::string::npos; ++at) {
        // Walks back from the colon over the key's closing quote to its opening quote. In
        // `{"sam":{"id"` the colon is at 6, the quotes at 5 and 1, so the key starts at 2 and has
        // 6 - 1 - 2 = 3 characters.
        const std::size_t start = models.rfind('"', models.rfind('"', at - 1) - 1) + 1;
        keys.push_back(models.substr(start, at - 1 - start));
    }
    // Compares a vector, so the order of the keys is fixed along with their spelling.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"sam", "samLegacy", "matte", "lite", "fill", "refine",
                                        "depth", "depthDa3", "normals", "denoise", "florence"}));
    // A list result is a bare array with no wrapping object, and an empty list is [] rather than
    // null.
    EXPECT_EQ(write_result(std::vector<AssistantServerModel>{{"m1", true}, {"m2", false}}),
              R"([{"id":"m1","tested":true},{"id":"m2","tested":false}])");
    EXPECT_EQ(write_result(std::vector<AssistantServerModel>{}), "[]");
}

}  // namespace
}  // namespace tervix::app
