// The decoder dispatch: one table of recognition tests and readers, tried in order over one parse
// of the file's TIFF structure.
#include "rawdec/dispatch.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/byte_view.h"
#include "rawdec/arq.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon.h"
#include "rawdec/canon_tif.h"
#include "rawdec/coolscan.h"
#include "rawdec/cr3.h"
#include "rawdec/crw.h"
#include "rawdec/dcr.h"
#include "rawdec/dcs.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/dng.h"
#include "rawdec/erf_mef.h"
#include "rawdec/hasselblad.h"
#include "rawdec/headerless.h"
#include "rawdec/iiq.h"
#include "rawdec/leaf.h"
#include "rawdec/mrw.h"
#include "rawdec/nef.h"
#include "rawdec/orf.h"
#include "rawdec/pef.h"
#include "rawdec/raf.h"
#include "rawdec/rpi.h"
#include "rawdec/rw2.h"
#include "rawdec/sony.h"
#include "rawdec/srw.h"
#include "rawdec/sti.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint32_t kHasselbladSonyCompression = 32767;

constexpr std::string_view kTiffLittle{"II*\0", 4};
constexpr std::string_view kTiffBig{"MM\0*", 4};

bool starts_at(const ParsedTiff& f, std::uint64_t at, std::string_view text) {
    return base::ByteView{f.bytes, false}.matches(at, text);
}

bool tiff_magic(const ParsedTiff& f) {
    return starts_at(f, 0, kTiffLittle) || starts_at(f, 0, kTiffBig);
}

// A TIFF whose IFD0 names its maker and holds no DNGVersion: the Make-based tests.
bool maker_tiff(const ParsedTiff& f) {
    return f.view && f.make && !f.has_dng_version;
}

std::optional<std::uint32_t> first_value(const ParsedTiff& f, const Ifd& ifd, std::uint16_t tag) {
    return TiffEntry::find_u32(ifd.entries, tag, *f.view);
}

template <class Test>
bool any_ifd(const ParsedTiff& f, std::size_t first, Test&& test) {
    for (std::size_t i = first; i < f.ifds.size(); ++i) {
        if (test(f.ifds[i])) return true;
    }
    return false;
}

bool is_cr3(const ParsedTiff& f) {
    return f.bytes.size() >= 13 && starts_at(f, 4, "ftyp") && starts_at(f, 8, "crx ");
}

bool is_cr2(const ParsedTiff& f) {
    return f.bytes.size() >= 17 && tiff_magic(f) && starts_at(f, 8, "CR") && f.bytes[10] == 2;
}

bool is_arq(const ParsedTiff& f) {
    return maker_tiff(f) && equals_any_case(*f.make, "sony") && any_ifd(f, 1, [&](const Ifd& ifd) {
               const TiffEntry* subfile = ifd.find(kTagNewSubfileType);
               return first_value(f, ifd, kTagPhotometric) == kPhotometricPixelShift &&
                      first_value(f, ifd, kTagSamplesPerPixel) == 4u &&
                      (subfile == nullptr || subfile->first_u32(*f.view).value_or(0) == 0);
           });
}

bool is_arw(const ParsedTiff& f) {
    if (!maker_tiff(f)) return false;
    if (equals_any_case(*f.make, "sony")) return true;
    return equals_any_case(*f.make, "hasselblad") && any_ifd(f, 0, [&](const Ifd& ifd) {
               return first_value(f, ifd, kTagCompression) == kHasselbladSonyCompression;
           });
}

bool is_coolscan_nef_file(const ParsedTiff& f) {
    return maker_tiff(f) && upper_starts_with(*f.make, "NIKON") && f.model &&
           f.model->find("COOLSCAN") != std::string::npos;
}

bool is_nef(const ParsedTiff& f) {
    return maker_tiff(f) && upper_starts_with(*f.make, "NIKON");
}

bool is_rw2_file(const ParsedTiff& f) {
    return is_rw2(f.bytes);
}

bool is_orf_file(const ParsedTiff& f) {
    return is_orf(f.bytes);
}

bool is_pef(const ParsedTiff& f) {
    if (!maker_tiff(f)) return false;
    const std::string_view make = *f.make;
    const bool samsung_gx1 =
        upper_starts_with(make, "SAMSUNG") && f.model && f.model->starts_with("GX-1");
    if (!upper_starts_with(make, "PENTAX") && !upper_starts_with(make, "RICOH") && !samsung_gx1) {
        return false;
    }
    return find_pentax_makernote(*f.view, f.ifds).has_value();
}

