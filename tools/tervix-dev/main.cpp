// tervix-dev: developer entry points into the back-end modules.
//
//   tervix-dev help                 lists the commands
//   tervix-dev version              prints the program version
//   tervix-dev registry             prints the node-type catalogue as JSON
//   tervix-dev commands [--json [--args]]  prints the IPC command table with each command's
//                                   arguments (as JSON with --json; --args adds them there)
//   tervix-dev ops [--json]         prints the operation table (ops_command.cpp)
//   tervix-dev raw camera MAKE MODEL [W H]
//                                   prints the camera-table lookups as JSON
//   tervix-dev raw identify FILE    prints the decoded RAW frame as JSON
//   tervix-dev raw unpack FILE OUT.pgm|.ppm
//                                   writes the developed window's mosaic as a 16-bit PGM, or
//                                   the three samples a pixel of an RGB frame as a 16-bit PPM
//   tervix-dev raw cameras [--markdown]
//                                   prints where each camera's frame, levels and pattern
//                                   come from, and the refused cameras
//   tervix-dev lens find "NAME" [--focal F] [--aperture A]
//                                   prints the lens record and its interpolations as JSON
//   tervix-dev lens profile FILE    prints a photograph's lens panel record as JSON
//   tervix-dev lut bake GRAPH.json NODE [SIZE] | lut info FILE
//                                   bakes a branch into .cube text, or describes a .cube file
//   tervix-dev image VERB FILE [EDGE] [--strict] [--out FILE]
//                                   runs an image decode entry point (image_command.cpp)
//   tervix-dev image metadata FILE  prints the metadata inspector's rows as JSON
//   tervix-dev graph normalize|build FILE
//                                   prints a UI graph normalised, or its engine graph, as JSON
//   tervix-dev exr passes|plane|pick|write ...
//                                   the OpenEXR reader and writer (exr_command.cpp)
//   tervix-dev dng warp FILE        prints the DNG lens warp parameters as JSON (dng_command.cpp)
//   tervix-dev warp plan|invert PARAMS.json W H [X Y]
//                                   a warp node's inverse-search plan and coarse grid, or the
//                                   source of one output pixel (warp_command.cpp)
//   tervix-dev library VERB ...     folder renames, relinking, missing photographs, scheduled
//                                   backups and the model store's move (library_command.cpp)
//   tervix-dev recovery VERB ...    recovery bundles: create, verify, restore, copies
//                                   (recovery_command.cpp)
//   tervix-dev read KIND FILE       reads FILE as the outside record KIND (read kinds lists them)
//   tervix-dev records write|read KIND FILE
//                                   answer records' bytes and the strict record readers
//   tervix-dev yaml write|read FILE the hand-edited files' text format (yaml_command.cpp)
//   tervix-dev recipe read|write FILE
//                                   node recipe files through their reader and writer
//                                   (recipe_command.cpp)
//   tervix-dev stack merge --mode M [--align] [--median-budget-mb N] [--keep-going] OUT FILE...
//                                   merges a stack of frames (stack_command.cpp)
//   tervix-dev stack write|open ...   writes a stack document; merges one as opening it does
//   tervix-dev segment IN X Y [--cells C]
//                                   the click segmentation's label count and the coverage grid
//                                   of the region under the click (segment_command.cpp)
//   tervix-dev probe sample|gamut|trace|lookup ...
//                                   the analysis probes' answers on a picture (probe_command.cpp)
//   tervix-dev catalog photo DATA_DIR IMAGE_ID OUT.pfm [--as-shot]
//                                   a catalog photograph as the windowless modes' Catalog nodes
//                                   show it (catalog_command.cpp)
//
// Each command is one row of the table below: a name, a one-line summary and a function that takes
// the remaining arguments and returns the process exit code.
#include <cstdio>
#include <span>
#include <string_view>

#include "base/version.h"
#include "engine/frame_pool.h"
#include "graph/node.h"
#include "json.h"

