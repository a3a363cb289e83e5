// The mosaic unpacking of packed samples and the level kernels; a frame a reader never gives
// stops the develop without touching memory it does not own; the cancel flag stops the unpack with
// nothing left allocated; maker codings without their decoder are refused.
#include "develop_unpack_fixtures.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace develop_unpack_stops_cases {
namespace {

using namespace unpack_test;

TEST(PackedSamples, DepthsOrdersAndShortInput) {
    Samples out(2);
    unpack_packed_samples(std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}, 12, false, out);
    EXPECT_EQ(out, (Samples{0xABC, 0xDEF}));
    Samples ten(4, 9);
    unpack_packed_samples(std::vector<std::uint8_t>{0xFF, 0xC0}, 10, false, ten);
    EXPECT_EQ(ten, (Samples{0x3FF, 0, 0, 0}));
    Samples two(2, 9);
    unpack_packed_samples(std::vector<std::uint8_t>{0x12, 0x34, 0x56}, 16, true, two);
    EXPECT_EQ(two, (Samples{0x3412, 9}));
    unpack_packed_samples(std::vector<std::uint8_t>{0x12, 0x34}, 16, false, two);
    EXPECT_EQ(two, (Samples{0x1234, 9}));
}

TEST(LevelKernels, MaximumMeansBlacksAndNormalisation) {
    // 3 rows of 5: only rows 0 and 1 and columns 0 to 3 count.
    const Samples m = {1, 2, 3, 4, 900, 5, 6, 7, 8, 900, 999, 999, 999, 999, 999};
    EXPECT_EQ(mosaic_maximum(std::span(m).first(10), 5), 8);
    EXPECT_EQ(mosaic_maximum(std::span(m).first(0), 5), std::nullopt);
    EXPECT_EQ(mosaic_maximum(std::span(m).first(2), 1), std::nullopt);
    // Columns 0 and 1 over rows 1 and 2 of a stride of 2: means 15.5 and 16.0.
    const Samples border = {0, 0, 15, 16, 16, 16};
    const std::vector<std::uint64_t> candidates = {0, 1};
    EXPECT_EQ(masked_column_means(border, 2, 1, 2, candidates),
              (std::vector<ColumnMean>{{1, 16.0}}));
    EXPECT_TRUE(masked_column_means(border, 2, 1, 0, candidates).empty());
    EXPECT_EQ(three_channel_black_levels(std::vector<double>{512.0}),
              (std::array<std::uint32_t, 3>{512, 512, 512}));
    EXPECT_EQ(three_channel_black_levels(std::vector<double>{-3.0, 70000.0, 256.7}),
              (std::array<std::uint32_t, 3>{0, 65535, 256}));
    EXPECT_EQ(normalise_to_second(std::vector<double>{0.5, 2.0, 1.0}),
              (std::vector<double>{0.25, 1.0, 0.5}));
}

// ---------------------------------------------------------------------------------------------
// Stops, refusals and cancel
// ---------------------------------------------------------------------------------------------

