// The Vision group: machine-learning tools, the model store and the file probes. A command whose
// subsystem has not landed answers "<name> is not built yet" until its row gets a task.
#include "app/fullmatte/command.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/vision/bake_commands.h"
#include "app/lib/vision/denoise_commands.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/description_commands.h"
#include "app/lib/vision/selection_commands.h"
#include "app/lib/vision/vision_tasks.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kGroup = CommandGroup::Vision;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRows[] = {
    task_command(kGroup, "bake_layer_copy", &task_bake_layer_copy),
    task_command(kGroup, "bake_layer_mask", &task_bake_layer_mask),
    task_command(kGroup, "bake_mask_raster", &task_bake_mask_raster),
    task_command(kGroup, "bake_warp_layer", &task_bake_warp_layer),
    task_command(kGroup, "denoise_full_status", &task_denoise_full_status),
    task_command(kGroup, "denoise_map", &task_denoise_map),
    task_command(kGroup, "depth_at", &task_depth_at),
    task_command(kGroup, "depth_forget", &task_depth_forget),
    task_command(kGroup, "depth_histogram", &task_depth_histogram),
    task_command(kGroup, "depth_map", &task_depth_map),
    task_command(kGroup, "depth_subject", &task_depth_subject),
    task_command(kGroup, "file_passes", &task_file_passes),
    task_command(kGroup, "file_passes_at", &task_file_passes_at),
    unbuilt_command(kGroup, "flare_spots"),
    task_command(kGroup, "florence_describe", &task_florence_describe),
    unbuilt_command(kGroup, "image_layer_probe"),
    unbuilt_command(kGroup, "inpaint_fill"),
    task_command(kGroup, "matte_pick", &task_matte_pick),
    task_command(kGroup, "models_location", &task_models_location),
    task_command(kGroup, "models_move", &task_models_move),
    unbuilt_command(kGroup, "polish_matte"),
    task_command(kGroup, "polish_matte_full", &task_polish_matte_full),
    task_command(kGroup, "polish_matte_full_cancel", &task_polish_matte_full_cancel),
    task_command(kGroup, "smart_click", &task_smart_click),
    task_command(kGroup, "smart_find", &task_smart_find),
    task_command(kGroup, "smart_matte", &task_smart_matte),
    task_command(kGroup, "smart_model_download", &task_smart_model_download),
    task_command(kGroup, "smart_model_remove", &task_smart_model_remove),
    task_command(kGroup, "smart_model_status", &task_smart_model_status),
    task_command(kGroup, "smart_raster_status", &task_smart_raster_status),
    task_command(kGroup, "smart_select", &task_smart_select),
    task_command(kGroup, "surface_normals", &task_surface_normals),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> vision_group_commands() {
    return kRows;
}

}  // namespace tervix::app
