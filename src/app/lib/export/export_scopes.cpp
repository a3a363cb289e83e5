#include "app/lib/export/export_scopes.h"

namespace tervix::app {

ExportJobSettings export_job_settings(ExportOptions options) {
    ExportJobSettings settings;
    settings.scale_percent = options.scale_percent;
    settings.max_edge = options.max_edge;
    settings.format = std::move(options.format);
    settings.dpi = options.dpi.value_or(kDefaultExportDpi);
    settings.keep_metadata = options.keep_metadata.value_or(kDefaultKeepMetadata);
    settings.matte = options.matte.value_or(kDefaultMatte);
    settings.allow_overwrite = options.allow_overwrite.value_or(kDefaultAllowOverwrite);
    settings.quality = options.quality;
    return settings;
}

}  // namespace tervix::app
