#pragma once
// A libjpeg decompressor over bytes in memory with a longjmp error exit, shared by the JPEG codec
// and the fast JPEG decode. Internal to the io module.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "io/color/cmyk_color.h"

namespace tervix::io {

struct JpegSession {
    struct ErrorManager {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    bool created = false;
    int message_code = 0;  // the library's message code of the failure
    std::string message;   // the library's formatted message, or our own text
    // The row of the full-size picture the coded data had reached when it ran out with more of
    // the picture to come (jpeg_data_ended); the decoder fills the rest.
    std::optional<std::uint32_t> data_end_row;

    JpegSession() = default;
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
    ~JpegSession() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Creates the decompressor over the bytes and reads the header; false with the message set.
bool start_jpeg_session(JpegSession& session, std::span<const std::uint8_t> bytes);

// The decompressor's own working memory for a decode of these bytes from the top: its row buffers
// (64 bytes a column for each component, more than the main, upsampling and colour buffers of a
// single scan take) and tables, and, for a file of several scans (progressive, or components in
// scans of their own), the whole picture's coefficients it keeps between scans (every
// component's blocks, padded to whole sampling units, 128 bytes each). None when the header
// cannot be read.
std::optional<std::uint64_t> jpeg_decoder_working_bytes(std::span<const std::uint8_t> bytes);

// The output space the general decode asks for: grey for grey files, CMYK for CMYK and YCCK files
// (turned into RGB by the row reading below), RGB for everything else.
J_COLOR_SPACE jpeg_decode_space(const jpeg_decompress_struct& cinfo);

// How a CMYK or YCCK file's inks are stored: inverted when the file has Adobe's marker (as
// Photoshop writes them), 8 bits, no alpha.
CmykSamples jpeg_cmyk_samples(const jpeg_decompress_struct& cinfo);

// Where the rows of a CMYK output space are read, and how they become RGB: through the file's
// profile when there is a transform, else by the plain formula R = C x K / 255 (inverted Adobe
// CMYK).
struct CmykRows {
    std::vector<std::uint8_t> row;  // width x 4
    std::shared_ptr<const CmykTransform> transform;
};
// The rows for an output space of `width` pixels; none unless the space is CMYK.
std::optional<CmykRows> jpeg_cmyk_rows(J_COLOR_SPACE space, std::uint64_t width,
                                       std::shared_ptr<const CmykTransform> transform = nullptr);

// Reading rows in pieces, for callers that use them as they come (decode_jpeg_rows is built on
// these). Starts the decompressor at scale eighths / 8 (8: full size; libjpeg-turbo scales in the
// DCT) with the accurate integer DCT; false with the message set.
bool start_jpeg_rows(JpegSession& session, J_COLOR_SPACE out_space, std::uint64_t memory_limit,
                     unsigned eighths = 8);
// Reads the next `rows` rows into out, `stride` bytes apart (width x 3 for RGB and CMYK, width for
// grey). With cmyk, CMYK/YCCK rows are read into its row and turned into RGB as it says. False with
// the message set; "the decoder gave no rows" (and the decompressor aborted) when a read returns no
// row. Coded data that runs out within the top sixty-fourth of the picture's rows fails the read
// with "Premature end of the coded data at row {r} of {h}": nothing of a real picture is left to
// show; further down, the row is recorded in data_end_row and the read goes on.
bool read_jpeg_rows(JpegSession& session, std::uint8_t* out, std::size_t stride, std::uint32_t rows,
                    CmykRows* cmyk);
// Whether the entropy decoder has met the end of the coded data (a marker other than a restart)
// while more than the last two rows of blocks were still to come: a sequential file cut short, or
// one that claims more rows than its data holds. (Arithmetic coding may legitimately meet the end
// marker inside the last row of blocks.) Files with several scans read all of them first and are
// not told.
bool jpeg_data_ended(const jpeg_decompress_struct& cinfo);

// Skips the next `rows` rows after start_jpeg_rows: whole row groups are only entropy-decoded (no
// inverse DCT, upsampling or colour conversion), and the rows read next equal those of a decode
// that read every row. False with the message set; "the decoder gave no rows" when the picture
// ends first. A file with several scans (progressive) decodes all of them when it starts, so
// skipping saves it little.
bool skip_jpeg_rows(JpegSession& session, std::uint32_t rows);
// Ends a decompression whose rows were all read; false with the message set.
bool finish_jpeg_rows(JpegSession& session);

// Decodes every row at scale 1/1 with the accurate integer DCT into out (width x components bytes a
// row). With cmyk, CMYK/YCCK rows are read into its row and turned into RGB as read_jpeg_rows
// does. False with the message set; "the decoder gave no rows" when a read returns no row.
bool decode_jpeg_rows(JpegSession& session, J_COLOR_SPACE out_space, std::uint64_t memory_limit,
                      std::span<std::uint8_t> out, CmykRows* cmyk);

}  // namespace tervix::io
