/*
 * Opens a JPEG with libjpeg and decodes it row by row into the caller's buffer, turning libjpeg's
 * fatal errors into a false return with a message in the session. The session must be started with
 * success before rows are decoded, because the decoder relies on the error hooks and the parsed
 * header left in it. Neither step destroys the decompress object.
 */
#include "io/jpeg_common.h"

#include <algorithm>
#include <climits>

namespace tervix::io {

namespace {

// libjpeg requires that this hook never returns. The cast works because the manager libjpeg points
// to is the first part of the session's larger one, which also holds the jump buffer.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegSession::ErrorManager*>(cinfo->err);
    std::longjmp(error->jump, 1);
}

void silent_output(j_common_ptr) {}

void record_failure(JpegSession& session) {
    char text[JMSG_LENGTH_MAX] = {};
    session.error.mgr.format_message(reinterpret_cast<j_common_ptr>(&session.cinfo), text);
    session.message_code = session.error.mgr.msg_code;
    session.message = text;
}

}  // namespace

bool start_jpeg_session(JpegSession& session, std::span<const std::uint8_t> bytes) {
    session.cinfo.err = jpeg_std_error(&session.error.mgr);
    session.error.mgr.error_exit = error_exit;
    session.error.mgr.output_message = silent_output;
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    jpeg_create_decompress(&session.cinfo);
    // Set before the calls that can jump, so a broken header still leaves a record that the object
    // exists.
    session.created = true;
    jpeg_mem_src(&session.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&session.cinfo, TRUE);
    return true;
}

bool decode_jpeg_rows(JpegSession& session, J_COLOR_SPACE out_space, std::uint64_t memory_limit,
                      std::span<std::uint8_t> out, std::uint8_t* cmyk_row) {
    // The jump buffer is armed again because the one from the start function died when that
    // function returned.
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    jpeg_decompress_struct& cinfo = session.cinfo;
    cinfo.out_color_space = out_space;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_ISLOW;
    // The field is a signed long, so a larger limit is capped instead of turning negative.
    cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(memory_limit, LONG_MAX));
    jpeg_start_decompress(&cinfo);
    const std::size_t width = cinfo.output_width;
    const std::size_t stride = width * (out_space == JCS_GRAYSCALE ? 1 : 3);
    // Checked before the first row is written, since rows go straight into `out`.
    if (stride * cinfo.output_height > out.size()) {
        session.message = "the decoder gave no rows";
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row = out.data() + stride * cinfo.output_scanline;
        JSAMPROW target = cmyk_row ? cmyk_row : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            session.message = "the decoder gave no rows";
            jpeg_abort_decompress(&cinfo);
            return false;
        }
        if (cmyk_row) {
            for (std::size_t x = 0; x < width; ++x) {
                // The four-channel row is folded into RGB by scaling each colour with the fourth
                // sample: 200 with k 128 gives 200 * 128 / 255 = 100, and k 255 leaves the colour
                // unchanged.
                const unsigned k = cmyk_row[4 * x + 3];
                row[3 * x] = static_cast<std::uint8_t>(cmyk_row[4 * x] * k / 255);
                row[3 * x + 1] = static_cast<std::uint8_t>(cmyk_row[4 * x + 1] * k / 255);
                row[3 * x + 2] = static_cast<std::uint8_t>(cmyk_row[4 * x + 2] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace tervix::io
