#pragma once
// Inside rawgen: a three-component libjpeg stream in memory. `setup` sets the colour space and
// coding once the size is known, `write` hands over the rows.

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

template <class Setup, class Write>
Bytes compress_jpeg(std::uint64_t width, std::uint64_t height, Setup setup, Write write) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    setup(c);
    jpeg_start_compress(&c, TRUE);
    write(c);
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

}  // namespace tervix::rawgen
