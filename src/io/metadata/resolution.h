#pragma once
// Print resolution stamped into finished PNG, JPEG and WebP bytes in place. Each routine edits
// only a well-formed file and leaves anything it cannot follow byte-for-byte unchanged; none fails.
// (TIFF outputs get their resolution tags from the TIFF writer.)

#include <cstdint>
#include <optional>
#include <vector>

namespace tervix::io {

// Default print resolution when none is given.
inline constexpr std::uint32_t kDefaultDpi = 300;
// Largest WebP canvas side a VP8X chunk can state.
inline constexpr std::uint32_t kMaxWebpCanvasSide = 16777216;

// The value rounded half away from zero when present and finite, else 300; clamped to 1..65535.
std::uint32_t resolve_dpi(std::optional<double> dpi);
// pHYs chunk in pixels per metre, replacing a 9-byte pHYs or inserted directly after IHDR.
void set_png_dpi(std::vector<std::uint8_t>& png, std::uint32_t dpi);
// JFIF APP0 density in dots per inch, patched in place or inserted directly after SOI.
void set_jpeg_dpi(std::vector<std::uint8_t>& jpeg, std::uint32_t dpi);
// Rewrites the file as extended WebP whose only EXIF chunk is a 66-byte resolution block.
void set_webp_dpi(std::vector<std::uint8_t>& webp, std::uint32_t dpi, std::uint32_t width,
                  std::uint32_t height);

}  // namespace tervix::io
