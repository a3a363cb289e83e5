#pragma once
// A models list and its tiny test models on an https release site, for the model-update tests:
// "scunet_color_real_psnr" as a ZIP archive holding its model file (and an entry "../../x" that
// must never be written) plus its weights as an extra download.

#include <zip.h>

#include <map>
#include <string>

#include "support/nlohmann.h"
#include "support/release_site.h"
#include "support/temp_dir.h"
#include "vision/store.h"

namespace tervix::app::testing_models {

inline constexpr const char* kModelId = "scunet_color_real_psnr";
inline constexpr const char* kModelFile = "scunet_color_real_psnr.onnx";
inline constexpr const char* kExtraFile = "scunet_color_real_psnr.onnx.data";

// A ZIP file holding the given entries, in memory.
inline std::string zip_bytes(const std::map<std::string, std::string>& entries) {
    test_support::TempDir dir("model-zip");
    const std::string path = (dir / "a.zip").string();
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW);
    }
    zip_close(archive);
    return test_support::fixture_text(dir / "a.zip");
}

// Bytes that do not compress (a linear congruential sequence), so the archive is as large as
// its model.
inline std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct ModelSite {
    test_support::ReleaseSite site;
    std::string model = noise(150'000) + "graph v2";
    std::string weights = std::string(90'000, 'w') + "weights v2";
    std::string archive = zip_bytes({{kModelFile, model}, {"../../x", "escaped"}});

    ModelSite() {
        test_support::write_fixture(site.folder() / "model.zip", archive);
        test_support::write_fixture(site.folder() / "weights.bin", weights);
    }

    // The models list's entry for the test model, correct in every part.
    nlohmann::json entry(const std::string& version = "2026.7") const {
        return {{"version", version},
                {"urls", nlohmann::json::array({site.url("model.zip")})},
                {"archive_sha256", vision::sha256_of(archive)},
                {"archive_bytes", archive.size()},
                {"kind", "zip"},
                {"files", nlohmann::json::array({nlohmann::json::array({kModelFile, vision::sha256_of(model)}),
                                                 nlohmann::json::array({kExtraFile, vision::sha256_of(weights)})})},
                {"extra",
                 nlohmann::json::array({{{"name", kExtraFile},
                   {"urls", nlohmann::json::array({site.url("weights.bin")})},
                   {"sha256", vision::sha256_of(weights)},
                   {"bytes", weights.size()}}})},
                {"notes", "  Sharper on fine noise.\n"}};
    }
    static std::string list_of(const nlohmann::json& entry) {
        return nlohmann::json{{"schema", 1}, {"models", {{kModelId, entry}}}}.dump();
    }
    // Publishes the list as the site's models.json.
    void publish(const std::string& text) const {
        test_support::write_fixture(site.folder() / "models.json", text);
    }
};

}  // namespace tervix::app::testing_models
