/*
 * Decodes a JPEG held in memory row by row through a libjpeg session the caller owns, turning the
 * library's fatal errors into a false return with the message kept in the session. The order is
 * start_jpeg_session, start_jpeg_rows, then reads or skips, then finish_jpeg_rows;
 * decode_jpeg_rows runs all but the first for a whole picture. While rows are consumed, the
 * session also records where the coded data ran out, and decoding stops if hardly any of the
 * picture was there.
 */
#include "io/codecs/jpeg_common.h"

#include <algorithm>
#include <climits>
#include <string>

namespace tervix::io {

namespace {

// libjpeg requires that this never returns. The cast relies on the library's error struct lying at
// the start of ErrorManager, and the jump lands in whichever function last called setjmp on this
// session.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegSession::ErrorManager*>(cinfo->err);
    std::longjmp(error->jump, 1);
}

void silent_output(j_common_ptr) {}

// Coded data that ends above this share of the picture's rows (one in kKeptRowsShare) leaves
// nothing of a real picture to show.
constexpr std::uint64_t kKeptRowsShare = 64;
// Rows skipped between two looks at the end of the coded data.
constexpr std::uint32_t kSkipPieceRows = 256;

void record_failure(JpegSession& session) {
    char text[JMSG_LENGTH_MAX] = {};
    session.error.mgr.format_message(reinterpret_cast<j_common_ptr>(&session.cinfo), text);
    session.message_code = session.error.mgr.msg_code;
    session.message = text;
}

// The picture's rows (at full size) of the rows of blocks the entropy decoder has read.
std::uint64_t jpeg_rows_read(const jpeg_decompress_struct& cinfo) {
    // With a vertical sampling factor of 2 a row of blocks covers 16 picture rows, so 10 of them
    // give 160. The cap matters for the last one, which may reach below the picture.
    const std::uint64_t block_rows = std::uint64_t(std::max(1, cinfo.max_v_samp_factor)) * DCTSIZE;
    return std::min<std::uint64_t>(cinfo.input_iMCU_row * block_rows, cinfo.image_height);
}

// Records where the coded data ended (jpeg_data_ended, the row of the full-size picture) once;
// false (the message set, the decompressor aborted) when it ended within the picture's top rows.
bool kept_data_end(JpegSession& session) {
    jpeg_decompress_struct& cinfo = session.cinfo;
    // The first end found is final: later calls return here, so the recorded row does not move as
    // the library goes on filling in the missing rows.
    if (session.data_end_row || !jpeg_data_ended(cinfo)) return true;
    const std::uint64_t row = jpeg_rows_read(cinfo);
    session.data_end_row = static_cast<std::uint32_t>(row);
    // For a height of 6400, an end at row 96 gives 6144 and is refused, while row 112 gives 7168
    // and is kept.
    if (row * kKeptRowsShare >= cinfo.image_height) return true;
    session.message = "Premature end of the coded data at row " + std::to_string(row) + " of " +
                      std::to_string(cinfo.image_height);
    jpeg_abort_decompress(&cinfo);
    return false;
}

}  // namespace

// The error manager and the jump target are set before the decompressor is created, because
// creation itself can fail. The library reads from the bytes in place, so they must outlive the
// session's decoding; empty input fails here as an ordinary error.
bool start_jpeg_session(JpegSession& session, std::span<const std::uint8_t> bytes) {
    session.cinfo.err = jpeg_std_error(&session.error.mgr);
    session.error.mgr.error_exit = error_exit;
    session.error.mgr.output_message = silent_output;
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    jpeg_create_decompress(&session.cinfo);
    session.created = true;
    jpeg_mem_src(&session.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&session.cinfo, TRUE);
    return true;
}