// Commands whose bodies live in files of their own.
namespace tervix::dev {
int run_commands(std::span<char*> args);      // commands_command.cpp
int run_ops(std::span<char*> args);           // ops_command.cpp
int run_raw(std::span<char*> args);           // raw_command.cpp
int run_lens(std::span<char*> args);          // lens_command.cpp
int run_image(std::span<char*> args);         // image_command.cpp
int run_graph(std::span<char*> args);         // graph_command.cpp
int run_exr(std::span<char*> args);           // exr_command.cpp
int run_render(std::span<char*> args);        // render_command.cpp
int run_plant(std::span<char*> args);         // plant_command.cpp
int run_gpu(std::span<char*> args);           // gpu_command.cpp
int run_depth(std::span<char*> args);         // depth_command.cpp
int run_smart(std::span<char*> args);         // smart_command.cpp
int run_fullmatte(std::span<char*> args);     // fullmatte_command.cpp
int run_export(std::span<char*> args);        // export_command.cpp
int run_bake(std::span<char*> args);          // bake_command.cpp
int run_dng(std::span<char*> args);           // dng_command.cpp
int run_chart(std::span<char*> args);         // chart_command.cpp
int run_stack(std::span<char*> args);         // stack_command.cpp
int run_warp(std::span<char*> args);          // warp_command.cpp
int run_library(std::span<char*> args);       // library_command.cpp
int run_recovery(std::span<char*> args);      // recovery_command.cpp
int run_vision(std::span<char*> args);        // vision_command.cpp
int run_records(std::span<char*> args);       // records_command.cpp
int run_read(std::span<char*> args);          // read_command.cpp
int run_yaml(std::span<char*> args);          // yaml_command.cpp
int run_recipe(std::span<char*> args);        // recipe_command.cpp
int run_py(std::span<char*> args);            // py_command.cpp
int run_profile(std::span<char*> args);       // profile_command.cpp
int run_tone_profile(std::span<char*> args);  // profile_command.cpp
int run_preset(std::span<char*> args);        // preset_command.cpp
int run_segment(std::span<char*> args);       // segment_command.cpp
int run_probe(std::span<char*> args);         // probe_command.cpp
int run_pano(std::span<char*> args);          // pano_command.cpp
int run_docs(std::span<char*> args);          // preset_command.cpp
int run_lut(std::span<char*> args);           // lut_command.cpp
int run_camera(std::span<char*> args);        // camera_command.cpp
int run_share(std::span<char*> args);         // share_command.cpp
int run_catalog(std::span<char*> args);       // catalog_command.cpp

// effects_command.cpp
int run_spots(std::span<char*> args);
int run_noise_level(std::span<char*> args);
int run_influence(std::span<char*> args);
int run_updates(std::span<char*> args);
int run_assistant(std::span<char*> args);
}  // namespace tervix::dev

namespace {

struct DevCommand {
    std::string_view name;
    std::string_view summary;
    int (*run)(std::span<char*> args);
};

int run_help(std::span<char*> args);

int run_version(std::span<char*>) {
    std::printf("tervix-dev %.*s\n", static_cast<int>(tervix::base::kProgramVersion.size()),
                tervix::base::kProgramVersion.data());
    return 0;
}

nlohmann::json param_value_json(const tervix::graph::ParamValue& value) {
    if (const bool* b = value.as_bool()) return *b;
    if (const double* n = value.as_number()) return *n;
    return *value.as_text();
}

nlohmann::json ports_json(const std::vector<tervix::graph::PortSpec>& ports) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& port : ports) {
        out.push_back({{"name", port.name},
                       {"kind", tervix::graph::port_kind_json(port.kind)},
                       {"optional", port.optional}});
    }
    return out;
}