TEST(UnpackStops, FramesReadersNeverGiveStopTheDevelop) {
    const std::string stop = "damaged: " + std::string(kPieceOutsideFile.text());
    HandFrame zero_width = hand_frame(4, 1, 8, coding::Plain{}, {1, 2, 3, 4});
    zero_width.p.frame.piece_width = 0;
    EXPECT_EQ(failure(unpack_mosaic(zero_width.file, zero_width.p, nullptr)), stop);
    HandFrame no_piece = hand_frame(4, 1, 10, coding::RaspberryPi{5}, {1, 2, 3, 4, 5});
    no_piece.p.frame.pieces.clear();
    EXPECT_EQ(failure(unpack_mosaic(no_piece.file, no_piece.p, nullptr)), stop);
    HandFrame outside = hand_frame(4, 1, 8, coding::Plain{}, {1, 2, 3, 4});
    outside.p.frame.compression = 7;
    outside.p.frame.pieces[0].offset = 1u << 30;
    EXPECT_EQ(failure(unpack_mosaic(outside.file, outside.p, nullptr)), stop);
    HandFrame no_width = hand_frame(0, 2, 8, coding::Plain{}, {1, 2, 3, 4, 5, 6, 7, 8});
    no_width.p.frame.piece_width = 4;
    EXPECT_EQ(failure(unpack_mosaic(no_width.file, no_width.p, nullptr)), "unpacked");
    HandFrame empty_strip = hand_frame(0, 2, 16, coding::HasselbladStream{}, {});
    empty_strip.p.frame.piece_width = 2;
    EXPECT_EQ(failure(unpack_mosaic(empty_strip.file, empty_strip.p, nullptr)), "unpacked");
    HandFrame many_slices = hand_frame(8, 2, 14, coding::CanonSlices{1u << 30, 0, 8}, {1, 2});
    many_slices.p.frame.compression = 7;
    EXPECT_EQ(failure(unpack_mosaic(many_slices.file, many_slices.p, nullptr)), stop);
    HandFrame crx = hand_frame(4, 1, 14,
                               [] {
                                   coding::CrxMappedLayout layout;
                                   layout.encoding = 3;
                                   return coding::CrxMapped{layout};
                               }(),
                               {});
    EXPECT_EQ(failure(unpack_mosaic(crx.file, crx.p, nullptr)),
              "damaged: an encoding-3 C-RAW frame without its map");
    // The missing map is named before any plane's bands are looked at, even bands past the file.
    coding::CrxMappedLayout unmapped;
    unmapped.encoding = 3;
    unmapped.bands[0].push_back({coding::CrxBandRef{4, 1u << 30, 0, 0}});
    HandFrame crx_band_past = hand_frame(4, 1, 14, coding::CrxMapped{unmapped}, {1, 2, 3, 4});
    EXPECT_EQ(failure(unpack_mosaic(crx_band_past.file, crx_band_past.p, nullptr)),
              "damaged: an encoding-3 C-RAW frame without its map");
    // A CRX piece whose bytes leave the file is never handed to the plane decoder.
    coding::CrxTiles tiles;
    tiles.pieces.push_back({});
    tiles.pieces.back().offset = 4;
    tiles.pieces.back().length = 1u << 30;
    tiles.pieces.back().width = 4;
    tiles.pieces.back().height = 1;
    HandFrame crx_past = hand_frame(4, 1, 14, tiles, {1, 2, 3, 4});
    EXPECT_EQ(failure(unpack_mosaic(crx_past.file, crx_past.p, nullptr)), stop);
}

