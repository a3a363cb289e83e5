#pragma once
// Codec libraries opened on first use instead of linked into every process. libheif brings its
// HEVC and AV1 decoders and libjxl brings libhwy; their load-time work (relocations, table set-up,
// timer calibration) costs every short-lived process milliseconds, while only HEIF photographs and
// JPEG XL DNGs need them. Each library is opened once per process, on the first call, by its
// soname; the pointers stay valid for the life of the process.

#include <jxl/decode.h>
#include <libheif/heif.h>

#include <string>

namespace tervix::io {

// The libheif calls the HEIF decoder makes.
struct HeifLibrary {
    decltype(&::heif_context_alloc) context_alloc;
    decltype(&::heif_context_free) context_free;
    decltype(&::heif_context_set_max_decoding_threads) context_set_max_decoding_threads;
    decltype(&::heif_context_set_maximum_image_size_limit) context_set_maximum_image_size_limit;
    decltype(&::heif_context_read_from_memory_without_copy) context_read_from_memory_without_copy;
    decltype(&::heif_context_get_primary_image_handle) context_get_primary_image_handle;
    decltype(&::heif_image_handle_release) image_handle_release;
    decltype(&::heif_image_handle_get_width) image_handle_get_width;
    decltype(&::heif_image_handle_get_height) image_handle_get_height;
    decltype(&::heif_image_handle_get_list_of_metadata_block_IDs)
        image_handle_get_list_of_metadata_block_IDs;
    decltype(&::heif_image_handle_get_metadata_size) image_handle_get_metadata_size;
    decltype(&::heif_image_handle_get_metadata) image_handle_get_metadata;
    decltype(&::heif_decoding_options_alloc) decoding_options_alloc;
    decltype(&::heif_decoding_options_free) decoding_options_free;
    decltype(&::heif_decode_image) decode_image;
    decltype(&::heif_image_release) image_release;
    decltype(&::heif_image_get_plane_readonly) image_get_plane_readonly;
    decltype(&::heif_image_get_width) image_get_width;
    decltype(&::heif_image_get_height) image_get_height;
};

// The libjxl calls the JPEG XL DNG tile decoder makes.
struct JxlLibrary {
    decltype(&::JxlDecoderCreate) decoder_create;
    decltype(&::JxlDecoderDestroy) decoder_destroy;
    decltype(&::JxlDecoderSetParallelRunner) decoder_set_parallel_runner;
    decltype(&::JxlDecoderSubscribeEvents) decoder_subscribe_events;
    decltype(&::JxlDecoderSetInput) decoder_set_input;
    decltype(&::JxlDecoderCloseInput) decoder_close_input;
    decltype(&::JxlDecoderProcessInput) decoder_process_input;
    decltype(&::JxlDecoderGetBasicInfo) decoder_get_basic_info;
    decltype(&::JxlDecoderImageOutBufferSize) decoder_image_out_buffer_size;
    decltype(&::JxlDecoderSetImageOutBuffer) decoder_set_image_out_buffer;
};

// The opened library, or nullptr when it cannot be opened or lacks a call; the reason is then in
// the matching *_library_error() text ("cannot load <soname>: <loader message>").
const HeifLibrary* heif_library();
const std::string& heif_library_error();
const JxlLibrary* jxl_library();
const std::string& jxl_library_error();

}  // namespace tervix::io