// Estimated from the header alone, before any pixel is decoded. A 4000 x 3000 picture with three
// components takes 65536 + 64 * 4000 * 3 = 833536 bytes if it has a single scan.
std::optional<std::uint64_t> jpeg_decoder_working_bytes(std::span<const std::uint8_t> bytes) {
    // Quantisation, Huffman, range-limit and colour tables, and the library's pools.
    constexpr std::uint64_t kTableBytes = std::uint64_t{64} << 10;
    constexpr std::uint64_t kRowBytesPerColumn = 64;
    JpegSession session;
    if (!start_jpeg_session(session, bytes)) return std::nullopt;
    const jpeg_decompress_struct& c = session.cinfo;
    const auto components = static_cast<std::uint64_t>(std::max(c.num_components, 0));
    std::uint64_t total = kTableBytes + kRowBytesPerColumn * c.image_width * components;
    if (jpeg_has_multiple_scans(&session.cinfo)) {
        const auto round_up = [](std::uint64_t n, std::uint64_t unit) {
            return unit == 0 ? n : (n + unit - 1) / unit * unit;
        };
        // Several scans force the library to hold every coefficient at once. In 4:2:0 that 4000 x
        // 3000 picture has 500 x 376 luma blocks (375 rounded up to the factor 2) and twice 250 x
        // 188 chroma blocks, adding 36096000 bytes.
        for (std::uint64_t i = 0; i < components; ++i) {
            const jpeg_component_info& comp = c.comp_info[i];
            const std::uint64_t blocks =
                round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor));
            total += blocks * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    return total;
}

// libjpeg turns YCCK into CMYK but not CMYK into RGB, so both stay at four samples here and
// read_jpeg_rows does the rest.
J_COLOR_SPACE jpeg_decode_space(const jpeg_decompress_struct& cinfo) {
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    if (space == JCS_GRAYSCALE) return JCS_GRAYSCALE;
    return space == JCS_CMYK || space == JCS_YCCK ? JCS_CMYK : JCS_RGB;
}

CmykSamples jpeg_cmyk_samples(const jpeg_decompress_struct& cinfo) {
    return {1, cinfo.saw_Adobe_marker != 0, false};
}

// The scratch holds one row, so width has to be the output width after scaling. A null transform
// is allowed and selects the plain conversion in read_jpeg_rows.
std::optional<CmykRows> jpeg_cmyk_rows(J_COLOR_SPACE space, std::uint64_t width,
                                       std::shared_ptr<const CmykTransform> transform) {
    if (space != JCS_CMYK) return std::nullopt;
    return CmykRows{std::vector<std::uint8_t>(width * 4), std::move(transform)};
}

bool start_jpeg_rows(JpegSession& session, J_COLOR_SPACE out_space, std::uint64_t memory_limit,
                     unsigned eighths) {
    // Each step sets its own jump target, since jumping into a function that has already returned
    // is undefined.
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    jpeg_decompress_struct& cinfo = session.cinfo;
    cinfo.out_color_space = out_space;
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    // Where long has 32 bits, a larger limit would not fit without the clamp.
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(memory_limit, LONG_MAX));
    // The output size is settled only from here on: 4 eighths of 3000 columns give 1500. For a
    // file of several scans this call reads all of them.
    jpeg_start_decompress(&cinfo);
    return true;
}

bool jpeg_data_ended(const jpeg_decompress_struct& cinfo) {
    const int marker = cinfo.unread_marker;
    // A pending marker means the entropy decoder has run into the end of its data, except for
    // restart markers, which occur normally between intervals.
    if (marker == 0 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7)) return false;
    if (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&cinfo))) return false;
    // A complete file also shows its end marker while the last blocks are decoded, hence the
    // margin of two block rows. At height 3000 with factor 2 it is 32 rows: a marker seen at row
    // 2960 counts as an early end, at row 2976 it does not.
    const std::uint64_t last_rows = 2ull * std::max(1, cinfo.max_v_samp_factor) * DCTSIZE;
    return jpeg_rows_read(cinfo) + last_rows < cinfo.image_height;
}

