// Fuzz target: the maker Huffman difference decoders, parallel against sequential. Byte 0 chooses
// the variant (bit 0: Pentax, else Nikon), the Nikon tables (bits 1-2: lossless 12 or 14 bits,
// lossy 12 or 14 with their after-split table) and whether a second table takes over (bit 3);
// bytes 1-2 give the count (bounded), byte 3 the chunk size, bytes 4-5 the index of the switch;
// the rest is the stream. Both decodes must agree, value for value or reason for reason.
#include "codec_fuzz.h"
#include "rawdec/huffman.h"
#include "rawdec/nef_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxCount = 1 << 18;

// A Pentax table of 17 codes (lengths up to 12), symbols by position.
std::vector<coding::PrefixCode> pentax_codes() {
    constexpr std::uint8_t lengths[] = {6, 6, 5, 5, 4, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 10};
    std::vector<coding::PrefixCode> out;
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    for (std::uint8_t l = 1; l <= 12; ++l) {
        for (std::uint8_t s = 0; s < 17; ++s) {
            if (lengths[s] != l) continue;
            code <<= (l - length);
            length = l;
            out.push_back({static_cast<std::uint16_t>(code++), l, s});
        }
    }
    return out;
}

template <class D>
void require_same(const std::expected<std::vector<D>, RawdecError>& a,
                  const std::expected<std::vector<D>, RawdecError>& b) {
    fuzzing::require(a.has_value() == b.has_value());
    if (a) {
        fuzzing::require(*a == *b);
    } else {
        fuzzing::require(a.error() == b.error());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const std::uint8_t mode = data[0];
    const std::uint64_t count = (std::uint64_t{data[1]} << 8 | data[2]) * 4 % kMaxCount;
    const std::uint64_t chunk = 64 + std::uint64_t{data[3]} * 16;
    const std::uint64_t at = std::uint64_t{data[4]} << 8 | data[5];
    return fuzzing::run_codec(data + 6, size - 6, [&](std::span<const std::uint8_t> stream) {
        if ((mode & 1) != 0) {
            static const auto table = build_prefix_code_table(pentax_codes());
            require_same(decode_pentax_differences_parallel(stream, *table, count, chunk),
                         decode_pentax_differences(stream, *table, count));
            return;
        }
        static const std::array<NikonTable, 4> firsts = {NikonTable::Lossless12,
                                                         NikonTable::Lossless14,
                                                         NikonTable::Lossy12, NikonTable::Lossy14};
        const NikonTable first_kind = firsts[(mode >> 1) & 3];
        const NikonTable second_kind =
            first_kind == NikonTable::Lossy12 || first_kind == NikonTable::Lossless12
                ? NikonTable::AfterSplit12
                : NikonTable::AfterSplit14;
        const auto first = build_prefix_code_table(nikon_table_codes(first_kind));
        const auto second = build_prefix_code_table(nikon_table_codes(second_kind));
        std::vector<HuffmanTableSwitch> tables{{0, &*first}};
        if ((mode & 8) != 0) tables.push_back({at, &*second});
        require_same(decode_nikon_differences_parallel(stream, tables, count, chunk),
                     decode_nikon_differences(stream, tables, count));
    });
}
