// Command argument readers over arbitrary payload text: every reader on every key must answer a
// value or an error text, never crash; so must the analysis probes' argument tables (read in
// their order, zone spots among them), and the list and map readers of nudged points and
// caption tasks. The first byte picks the key set's order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/lib/frame/args.h"
#include "app/lib/library/collections.h"
#include "app/lib/preview/probes.h"
#include "app/lib/readers/caption.h"
#include "app/lib/readers/struct_args.h"
#include "base/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    CallMessage message;
    message.command = "fuzz";
    message.payload.data = std::string(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"a", "b", "imageId", "collection", ""}) {
        const ArgumentRequest r{message.command, key, message};
        (void)command_arg_bool(r);
        (void)command_arg_f32(r);
        (void)command_arg_f64(r);
        (void)command_arg_u8(r);
        (void)command_arg_u16(r);
        (void)command_arg_u32(r);
        (void)command_arg_u64(r);
        (void)command_arg_usize(r);
        (void)command_arg_i32(r);
        (void)command_arg_i64(r);
        (void)command_arg_string(r);
        (void)command_arg_string_list(r);
        (void)command_arg_optional_string(r);
        (void)command_arg_deleted_collection(r);
        if (auto value = command_arg_json_value(r)) (void)tervix::json::to_json_text(*value);
        (void)command_arg_zone_spots(r);
        (void)command_arg_nudged_points(r);
        (void)command_arg_florence_tasks(r);
    }
    (void)read_command_args(message, sample_image_arg_fields());
    (void)read_command_args(message, chroma_histogram_arg_fields());
    (void)read_command_args(message, curve_lookup_arg_fields());
    (void)read_command_args(message, place_zone_arg_fields());
    (void)read_command_args(message, photo_graph_arg_fields());
    (void)read_command_args(message, region_select_arg_fields());
    (void)read_command_args(message, trace_pixel_arg_fields());
    return 0;
}
