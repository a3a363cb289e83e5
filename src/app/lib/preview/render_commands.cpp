// The Render group: render, panorama, stack and export. A command whose body has not landed
// answers "<name> is not built yet" until its row gets a task.
#include "app/lib/export/bakes.h"
#include "app/lib/export/export_commands.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/preview/lens_profile.h"
#include "app/lib/preview/lut_bake.h"
#include "app/lib/preview/node_cards.h"
#include "app/lib/preview/probes.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/thumbnail_render.h"
#include "app/lib/preview/warm_up.h"
#include "app/lib/render/document_commands.h"
#include "app/lib/services/share_commands.h"

namespace tervix::app {
namespace {

// Each row of the table takes its group from this one name, so a row copied within the table
// cannot end up filed under another group. A row joins the command's name, as a string, to the
// address of its task function. The table is constexpr, so it is built at compile time: a task
// that is not declared fails the build, and the table needs no initialisation at startup. The rows
// stand in alphabetical order of the name, for example create_stack before curve_lookup, which
// keeps a duplicate easy to see.
constexpr CommandGroup kRenderGroup = CommandGroup::Render;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRenderRows[] = {
    task_command(kRenderGroup, "bake_composite", &task_bake_composite),
    task_command(kRenderGroup, "bake_lut", &task_bake_lut),
    task_command(kRenderGroup, "chroma_histogram", &task_chroma_histogram),
    task_command(kRenderGroup, "create_pano", &task_create_pano),
    task_command(kRenderGroup, "create_stack", &task_create_stack),
    task_command(kRenderGroup, "curve_lookup", &task_curve_lookup),
    task_command(kRenderGroup, "estimate_noise", &task_estimate_noise),
    task_command(kRenderGroup, "export_image", &task_export_image),
    task_command(kRenderGroup, "export_to", &task_export_to),
    task_command(kRenderGroup, "gamut_report", &task_gamut_report),
    task_command(kRenderGroup, "lens_profile_for", &task_lens_profile_for),
    task_command(kRenderGroup, "lut_info", &task_lut_info),
    task_command(kRenderGroup, "node_thumbs", &task_node_thumbs),
    task_command(kRenderGroup, "pano_auto_crop", &task_pano_auto_crop),
    task_command(kRenderGroup, "pano_info", &task_pano_info),
    task_command(kRenderGroup, "place_zone", &task_place_zone),
    task_command(kRenderGroup, "region_select", &task_region_select),
    task_command(kRenderGroup, "render_original", &task_render_original),
    task_command(kRenderGroup, "render_pane", &task_render_pane),
    task_command(kRenderGroup, "render_preview", &task_render_preview),
    task_command(kRenderGroup, "render_thumbnail", &task_render_thumbnail),
    task_command(kRenderGroup, "resume_pano_stitch", &task_resume_pano_stitch),
    task_command(kRenderGroup, "resume_stack_merge", &task_resume_stack_merge),
    task_command(kRenderGroup, "sample_image", &task_sample_image),
    task_command(kRenderGroup, "serve_update", &task_serve_update),
    task_command(kRenderGroup, "stack_add_frames", &task_stack_add_frames),
    task_command(kRenderGroup, "stack_append", &task_stack_append),
    task_command(kRenderGroup, "stack_info", &task_stack_info),
    task_command(kRenderGroup, "trace_pixel", &task_trace_pixel),
    task_command(kRenderGroup, "update_pano", &task_update_pano),
    task_command(kRenderGroup, "update_stack", &task_update_stack),
    task_command(kRenderGroup, "warm_full_source", &task_warm_full_source),
};
// clang-format on

}  // namespace

// Hands out the whole table as a view, without copying a row. The array has static storage
// duration, so the span stays valid for the life of the process and the caller has nothing to
// free. The elements are const: a caller can read the rows but not change them.
std::span<const CommandEntry> render_group_commands() {
    // The span takes its length from the array type, so a new row is counted without a second
    // number to update.
    return kRenderRows;
}

}  // namespace tervix::app
