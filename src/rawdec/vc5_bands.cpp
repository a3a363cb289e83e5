// VC-5 bit reading, the codebook and the band decoders.
#include <algorithm>
#include <mutex>

#include "rawdec/vc5.h"

namespace tervix::rawdec {

// Zero runs carry magnitude 0; the band-end code has run 0 and magnitude 1.
const std::array<Vc5Code, 264> kVc5Codebook = {{
    {0x0, 1, 1, 0},          {0x2, 1, 2, 1},          {0x7, 1, 3, 2},
    {0x19, 1, 5, 3},         {0x30, 1, 6, 4},         {0x36, 1, 6, 5},
    {0x69, 12, 7, 0},        {0x63, 1, 7, 6},         {0x6B, 1, 7, 7},
    {0x6F, 1, 7, 8},         {0xD1, 20, 8, 0},        {0xD4, 1, 8, 9},
    {0xDC, 1, 8, 10},        {0x18A, 32, 9, 0},       {0x189, 1, 9, 11},
    {0x1A0, 1, 9, 12},       {0x1AB, 1, 9, 13},       {0x343, 60, 10, 0},
    {0x310, 1, 10, 14},      {0x316, 1, 10, 15},      {0x354, 1, 10, 16},
    {0x375, 1, 10, 17},      {0x377, 1, 10, 18},      {0x685, 100, 11, 0},
    {0x623, 1, 11, 19},      {0x684, 1, 11, 20},      {0x6AB, 1, 11, 21},
    {0x6EC, 1, 11, 22},      {0xC44, 1, 12, 23},      {0xC5C, 1, 12, 24},
    {0xC5E, 1, 12, 25},      {0xD55, 1, 12, 26},      {0xDD1, 1, 12, 27},
    {0xDD3, 1, 12, 28},      {0xDDB, 1, 12, 29},      {0x18BF, 180, 13, 0},
    {0x1BA5, 320, 13, 0},    {0x188B, 1, 13, 30},     {0x18BB, 1, 13, 31},
    {0x1AA8, 1, 13, 32},     {0x1BA0, 1, 13, 33},     {0x1BA4, 1, 13, 34},
    {0x1BB5, 1, 13, 35},     {0x3115, 1, 14, 36},     {0x3175, 1, 14, 37},
    {0x317D, 1, 14, 38},     {0x3553, 1, 14, 39},     {0x3768, 1, 14, 40},
    {0x6228, 1, 15, 41},     {0x62E8, 1, 15, 42},     {0x62F8, 1, 15, 43},
    {0x6AA4, 1, 15, 44},     {0x6E85, 1, 15, 45},     {0x6E87, 1, 15, 46},
    {0x6ED3, 1, 15, 47},     {0xC453, 1, 16, 48},     {0xC5D3, 1, 16, 49},
    {0xC5F3, 1, 16, 50},     {0xDD08, 1, 16, 51},     {0xDD0C, 1, 16, 52},
    {0xDDA4, 1, 16, 53},     {0x188A4, 1, 17, 54},    {0x18BA5, 1, 17, 55},
    {0x18BE5, 1, 17, 56},    {0x1AA95, 1, 17, 57},    {0x1AA97, 1, 17, 58},
    {0x1BA13, 1, 17, 59},    {0x1BB4A, 1, 17, 60},    {0x1BB4B, 1, 17, 61},
    {0x31748, 1, 18, 62},    {0x317C8, 1, 18, 63},    {0x35528, 1, 18, 64},
    {0x3552C, 1, 18, 65},    {0x37424, 1, 18, 66},    {0x37434, 1, 18, 67},
    {0x37436, 1, 18, 68},    {0x62294, 1, 19, 69},    {0x62E92, 1, 19, 70},
    {0x62F92, 1, 19, 71},    {0x6AA52, 1, 19, 72},    {0x6AA5A, 1, 19, 73},
    {0x6E84A, 1, 19, 74},    {0x6E86A, 1, 19, 75},    {0x6E86E, 1, 19, 76},
    {0xC452A, 1, 20, 77},    {0xC5D27, 1, 20, 78},    {0xC5F26, 1, 20, 79},
    {0xD54A6, 1, 20, 80},    {0xD54B6, 1, 20, 81},    {0xDD096, 1, 20, 82},
    {0xDD0D6, 1, 20, 83},    {0xDD0DE, 1, 20, 84},    {0x188A56, 1, 21, 85},
    {0x18BA4D, 1, 21, 86},   {0x18BE4E, 1, 21, 87},   {0x18BE4F, 1, 21, 88},
    {0x1AA96E, 1, 21, 89},   {0x1BA12E, 1, 21, 90},   {0x1BA12F, 1, 21, 91},
    {0x1BA1AF, 1, 21, 92},   {0x1BA1BF, 1, 21, 93},   {0x317498, 1, 22, 94},
    {0x35529C, 1, 22, 95},   {0x35529D, 1, 22, 96},   {0x3552DE, 1, 22, 97},
    {0x3552DF, 1, 22, 98},   {0x37435D, 1, 22, 99},   {0x37437D, 1, 22, 100},
    {0x62295D, 1, 23, 101},  {0x62E933, 1, 23, 102},  {0x6AA53D, 1, 23, 103},
    {0x6AA53E, 1, 23, 104},  {0x6AA53F, 1, 23, 105},  {0x6E86B9, 1, 23, 106},
    {0x6E86F8, 1, 23, 107},  {0xC452B8, 1, 24, 108},  {0xC5D265, 1, 24, 109},
    {0xD54A78, 1, 24, 110},  {0xD54A79, 1, 24, 111},  {0xDD0D70, 1, 24, 112},
    {0xDD0D71, 1, 24, 113},  {0xDD0DF2, 1, 24, 114},  {0xDD0DF3, 1, 24, 115},
    {0x188A5B1, 1, 25, 117}, {0x188A58B, 1, 25, 118}, {0x188A595, 1, 25, 119},
    {0x188A5D6, 1, 25, 120}, {0x188A5D7, 1, 25, 121}, {0x188A5A8, 1, 25, 122},
    {0x188A5AE, 1, 25, 123}, {0x188A5AF, 1, 25, 124}, {0x188A5C4, 1, 25, 125},
    {0x188A5C5, 1, 25, 126}, {0x188A587, 1, 25, 127}, {0x188A584, 1, 25, 128},
    {0x188A585, 1, 25, 129}, {0x188A5C6, 1, 25, 130}, {0x188A5C7, 1, 25, 131},
    {0x188A5CC, 1, 25, 132}, {0x188A5CD, 1, 25, 133}, {0x188A581, 1, 25, 134},
    {0x188A582, 1, 25, 135}, {0x188A583, 1, 25, 136}, {0x188A5CE, 1, 25, 137},
    {0x188A5CF, 1, 25, 138}, {0x188A5C2, 1, 25, 139}, {0x188A5C3, 1, 25, 140},
    {0x188A5C1, 1, 25, 141}, {0x188A5B4, 1, 25, 142}, {0x188A5B5, 1, 25, 143},
    {0x188A5E6, 1, 25, 144}, {0x188A5E7, 1, 25, 145}, {0x188A5E4, 1, 25, 146},
    {0x188A5E5, 1, 25, 147}, {0x188A5AB, 1, 25, 148}, {0x188A5E0, 1, 25, 149},
    {0x188A5E1, 1, 25, 150}, {0x188A5E2, 1, 25, 151}, {0x188A5E3, 1, 25, 152},
    {0x188A5B6, 1, 25, 153}, {0x188A5B7, 1, 25, 154}, {0x188A5FD, 1, 25, 155},
    {0x188A57E, 1, 25, 156}, {0x188A57F, 1, 25, 157}, {0x188A5EC, 1, 25, 158},
    {0x188A5ED, 1, 25, 159}, {0x188A5FE, 1, 25, 160}, {0x188A5FF, 1, 25, 161},
    {0x188A57D, 1, 25, 162}, {0x188A59C, 1, 25, 163}, {0x188A59D, 1, 25, 164},
    {0x188A5E8, 1, 25, 165}, {0x188A5E9, 1, 25, 166}, {0x188A5EA, 1, 25, 167},
    {0x188A5EB, 1, 25, 168}, {0x188A5EF, 1, 25, 169}, {0x188A57A, 1, 25, 170},
    {0x188A57B, 1, 25, 171}, {0x188A578, 1, 25, 172}, {0x188A579, 1, 25, 173},
    {0x188A5BA, 1, 25, 174}, {0x188A5BB, 1, 25, 175}, {0x188A5B8, 1, 25, 176},
    {0x188A5B9, 1, 25, 177}, {0x188A588, 1, 25, 178}, {0x188A589, 1, 25, 179},
    {0x18BA4C8, 1, 25, 180}, {0x18BA4C9, 1, 25, 181}, {0x188A5FA, 1, 25, 182},
    {0x188A5FB, 1, 25, 183}, {0x188A5BC, 1, 25, 184}, {0x188A5BD, 1, 25, 185},
    {0x188A598, 1, 25, 186}, {0x188A599, 1, 25, 187}, {0x188A5F4, 1, 25, 188},
    {0x188A5F5, 1, 25, 189}, {0x188A59B, 1, 25, 190}, {0x188A5DE, 1, 25, 191},
    {0x188A5DF, 1, 25, 192}, {0x188A596, 1, 25, 193}, {0x188A597, 1, 25, 194},
    {0x188A5F8, 1, 25, 195}, {0x188A5F9, 1, 25, 196}, {0x188A5F1, 1, 25, 197},
    {0x188A58E, 1, 25, 198}, {0x188A58F, 1, 25, 199}, {0x188A5DC, 1, 25, 200},
    {0x188A5DD, 1, 25, 201}, {0x188A5F2, 1, 25, 202}, {0x188A5F3, 1, 25, 203},
    {0x188A58C, 1, 25, 204}, {0x188A58D, 1, 25, 205}, {0x188A5A4, 1, 25, 206},
    {0x188A5F0, 1, 25, 207}, {0x188A5A5, 1, 25, 208}, {0x188A5A6, 1, 25, 209},
    {0x188A5A7, 1, 25, 210}, {0x188A59A, 1, 25, 211}, {0x188A5A2, 1, 25, 212},
    {0x188A5A3, 1, 25, 213}, {0x188A58A, 1, 25, 214}, {0x188A5B0, 1, 25, 215},
    {0x188A5A0, 1, 25, 216}, {0x188A5A1, 1, 25, 217}, {0x188A5DA, 1, 25, 218},
    {0x188A5DB, 1, 25, 219}, {0x188A59E, 1, 25, 220}, {0x188A59F, 1, 25, 221},
    {0x188A5D8, 1, 25, 222}, {0x188A5EE, 1, 25, 223}, {0x188A5D9, 1, 25, 224},
    {0x188A5F6, 1, 25, 225}, {0x188A5F7, 1, 25, 226}, {0x188A57C, 1, 25, 227},
    {0x188A5C8, 1, 25, 228}, {0x188A5C9, 1, 25, 229}, {0x188A594, 1, 25, 230},
    {0x188A5FC, 1, 25, 231}, {0x188A5CA, 1, 25, 232}, {0x188A5CB, 1, 25, 233},
    {0x188A5B2, 1, 25, 234}, {0x188A5AA, 1, 25, 235}, {0x188A5B3, 1, 25, 236},
    {0x188A572, 1, 25, 237}, {0x188A573, 1, 25, 238}, {0x188A5C0, 1, 25, 239},
    {0x188A5BE, 1, 25, 240}, {0x188A5BF, 1, 25, 241}, {0x188A592, 1, 25, 242},
    {0x188A580, 1, 25, 243}, {0x188A593, 1, 25, 244}, {0x188A590, 1, 25, 245},
    {0x188A591, 1, 25, 246}, {0x188A586, 1, 25, 247}, {0x188A5A9, 1, 25, 248},
    {0x188A5D2, 1, 25, 249}, {0x188A5D3, 1, 25, 250}, {0x188A5D4, 1, 25, 251},
    {0x188A5D5, 1, 25, 252}, {0x188A5AC, 1, 25, 253}, {0x188A5AD, 1, 25, 254},
    {0x188A5D0, 1, 25, 255}, {0x3114BA2, 1, 26, 116}, {0x3114BA3, 0, 26, 1},
}};

namespace {

// Big-endian load; the caller must have passed word_available for the same position. Widening
// before the shift keeps a first byte of 0x80 or more out of a signed int's sign bit.
std::uint32_t load_word(std::span<const std::uint8_t> d, std::uint64_t at) {
    return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
           std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// Comparing by subtraction matters because skip_words can park the offset at UINT64_MAX - 3, where
// at + 4 would wrap to 0 and look valid. A tail of one to three bytes counts as no word.
bool word_available(std::span<const std::uint8_t> d, std::uint64_t at) {
    return at <= d.size() && d.size() - at >= 4;
}

}  // namespace

// Collects the bits in up to two pieces, high part first. With 4 bits left and n = 10, it takes
// those 4, loads a word and takes 6 more.
std::uint32_t Vc5BitReader::read_bits(std::uint32_t n) {
    std::uint64_t value = 0;
    std::uint32_t need = n;
    while (need > 0) {
        // A word is loaded only when a bit of it is needed, so consuming the last word exactly
        // does not set exhausted. The flag is not cleared by later reads.
        if (count == 0) {
            if (word_available(data, offset)) {
                buffer = load_word(data, offset);
            } else {
                buffer = 0;
                exhausted = true;
            }
            offset += 4;
            count = 32;
        }
        const std::uint32_t take = std::min(need, count);
        // The 64-bit value keeps a shift by 32 defined, which happens when a whole word is taken
        // at once.
        value = (value << take) | (std::uint64_t{buffer} >> (32 - take));
        // Shifting a 32-bit number by 32 is undefined, so a full take clears the buffer
        // explicitly. Zeros move in from below, which keeps everything under the unread bits zero;
        // peek_bits relies on that.
        buffer = take == 32 ? 0 : buffer << take;
        count -= take;
        need -= take;
    }
    return static_cast<std::uint32_t>(value);
}

// Joins the unread bits with the start of the next word without moving the reader. Missing data
// reads as zeros, so a caller learns of the end only once read_bits consumes past it.
std::uint32_t Vc5BitReader::peek_bits() const {
    std::uint64_t bits = std::uint64_t{buffer} << 32;
    if (count < 32 && word_available(data, offset)) {
        // Places the next word right behind the unread bits: with count 20, those fill the top 20
        // bits and the word supplies the other 12.
        bits |= std::uint64_t{load_word(data, offset)} << (32 - count);
    }
    return static_cast<std::uint32_t>(bits >> 32);
}

void Vc5BitReader::align_to_byte() {
    // Words hold whole bytes, so count modulo 8 is what remains of the current byte: 13 unread
    // bits lose 5 and leave 8.
    const std::uint32_t drop = count % 8;
    buffer = drop == 32 ? 0 : buffer << drop;
    count -= drop;
}

void Vc5BitReader::align_to_word() {
    // Both 0 and 32 are word boundaries. A loaded but untouched word must stay in the buffer,
    // because offset has already moved past it and dropping it would lose 32 bits.
    if (count % 32 == 0) return;
    buffer = 0;
    count = 0;
}

void Vc5BitReader::skip_words(std::uint64_t n) {
    // Saturates at the largest multiple of 4 instead of wrapping back into the data. Only offset
    // moves: bits still in the buffer are delivered first, so a reader should be word-aligned with
    // an empty buffer before skipping.
    offset = (n > (UINT64_MAX - offset) / 4) ? UINT64_MAX - 3 : offset + 4 * n;
    // Landing exactly on the end is not exhaustion; a later read that needs a word will report it.
    if (offset > data.size()) exhausted = true;
}

// The function-local static is initialised once even when several threads arrive together, and is
// read-only afterwards.
const Vc5CodeLookup& vc5_code_lookup() {
    static const Vc5CodeLookup lookup = [] {
        Vc5CodeLookup l;
        l.entries.fill(0xFFFF);
        l.first_long = 264;
        for (std::uint32_t i = 0; i < kVc5Codebook.size(); ++i) {
            const Vc5Code& c = kVc5Codebook[i];
            if (c.length > 12) {
                // Because the codebook is sorted by length, every entry from this index on is
                // longer than 12 bits. With this table it is 35.
                l.first_long = std::min(l.first_long, i);
                continue;
            }
            // A short code owns each 12-bit number that begins with it. Entry 1, the bits 10,
            // covers 2048 to 3071, so a single table access finds it whatever bits follow.
            const std::uint32_t first = c.code << (12 - c.length);
            const std::uint32_t last = (c.code + 1) << (12 - c.length);
            for (std::uint32_t s = first; s < last; ++s) {
                if (l.entries[s] == 0xFFFF) l.entries[s] = static_cast<std::uint16_t>(i);
            }
        }
        return l;
    }();
    return lookup;
}

namespace {

// Returns a pointer into kVc5Codebook rather than a copy, which lets the band decoder recognise an
// entry by its address. The reader advances only when a code matched.
std::expected<const Vc5Code*, RawdecError> next_code(Vc5BitReader& reader,
                                                     const Vc5CodeLookup& lookup) {
    const std::uint32_t p = reader.peek_bits();
    // The top 12 of the 32 peeked bits form the index, which stays within the 4096 slots.
    const std::uint16_t i = lookup.entries[p >> 20];
    const Vc5Code* code = nullptr;
    if (i != 0xFFFF) {
        code = &kVc5Codebook[i];
    } else {
        // The slot says only that no short code fits, so the long ones are compared in turn. The
        // longest has 26 bits, so the 32 peeked bits hold any of them whole.
        for (std::uint32_t k = lookup.first_long; k < kVc5Codebook.size() && code == nullptr; ++k) {
            const Vc5Code& c = kVc5Codebook[k];
            if ((p >> (32 - c.length)) == c.code) code = &c;
        }
        if (code == nullptr) return fail_damaged("a VC-5 code not in the codebook");
    }
    // Consumes just the codeword; a sign bit, where there is one, is left for the caller.
    reader.read_bits(code->length);
    return code;
}

}  // namespace

// Expands run-length codes until the band is exactly full, then requires the closing code. On an
// error the band may already be partly written, so its contents must not be used.
std::expected<void, RawdecError> decode_highpass_band(Vc5BitReader& reader,
                                                      std::span<std::int16_t> band) {
    const Vc5CodeLookup& lookup = vc5_code_lookup();
    reader.align_to_byte();
    reader.align_to_word();
    const std::uint64_t n = band.size();
    std::uint64_t pos = 0;
    while (pos < n) {
        const auto code = next_code(reader, lookup);
        if (!code) return std::unexpected(code.error());
        const Vc5Code& e = **code;
        std::int16_t value = 0;
        // A sign bit follows only nonzero magnitudes. Reading one after a zero run would shift
        // every later code by a bit.
        if (e.magnitude != 0) {
            const std::int32_t m = static_cast<std::int32_t>(e.magnitude);
            value = static_cast<std::int16_t>(reader.read_bits(1) ? -m : m);
        }
        // pos never passes n, so the subtraction cannot wrap. A run of 12 with 8 coefficients left
        // is refused before the fill could write outside the band.
        if (e.run > n - pos) return fail_damaged("a VC-5 run past the end of its band");
        std::fill_n(band.begin() + static_cast<std::ptrdiff_t>(pos), e.run, value);
        pos += e.run;
        // Without this test a cut stream would pass unnoticed here: past the end the reader yields
        // zeros, the bit 0 is entry 0, a single zero coefficient, and the rest of the band would
        // fill with them.
        if (reader.exhausted) return fail_damaged("the VC-5 tile ends early");
    }
    // The coefficient count ends the loop, not a code, so the end code is still unread here. For
    // an empty band it is the first thing read.
    const auto end = next_code(reader, lookup);
    if (!end) return std::unexpected(end.error());
    // Addresses are compared, which works because next_code points into the table. Entry 1 is
    // accepted as an end as well, and no sign bit is read for either.
    if (*end != &kVc5Codebook[263] && *end != &kVc5Codebook[1]) {
        return fail_damaged("a VC-5 band without its end code");
    }
    // Drops the padding after the end code so that the next read starts on a word boundary.
    reader.align_to_word();
    return {};
}

// Has no result to report failure: if the data runs out, the remaining coefficients come from zero
// bits and only reader.exhausted tells, so the caller must test it.
void decode_lowpass_band(Vc5BitReader& reader, std::span<std::int16_t> band,
                         std::uint32_t precision) {
    for (std::int16_t& c : band) {
        // With precision 16, 0xFFFE becomes -2; with precision 8, 0xFE stays 254, because no sign
        // is extended from narrower numbers.
        c = static_cast<std::int16_t>(static_cast<std::uint16_t>(reader.read_bits(precision)));
    }
    reader.align_to_byte();
    reader.align_to_word();
}

}  // namespace tervix::rawdec