TEST(UnpackCancel, FlagSetBeforeOrDuringTheUnpackLeavesNothingAllocated) {
    const std::uint64_t w = 2000;
    const std::uint64_t h = 1500;
    const auto mosaic = rawgen::make_mosaic(w, h, 14, 9);
    rawgen::DngOptions o;
    o.width = w;
    o.height = h;
    o.tile = 64;
    o.components = 1;
    const auto bytes = rawgen::make_ljpeg_dng(mosaic, o);
    auto frame = developable_frame(bytes);
    ASSERT_TRUE(frame);
    const auto p = prepare_frame(std::move(*frame), bytes, {});
    ASSERT_TRUE(p);
    auto budget = engine::MemoryBudget::create(256 * engine::kMiB);
    const engine::MemoryBudgetOverride guard(budget);
    std::uint8_t flag = 1;
    EXPECT_EQ(failure(unpack_mosaic(bytes, *p, &flag)), "canceled");
    EXPECT_EQ(budget->allocated_bytes(), 0u);
    flag = 0;
    std::atomic<bool> started{false};
    std::thread canceler([&] {
        while (!started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
    });
    started = true;
    const auto r = unpack_mosaic(bytes, *p, &flag);
    canceler.join();
    // The unpack either finished before the flag was seen or stopped on it.
    EXPECT_TRUE(r || r.error().kind == RawdecError::Kind::Canceled) << failure(r);
    if (!r) {
        EXPECT_EQ(budget->allocated_bytes(), 0u);
    }
}

TEST(UnpackRefusals, MakerCodingsWithoutTheirDecoderAreRefused) {
    // Packed rows without their data offset end at the end of the file, whatever the format.
    coding::HeaderlessPacked from_end;
    from_end.row_pitch = 8;
    HandFrame h = hand_frame(4, 1, 16, from_end, {9, 9, 0, 1, 0, 2, 0, 3, 0, 4});
    h.p.frame.compression = 32770;
    EXPECT_EQ(unpack_hand(h), (Samples{1, 2, 3, 4}));
    // A Samsung scheme its decoder does not read: the coding's own phrase.
    HandFrame samsung = hand_frame(4, 1, 12, coding::SamsungCoded{}, {1, 2, 3, 4});
    samsung.p.frame.compression = 32770;
    EXPECT_EQ(failure(unpack_mosaic(samsung.file, samsung.p, nullptr)),
              "damaged: a Samsung frame that does not decode");
    // A Kodak 65000 frame without its segment width: the coding's own phrase, not the decoder's.
    HandFrame kodak = hand_frame(4, 1, 12, coding::Kodak65000{}, {1, 2, 3, 4});
    kodak.p.frame.compression = 65000;
    EXPECT_EQ(failure(unpack_mosaic(kodak.file, kodak.p, nullptr)),
              "damaged: a Kodak frame that does not decode");
    // A version 1 ARW stream that ends before its frame: the coding's own phrase.
    HandFrame arw1 = hand_frame(64, 64, 12, coding::SonyArw1{}, {1, 2, 3, 4});
    arw1.p.frame.compression = 32767;
    arw1.p.frame.active_area = {0, 0, 64, 64};
    EXPECT_EQ(failure(unpack_mosaic(arw1.file, arw1.p, nullptr)),
              "damaged: an ARW frame that does not decode");
    // Packed rows that the file cannot hold.
    coding::HeaderlessPacked rows;
    rows.row_pitch = 8;
    HandFrame packed = hand_frame(4, 1, 16, rows, {1, 2, 3, 4});
    packed.p.frame.compression = 32770;
    std::get<coding::HeaderlessPacked>(packed.p.frame.coding).data_offset = packed.file.size() - 4;
    EXPECT_EQ(failure(unpack_mosaic(packed.file, packed.p, nullptr)),
              "damaged: a headerless file shorter than its rows");
    // A Nikon Huffman frame whose payload holds no table is damage, not a missing decoder.
    HandFrame nikon = hand_frame(4, 1, 12, coding::NikonHuffman{}, {1, 2, 3, 4});
    nikon.p.frame.compression = 34713;
    EXPECT_EQ(failure(unpack_mosaic(nikon.file, nikon.p, nullptr)),
              "damaged: an empty Huffman code");
}

TEST(UnpackRefusals, AKodak65000FrameIsCheckedWholeThoughOnlyItsWindowDecodes) {
    // Two rows of one segment each, the window the first row only.
    const auto frame = [](std::uint32_t second_segment) {
        coding::Kodak65000Layout layout;
        layout.first = 4;
        layout.second = 4;  // samples per segment
        layout.params = {second_segment};
        HandFrame h = hand_frame(4, 2, 12, coding::Kodak65000{Box<coding::Kodak65000Layout>(layout)},
                                 rawgen::Bytes(8, 0));
        h.p.frame.compression = 65000;
        h.p.crop_height = 1;
        return h;
    };
    // The second row's segment starts past the end of the file: the frame does not decode.
    const HandFrame past = frame(1000);
    EXPECT_EQ(failure(unpack_mosaic(past.file, past.p, nullptr)),
              "damaged: a Kodak frame that does not decode");
    const HandFrame inside = frame(2);
    const auto m = unpack_mosaic(inside.file, inside.p, nullptr);
    ASSERT_TRUE(m) << failure(m);
    EXPECT_EQ(m->size(), 4u);
}

}  // namespace
}  // namespace develop_unpack_stops_cases
}  // namespace tervix::rawdec