bool is_srw(const ParsedTiff& f) {
    return maker_tiff(f) && upper_starts_with(*f.make, "SAMSUNG") &&
           any_ifd(f, 0, [](const Ifd& ifd) { return ifd.find(kTagCfaRepeatPatternDim); });
}

bool is_mrw(const ParsedTiff& f) {
    return starts_at(f, 0, std::string_view("\0MRM", 4));
}

bool is_iiq_file(const ParsedTiff& f) {
    return read_iiq_directory(f.bytes).has_value();
}

bool is_crw_file(const ParsedTiff& f) {
    return is_crw(f.bytes);
}

bool is_raf(const ParsedTiff& f) {
    return starts_at(f, 0, "FUJIFILMCCD-RAW ");
}

bool is_headerless(const ParsedTiff& f) {
    if (tiff_magic(f)) return false;
    return find_headerless_size(f.bytes.size()) != nullptr ||
           find_kodak_headerless(f.bytes) != nullptr;
}

bool is_rpi(const ParsedTiff& f) {
    return find_rpi_block(f.bytes).has_value();
}

bool is_3fr(const ParsedTiff& f) {
    return maker_tiff(f) && equals_any_case(*f.make, "hasselblad") &&
           any_ifd(f, 0, [&](const Ifd& ifd) {
               return first_value(f, ifd, kTagPhotometric) == kPhotometricCfa &&
                      ifd.find(kTagStripOffsets) != nullptr;
           });
}

bool is_mos(const ParsedTiff& f) {
    const Ifd* ifd0 = f.ifd0();
    if (ifd0 == nullptr || f.has_dng_version || ifd0->find(kTagTileOffsets) == nullptr) {
        return false;
    }
    // The entry's data position only has to hold the record mark; the reader checks the block.
    const TiffEntry* leaf = ifd0->find(kTagLeafMetadata);
    return leaf != nullptr && f.view->matches(leaf->data_offset, "PKTS");
}

bool is_kdc(const ParsedTiff& f) {
    return probe_kdc(f).has_value();
}

bool is_dc120(const ParsedTiff& f) {
    return probe_dc120(f).has_value();
}

bool is_dcr(const ParsedTiff& f) {
    return probe_kodak_dcr(f).has_value();
}

bool is_sti(const ParsedTiff& f) {
    return probe_sti(f).has_value();
}

bool is_canon_tif(const ParsedTiff& f) {
    return probe_canon_tif(f).has_value();
}

bool is_dcs(const ParsedTiff& f) {
    return probe_kodak_dcs(f).has_value();
}

bool is_erf_mef(const ParsedTiff& f) {
    if (!maker_tiff(f)) return false;
    const auto kind = classify_erf_mef_make(*f.view, *f.ifd0());
    return kind && find_erf_mef_raw_ifd(*f.view, f.ifds, *kind) != nullptr;
}

// One recognition test and the reader it selects. A reader not built yet has no entry point and
// refuses with the phrase that names its format.
struct ReaderRow {
    RawReader reader;
    std::string_view name;
    bool (*recognizes)(const ParsedTiff&);
    RawReaderFunction decode;
    RawdecReason not_read_yet;
    RawdecReason cut_short;  // its files' refusal when they end before what they point at
};

