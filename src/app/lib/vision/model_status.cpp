/*
 * Turns what the store folder holds into the status records the commands answer, and drops the
 * models and results the session keeps in memory. The status half reads the base folder and the
 * catalogue and does not touch the session. The other half does its resets inside with_session, so
 * a session that cannot be reached comes back as an error text. Releasing takes the vision lock
 * first and the session second, while forgetting takes the session alone.
 */
#include "app/lib/vision/model_status.h"

#include <array>
#include <string_view>

#include "app/lib/library/session_access.h"
#include "vision/store.h"

namespace tervix::app {

namespace {

// Ties a field of SmartModelStatus to the catalogue id that fills it, so one loop builds the whole
// set. A new field needs a row here and a larger array size.
struct StatusKey {
    ModelStatus SmartModelStatus::*member;
    std::string_view id;
};
// Which model each key of smart_model_status reports.
constexpr std::array<StatusKey, 11> kStatusKeys = {{
    {&SmartModelStatus::sam, "sam2_1_hiera_tiny"},
    {&SmartModelStatus::sam_legacy, "mobile_sam"},
    {&SmartModelStatus::matte, "birefnet_dynamic"},
    {&SmartModelStatus::lite, "birefnet_lite"},
    {&SmartModelStatus::fill, "lama"},
    {&SmartModelStatus::refine, "vitmatte"},
    {&SmartModelStatus::depth, "depth_anything_v2_small"},
    {&SmartModelStatus::depth_da3, "depth_anything_3_mono_large"},
    {&SmartModelStatus::normals, "moge_2_vits_normal"},
    {&SmartModelStatus::denoise, "scunet_color_real_psnr"},
    {&SmartModelStatus::florence, "florence_2_base"},
}};

}  // namespace

ModelStatus model_status_record(const std::filesystem::path& base,
                                const vision::ModelSource& source) {
    ModelStatus status;
    status.id = source.id;
    status.installed = vision::is_model_installed(base, source);
    status.label = source.label;
    status.license = source.license;
    // Only the first address is reported; a source without any gives an empty text.
    status.url = source.urls.empty() ? std::string() : source.urls.front();
    status.bytes = vision::model_download_bytes(source);
    status.version = source.version;
    return status;
}

SmartModelStatus smart_model_status_set(const std::filesystem::path& base) {
    SmartModelStatus status;
    for (const StatusKey& entry : kStatusKeys) {
        // The lookup is dereferenced unchecked, so each id in the table must exist in the
        // catalogue.
        status.*entry.member = model_status_record(base, *vision::find_model_source(entry.id));
    }
    return status;
}

std::mutex& vision_model_lock() {
    // Built on the first call and shared by all callers after it.
    static std::mutex lock;
    return lock;
}

std::expected<void, std::string> release_session_models(const AppHooks& app) {
    // Waits for a run that holds this lock, so its models are not dropped under it. Code that
    // needs both locks must take this one before the session, as here, or the two could deadlock.
    std::lock_guard vision(vision_model_lock());
    return with_session(app, [](Session& session) {
        session.segmentation_models.reset();
        session.second_vision_model.reset();
        session.inpainting_model.reset();
        session.matting_model.reset();
        session.model_value.reset();
        session.model_flag = false;
        session.denoise_model_memo.reset();
        session.sam_model.reset();
        session.refine_model.reset();
        session.sam_embeddings.clear();
        // This count belongs to the embeddings cleared just above, so the two must be reset
        // together.
        session.sam_embedding_bytes = 0;
        session.florence_answers.clear();
        session.florence_answered = false;
    });
}

std::expected<void, std::string> forget_model_caches(const AppHooks& app) {
    return with_session(app, [](Session& session) {
        session.model_value.reset();
        session.model_flag = false;
        session.denoise_model_memo.reset();
        session.florence_answers.clear();
        session.florence_answered = false;
    });
}

}  // namespace tervix::app