// Every node type in id order with its label, version, parameter declarations and ports.
int run_registry(std::span<char*>) {
    using tervix::graph::ParamKind;
    nlohmann::json types = nlohmann::json::array();
    for (const auto& [id, type] : tervix::graph::engine_node_registry().types) {
        nlohmann::json params = nlohmann::json::array();
        for (const auto& spec : type.params) {
            std::string_view kind = tervix::graph::param_kind_word(spec.kind());
            if (spec.kind() == ParamKind::Text && !spec.options.empty()) kind = "choice";
            params.push_back({{"name", spec.name},
                              {"kind", kind},
                              {"default", param_value_json(spec.default_value)},
                              {"min", spec.min ? nlohmann::json(*spec.min) : nullptr},
                              {"max", spec.max ? nlohmann::json(*spec.max) : nullptr},
                              {"hard_min", spec.hard_min() ? nlohmann::json(0.0) : nullptr},
                              {"options", spec.options},
                              {"strict", spec.strict}});
        }
        types.push_back({{"id", id},
                         {"label", type.label},
                         {"version", type.version},
                         {"params", std::move(params)},
                         {"inputs", ports_json(type.inputs)},
                         {"outputs", ports_json(type.outputs)}});
    }
    nlohmann::json out = {{"count", types.size()}, {"types", std::move(types)}};
    std::puts(out.dump(2).c_str());
    return 0;
}

