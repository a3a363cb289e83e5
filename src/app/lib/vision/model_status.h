// The vision models as the commands and the session see them: one model's status record, the
// release of every loaded model before the store changes, and forgetting the results that depend
// on which models are installed after a download.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_services.h"
#include "vision/catalog.h"

namespace tervix::app {

// The record of one catalogue model in the store under `base` (settles a leftover update).
ModelStatus model_status_record(const std::filesystem::path& base,
                                const vision::ModelSource& source);
// Every model's record, under the keys of smart_model_status.
SmartModelStatus smart_model_status_set(const std::filesystem::path& base);

// Held around subject-matting runs and around the release of loaded models.
std::mutex& vision_model_lock();

// Drops every model the session holds loaded and the results made with them ("session lock
// poisoned" when the session cannot be reached).
std::expected<void, std::string> release_session_models(const AppHooks& app);
// After a download: forgets the description model's answers and its installed mark; loaded
// models stay.
std::expected<void, std::string> forget_model_caches(const AppHooks& app);

}  // namespace tervix::app
