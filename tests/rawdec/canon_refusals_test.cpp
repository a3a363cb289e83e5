// The Canon CR2 reader's refusals on edited rawgen files, each in its words.
#include "rawdec/canon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon_tif.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/sraw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace canon_refusals_cases {
namespace {

using namespace testing;

// Writes v over four bytes in place, lowest byte first: 0x0102 becomes 02 01 00 00. Nothing is
// checked or resized, so the caller must point at a field with four bytes left in the buffer.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A directory entry is 12 bytes with its value at byte 8. Here that value is itself a file offset,
// so subtracting f.data() turns the entry's pointer back into an index for le32_at. The first
// directory must hold tag 34665, since entry_in returns null for a missing tag.
std::uint64_t exif_dir(Bytes& f) {
    return le32_at(f, entry_in(f, chain_dir(f, 0), 34665) + 8 - f.data());
}

TEST(Cr2Reader, Refusals) {
    struct Case {
        const char* name;
        // A function rather than bytes, so a case's file is built only when the loop reaches it.
        std::function<Bytes()> make;
        RawdecError error;
    };
    // The default model accepts any frame size, so this 32 by 8 file reads as it stands and a
    // refusal comes from the case's own edit.
    const auto base = [] { return cr2(cr2_options(32, 8)); };
    // The edit runs last, so a case can replace the model or any other option set here, as "white
    // level 0" does.
    const auto sraw = [](std::function<void(rawgen::Cr2Options&)> edit) {
        rawgen::Cr2Options o = cr2_options(32, 8, "Canon EOS 40D");
        o.sraw_h = 2;
        o.sraw_v = 1;
        edit(o);
        return cr2(o);
    };
    const auto with = [](std::function<void(rawgen::Cr2Options&)> edit) {
        rawgen::Cr2Options o = cr2_options(32, 8);
        edit(o);
        return cr2(o);
    };
    const Case cases[] = {
        {"not a TIFF", [] { return Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}; },
         RawdecError::not_here("not a TIFF")},
        {"three directories",
         [&] {
             Bytes f = base();
             // The link to the next directory follows the 2-byte count and the n 12-byte entries.
             // Zeroing it in directory 2 ends the chain after three, so directory 3, which holds
             // the raw strip, is no longer reached.
             const std::uint64_t d = chain_dir(f, 2);
             const std::uint32_t n = f[d] | f[d + 1] << 8;
             put32(f.data() + d + 2 + 12 * n, 0);
             return f;
         },
         RawdecError::not_here("a CR2 without its raw directory")},
        {"no strip offset",
         [&] {
             Bytes f = base();
             // Changing the tag's low byte hides the entry without moving anything: 273 is 0x0111
             // and becomes 0x0177, so a search by tag misses it while the count and the other
             // offsets stay valid.
             entry_in(f, chain_dir(f, 3), 273)[0] = 0x77;
             return f;
         },
         RawdecError::damaged("the raw strip's offset")},
        {"no strip length",
         [&] {
             Bytes f = base();
             entry_in(f, chain_dir(f, 3), 279)[0] = 0x77;
             return f;
         },
         RawdecError::damaged("the raw strip's length")},
        {"strip past the end",
         [&] {
             Bytes f = base();
             // A length equal to the whole file must overrun, because the strip starts after the
             // header.
             put32(entry_in(f, chain_dir(f, 3), 279) + 8, static_cast<std::uint32_t>(f.size()));
             return f;
         },
         RawdecError::damaged("a raw strip past the end of the file")},
        {"slices not adding up",
         [&] {
             Bytes f = with([](auto& o) { o.slices = {1, 16, 16}; });
             std::uint8_t* e = entry_in(f, chain_dir(f, 3), kTagCanonSlices);
             // The three 16-bit values do not fit in the entry's four value bytes, so the entry
             // holds their offset. Byte 4 there is the low byte of the last width: 1 * 16 + 16 =
             // 32 matches the frame, 1 * 16 + 17 = 33 does not.
             f[le32_at(f, e + 8 - f.data()) + 4] = 17;
             return f;
         },
         RawdecError::not_here("slices that do not add up to the frame")},
        {"sRAW slices",
         [&] {
             Bytes f = sraw([](auto& o) { o.slices = {1, 32, 32}; });
             std::uint8_t* e = entry_in(f, chain_dir(f, 3), kTagCanonSlices);
             // The sum goes from 1 * 32 + 32 = 64, twice the frame's width of 32, to 65. Unlike
             // the plain CR2 above, this is expected as damaged, not as not_here.
             f[le32_at(f, e + 8 - f.data()) + 4] = 33;
             return f;
         },
         RawdecError::damaged("sRAW slices that do not fit the scan")},
        {"unknown body", [&] { return with([](auto& o) { o.model = "Canon EOS Nothing"; }); },
         RawdecError::not_here("a camera and frame size without geometry")},
        {"white level 0", [&] { return sraw([](auto& o) { o.model = "Canon EOS 7D"; }); },
         RawdecError::not_here("a CR2 camera without a white level")},
        {"no maker notes",
         [&] {
             Bytes f = base();
             entry_in(f, exif_dir(f), 37500)[0] = 0x77;
             return f;
         },
         RawdecError::not_here("no maker notes")},
        {"maker notes past the end",
         [&] {
             Bytes f = base();
             // The notes now start two bytes before the end of the file, too few for their stated
             // length.
             put32(entry_in(f, exif_dir(f), 37500) + 8, static_cast<std::uint32_t>(f.size() - 2));
             return f;
         },
         RawdecError::damaged("the maker notes")},
        {"ColorData short", [&] { return with([](auto& o) { o.color_data_size = 66; }); },
         RawdecError::damaged("ColorData")},
        {"a zero level", [&] { return with([](auto& o) { o.wb[2] = 0; }); },
         RawdecError::not_here("no white balance as shot")},
        {"sRAW version 5", [&] { return sraw([](auto& o) { o.color_data_version = 5; }); },
         RawdecError::not_here("an sRAW of a ColorData version not known")},
        {"sRAW hue body", [&] { return sraw([](auto& o) { o.color_data_version = 7; }); },
         RawdecError::not_here("an sRAW of a body whose conversion is not known")},
        {"sRAW levels", [&] { return sraw([](auto& o) { o.sraw_levels[2] = 1000; }); },
         RawdecError::damaged("ColorData's sRAW levels")},
        {"sRAW ColorData short",
         [&] {
             return sraw([](auto& o) {
                 o.color_data_size = 100;
                 o.color_data_version = 10;
             });
         },
         RawdecError::damaged("ColorData")},
        {"no balance at all",
         [&] {
             // Both sources go: a single zero level with ColorData present gives "no white balance
             // as shot" instead.
             return with([](auto& o) {
                 o.color_data_size = 0;
                 o.wb = {0, 0, 0, 0};
             });
         },
         RawdecError::not_here("no ColorData")},
        {"sRAW without ColorData", [&] { return sraw([](auto& o) { o.color_data_size = 0; }); },
         RawdecError::not_here("an sRAW without ColorData")},
        {"orientation 0", [&] { return with([](auto& o) { o.orientation = 0; }); },
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"orientation 9", [&] { return with([](auto& o) { o.orientation = 9; }); },
         RawdecError::not_here("an orientation tag outside 1 to 8")},
    };
    for (const Case& c : cases) {
        const auto f = decode_cr2(c.make());
        // Reading error() needs a failed result, so a file that decodes ends the whole test here,
        // whereas a wrong error below lets the remaining cases run.
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // No orientation tag reads 1; the dispatch sends CR2 files here.
    Bytes f = base();
    // Only a missing tag gets the default; the values 0 and 9 are refused above.
    entry_in(f, chain_dir(f, 0), 274)[0] = 0x77;
    const auto read = decode_raw_file(f);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->orientation, 1u);
    EXPECT_EQ(read->format, RawFormat::Cr2);
}

}  // namespace
}  // namespace canon_refusals_cases
}  // namespace tervix::rawdec
