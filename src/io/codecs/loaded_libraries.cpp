/*
 * Looks up the libheif and libjxl entry points by symbol name and keeps them in one table of
 * function pointers per library. Each library has one accessor holding a function-local static,
 * and the public functions read only from that result, so whichever is called first, even the
 * error one, does the opening. A caller tests the table pointer for null before calling through it
 * and takes the reason from the matching error text.
 */
#include "io/codecs/loaded_libraries.h"

#include "base/loaded_library.h"

namespace tervix::io {

namespace {

using base::LibraryLoader;
using base::open_library;
template <class Calls>
using Opened = base::OpenedLibrary<Calls>;

// The static is initialised once even when several threads arrive together; the others wait for
// the first. A failed opening is kept too, so a library installed later is not noticed until the
// process restarts.
const Opened<HeifLibrary>& heif() {
    static const Opened<HeifLibrary> opened =
        open_library<HeifLibrary>(TERVIX_HEIF_SONAME, [](LibraryLoader& l, HeifLibrary& c) {
            // The member's signature comes from the header through decltype, while the string
            // alone picks the symbol, so the compiler cannot catch a name paired with the wrong
            // member. A member added to the struct needs its own line here.
            l.bind(c.context_alloc, "heif_context_alloc");
            l.bind(c.context_free, "heif_context_free");
            l.bind(c.context_set_max_decoding_threads, "heif_context_set_max_decoding_threads");
            l.bind(c.context_set_maximum_image_size_limit,
                   "heif_context_set_maximum_image_size_limit");
            l.bind(c.context_read_from_memory_without_copy,
                   "heif_context_read_from_memory_without_copy");
            l.bind(c.context_get_primary_image_handle, "heif_context_get_primary_image_handle");
            l.bind(c.image_handle_release, "heif_image_handle_release");
            l.bind(c.image_handle_get_width, "heif_image_handle_get_width");
            l.bind(c.image_handle_get_height, "heif_image_handle_get_height");
            l.bind(c.image_handle_get_list_of_metadata_block_IDs,
                   "heif_image_handle_get_list_of_metadata_block_IDs");
            l.bind(c.image_handle_get_metadata_size, "heif_image_handle_get_metadata_size");
            l.bind(c.image_handle_get_metadata, "heif_image_handle_get_metadata");
            l.bind(c.decoding_options_alloc, "heif_decoding_options_alloc");
            l.bind(c.decoding_options_free, "heif_decoding_options_free");
            l.bind(c.decode_image, "heif_decode_image");
            l.bind(c.image_release, "heif_image_release");
            l.bind(c.image_get_plane_readonly, "heif_image_get_plane_readonly");
            l.bind(c.image_get_width, "heif_image_get_width");
            l.bind(c.image_get_height, "heif_image_get_height");
        });
    return opened;
}

const Opened<JxlLibrary>& jxl() {
    // Separate from the libheif result: either library can fail while the other stays usable.
    static const Opened<JxlLibrary> opened =
        open_library<JxlLibrary>(TERVIX_JXL_SONAME, [](LibraryLoader& l, JxlLibrary& c) {
            l.bind(c.decoder_create, "JxlDecoderCreate");
            l.bind(c.decoder_destroy, "JxlDecoderDestroy");
            l.bind(c.decoder_set_parallel_runner, "JxlDecoderSetParallelRunner");
            l.bind(c.decoder_subscribe_events, "JxlDecoderSubscribeEvents");
            l.bind(c.decoder_set_input, "JxlDecoderSetInput");
            l.bind(c.decoder_close_input, "JxlDecoderCloseInput");
            l.bind(c.decoder_process_input, "JxlDecoderProcessInput");
            l.bind(c.decoder_get_basic_info, "JxlDecoderGetBasicInfo");
            l.bind(c.decoder_image_out_buffer_size, "JxlDecoderImageOutBufferSize");
            l.bind(c.decoder_set_image_out_buffer, "JxlDecoderSetImageOutBuffer");
        });
    return opened;
}

}  // namespace

// Points into the static result, so callers must not free it.
const HeifLibrary* heif_library() {
    return heif().ok ? &heif().calls : nullptr;
}
const std::string& heif_library_error() {
    return heif().failure;
}
const JxlLibrary* jxl_library() {
    return jxl().ok ? &jxl().calls : nullptr;
}
const std::string& jxl_library_error() {
    return jxl().failure;
}

}  // namespace tervix::io
