/*
 * Encodes by sizing the output once, then writing four characters for every three bytes through a
 * pointer, with a padded last group.
 */
#include "base/base64.h"

namespace tervix::base {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* to = out.data() + start;
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
        *to++ = kAlphabet[group >> 18];
        *to++ = kAlphabet[(group >> 12) & 63];
        *to++ = kAlphabet[(group >> 6) & 63];
        *to++ = kAlphabet[group & 63];
    }
    const std::size_t left = bytes.size() - at;
    if (left == 0) return;
    // One or two bytes remain; the missing bits count as zero, so "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (left == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
    *to++ = kAlphabet[group >> 18];
    *to++ = kAlphabet[(group >> 12) & 63];
    *to++ = left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *to++ = '=';
}

}  // namespace tervix::base
