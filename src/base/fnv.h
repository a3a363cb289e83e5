// The 64-bit FNV-1a hash over bytes (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
#pragma once

#include <cstdint>
#include <string_view>

namespace tervix::base {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

// Continues `hash` over the bytes (start with kFnv1aOffsetBasis).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnv1aOffsetBasis) {
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnv1aPrime;
    }
    return hash;
}

}  // namespace tervix::base
