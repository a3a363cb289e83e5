// The live-view picture of the simulated body: a small grey gradient, encoded once.
#include <cstdio>
#include <jpeglib.h>

#include "sim_camera.h"

namespace tervix::ptpsim {

std::vector<std::uint8_t> sample_liveview_jpeg() {
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 80, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(kWidth * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < kWidth; ++x) {
            const auto v = static_cast<unsigned char>((x * 4 + info.next_scanline * 2) & 0xFF);
            row[x * 3] = v;
            row[x * 3 + 1] = v;
            row[x * 3 + 2] = static_cast<unsigned char>(255 - v);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

}  // namespace tervix::ptpsim
