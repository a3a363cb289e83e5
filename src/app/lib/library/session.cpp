/*
 * Compiles the Session's constructor and destructor in one place and tests whether a Session still
 * looks as it did at start-up.
 */
#include "app/lib/library/session.h"

namespace tervix::app {

Session::Session() = default;
Session::~Session() = default;

bool session_is_pristine(const Session& s) {
    // The chain stops at the first field in use. For the optional fields the test is presence, not
    // value, so a model_value holding 0 already counts as used, while captures and
    // sam_embedding_bytes are compared with zero. Nothing ties this list to the struct, so a field
    // added there has to be added here by hand.
    return s.photo_path_table.empty() && s.render_cache_a.empty() &&
           s.render_cache_a_order.empty() && s.render_cache_b.empty() &&
           s.render_cache_b_order.empty() && s.image_cache_c.empty() && s.texts.empty() &&
           s.keyed_16.empty() && s.keyed_node_values.empty() && !s.folder_tether.folder &&
           s.folder_tether.seen.empty() && s.folder_tether.pending.empty() &&
           s.folder_tether.captures == 0 && !s.usb_camera && !s.segmentation_models &&
           !s.second_vision_model && !s.inpainting_model && !s.matting_model &&
           s.depth_results.empty() && s.loaded_models.empty() && s.denoise_variants.empty() &&
           s.segmentation_state.empty() && s.vision_rasters.empty() && s.shared_entries.empty() &&
           s.entries_16.empty() && s.fullres_matte_jobs.empty() && s.image_records.empty() &&
           s.source_generation_table.empty() && s.master_image_use_order.empty() &&
           s.master_dims_table.empty() && !s.model_value && !s.model_flag && !s.denoise_model_memo &&
           s.planted_geometry.empty() && !s.sam_model && !s.refine_model &&
           s.sam_embeddings.empty() &&
           s.sam_embedding_bytes == 0 && s.florence_answers.empty() && !s.florence_answered &&
           s.full_matte_rasters.empty() && s.full_matte_planes.empty();
}

}  // namespace tervix::app
