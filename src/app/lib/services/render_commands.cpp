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

// Every row below passes this one constant, so the whole table belongs to a single group. A row
// joins the command's name, its task function and its argument specs, which come either from an
// argument list's specs member or from field_arg_specs over a field table. Some specs are shared:
// estimate_noise and gamut_report use photo_graph_arg_fields, while pano_info, stack_add_frames
// and stack_info use DocumentIdArgs, so a change to one of these reaches each command that names
// it. Rows stand in alphabetical order of name; a command called "lut_export", for example, would
// go just before "lut_info".
constexpr CommandGroup kRenderGroup = CommandGroup::Render;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRenderRows[] = {
    task_command(kRenderGroup, "bake_composite", &task_bake_composite, &field_arg_specs<&bake_composite_arg_fields>),
    task_command(kRenderGroup, "bake_lut", &task_bake_lut, &BakeLutArgs::specs),
    task_command(kRenderGroup, "chroma_histogram", &task_chroma_histogram, &field_arg_specs<&chroma_histogram_arg_fields>),
    task_command(kRenderGroup, "create_pano", &task_create_pano, &CreatePanoArgs::specs),
    task_command(kRenderGroup, "create_stack", &task_create_stack, &CreateStackArgs::specs),
    task_command(kRenderGroup, "curve_lookup", &task_curve_lookup, &field_arg_specs<&curve_lookup_arg_fields>),
    task_command(kRenderGroup, "estimate_noise", &task_estimate_noise, &field_arg_specs<&photo_graph_arg_fields>),
    task_command(kRenderGroup, "export_image", &task_export_image, &field_arg_specs<&export_image_arg_fields>),
    task_command(kRenderGroup, "export_to", &task_export_to, &field_arg_specs<&export_to_arg_fields>),
    task_command(kRenderGroup, "gamut_report", &task_gamut_report, &field_arg_specs<&photo_graph_arg_fields>),
    task_command(kRenderGroup, "lens_profile_for", &task_lens_profile_for, &LensProfileForArgs::specs),
    task_command(kRenderGroup, "lut_info", &task_lut_info, &LutInfoArgs::specs),
    task_command(kRenderGroup, "node_thumbs", &task_node_thumbs, &field_arg_specs<&node_thumbs_arg_fields>),
    task_command(kRenderGroup, "pano_auto_crop", &task_pano_auto_crop, &PanoAutoCropArgs::specs),
    task_command(kRenderGroup, "pano_info", &task_pano_info, &DocumentIdArgs::specs),
    task_command(kRenderGroup, "place_zone", &task_place_zone, &field_arg_specs<&place_zone_arg_fields>),
    task_command(kRenderGroup, "region_select", &task_region_select, &field_arg_specs<&region_select_arg_fields>),
    task_command(kRenderGroup, "render_original", &task_render_original, &RenderOriginalArgs::specs),
    task_command(kRenderGroup, "render_pane", &task_render_pane, &RenderPaneArgs::specs),
    task_command(kRenderGroup, "render_preview", &task_render_preview, &field_arg_specs<&render_preview_arg_fields>),
    task_command(kRenderGroup, "render_thumbnail", &task_render_thumbnail, &RenderThumbnailArgs::specs),
    task_command(kRenderGroup, "resume_pano_stitch", &task_resume_pano_stitch, &ResumePanoStitchArgs::specs),
    task_command(kRenderGroup, "resume_stack_merge", &task_resume_stack_merge, &ResumeStackMergeArgs::specs),
    task_command(kRenderGroup, "sample_image", &task_sample_image, &field_arg_specs<&sample_image_arg_fields>),
    task_command(kRenderGroup, "serve_update", &task_serve_update, &ServeUpdateArgs::specs),
    task_command(kRenderGroup, "stack_add_frames", &task_stack_add_frames, &DocumentIdArgs::specs),
    task_command(kRenderGroup, "stack_append", &task_stack_append, &StackAppendArgs::specs),
    task_command(kRenderGroup, "stack_info", &task_stack_info, &DocumentIdArgs::specs),
    task_command(kRenderGroup, "trace_pixel", &task_trace_pixel, &field_arg_specs<&trace_pixel_arg_fields>),
    task_command(kRenderGroup, "update_pano", &task_update_pano, &UpdatePanoArgs::specs),
    task_command(kRenderGroup, "update_stack", &task_update_stack, &UpdateStackArgs::specs),
    task_command(kRenderGroup, "warm_full_source", &task_warm_full_source, &WarmFullSourceArgs::specs),
};
// clang-format on

}  // namespace

// The table sits in the unnamed namespace and so cannot be named from another source file; this
// function is what hands it out. The rows are constant and have static storage, so the span stays
// valid for the whole run and callers may keep it without copying the rows or freeing anything.
std::span<const CommandEntry> render_group_commands() {
    // The array converts to a span that takes its length from the array's type, so a row added to
    // or removed from the table changes the length with no count to update here.
    return kRenderRows;
}

}  // namespace tervix::app