// The tests in the order they run; the first that holds chooses.
constexpr std::array<ReaderRow, kRawReaderCount - 1> kReaders = {{
    {RawReader::Cr3, "CR3", is_cr3, decode_cr3, "a CR3 file, not read yet", "a CR3 cut short"},
    {RawReader::Cr2, "CR2", is_cr2, decode_cr2, "a CR2 file, not read yet", "a CR2 cut short"},
    {RawReader::Arq, "ARQ", is_arq, decode_arq, "an ARQ file, not read yet", "an ARQ cut short"},
    {RawReader::Arw, "ARW", is_arw, decode_arw, "an ARW file, not read yet", "an ARW cut short"},
    {RawReader::CoolscanNef, "Coolscan NEF", is_coolscan_nef_file, decode_coolscan_nef,
     "a Nikon Coolscan NEF file, not read yet", "a Nikon Coolscan NEF cut short"},
    {RawReader::Nef, "NEF", is_nef, decode_nef, "a NEF file, not read yet", "a NEF cut short"},
    {RawReader::Rw2, "RW2", is_rw2_file, decode_rw2, "an RW2 file, not read yet",
     "an RW2 cut short"},
    {RawReader::Orf, "ORF", is_orf_file, decode_orf, "an ORF file, not read yet",
     "an ORF cut short"},
    {RawReader::Pef, "PEF", is_pef, decode_pef, "a PEF file, not read yet", "a PEF cut short"},
    {RawReader::Srw, "SRW", is_srw, decode_srw, "an SRW file, not read yet", "an SRW cut short"},
    {RawReader::Mrw, "MRW", is_mrw, decode_mrw, "an MRW file, not read yet", "an MRW cut short"},
    {RawReader::Iiq, "IIQ", is_iiq_file, decode_iiq, "an IIQ file, not read yet",
     "an IIQ cut short"},
    {RawReader::Crw, "CRW", is_crw_file, decode_crw, "a CRW file, not read yet", "a CRW cut short"},
    {RawReader::Raf, "RAF", is_raf, decode_raf, "a RAF file, not read yet", "a RAF cut short"},
    {RawReader::Headerless, "headerless", is_headerless, decode_headerless,
     "a headerless RAW file, not read yet", "a headerless RAW file cut short"},
    {RawReader::Rpi, "Raspberry Pi", is_rpi, decode_rpi, "a Raspberry Pi capture, not read yet",
     "a Raspberry Pi capture cut short"},
    {RawReader::Fr3, "3FR", is_3fr, decode_3fr, "a 3FR file, not read yet", "a 3FR cut short"},
    {RawReader::Mos, "MOS", is_mos, decode_mos, "a MOS file, not read yet", "a MOS cut short"},
    {RawReader::Kdc, "KDC", is_kdc, decode_kdc, "a KDC file, not read yet", "a KDC cut short"},
    {RawReader::Dc120, "DC120", is_dc120, decode_dc120, "a Kodak DC120 file, not read yet",
     "a Kodak DC120 file cut short"},
    {RawReader::Dcr, "DCR", is_dcr, decode_dcr, "a DCR file, not read yet", "a DCR cut short"},
    {RawReader::Sti, "STI", is_sti, decode_sti, "an STI file, not read yet", "an STI cut short"},
    {RawReader::CanonTif, "Canon TIFF", is_canon_tif, decode_canon_tif,
     "a Canon raw TIFF file, not read yet", "a Canon raw TIFF cut short"},
    {RawReader::Dcs, "Kodak DCS", is_dcs, decode_dcs, "a Kodak DCS TIFF file, not read yet",
     "a Kodak DCS TIFF cut short"},
    {RawReader::ErfMef, "ERF/MEF", is_erf_mef, decode_erf_mef, "an ERF or MEF file, not read yet",
     "an ERF or MEF cut short"},
}};

static_assert([] {
    for (std::size_t i = 0; i < kReaders.size(); ++i) {
        if (static_cast<std::size_t>(kReaders[i].reader) != i) return false;
    }
    return true;
}());