bool read_jpeg_rows(JpegSession& session, std::uint8_t* out, std::size_t stride, std::uint32_t rows,
                    CmykRows* cmyk) {
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    jpeg_decompress_struct& cinfo = session.cinfo;
    const std::size_t width = cinfo.output_width;
    // Row pointers for one call; the library hands out at most one row group per call anyway.
    constexpr std::uint32_t kRowsPerRead = 16;
    JSAMPROW targets[kRowsPerRead];
    std::uint8_t* const cmyk_row = cmyk ? cmyk->row.data() : nullptr;
    std::uint32_t done = 0;
    while (done < rows) {
        // CMYK goes one row at a time because every target would be the same scratch row.
        const std::uint32_t want = cmyk_row ? 1 : std::min(kRowsPerRead, rows - done);
        for (std::uint32_t i = 0; i < want; ++i)
            targets[i] = cmyk_row ? cmyk_row : out + stride * (done + i);
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, targets, want);
        // Without this exit a call that yields nothing would repeat forever.
        if (got == 0) {
            session.message = "the decoder gave no rows";
            jpeg_abort_decompress(&cinfo);
            return false;
        }
        if (cmyk_row && cmyk->transform) {
            cmyk_to_srgb(*cmyk->transform, cmyk_row, out + stride * done, width);
        } else if (cmyk_row) {
            std::uint8_t* row = out + stride * done;
            for (std::size_t x = 0; x < width; ++x) {
                // Samples count as 255 for no ink, so each colour is scaled by the black sample:
                // 200 with k = 128 becomes 100, and k = 0 gives black.
                const unsigned k = cmyk_row[4 * x + 3];
                row[3 * x] = static_cast<std::uint8_t>(cmyk_row[4 * x] * k / 255);
                row[3 * x + 1] = static_cast<std::uint8_t>(cmyk_row[4 * x + 1] * k / 255);
                row[3 * x + 2] = static_cast<std::uint8_t>(cmyk_row[4 * x + 2] * k / 255);
            }
        }
        done += got;
        if (!kept_data_end(session)) return false;
    }
    return true;
}

bool skip_jpeg_rows(JpegSession& session, std::uint32_t rows) {
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    // In pieces, so that data that ends early is told before the rest is skipped.
    for (std::uint32_t done = 0; done < rows;) {
        // 600 rows are skipped as 256, 256 and 88.
        const std::uint32_t want = std::min(kSkipPieceRows, rows - done);
        if (jpeg_skip_scanlines(&session.cinfo, want) != want) {
            session.message = "the decoder gave no rows";
            jpeg_abort_decompress(&session.cinfo);
            return false;
        }
        done += want;
        if (!kept_data_end(session)) return false;
    }
    return true;
}

// To be called once all output rows have been read or skipped; the library treats finishing
// earlier as an error.
bool finish_jpeg_rows(JpegSession& session) {
    if (setjmp(session.error.jump)) {
        record_failure(session);
        return false;
    }
    jpeg_finish_decompress(&session.cinfo);
    return true;
}

bool decode_jpeg_rows(JpegSession& session, J_COLOR_SPACE out_space, std::uint64_t memory_limit,
                      std::span<std::uint8_t> out, CmykRows* cmyk) {
    if (!start_jpeg_rows(session, out_space, memory_limit)) return false;
    jpeg_decompress_struct& cinfo = session.cinfo;
    // CMYK also counts three bytes a pixel, as read_jpeg_rows converts it on the way out; cmyk
    // must therefore be given for that space.
    const std::size_t stride =
        std::size_t{cinfo.output_width} * (out_space == JCS_GRAYSCALE ? 1 : 3);
    // Checked before the first row is written: 100 x 50 in RGB needs 15000 bytes, and a larger
    // buffer is accepted.
    if (stride * cinfo.output_height > out.size()) {
        session.message = "the decoder gave no rows";
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    if (!read_jpeg_rows(session, out.data(), stride, cinfo.output_height, cmyk)) return false;
    return finish_jpeg_rows(session);
}

}  // namespace tervix::io
