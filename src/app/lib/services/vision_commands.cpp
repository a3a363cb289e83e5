// The Vision group: machine-learning tools and the model store. None of its commands is built yet:
// each answers
// "<name> is not built yet" until its row gets a task.
#include "app/lib/frame/command_groups.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kGroup = CommandGroup::Vision;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRows[] = {
    unbuilt_command(kGroup, "bake_layer_copy"),
    unbuilt_command(kGroup, "bake_layer_mask"),
    unbuilt_command(kGroup, "bake_mask_raster"),
    unbuilt_command(kGroup, "bake_warp_layer"),
    unbuilt_command(kGroup, "denoise_full_status"),
    unbuilt_command(kGroup, "denoise_map"),
    unbuilt_command(kGroup, "depth_at"),
    unbuilt_command(kGroup, "depth_forget"),
    unbuilt_command(kGroup, "depth_histogram"),
    unbuilt_command(kGroup, "depth_map"),
    unbuilt_command(kGroup, "depth_subject"),
    unbuilt_command(kGroup, "file_passes"),
    unbuilt_command(kGroup, "file_passes_at"),
    unbuilt_command(kGroup, "flare_spots"),
    unbuilt_command(kGroup, "florence_describe"),
    unbuilt_command(kGroup, "image_layer_probe"),
    unbuilt_command(kGroup, "inpaint_fill"),
    unbuilt_command(kGroup, "matte_pick"),
    unbuilt_command(kGroup, "models_location"),
    unbuilt_command(kGroup, "models_move"),
    unbuilt_command(kGroup, "polish_matte"),
    unbuilt_command(kGroup, "polish_matte_full"),
    unbuilt_command(kGroup, "polish_matte_full_cancel"),
    unbuilt_command(kGroup, "smart_click"),
    unbuilt_command(kGroup, "smart_find"),
    unbuilt_command(kGroup, "smart_matte"),
    unbuilt_command(kGroup, "smart_model_download"),
    unbuilt_command(kGroup, "smart_model_remove"),
    unbuilt_command(kGroup, "smart_model_status"),
    unbuilt_command(kGroup, "smart_raster_status"),
    unbuilt_command(kGroup, "smart_select"),
    unbuilt_command(kGroup, "surface_normals"),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> vision_group_commands() {
    return kRows;
}

}  // namespace tervix::app