const ReaderRow* chosen_row(const ParsedTiff& file) {
    for (const ReaderRow& row : kReaders) {
        if (row.recognizes(file)) return &row;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Refusals in the words of the file's signature
// ---------------------------------------------------------------------------------------------

constexpr std::string_view kRafMagic = "FUJIFILMCCD-RAW ";
constexpr std::string_view kFujifilm = "FUJIFILM";
constexpr std::string_view kCiffMagic = "HEAPCCDR";
constexpr std::uint64_t kCiffMagicAt = 6;
// The Kodak KDC compression of the early bodies (the DC40, DC50 and DC120 family).
constexpr std::uint32_t kKodakKdcCompressed = 32867;
constexpr std::uint64_t kIfdEntryBytes = 12;

// True when the file's bytes are a proper beginning of `magic` placed at `at` (the file ends
// inside it).
bool cut_inside(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view magic) {
    if (bytes.size() <= at || bytes.size() >= at + magic.size()) return false;
    const std::uint64_t n = bytes.size() - at;
    return std::equal(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(n),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A TIFF whose first directory, or the first directory's entries, would lie past the end.
bool tiff_cut_short(const ParsedTiff& f) {
    const auto at = f.view->u32(4);
    if (!at || *at >= f.bytes.size()) return true;
    const auto count = f.view->u16(*at);
    return !count || *at + 2 + std::uint64_t{*count} * kIfdEntryBytes > f.bytes.size();
}

// A directory at `at` whose entry count, entries or out-of-line values lie past the end.
bool directory_past_end(const TiffView& view, std::uint64_t at) {
    const std::uint64_t size = view.data.size();
    const auto count = view.u16(at);
    if (!count || at + 2 + std::uint64_t{*count} * kIfdEntryBytes > size) return true;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::uint64_t e = at + 2 + i * kIfdEntryBytes;
        const std::uint64_t bytes =
            std::uint64_t{tiff_type_size(*view.u16(e + 2))} * *view.u32(e + 4);
        if (bytes > 4 && *view.u32(e + 8) + bytes > size) return true;
    }
    return false;
}

// The TIFF structure of a file (whatever its magic: ORF and RW2 write their own) points past the
// file's end: its first directory, a SubIFD or Exif directory a parsed one names, or a strip or
// tile of one.
bool tiff_points_past_end(std::span<const std::uint8_t> bytes) {
    const auto order = base::tiff_byte_order(bytes);
    if (!order || bytes.size() < 8) return order.has_value();
    const TiffView view{bytes, *order};
    if (directory_past_end(view, *view.u32(4))) return true;
    const std::uint64_t size = bytes.size();
    for (const Ifd& ifd : TiffReader::collect_ifds(view)) {
        for (const std::uint16_t tag : {kTagSubIfds, kTagExifIfd}) {
            const TiffEntry* e = ifd.find(tag);
            const auto at = e ? e->values_u32(view) : std::nullopt;
            if (!at) continue;
            for (const std::uint32_t a : *at) {
                if (directory_past_end(view, a)) return true;
            }
        }
        for (const auto& [offsets_tag, counts_tag] :
             {std::pair{kTagStripOffsets, kTagStripByteCounts},
              std::pair{kTagTileOffsets, kTagTileByteCounts}}) {
            const TiffEntry* o = ifd.find(offsets_tag);
            const TiffEntry* c = ifd.find(counts_tag);
            const auto offsets = o ? o->values_u32(view) : std::nullopt;
            const auto counts = c ? c->values_u32(view) : std::nullopt;
            if (!offsets || !counts) continue;
            for (std::size_t i = 0; i < std::min(offsets->size(), counts->size()); ++i) {
                if (std::uint64_t{(*offsets)[i]} + (*counts)[i] > size) return true;
            }
        }
    }
    return false;
}

// A RAF whose header places its preview, directory or raw section past the end.
bool raf_points_past_end(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t kHeaderBytes = 108;
    if (bytes.size() < kHeaderBytes) return true;
    const base::ByteView view{bytes, false};
    const std::uint64_t size = bytes.size();
    const auto end_of = [&](std::uint64_t offset_at, std::uint64_t length) {
        return std::uint64_t{*view.u32(offset_at)} + length;
    };
    return end_of(84, *view.u32(88)) > size || end_of(92, 4) > size ||
           end_of(100, *view.u32(104)) > size;
}

// An ISO base media file (CR3) whose top-level boxes run past the end.
bool boxes_past_end(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, false};
    constexpr int kMaxBoxes = 4096;
    std::uint64_t at = 0;
    for (int n = 0; n < kMaxBoxes && at < bytes.size(); ++n) {
        const auto size32 = view.u32(at);
        if (!size32 || !view.has(at, 8)) return true;
        std::uint64_t size = *size32;
        if (size == 1) {
            const auto high = view.u32(at + 8);
            const auto low = view.u32(at + 12);
            if (!high || !low) return true;
            size = (std::uint64_t{*high} << 32) | *low;
        } else if (size == 0) {
            return false;  // to the end of the file
        }
        if (size < 8 || size > bytes.size() - at) return true;
        at += size;
    }
    return false;
}

// True when the file ends before what its own structure points at.
bool cut_short(const ParsedTiff& f) {
    if (starts_at(f, 0, kRafMagic)) return raf_points_past_end(f.bytes);
    if (starts_at(f, 4, "ftyp")) return boxes_past_end(f.bytes);
    return tiff_points_past_end(f.bytes);
}

// Files of a kind no reader here reads, named by their signature; none for others.
std::optional<RawdecError> named_by_signature(const ParsedTiff& f) {
    constexpr std::uint64_t kKyoceraAt = 0x19;
    if (starts_at(f, 0, "FOVb")) return RawdecError::not_here("a Sigma X3F file, not read here");
    if (starts_at(f, kKyoceraAt, "ARECOYK")) {
        return RawdecError::not_here("a Kyocera RAW file, not read here");
    }
    if (starts_at(f, 0, "\xFF\xD8\xFF")) return RawdecError::not_here(kJpegPictureNotRaw);
    if (starts_at(f, 0, "\x89PNG")) return RawdecError::not_here(kPngPictureNotRaw);
    return std::nullopt;
}

bool kodak_compressed(const ParsedTiff& f) {
    std::string make = f.make.value_or("");
    for (char& c : make) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return make.find("kodak") != std::string::npos && any_ifd(f, 0, [&](const Ifd& ifd) {
               return first_value(f, ifd, kTagCompression) == kKodakKdcCompressed;
           });
}

// The DNG reader's refusal of a file no other test claimed, named after what the file's first
// bytes show it is and what is wrong with it: a RAF, CRW or CR3 that ends inside its signature, a
// Sigma, Kyocera, JPEG or PNG file, a TIFF that ends before its first directory, a DNG that ends
// before what its directories point at, a Kodak or other camera TIFF of a coding no reader here
// reads.
// Other refusals stay as they are.
RawdecError named_refusal(const ParsedTiff& f, const RawdecError& e) {
    const std::span<const std::uint8_t> b = f.bytes;
    if (e == RawdecError::not_here("not a TIFF")) {
        if (cut_inside(b, 0, kRafMagic)) return RawdecError::damaged("a RAF cut short");
        if (b.size() >= kRafMagic.size() && starts_at(f, 0, kFujifilm)) {
            return RawdecError::not_here("a Fujifilm file of a layout not read here");
        }
        if (starts_at(f, 0, "II") && cut_inside(b, kCiffMagicAt, kCiffMagic)) {
            return RawdecError::damaged("a CRW cut short");
        }
        if (starts_at(f, 4, "ftyp") && cut_inside(b, 8, "crx ")) {
            return RawdecError::damaged("a CR3 cut short");
        }
        if (const auto named = named_by_signature(f)) return *named;
        return e;
    }
    if (e == RawdecError::not_here("no directory") && f.view && tiff_cut_short(f)) {
        if (starts_at(f, 8, "CR")) return RawdecError::damaged("a CR2 cut short");
        return RawdecError::damaged("a TIFF cut short");
    }
    // A DNG (its IFD0 says so) whose structure points past its end; a TIFF of no DNGVersion keeps
    // "not a DNG", on which callers try their own TIFF decoder.
    if (e.kind == RawdecError::Kind::NotHere && f.view && f.has_dng_version &&
        tiff_points_past_end(f.bytes)) {
        return RawdecError::damaged("a DNG cut short");
    }
    if (e == RawdecError::not_here("not a DNG")) {
        if (kodak_compressed(f)) {
            return RawdecError::not_here("a Kodak KDC of a sample coding not read here");
        }
        if (f.make && any_ifd(f, 0, [&](const Ifd& ifd) {
                return first_value(f, ifd, kTagPhotometric) == kPhotometricCfa;
            })) {
            return RawdecError::not_here("a camera's TIFF of a kind not read here");
        }
    }
    return e;
}

}  // namespace

bool refuses_another_picture_format(const RawdecError& error) {
    return error == RawdecError::not_here(kJpegPictureNotRaw) ||
           error == RawdecError::not_here(kPngPictureNotRaw);
}

std::string_view raw_reader_name(RawReader reader) {
    const auto i = static_cast<std::size_t>(reader);
    return i < kReaders.size() ? kReaders[i].name : "DNG";
}

RawReader choose_raw_reader(std::span<const std::uint8_t> bytes) {
    const ReaderRow* row = chosen_row(ParsedTiff::parse(bytes));
    return row ? row->reader : RawReader::Dng;
}

std::expected<RawFrame, RawdecError> decode_raw_file(std::span<const std::uint8_t> bytes) {
    const ParsedTiff file = ParsedTiff::parse(bytes);
    if (const ReaderRow* row = chosen_row(file)) {
        if (row->decode == nullptr)
            return std::unexpected(RawdecError::not_here(row->not_read_yet));
        auto frame = row->decode(bytes);
        // A reader refuses what it cannot find; a file that ends before what it points at is
        // named cut short instead.
        if (!frame && frame.error().kind == RawdecError::Kind::NotHere && cut_short(file)) {
            return std::unexpected(RawdecError::damaged(row->cut_short));
        }
        return frame;
    }
    auto frame = file.view ? decode_dng_tree(*file.view, file.ifds) : decode_dng(bytes);
    if (!frame) return std::unexpected(named_refusal(file, frame.error()));
    return fix_dng_geometry(std::move(*frame));
}

}  // namespace tervix::rawdec