constexpr DevCommand kCommands[] = {
    {"help", "list the commands", run_help},
    {"version", "print the program version", run_version},
    {"registry", "print the node-type catalogue as JSON", run_registry},
    {"commands",
     "print the IPC command table with each command's arguments (--json: as JSON; --json --args: "
     "with the arguments)",
     tervix::dev::run_commands},
    {"ops", "print the operation table (--json: as JSON)", tervix::dev::run_ops},
    {"raw",
     "RAW camera tables and files: raw camera MAKE MODEL [W H] | raw identify FILE | raw unpack "
     "FILE OUT.pgm|.ppm | raw cameras [--markdown] | raw develop [--half] [--highlights blend] "
     "[--keep-white] [--no-camera-wb] "
     "[--long-side N] [--quality Q] FILE OUT.ppm|.pfm|.jpg",
     tervix::dev::run_raw},
    {"lens", "lens database: lens find \"NAME\" [--focal F] [--aperture A] | lens profile FILE",
     tervix::dev::run_lens},
    {"lut", "Cube LUTs: lut bake GRAPH.json NODE [SIZE] | lut info FILE", tervix::dev::run_lut},
    {"pano",
     "panorama camera solve and stitch: pano solve [--lens-correct] [--straighten] [--threads N] "
     "FRAME... | pano stitch [--surface planar|cylindrical|spherical|auto] [--bands N] [--no-gain] "
     "[--max-edge N] [--crop] [--threads N] OUT.tif FRAME...",
     tervix::dev::run_pano},
    {"image",
     "image files: image decode|preview|bounded|thumb|probe|cost|declared FILE [EDGE]; image "
     "metadata|pages|passes "
     "FILE; "
     "image page FILE N; image layer FILE [LAYER]; image export FILE OUT --kind K (--band-rows N "
     "| --whole)",
     tervix::dev::run_image},
    {"graph", "UI graph as JSON: graph normalize|build FILE", tervix::dev::run_graph},
    {"exr",
     "OpenEXR: exr passes FILE; exr plane FILE NAME|--matte LAYER OBJ...; exr pick FILE LAYER U V; "
     "exr write OUT LAYOUT.json",
     tervix::dev::run_exr},
    {"render",
     "render an edit graph on a picture: render GRAPH.json IN OUT.pfm [--node ID] [--band-rows N] "
     "[--source ID=FILE]...",
     tervix::dev::run_render},
    {"plant",
     "a planted raster through the geometry above its node: plant GRAPH.json RASTER OUT.pfm --key "
     "KEY [--frame WxH] [--skip ID,...]",
     tervix::dev::run_plant},
    {"gpu",
     "the preview's GPU colour kernels: gpu info | gpu chain GRAPH.json IN OUT.pfm [--repeat N]",
     tervix::dev::run_gpu},
    {"depth",
     "stored depth rasters: depth key GRAPH.json IMAGE [--id ID] [--vision DIR] (the key and the "
     "raster's path) | depth histogram GRAPH.json RASTER [--raw] | depth at GRAPH.json RASTER X Y "
     "[--patch N] | depth card RASTER [--edge N] (a depth-map node's card) | depth keylight "
     "GRAPH.json RASTER OUT.pfm [--node ID] [--subject MATTE] [--frame WxH] (as key lights take "
     "it)",
     tervix::dev::run_depth},
    {"smart",
     "stored vision rasters: smart key GRAPH.json IMAGE NODE [--id ID] [--vision DIR] (a node's "
     "stamp and its smartinputs and smartmasks paths) | smart prompts TEXT (a prompt list as "
     "the smart selection reads it) | smart strokes TEXT [--size W H] (polish strokes and their "
     "band)",
     tervix::dev::run_smart},
    {"fullmatte",
     "full-resolution mattes: fullmatte name ID (its raster and recipe files) | fullmatte strokes "
     "TEXT [W H] | fullmatte chain VISION ID (a baked matte's recipes and bands)",
     tervix::dev::run_fullmatte},
    {"export",
     "export a picture through the program's export road, as a batch export does (rows on "
     "demand and bands streamed into the encoder where nothing needs the whole picture; alpha, "
     "layer files, OpenEXR layers; TERVIX_MEMORY_LIMIT_MB caps it): export GRAPH.json IN OUT "
     "--format F [--max-edge N] [--quality Q] [--overwrite] [--vision DIR --id ID] [--matte]",
     tervix::dev::run_export},
    {"bake",
     "bake a photograph beside itself as the composite bake does: bake GRAPH.json PHOTO --format "
     "jpg|jpeg|tiff|dng [--quality Q] [--rating N] [--keyword K]... [--app-data DIR] [--id ID]; "
     "bake warp-plan GRAPH.json "
     "LAYER; bake mask-op TEXT",
     tervix::dev::run_bake},
    {"dng", "DNG structures: dng warp FILE", tervix::dev::run_dng},
    {"chart",
     "colour charts: chart list | palette | sample IN CHART --quad X0,Y0,...,X3,Y3 [--sample N] "
     "| fit IN CHART --quad ... [--wb-in-matrix] | wb KELVIN TINT | neutral R G B",
     tervix::dev::run_chart},
    {"stack",
     "stacks: stack write DOC --mode M [--no-align] MEMBER... | stack open DOC OUT.tif|OUT.pfm "
     "[--reduced EDGE] [--budget-mb N] | stack merge --mode hdr|mean|median|max|min [--align] "
     "[--median-budget-mb N] [--keep-going] "
     "OUT.pfm|OUT.tif FILE...",
     tervix::dev::run_stack},
    {"warp", "warp inversion: warp plan PARAMS.json W H | warp invert PARAMS.json W H X Y",
     tervix::dev::run_warp},
    {"library",
     "library upkeep: library rename CATALOG FOLDER NAME | create PARENT NAME | relink CATALOG "
     "ROOT [ID...] | missing CATALOG | backup CATALOG FOLDER DAYS [NOW] | models-move CURRENT "
     "TARGET | document CATALOG FOLDER STEM pano|MODE FRAME... | info DOCUMENT",
     tervix::dev::run_library},
    {"recovery",
     "recovery bundles: recovery create CATALOG APP_DATA DEST | verify BUNDLE | restore BUNDLE "
     "EMPTY_APP_DATA | copies CATALOG [HOME]",
     tervix::dev::run_recovery},
    {"records",
     "answer records and stored records: records write KIND FILE.json | records read KIND FILE | "
     "records kinds",
     tervix::dev::run_records},
    {"read",
     "outside records through the back end's readers: read KIND FILE | read kinds (ui-graph, "
     "stack-manifest, pano-manifest, tone-curve, chart, zone-spots, caption-tasks, index-list, "
     "chart-quad, nudged, matte-step, band-strokes, stroke-summaries, smart-prompts, "
     "prompt-boxes, dng-warp, bright-spots, window-state)",
     tervix::dev::run_read},
    {"vision",
     "vision models: vision runtime | status [--store DIR] | describe MODEL | run MODEL "
     "[NAME=D1xD2...]... | run FAMILY --store DIR [--model ID] [--size N] [--points P] "
     "[--box B] [--mask M.png] IN OUT.pfm | describe --store DIR IN TASK | tokenize FILE TEXT",
     tervix::dev::run_vision},
    {"yaml", "hand-edited text format: yaml write FILE.json [--keys k1,k2] | yaml read FILE",
     tervix::dev::run_yaml},
    {"recipe", "node recipe files: recipe read FILE [--lines] | recipe write FILE.json",
     tervix::dev::run_recipe},
    {"py", "scripting: py files DIR (tervix.py and driver.py) | py names TEMPLATE NAME...",
     tervix::dev::run_py},
    {"profile",
     "tone-profile files: profile write CURVE.json | profile read FILE | profile import FILE",
     tervix::dev::run_profile},
    {"tone-profile",
     "the tone-profile store: tone-profile save DIR NAME CURVE.json | list DIR | import DIR FILE",
     tervix::dev::run_tone_profile},
    {"preset",
     "preset files: preset list [--dir DIR] | read ID|FILE [--dir DIR] | save DIR CATEGORY NAME "
     "FILE | export ID|FILE TARGET [--dir DIR] | import DIR FILE... | trash DIR FILE",
     tervix::dev::run_preset},
    {"docs", "the user guide: docs list DIR | check PATH... | read DIR FILE | asset DIR FILE",
     tervix::dev::run_docs},
    {"catalog",
     "a catalog photograph as a windowless Catalog node shows it: catalog photo DATA_DIR IMAGE_ID "
     "OUT.pfm [--as-shot] | check FILE (would it open as the active catalog at start)",
     tervix::dev::run_catalog},
    {"share",
     "the LAN share: share serve DIR NAME ITEMS.json [--bind ADDR] [--token T] [--simple] | page "
     "gallery|folder|live|view NAME [TOKEN] [ID] | gallery DIR NAME ITEMS.json",
     tervix::dev::run_share},
    {"segment",
     "click segmentation: segment IN X Y [--cells C] (label count and C x C coverage grid)",
     tervix::dev::run_segment},
    {"probe",
     "analysis probes on a picture: probe sample IN X Y [RADIUS] | gamut GRAPH.json IN | trace "
     "GRAPH.json IN X Y | lookup GRAPH.json IN NODE X Y tone|around",
     tervix::dev::run_probe},
    {"spots", "bright spots of a picture as JSON: spots IN [--count N]", tervix::dev::run_spots},
    {"noise-level", "luma and chroma noise levels of a picture: noise-level IN",
     tervix::dev::run_noise_level},
    {"influence",
     "where an edit changed a picture: influence BEFORE AFTER OUT [--mode tonal|color|both|"
     "difference|0..3]",
     tervix::dev::run_influence},
    {"camera",
     "USB cameras: camera scan [--socket PATH] | connect KEY [--socket PATH] | read "
     "container|device-info|object-info|handles FILE",
     tervix::dev::run_camera},
    {"updates",
     "model and release lists: updates models FILE --store DIR | entry FILE ID | install FILE ID "
     "--store DIR | release FILE [VERSION] | fetch models|release",
     tervix::dev::run_updates},
    {"assistant",
     "the assistant's model server: assistant address TEXT | classify IP | validate ADDRESS | "
     "context ADDRESS MODEL | chat ADDRESS MODEL TEXT [TEMPERATURE]",
     tervix::dev::run_assistant},
};

int run_help(std::span<char*>) {
    std::puts("usage: tervix-dev <command> [arguments]");
    for (const auto& c : kCommands) {
        std::printf("  %-12.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.summary.size()),
                    c.summary.data());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own allocator settings, so that exports and renders here cost what they do
    // there.
    (void)tervix::engine::keep_freed_heap_memory();
    std::string_view name = argc > 1 ? argv[1] : "help";
    for (const auto& c : kCommands) {
        if (c.name != name) continue;
        const int code = c.run(std::span<char*>(argv + 2, argc > 2 ? argc - 2 : 0));
        // What the command kept for reuse goes back while the pool can share the work, where the
        // exit would free it on one thread.
        tervix::engine::release_retained_memory();
        return code;
    }
    std::fprintf(stderr, "tervix-dev: unknown command '%.*s' (try 'tervix-dev help')\n",
                 int(name.size()), name.data());
    return 2;
}
