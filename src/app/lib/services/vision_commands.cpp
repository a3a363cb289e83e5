// The Vision group: machine-learning tools, the model store and the file probes. A command whose
// subsystem has not landed answers "<name> is not built yet" until its row gets a task.
#include "app/fullmatte/command.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/vision/bake_commands.h"
#include "app/lib/vision/denoise_commands.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/description_commands.h"
#include "app/lib/vision/flare_commands.h"
#include "app/lib/vision/gated_commands.h"
#include "app/lib/vision/inpaint_commands.h"
#include "app/lib/vision/matte_commands.h"
#include "app/lib/vision/selection_commands.h"
#include "app/lib/vision/vision_tasks.h"

namespace tervix::app {
namespace {

// Every row below passes this constant, so the group of the whole table is set in one place. A row
// ties a command name to the address of its task and, in all rows but models_location and
// smart_model_status, to a source of argument specs. Spec sources are shared: smart_click and
// smart_select both use smart_prompt_args, and GraphAndImageArgs stands alone in rows such as
// depth_map and joined with a command's own list in rows such as depth_at. A change to a shared
// source therefore reaches several commands at once. The rows are kept in alphabetical order of
// name.
constexpr CommandGroup kVisionGroup = CommandGroup::Vision;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kVisionRows[] = {
    task_command(kVisionGroup, "bake_layer_copy", &task_bake_layer_copy, &field_arg_specs<&bake_layer_copy_arg_fields>),
    task_command(kVisionGroup, "bake_layer_mask", &task_bake_layer_mask, &field_arg_specs<&bake_layer_mask_arg_fields>),
    task_command(kVisionGroup, "bake_mask_raster", &task_bake_mask_raster, &field_arg_specs<&bake_mask_raster_arg_fields>),
    task_command(kVisionGroup, "bake_warp_layer", &task_bake_warp_layer, &field_arg_specs<&bake_warp_layer_arg_fields>),
    task_command(kVisionGroup, "denoise_full_status", &task_denoise_full_status, &GraphAndImageArgs::specs),
    task_command(kVisionGroup, "denoise_map", &task_denoise_map, &JoinedArgs<GraphAndImageArgs, DenoiseMapArgs>::specs),
    task_command(kVisionGroup, "depth_at", &task_depth_at, &JoinedArgs<GraphAndImageArgs, DepthAtArgs>::specs),
    task_command(kVisionGroup, "depth_forget", &task_depth_forget, &GraphAndImageArgs::specs),
    task_command(kVisionGroup, "depth_histogram", &task_depth_histogram, &JoinedArgs<GraphAndImageArgs, DepthHistogramArgs>::specs),
    task_command(kVisionGroup, "depth_map", &task_depth_map, &GraphAndImageArgs::specs),
    task_command(kVisionGroup, "depth_subject", &task_depth_subject, &GraphAndImageArgs::specs),
    task_command(kVisionGroup, "file_passes", &task_file_passes, &FilePassesArgs::specs),
    task_command(kVisionGroup, "file_passes_at", &task_file_passes_at, &FilePassesAtArgs::specs),
    task_command(kVisionGroup, "flare_spots", &task_flare_spots, &JoinedArgs<GraphAndImageArgs, FlareSpotsArgs>::specs),
    task_command(kVisionGroup, "florence_describe", &task_florence_describe, &FlorenceDescribeArgs::specs),
    task_command(kVisionGroup, "image_layer_probe", &task_image_layer_probe, &image_layer_probe_args),
    task_command(kVisionGroup, "inpaint_fill", &task_inpaint_fill, &JoinedArgs<GraphNodeArgList, InpaintFillArgs>::specs),
    task_command(kVisionGroup, "matte_pick", &task_matte_pick, &MattePickArgs::specs),
    task_command(kVisionGroup, "models_location", &task_models_location),
    task_command(kVisionGroup, "models_move", &task_models_move, &ModelsMoveArgs::specs),
    task_command(kVisionGroup, "polish_matte", &task_polish_matte, &GraphNodeArgList::specs),
    task_command(kVisionGroup, "polish_matte_full", &task_polish_matte_full, &polish_matte_full_args),
    task_command(kVisionGroup, "polish_matte_full_cancel", &task_polish_matte_full_cancel, &polish_matte_full_cancel_args),
    task_command(kVisionGroup, "smart_click", &task_smart_click, &smart_prompt_args),
    task_command(kVisionGroup, "smart_find", &task_smart_find, &SmartFindArgs::specs),
    task_command(kVisionGroup, "smart_matte", &task_smart_matte, &smart_matte_args),
    task_command(kVisionGroup, "smart_model_download", &task_smart_model_download, &SmartModelDownloadArgs::specs),
    task_command(kVisionGroup, "smart_model_remove", &task_smart_model_remove, &SmartModelRemoveArgs::specs),
    task_command(kVisionGroup, "smart_model_status", &task_smart_model_status),
    task_command(kVisionGroup, "smart_raster_status", &task_smart_raster_status, &smart_raster_status_args),
    task_command(kVisionGroup, "smart_select", &task_smart_select, &smart_prompt_args),
    task_command(kVisionGroup, "surface_normals", &task_surface_normals, &GraphAndImageArgs::specs),
};
// clang-format on

}  // namespace

// Gives other code its only way to the table, since kVisionRows has internal linkage. The result
// is a view and not a copy: the array has static storage duration, so the span and the entries
// behind it stay valid for the whole run and callers may keep it. The entries are const and fixed
// at compile time, so reading them from several threads needs no lock.
std::span<const CommandEntry> vision_group_commands() {
    // The array converts to a span that takes its length from the array type, so a new row is
    // included without a count to update. Turning the table into a local variable would leave the
    // returned span dangling.
    return kVisionRows;
}

}  // namespace tervix::app
