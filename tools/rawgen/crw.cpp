// Canon CRW files: the Huffman block coder and the CIFF heap writer.
#include <algorithm>
#include <stdexcept>

#include "rawgen/bit_writer.h"

namespace tervix::rawgen {
namespace {

// The three table sets: the first-coefficient table and the later-coefficient table.
const HuffmanSpec kFirst0 = {
    {0, 1, 4, 2, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x04, 0x03, 0x05, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x00, 0x0A, 0x0B}};
// The encoder asks a later table for sizes 1 to 10 after runs of 0 to 15, plus 0x00 and 0xF0,
// which makes 162 symbols. The sixteen counts must add up to the length of the symbol list: here
// 23 codes of up to 12 bits and 139 of 16 bits.
const HuffmanSpec kLater0 = {
    {0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139},
    {0x03, 0x04, 0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13, 0x11, 0x14, 0x09, 0x15, 0x22,
     0x00, 0x21, 0x16, 0x0A, 0xF0, 0x23, 0x17, 0x24, 0x31, 0x32, 0x18, 0x19, 0x33, 0x25, 0x41,
     0x34, 0x42, 0x35, 0x51, 0x36, 0x37, 0x38, 0x29, 0x79, 0x26, 0x1A, 0x39, 0x56, 0x57, 0x28,
     0x27, 0x52, 0x55, 0x58, 0x43, 0x76, 0x59, 0x77, 0x54, 0x61, 0xF9, 0x71, 0x78, 0x75, 0x96,
     0x97, 0x49, 0xB7, 0x53, 0xD7, 0x74, 0xB6, 0x98, 0x47, 0x48, 0x95, 0x69, 0x99, 0x91, 0xFA,
     0xB8, 0x68, 0xB5, 0xB9, 0xD6, 0xF7, 0xD8, 0x67, 0x46, 0x45, 0x94, 0x89, 0xF8, 0x81, 0xD5,
     0xF6, 0xB4, 0x88, 0xB1, 0x2A, 0x44, 0x72, 0xD9, 0x87, 0x66, 0xD4, 0xF5, 0x3A, 0xA7, 0x73,
     0xA9, 0xA8, 0x86, 0x62, 0xC7, 0x65, 0xC8, 0xC9, 0xA1, 0xF4, 0xD1, 0xE9, 0x5A, 0x92, 0x85,
     0xA6, 0xE7, 0x93, 0xE8, 0xC1, 0xC6, 0x7A, 0x64, 0xE1, 0x4A, 0x6A, 0xE6, 0xB3, 0xF1, 0xD3,
     0xA5, 0x8A, 0xB2, 0x9A, 0xBA, 0x84, 0xA4, 0x63, 0xE5, 0xC5, 0xF3, 0xD2, 0xC4, 0x82, 0xAA,
     0xDA, 0xE4, 0xF2, 0xCA, 0x83, 0xA3, 0xA2, 0xC3, 0xEA, 0xC2, 0xE2, 0xE3}};
// A first-coefficient table holds twelve symbols, the sizes 0 to 11 that encode_crw_blocks lets
// through.
const HuffmanSpec kFirst1 = {
    {0, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0x03, 0x02, 0x04, 0x01, 0x05, 0x00, 0x06, 0x07, 0x09, 0x08, 0x0A, 0x0B}};
const HuffmanSpec kLater1 = {
    {0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 140},
    {0x02, 0x03, 0x01, 0x04, 0x05, 0x12, 0x11, 0x06, 0x13, 0x07, 0x08, 0x14, 0x22, 0x09, 0x21,
     0x00, 0x23, 0x15, 0x31, 0x32, 0x0A, 0x16, 0xF0, 0x24, 0x33, 0x41, 0x42, 0x19, 0x17, 0x25,
     0x18, 0x51, 0x34, 0x43, 0x52, 0x29, 0x35, 0x61, 0x39, 0x71, 0x62, 0x36, 0x53, 0x26, 0x38,
     0x1A, 0x37, 0x81, 0x27, 0x91, 0x79, 0x55, 0x45, 0x28, 0x72, 0x59, 0xA1, 0xB1, 0x44, 0x69,
     0x54, 0x58, 0xD1, 0xFA, 0x57, 0xE1, 0xF1, 0xB9, 0x49, 0x47, 0x63, 0x6A, 0xF9, 0x56, 0x46,
     0xA8, 0x2A, 0x4A, 0x78, 0x99, 0x3A, 0x75, 0x74, 0x86, 0x65, 0xC1, 0x76, 0xB6, 0x96, 0xD6,
     0x89, 0x85, 0xC9, 0xF5, 0x95, 0xB4, 0xC7, 0xF7, 0x8A, 0x97, 0xB8, 0x73, 0xB7, 0xD8, 0xD9,
     0x87, 0xA7, 0x7A, 0x48, 0x82, 0x84, 0xEA, 0xF4, 0xA6, 0xC5, 0x5A, 0x94, 0xA4, 0xC6, 0x92,
     0xC3, 0x68, 0xB5, 0xC8, 0xE4, 0xE5, 0xE6, 0xE9, 0xA2, 0xA3, 0xE3, 0xC2, 0x66, 0x67, 0x93,
     0xAA, 0xD4, 0xD5, 0xE7, 0xF8, 0x88, 0x9A, 0xD7, 0x77, 0xC4, 0x64, 0xE2, 0x98, 0xA5, 0xCA,
     0xDA, 0xE8, 0xF3, 0xF6, 0xA9, 0xB2, 0xB3, 0xF2, 0xD2, 0x83, 0xBA, 0xD3}};
const HuffmanSpec kFirst2 = {
    {0, 0, 6, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x06, 0x05, 0x07, 0x04, 0x08, 0x03, 0x09, 0x02, 0x00, 0x0A, 0x01, 0x0B}};
const HuffmanSpec kLater2 = {
    {0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117},
    {0x04, 0x05, 0x03, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x12, 0x13, 0x14, 0x11, 0x15, 0x0A,
     0x16, 0x17, 0xF0, 0x00, 0x22, 0x21, 0x18, 0x23, 0x19, 0x24, 0x32, 0x31, 0x25, 0x33, 0x38,
     0x37, 0x34, 0x35, 0x36, 0x39, 0x79, 0x57, 0x58, 0x59, 0x28, 0x56, 0x78, 0x27, 0x41, 0x29,
     0x77, 0x26, 0x42, 0x76, 0x99, 0x1A, 0x55, 0x98, 0x97, 0xF9, 0x48, 0x54, 0x96, 0x89, 0x47,
     0xB7, 0x49, 0xFA, 0x75, 0x68, 0xB6, 0x67, 0x69, 0xB9, 0xB8, 0xD8, 0x52, 0xD7, 0x88, 0xB5,
     0x74, 0x51, 0x46, 0xD9, 0xF8, 0x3A, 0xD6, 0x87, 0x45, 0x7A, 0x95, 0xD5, 0xF6, 0x86, 0xB4,
     0xA9, 0x94, 0x53, 0x2A, 0xA8, 0x43, 0xF5, 0xF7, 0xD4, 0x66, 0xA7, 0x5A, 0x44, 0x8A, 0xC9,
     0xE8, 0xC8, 0xE7, 0x9A, 0x6A, 0x73, 0x4A, 0x61, 0xC7, 0xF4, 0xC6, 0x65, 0xE9, 0x72, 0xE6,
     0x71, 0x91, 0x93, 0xA6, 0xDA, 0x92, 0x85, 0x62, 0xF3, 0xC5, 0xB2, 0xA4, 0x84, 0xBA, 0x64,
     0xA5, 0xB3, 0xD2, 0x81, 0xE5, 0xD3, 0xAA, 0xC4, 0xCA, 0xF2, 0xB1, 0xE4, 0xD1, 0x83, 0x63,
     0xEA, 0xC3, 0xE2, 0x82, 0xF1, 0xA3, 0xC2, 0xA1, 0xC1, 0xE3, 0xA2, 0xE1}};

// Sets 1 and 2 pick their own tables and any other number gets set 0 without an error. later_table
// has to choose in the same way, or the first and later symbols of a block would come from
// different sets.
const HuffmanSpec& first_table(std::uint32_t set) {
    return set == 1 ? kFirst1 : set == 2 ? kFirst2 : kFirst0;
}
const HuffmanSpec& later_table(std::uint32_t set) {
    return set == 1 ? kLater1 : set == 2 ? kLater2 : kLater0;
}

// The two bytes must already exist, as nothing here grows the vector. Bits above the low 16 are
// dropped.
void put_le16(Bytes& b, std::uint64_t at, std::uint64_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(Bytes& b, std::uint64_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

using Record = CiffRecord;

}  // namespace

// Lays down the record data first, then a table of a 16-bit count and ten bytes per record, and
// last the table's offset, so that a reader can find the table from the heap's end. Offsets count
// from the heap's own start, which lets a finished heap become the data of another record
// unchanged. One record of 3 bytes gives data at 0, a pad byte, the table at 4, and the number 4
// in the last four of 20 bytes.
Bytes write_heap(const std::vector<CiffRecord>& records) {
    Bytes heap;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> placed;
    for (const Record& r : records) {
        // A tag with 01 in its top two bits keeps its data in the table entry itself. The empty
        // placeholder keeps placed in step with records, as the second loop indexes both by k.
        if ((r.tag & 0xC000) == 0x4000) {
            placed.push_back({0, 0});
            continue;
        }
        // Data starts at even offsets. The length stored for a record leaves the pad byte out.
        if (heap.size() % 2 != 0) heap.push_back(0);
        placed.push_back({heap.size(), r.data.size()});
        heap.insert(heap.end(), r.data.begin(), r.data.end());
    }
    if (heap.size() % 2 != 0) heap.push_back(0);
    const std::uint64_t table = heap.size();
    heap.resize(table + 2 + 10 * records.size() + 4, 0);
    put_le16(heap, table, records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::uint64_t at = table + 2 + 10 * k;
        put_le16(heap, at, records[k].tag);
        if ((records[k].tag & 0xC000) == 0x4000) {
            // The entry has eight bytes after its tag: longer data is cut to fit, and shorter data
            // leaves the zeros from the resize behind it.
            std::copy_n(records[k].data.begin(), std::min<std::size_t>(8, records[k].data.size()),
                        heap.begin() + static_cast<std::ptrdiff_t>(at + 2));
        } else {
            // The entry holds the length before the offset, the reverse of the order in the placed
            // pair.
            put_le32(heap, at + 2, placed[k].second);
            put_le32(heap, at + 6, placed[k].first);
        }
    }
    put_le32(heap, heap.size() - 4, table);
    return heap;
}

// The 32-bit 26 after the byte-order mark is the header's length and has to agree with the resize,
// since the root heap starts there. Heap offsets are relative, so the heap is appended as it is.
Bytes write_ciff_file(const Bytes& root_heap) {
    Bytes file = {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 1, 0, 2, 0};
    file.resize(26, 0);
    file.insert(file.end(), root_heap.begin(), root_heap.end());
    return file;
}

namespace {

// Packs ten bits per sample, highest bit first, so four samples fill five bytes. Bits above the
// tenth are masked off. The samples 0x3FF and 0 give FF C0 00, the last four bits of which are
// padding.
Bytes pack10(std::span<const std::uint16_t> samples) {
    Bytes out;
    std::uint64_t acc = 0;
    std::uint32_t held = 0;
    for (const std::uint16_t s : samples) {
        acc = acc << 10 | (s & 0x3FFu);
        held += 10;
        // At most 7 bits are left over from one sample to the next, so held stays at 17 or below.
        // Older bits shifted out of the top of acc have been written by then.
        while (held >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
            held -= 8;
        }
    }
    if (held != 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    return out;
}

}  // namespace

// Works in two passes: the whole image is turned into differences first, then cut into runs of 64
// in sample order and Huffman coded. No DCT is involved; a block is simply 64 successive
// differences, with runs of zeros coded as in JPEG.
Bytes encode_crw_blocks(std::span<const std::uint16_t> samples, std::uint64_t width,
                        std::uint32_t table) {
    if (width == 0 || samples.size() % 64 != 0) {
        throw std::invalid_argument("CRW blocks need whole blocks of 64 samples");
    }
    const HuffmanCodes first = canonical_codes(first_table(table));
    const HuffmanCodes later = canonical_codes(later_table(table));
    // Each sample's difference from the one before it of its column parity in its row, the
    // rows' bases starting at 512.
    std::vector<std::int32_t> d(samples.size());
    std::array<std::int32_t, 2> base{};
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // The bases restart with a row even in the middle of a block, as blocks run on over row
        // ends when the width is no multiple of 64. A row of 520, 500, 530 gives 8, -12 and 10.
        if (n % width == 0) base = {512, 512};
        // With samples and bases within 0 to 1023, a difference stays within 1023 of zero and so
        // fits size 10, the largest a later symbol can carry.
        if (samples[n] > 1023) throw std::invalid_argument("a CRW sample above 1023");
        d[n] = samples[n] - base[n % 2];
        base[n % 2] = samples[n];
    }
    Bytes out;
    JpegBitWriter bits(out);
    const auto put = [&](const HuffmanCodes& codes, std::uint8_t symbol) {
        if (codes.length[symbol] == 0) throw std::logic_error("a CRW symbol without a code");
        bits.put(codes.code[symbol], codes.length[symbol]);
    };
    std::int32_t previous_first = 0;
    for (std::size_t b = 0; b < samples.size() / 64; ++b) {
        const std::int32_t* block = d.data() + 64 * b;
        // The first difference is coded against the one of the block before.
        const std::int32_t first_value = block[0] - previous_first;
        previous_first = block[0];
        // block[0] can be anywhere from -1023 to 1023, so the change from one block to the next
        // can reach 2046 and need size 11, one more than the later values.
        const std::uint32_t size = magnitude_category(first_value);
        if (size > 11) throw std::invalid_argument("a CRW first difference too large");
        put(first, static_cast<std::uint8_t>(size));
        bits.put(magnitude_bits(first_value, size), size);
        // i is the position after the last coded value, so k - i is the number of zeros skipped.
        // For 20 zeros before a 5, one 0xF0 stands for 16 of them, and the remaining 4 with size 3
        // make the symbol 0x43.
        std::uint32_t i = 1;
        for (std::uint32_t k = 1; k < 64; ++k) {
            if (block[k] == 0) continue;
            while (k - i > 15) {
                put(later, 0xF0);
                i += 16;
            }
            const std::uint32_t s = magnitude_category(block[k]);
            if (s > 10) throw std::invalid_argument("a CRW difference too large");
            put(later, static_cast<std::uint8_t>((k - i) << 4 | s));
            bits.put(magnitude_bits(block[k], s), s);
            i = k + 1;
        }
        // A nonzero value at position 63 leaves i at 64, and the block is then full and gets no
        // end symbol.
        if (i < 64) put(later, 0x00);
    }
    // Blocks follow one another without byte alignment, so the flush comes once, after the last of
    // them.
    bits.flush();
    return out;
}

// With a sensor record the raw data is Huffman coded, so width times height must be a multiple of
// 64 or encode_crw_blocks throws. Without one the samples are packed at ten bits and the options
// for the table and the low bits do not affect the raw data.
Bytes make_crw(std::span<const std::uint16_t> mosaic, const CrwOptions& o) {
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    if (mosaic.size() != w * h) throw std::invalid_argument("a CRW mosaic of its size");
    Bytes raw;
    if (o.sensor_record) {
        std::vector<std::uint16_t> high(mosaic.size());
        if (o.low_bits) {
            if (w % 4 != 0) throw std::invalid_argument("low bits need a width in fours");
            raw.assign(w * h / 4, 0);
            for (std::size_t n = 0; n < mosaic.size(); ++n) {
                // Four samples share a byte, the first in its lowest bits. Sample 6 with value
                // 0xABD puts its low bits, 1, into byte 1 at bit 4, and 0x2AF goes on to the block
                // coder.
                raw[n / 4] =
                    static_cast<std::uint8_t>(raw[n / 4] | (mosaic[n] & 3u) << (2 * (n % 4)));
                high[n] = static_cast<std::uint16_t>(mosaic[n] >> 2);
            }
            // The coded blocks start 514 bytes after the low bits here, and at byte 514 of the
            // record in the other branch.
            raw.resize(raw.size() + 514, 0);
        } else {
            std::copy(mosaic.begin(), mosaic.end(), high.begin());
            Bytes skipped(514, 0);
            skipped[0] = 0x01;
            raw.insert(raw.end(), skipped.begin(), skipped.end());
        }
        const Bytes coded = encode_crw_blocks(high, w, o.table);
        raw.insert(raw.end(), coded.begin(), coded.end());
    } else {
        raw = pack10(mosaic);
    }

    Bytes names(o.make.begin(), o.make.end());
    names.push_back(0);
    names.insert(names.end(), o.model.begin(), o.model.end());
    names.push_back(0);
    Bytes sensor(18, 0);
    put_le16(sensor, 2, w);
    put_le16(sensor, 4, h);
    if (o.rendered_area) {
        // The four values take bytes 10 to 17, which is the end of the 18-byte record. Without an
        // area they stay zero.
        for (int k = 0; k < 4; ++k) put_le16(sensor, 10 + 2 * k, (*o.rendered_area)[k]);
    }
    Bytes table(4, 0);
    put_le32(table, 0, o.table);
    Bytes image(28, 0);  // width, height, pixel aspect (float 1.0), rotation
    put_le32(image, 0, w);
    put_le32(image, 4, h);
    put_le32(image, 8, 0x3F800000);
    put_le32(image, 12, o.rotation);
    Bytes wb(10, 0);
    for (int k = 0; k < 4; ++k) put_le16(wb, 2 + 2 * k, o.wb[k]);

    // Image properties: the image information, the camera heap with make and model, and the
    // shot heap with white balance, sensor and decoder table.
    std::vector<Record> shot;
    if (o.white_balance) shot.push_back({0x10A9, wb});
    if (o.sensor_record) {
        shot.push_back({0x1031, sensor});
        shot.push_back({0x1835, table});
    }
    shot.push_back({0x5817, Bytes{1, 0, 0, 0, 0, 0, 0, 0}});  // data kept in the record
    // Heaps are built from the inside out, because a parent copies the finished bytes of its child
    // and stores their length.
    Bytes heap = write_heap(
        {{0x1810, image}, {0x3004, write_heap({{0x080A, names}})}, {0x300B, write_heap(shot)}});
    // With a depth of 2, a reader passes through two more 0x300A heaps before it comes to the one
    // with the image record.
    for (std::uint64_t d = 0; d < o.extra_depth; ++d) heap = write_heap({{0x300A, heap}});
    // As the first record of the root heap, the raw data lies at heap offset 0, which is byte 26
    // of the file.
    std::vector<Record> root = {{0x2005, raw}};
    if (!o.rendering.empty()) root.push_back({0x2007, o.rendering});
    root.push_back({0x300A, heap});
    return write_ciff_file(write_heap(root));
}

}  // namespace tervix::rawgen
