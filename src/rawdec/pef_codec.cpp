// The Pentax Huffman coding: the table's lookup, the differences and the rows.
#include "rawdec/pef_codec.h"

#include <vector>

#include "rawdec/develop.h"
#include "rawdec/helpers.h"
#include "rawdec/huffman.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint32_t kPentaxMaximum = 65535;
constexpr std::size_t kMaxPentaxCodes = 255;

}  // namespace

std::expected<void, RawdecError> decode_pentax_huffman(std::span<const std::uint8_t> piece,
                                                       std::uint64_t width, std::uint64_t rows,
                                                       const coding::PentaxHuffman& table,
                                                       const MosaicSink& sink) {
    // A frame one sample wide is the row decoder's, which words its table refusals as Pentax
    // codes; the samples and the other refusals are the same on both roads.
    const bool by_rows = width == 1;
    const auto past_lookup = [by_rows] {
        return fail_damaged(by_rows ? kPentaxCodePastLookup : "a Huffman code past its length");
    };
    // The position of a code in the table is the number of difference bits it stands for.
    if (table.codes.size() > kMaxPentaxCodes) return past_lookup();
    std::vector<coding::PrefixCode> codes;
    codes.reserve(table.codes.size());
    for (std::size_t i = 0; i < table.codes.size(); ++i) {
        const coding::PentaxCode& c = table.codes[i];
        if (c.length > kMaxPrefixCodeBits)
            return fail_damaged("a Huffman code longer than 24 bits");
        if (c.code > 0xFFFF || (c.code >> c.length) != 0) return past_lookup();
        codes.push_back({static_cast<std::uint16_t>(c.code), static_cast<std::uint8_t>(c.length),
                         static_cast<std::uint8_t>(i)});
    }
    auto lookup = build_prefix_code_table(codes);
    if (!lookup) {
        if (by_rows && codes.empty()) return fail_damaged(kPentaxEmptyCode);
        return std::unexpected(lookup.error());
    }
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(rows, width, &count)) return fail_damaged(kPentaxStreamEndsEarly);
    auto differences = decode_pentax_difference_runs(piece, *lookup, count,
                                                     maker_huffman_chunk_bytes(piece.size()));
    if (!differences) {
        const std::string_view reason = differences.error().reason;
        if (reason == kHuffmanCodeNotInTable.text()) return fail_damaged(kPentaxCodeNotInTable);
        if (reason == kHuffmanStreamEndsEarly.text()) return fail_damaged(kPentaxStreamEndsEarly);
        return std::unexpected(differences.error());
    }
    store_predicted_rows(*differences, width, rows, {0, 0, 0, 0}, kPentaxMaximum, sink);
    return {};
}

}  // namespace tervix::rawdec
