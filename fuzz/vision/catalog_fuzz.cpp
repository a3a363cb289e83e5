// Fuzzes the catalogue reader (the TERVIX_MODEL_CATALOG file) and the plan check over what it
// reads: any error is fine; a crash or a sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vision/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = tervix::vision::parse_model_catalog(text);
    if (!records) return 0;
    for (const tervix::vision::ModelSource& source : *records) {
        (void)tervix::vision::validate_model_source(tervix::vision::model_download_plan(source));
        (void)tervix::vision::plan_download_bytes(tervix::vision::model_download_plan(source));
        (void)tervix::vision::is_valid_model_file_name(source.id);
    }
    return 0;
}
