// The unaligned median whose members are read by rows: the same picture, placements and names as
// the merge of whole decodes, members read whole when one of them cannot be read by rows, a member
// failing or changed on a later pass named, and real JPEG members merged holding the band and less
// than one frame beside it; and, for whole decodes of real JPEG members in every mode, a
// reservation that covers what the merge holds without charging frames it does not keep.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/stacks/stack_merge.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

using MemberSize = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Members are text files "W H SEED [DAMAGED]"; a file named *.whole is only decoded whole. A
// member whose data is damaged at row DAMAGED fails every read that reaches that row (at the
// height or beyond: only a read to the file's end), and so every whole decode.
struct Member {
    engine::RgbaImage frame;
    std::optional<std::uint64_t> damaged;
};

std::string damaged_text(std::uint64_t row) {
    return "row " + std::to_string(row) + " is damaged";
}

std::expected<Member, std::string> read_member(const fs::path& path) {
    std::ifstream in(path);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t state = 0;
    if (!(in >> width >> height >> state)) return std::unexpected("cannot read " + path.string());
    std::optional<std::uint64_t> damaged;
    if (std::uint64_t row = 0; in >> row) damaged = row;
    engine::RgbaImage image = engine::RgbaImage::create(width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const float level = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
            image.set_pixel(x, y, {level, level / 2, level * 3, 1.0f});
        }
    }
    return Member{std::move(image), damaged};
}

std::expected<engine::RgbaImage, std::string> decode_row_member(const fs::path& path) {
    auto member = read_member(path);
    if (!member) return std::unexpected(std::move(member.error()));
    if (member->damaged) return std::unexpected(damaged_text(*member->damaged));
    return std::move(member->frame);
}

// The member's rows made as they are read, a piece of 5 rows at a time (only the pieces are held,
// as a real reader holds a few rows).
std::expected<MemberSize, std::string> read_member_rows(const fs::path& path, std::uint64_t first,
                                                        std::uint64_t end, bool to_end,
                                                        const engine::StackRowSink& take) {
    if (path.extension() == ".whole") return MemberSize{};
    std::ifstream in(path);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t state = 0;
    if (!(in >> width >> height >> state)) return std::unexpected("cannot read " + path.string());
    std::optional<std::uint64_t> damaged;
    if (std::uint64_t row = 0; in >> row) damaged = row;
    const auto damaged_before = [&](std::uint64_t past) { return damaged && *damaged < past; };
    if (damaged_before(first)) return std::unexpected(damaged_text(*damaged));
    constexpr std::uint64_t kPiece = 5;
    const std::uint64_t stop = std::min(end, height);
    for (std::uint64_t r0 = 0; r0 < stop; r0 += kPiece) {
        const std::uint64_t n = std::min(kPiece, stop - r0);
        engine::RgbaImage piece = engine::RgbaImage::create(width, n);
        for (std::uint64_t y = 0; y < n; ++y)
            for (std::uint64_t x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                const float level = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
                piece.set_pixel(x, y, {level, level / 2, level * 3, 1.0f});
            }
        if (r0 + n <= first) continue;
        if (damaged_before(r0 + n)) return std::unexpected(damaged_text(*damaged));
        // Rows [max(first, r0), r0 + n) of this piece.
        const std::uint64_t from = std::max(first, r0);
        engine::RgbaImage part = engine::RgbaImage::create(width, r0 + n - from);
        std::copy_n(piece.row(from - r0), 4 * width * part.height, part.row(0));
        take(from, part);
    }
    if (to_end && damaged) return std::unexpected(damaged_text(*damaged));
    return MemberSize{std::pair{width, height}};
}

bool same_bits(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a.data[i]) != std::bit_cast<std::uint32_t>(b.data[i]))
            return false;
    return true;
}

struct Merged {
    std::expected<MergedStack, std::string> stack = std::unexpected(std::string());
    std::vector<std::string> notices;
    std::optional<engine::RgbaImage> handed;  // the rows handed over, when asked for
    int drops = 0;                            // times the handed rows were made void
};

Merged merge(const StackFrames& frames, bool handed, const StackMergeCallbacks& callbacks = {},
             const FrameDecode& decode = decode_row_member) {
    Merged out;
    StackFrames with = frames;
    std::uint64_t next = 0;
    if (handed) {
        with.output_rows = [&](std::uint64_t width, std::uint64_t height) {
            out.handed = engine::RgbaImage::create(width, height);
            return [&](std::uint64_t first, const engine::RgbaImage& rows) {
                EXPECT_EQ(first, next);
                std::copy_n(rows.data.data(), rows.data.size(), out.handed->row(first));
                next = first + rows.height;
            };
        };
        with.drop_output_rows = [&] {
            ++out.drops;
            out.handed.reset();
        };
    }
    out.stack = merge_stack_frames(
        with, decode, [&](std::string_view text) { out.notices.emplace_back(text); }, false, 0,
        callbacks);
    return out;
}

// The same frames kept and left out, for the same reasons, and the same notices.
void expect_same_frames(const Merged& rows, const Merged& whole) {
    ASSERT_EQ(rows.stack->kept.size(), whole.stack->kept.size());
    for (std::size_t k = 0; k < rows.stack->kept.size(); ++k)
        EXPECT_EQ(rows.stack->kept[k].frame, whole.stack->kept[k].frame);
    ASSERT_EQ(rows.stack->left_out.size(), whole.stack->left_out.size());
    for (std::size_t k = 0; k < rows.stack->left_out.size(); ++k) {
        EXPECT_EQ(rows.stack->left_out[k].frame, whole.stack->left_out[k].frame);
        EXPECT_EQ(rows.stack->left_out[k].reason, whole.stack->left_out[k].reason);
    }
    EXPECT_EQ(rows.notices, whole.notices);
}

StackFrames median_of(const fs::path& dir, const std::vector<std::string>& names,
                      std::uint64_t band_budget) {
    StackFrames frames;
    frames.document = dir / "median.stack";
    frames.names = names;
    for (const std::string& name : names) frames.paths.push_back(dir / name);
    frames.mode = engine::StackMode::Median;
    frames.align = false;
    frames.band_budget = band_budget;
    return frames;
}

// `count` members f0.txt, f1.txt, ... of width x height, each with its own seed, and small.txt, of
// a smaller size.
std::vector<std::string> text_members(const fs::path& dir, std::uint32_t count,
                                      std::uint64_t width, std::uint64_t height,
                                      std::uint32_t seed) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        std::ofstream(dir / names.back()) << width << ' ' << height << ' ' << seed + 97 * i << '\n';
    }
    std::ofstream(dir / "small.txt") << width << ' ' << height / 2 << " 77\n";
    return names;
}

// A merge by rows gave the picture of whole decodes (handed over, the held picture empty, or
// held) and their frames and notices, and was read by rows.
void expect_whole_decodes_picture(const Merged& rows, const Merged& whole, bool handed) {
    ASSERT_TRUE(rows.stack.has_value()) << rows.stack.error();
    EXPECT_TRUE(rows.stack->by_rows);
    const engine::RgbaImage& picture = handed ? *rows.handed : rows.stack->picture;
    EXPECT_TRUE(same_bits(picture, whole.stack->picture));
    if (handed) {
        EXPECT_TRUE(rows.stack->picture.data.empty());
    }
    expect_same_frames(rows, whole);
}

TEST(StackMergeByRows, MembersReadByRowsGiveThePictureOfWholeDecodes) {
    const test_support::TempDir dir("tervix-stack-rows");
    const std::vector<std::string> names = text_members(dir.path(), 7, 24, 40, 5000);
    std::ofstream(dir / "f.whole") << "24 40 12345\n";
    struct Case {
        const char* what;
        std::optional<std::string> extra;  // a member put third
        bool by_rows;
    };
    for (const Case& c : {Case{"all read by rows", std::nullopt, true},
                          Case{"a member of another size", "small.txt", true},
                          Case{"a member only decoded whole", "f.whole", false},
                          Case{"a member that cannot be read", "gone.txt", false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> members = names;
        if (c.extra) members.insert(members.begin() + 2, *c.extra);
        // Six rows a band: seven passes.
        StackFrames frames = median_of(dir.path(), members, 12 * 24 * members.size() * 6);
        const Merged whole = merge(frames, false);
        ASSERT_TRUE(whole.stack.has_value()) << whole.stack.error();
        frames.read_rows = read_member_rows;
        for (const bool handed : {false, true}) {
            SCOPED_TRACE(handed ? "rows handed over" : "picture held");
            const Merged rows = merge(frames, handed);
            ASSERT_TRUE(rows.stack.has_value()) << rows.stack.error();
            EXPECT_EQ(rows.stack->passes, whole.stack->passes);
            EXPECT_EQ(rows.stack->passes, 7u);
            if (c.by_rows) {
                expect_whole_decodes_picture(rows, whole, handed);
            } else {
                EXPECT_FALSE(rows.stack->by_rows);
                EXPECT_TRUE(same_bits(rows.stack->picture, whole.stack->picture));
                expect_same_frames(rows, whole);
            }
        }
    }
}

TEST(StackMergeByRows, AMemberFailingOrChangedOnALaterPassIsNamed) {
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced by another size" : "removed");
        const test_support::TempDir dir("tervix-stack-rows");
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < 5; ++i) {
            names.push_back("f" + std::to_string(i));
            std::ofstream(dir / names.back()) << "16 30 " << 300 + i << '\n';
        }
        StackFrames frames = median_of(dir.path(), names, 12 * 16 * 5 * 10);
        frames.read_rows = read_member_rows;
        const fs::path changed = dir / "f2";
        StackMergeCallbacks callbacks;
        callbacks.progress = [&](const StackMergeReport& report) {
            if (report.pass != 0 || report.done != 5) return;
            if (replace) {
                std::ofstream(changed) << "16 31 302\n";
            } else {
                fs::remove(changed);
            }
        };
        const Merged out = merge(frames, true, callbacks);
        ASSERT_FALSE(out.stack.has_value());
        if (replace) {
            EXPECT_EQ(out.stack.error(),
                      "Stack member dimensions changed on pass 2: " + changed.string());
        } else {
            EXPECT_EQ(out.stack.error(), "Stack member failed on pass 2: " + changed.string() +
                                             ": cannot read " + changed.string());
        }
        EXPECT_TRUE(out.notices.empty());
    }
}

// A merge by rows that went on to whole decodes: nothing handed (the rows handed before made void
// `drops` times), and the picture, frames and notices of the merge of whole decodes.
void expect_whole_decodes(const Merged& rows, const Merged& whole, int drops) {
    ASSERT_TRUE(rows.stack.has_value()) << rows.stack.error();
    ASSERT_TRUE(whole.stack.has_value()) << whole.stack.error();
    EXPECT_FALSE(rows.stack->by_rows);
    EXPECT_FALSE(rows.handed.has_value());
    EXPECT_EQ(rows.drops, drops);
    EXPECT_EQ(rows.stack->passes, whole.stack->passes);
    EXPECT_TRUE(same_bits(rows.stack->picture, whole.stack->picture));
    expect_same_frames(rows, whole);
}

// A member whose header reads but whose data fails, on the first band, a later one, the last, or
// only when read to its end, is left out as the whole decodes leave it out, the rows handed so
// far made void; a member whose file changed into a damaged one is named with its pass.
TEST(StackMergeByRows, AMemberDamagedOnABandIsLeftOutAsWholeDecodesLeaveIt) {
    const test_support::TempDir dir("tervix-stack-rows");
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 6; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        std::ofstream(dir / names.back()) << "24 40 " << 700 + 31 * i << '\n';
    }
    // Six rows a band: bands from rows 0, 6, ..., 36.
    for (const std::uint64_t row : {2u, 20u, 38u, 40u}) {
        SCOPED_TRACE("damaged at row " + std::to_string(row));
        std::ofstream(dir / "d.txt") << "24 40 99 " << row << '\n';
        std::vector<std::string> members = names;
        members.insert(members.begin() + 2, "d.txt");
        StackFrames frames = median_of(dir.path(), members, 12 * 24 * members.size() * 6);
        const Merged whole = merge(frames, false);
        ASSERT_TRUE(whole.stack.has_value()) << whole.stack.error();
        ASSERT_EQ(whole.stack->left_out.size(), 1u);
        EXPECT_EQ(whole.stack->left_out[0].reason, damaged_text(row));
        frames.read_rows = read_member_rows;
        for (const bool handed : {false, true}) {
            SCOPED_TRACE(handed ? "rows handed over" : "picture held");
            expect_whole_decodes(merge(frames, handed), whole, handed ? 1 : 0);
        }
    }

    StackFrames frames = median_of(dir.path(), names, 12 * 24 * names.size() * 6);
    frames.read_rows = read_member_rows;
    const fs::path changed = dir / names[3];
    StackMergeCallbacks callbacks;
    callbacks.progress = [&](const StackMergeReport& report) {
        if (report.pass == 1 && report.done == 2 * names.size())
            std::ofstream(changed) << "24 40 12345 0\n";
    };
    const Merged out = merge(frames, true, callbacks);
    ASSERT_FALSE(out.stack.has_value());
    EXPECT_EQ(out.stack.error(),
              "Stack member failed on pass 3: " + changed.string() + ": " + damaged_text(0));
    EXPECT_EQ(out.drops, 0);
}

// Seven JPEGs of 128 x 1024, each with its own pattern.
std::vector<std::string> write_jpegs(const fs::path& dir) {
    constexpr std::uint64_t kW = 128;
    constexpr std::uint64_t kH = 1024;
    std::vector<std::string> names;
    for (std::uint32_t f = 0; f < 7; ++f) {
        std::vector<std::uint8_t> rgb(kW * kH * 3);
        std::uint32_t state = 11 + f;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            rgb[i] =
                static_cast<std::uint8_t>((i / 3 % kW + i / (3 * kW) / 4 + (state >> 28)) % 256);
        }
        auto jpeg = io::encode_jpeg_rgb8(rgb, kW, kH, 90);
        EXPECT_TRUE(jpeg.has_value());
        if (!jpeg) return {};
        names.push_back("f" + std::to_string(f) + ".jpg");
        std::ofstream(dir / names.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()),
                   static_cast<std::streamsize>(jpeg->size()));
    }
    return names;
}

TEST(StackMergeByRows, JpegRowsAreTheWholeDecodesRows) {
    const test_support::TempDir dir("tervix-stack-rows");
    const std::vector<std::string> names = write_jpegs(dir.path());
    ASSERT_FALSE(names.empty());
    const fs::path path = dir / names[3];
    const io::ImageDecodeOptions options;
    auto whole = io::decode_stack_member(path, options);
    ASSERT_TRUE(whole.has_value());
    for (const auto& [first, end] : {std::pair<std::uint64_t, std::uint64_t>{0, 1024},
                                     {100, 421},
                                     {1000, 1500},
                                     {7, 7},
                                     {1024, 2000}}) {
        SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(end));
        std::uint64_t next = first;
        auto size = io::read_stack_member_rows(
            path, first, end, true, [&](std::uint64_t row, const engine::RgbaImage& rows) {
                ASSERT_EQ(row, next);
                ASSERT_LE(rows.height, 32u);
                for (std::uint64_t y = 0; y < rows.height; ++y)
                    for (std::uint64_t i = 0; i < 4 * rows.width; ++i)
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(rows.row(y)[i]),
                                  std::bit_cast<std::uint32_t>(whole->row(row + y)[i]));
                next = row + rows.height;
            });
        ASSERT_TRUE(size.has_value()) << size.error().fmt();
        ASSERT_TRUE(size->has_value());
        EXPECT_EQ(**size, (std::pair<std::uint64_t, std::uint64_t>{128, 1024}));
        EXPECT_EQ(next, std::max(first, std::min<std::uint64_t>(end, 1024)));
    }
    // A file that is not a JPEG is read whole; a missing one is the decoder's error.
    std::ofstream(dir / "note.txt") << "not a picture";
    const auto none = [](std::uint64_t, const engine::RgbaImage&) { FAIL(); };
    auto text = io::read_stack_member_rows(dir / "note.txt", 0, 10, true, none);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->has_value());
    EXPECT_FALSE(io::read_stack_member_rows(dir / "gone.jpg", 0, 10, true, none).has_value());
}

// A member's size alone is read from its head, the markers before its first scan, however long
// they are (here past four times the first head read, in application segments of 60,000 bytes),
// and not from the whole file: under a budget of 1 MiB, far below the 4 MB the file's tail adds,
// the size comes back, equal to the whole decode's, while a read of rows holds the file and is
// refused. A file cut right after its scan's header still tells its size; one cut inside its
// header is the decoder's error.
TEST(StackMergeByRows, AMembersSizeIsReadFromItsHead) {
    const test_support::TempDir dir("tervix-stack-rows");
    const std::vector<std::string> names = write_jpegs(dir.path());
    ASSERT_FALSE(names.empty());
    std::ifstream in(dir / names[0], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<char> long_head(bytes.begin(), bytes.begin() + 2);
    for (int k = 0; k < 5; ++k) {
        constexpr std::size_t kLength = 60000;
        long_head.insert(long_head.end(), {'\xff', '\xef', static_cast<char>(kLength >> 8),
                                           static_cast<char>(kLength & 0xff)});
        long_head.insert(long_head.end(), kLength - 2, 'x');
    }
    long_head.insert(long_head.end(), bytes.begin() + 2, bytes.end());
    std::vector<char> tail = long_head;
    tail.insert(tail.end(), std::size_t{4} << 20, '\0');  // data after the picture's end
    // The first scan's header: its marker and the length after it.
    std::size_t scan = 2;
    while (!(static_cast<unsigned char>(bytes[scan]) == 0xff &&
             static_cast<unsigned char>(bytes[scan + 1]) == 0xda))
        scan += 2 + ((static_cast<unsigned char>(bytes[scan + 2]) << 8) |
                     static_cast<unsigned char>(bytes[scan + 3]));
    const std::size_t scan_end = scan + 2 +
                                 ((static_cast<unsigned char>(bytes[scan + 2]) << 8) |
                                  static_cast<unsigned char>(bytes[scan + 3]));
    const auto write = [&](const char* name, const std::vector<char>& file) {
        std::ofstream(dir / name, std::ios::binary)
            .write(file.data(), static_cast<std::streamsize>(file.size()));
        return dir / name;
    };
    const auto none = [](std::uint64_t, const engine::RgbaImage&) {};
    const MemberSize size{std::pair<std::uint64_t, std::uint64_t>{128, 1024}};
    {
        const engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(1u << 20)};
        const fs::path path = write("tail.jpg", tail);
        auto read = io::read_stack_member_rows(path, 0, 0, false, none);
        ASSERT_TRUE(read.has_value()) << read.error().fmt();
        EXPECT_EQ(*read, size);
        EXPECT_FALSE(io::read_stack_member_rows(path, 0, 8, false, none).has_value());
    }
    auto whole = io::decode_stack_member(write("long.jpg", long_head), io::ImageDecodeOptions{});
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(MemberSize(std::pair{whole->width, whole->height}), size);
    auto read = io::read_stack_member_rows(dir / "long.jpg", 0, 0, false, none);
    ASSERT_TRUE(read.has_value()) << read.error().fmt();
    EXPECT_EQ(*read, size);
    const fs::path headed = write("headed.jpg", {bytes.begin(), bytes.begin() + scan_end});
    read = io::read_stack_member_rows(headed, 0, 0, false, none);
    ASSERT_TRUE(read.has_value()) << read.error().fmt();
    EXPECT_EQ(*read, size);
    const fs::path cut = write("cut.jpg", {bytes.begin(), bytes.begin() + scan - 10});
    EXPECT_FALSE(io::read_stack_member_rows(cut, 0, 0, false, none).has_value());
}

// The merge of seven JPEG members in four bands: the picture of whole decodes, while the budgeted
// arrays never held more than the band and what a frame leaves beside a sink of 8 bytes a pixel
// (the members read at once, each with its file and a few rows; whole decodes would hold seven
// frames).
TEST(StackMergeByRows, JpegMembersHoldTheBandAndLessThanAFrame) {
    const test_support::TempDir dir("tervix-stack-rows");
    const std::vector<std::string> names = write_jpegs(dir.path());
    ASSERT_FALSE(names.empty());
    const std::uint64_t band = 12 * 128 * 7 * 256;
    const std::uint64_t frame = 16 * 128 * 1024;
    StackFrames frames = median_of(dir.path(), names, band);
    const io::ImageDecodeOptions options;
    const FrameDecode decode = [&](const fs::path& path) {
        return decode_full_stack_frame(options, path);
    };
    auto whole = merge_stack_frames(frames, decode, {}, false, 0, {});
    ASSERT_TRUE(whole.has_value()) << whole.error();

    frames.read_rows = read_full_stack_frame_rows;
    frames.output_pixel_bytes = 8;
    std::vector<float> handed;
    frames.output_rows = [&](std::uint64_t, std::uint64_t) {
        return [&](std::uint64_t, const engine::RgbaImage& rows) {
            handed.insert(handed.end(), rows.data.data(), rows.data.data() + rows.data.size());
        };
    };
    const auto budget = engine::MemoryBudget::create(std::uint64_t{1} << 30);
    std::optional<std::expected<MergedStack, std::string>> rows;
    {
        const engine::MemoryBudgetOverride use(budget);
        rows = merge_stack_frames(frames, decode, {}, false, 0, {});
    }
    ASSERT_TRUE(rows->has_value()) << rows->error();
    EXPECT_TRUE((*rows)->by_rows);
    EXPECT_EQ((*rows)->passes, 4u);
    ASSERT_EQ(handed.size(), whole->picture.data.size());
    for (std::size_t i = 0; i < handed.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(handed[i]),
                  std::bit_cast<std::uint32_t>(whole->picture.data[i]))
            << i;
    EXPECT_GT(budget->allocation_high_water(), band);
    EXPECT_LE(budget->allocation_high_water(), band + frame / 2);
    // What it reserved covers that and stays near it (whole decodes of a batch of frames reserve
    // many frames).
    const std::uint64_t held = budget->allocation_high_water();
    EXPECT_GE((*rows)->reserved, held);
    EXPECT_LE(static_cast<double>((*rows)->reserved), 1.5 * static_cast<double>(held))
        << "reserved " << (*rows)->reserved << ", held " << held;
}

// Real JPEG members read by rows in four bands, one of them spoilt: cut short (the decoder fills
// the lost rows, by rows as whole), with a stray frame header just before its end (only the last
// band, reading it to its end, meets it; whole decodes leave it out, and so does this merge), or
// cut inside its header (left out at once, nothing handed).
TEST(StackMergeByRows, JpegMemberCutShortOrDamagedNearItsEnd) {
    const test_support::TempDir dir("tervix-stack-rows");
    const std::vector<std::string> names = write_jpegs(dir.path());
    ASSERT_FALSE(names.empty());
    std::ifstream in(dir / names[3], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 4000u);
    ASSERT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 2]), 0xffu);
    ASSERT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 1]), 0xd9u);
    struct Case {
        const char* what;
        std::vector<char> file;
        bool by_rows;
        int drops;  // times the rows handed were made void
    };
    std::vector<char> marker(bytes.begin(), bytes.end() - 2);
    marker.insert(marker.end(), {'\xff', '\xc0', '\xff', '\xd9'});
    const std::vector<Case> cases = {
        {"cut short", {bytes.begin(), bytes.end() - 3000}, true, 0},
        {"a frame header before its end", marker, false, 1},
        {"cut inside its header", {bytes.begin(), bytes.begin() + 100}, false, 0}};
    const io::ImageDecodeOptions options;
    const FrameDecode decode = [&](const fs::path& path) {
        return decode_full_stack_frame(options, path);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "spoilt.jpg", std::ios::binary)
            .write(c.file.data(), static_cast<std::streamsize>(c.file.size()));
        std::vector<std::string> members = names;
        members[3] = "spoilt.jpg";
        StackFrames frames = median_of(dir.path(), members, 12 * 128 * 7 * 256);
        const Merged whole = merge(frames, false, {}, decode);
        ASSERT_TRUE(whole.stack.has_value()) << whole.stack.error();
        EXPECT_EQ(whole.stack->left_out.size(), c.by_rows ? 0u : 1u);
        frames.read_rows = read_full_stack_frame_rows;
        const Merged rows = merge(frames, true, {}, decode);
        if (c.by_rows) {
            ASSERT_TRUE(rows.stack.has_value()) << rows.stack.error();
            EXPECT_TRUE(rows.stack->by_rows);
            EXPECT_EQ(rows.stack->passes, 4u);
            ASSERT_TRUE(rows.handed.has_value());
            EXPECT_TRUE(same_bits(*rows.handed, whole.stack->picture));
            expect_same_frames(rows, whole);
        } else {
            expect_whole_decodes(rows, whole, c.drops);
        }
    }
}

// A median whose band would hold the whole picture reads its members together, once each, in
// bands of 64 rows (the members' pieces of 5 rows crossing the bands' edges): the picture of whole
// decodes, held or handed over, the same frames and notices, on one pool thread and on four (each
// member reads on a thread of its own); a member of another size is left out as whole decodes
// leave it, one damaged on a later band sends the merge to whole decodes, and a stop asked after a
// band ends the merge with its text.
TEST(StackMergeLockstep, MembersReadTogetherGiveThePictureOfWholeDecodes) {
    const test_support::TempDir dir("tervix-stack-lockstep");
    const std::vector<std::string> names = text_members(dir.path(), 6, 24, 200, 900);
    std::ofstream(dir / "d.txt") << "24 200 99 150\n";
    struct Case {
        const char* what;
        std::optional<std::string> extra;  // a member put second
        bool together;
    };
    for (const Case& c : {Case{"all read together", std::nullopt, true},
                          Case{"a member of another size", "small.txt", true},
                          Case{"a member damaged on the third band", "d.txt", false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> members = names;
        if (c.extra) members.insert(members.begin() + 1, *c.extra);
        StackFrames frames = median_of(dir.path(), members, 0);
        frames.band_budget.reset();
        const Merged whole = merge(frames, false);
        ASSERT_TRUE(whole.stack.has_value()) << whole.stack.error();
        EXPECT_EQ(whole.stack->passes, 1u);
        frames.read_rows = read_member_rows;
        for (const int threads : {1, 4})
            for (const bool handed : {false, true}) {
                SCOPED_TRACE(std::to_string(threads) + (handed ? " threads, handed" : " threads"));
                Merged rows;
                tbb::task_arena(threads).execute([&] { rows = merge(frames, handed); });
                if (!c.together) {
                    expect_whole_decodes(rows, whole, handed ? 1 : 0);
                    continue;
                }
                expect_whole_decodes_picture(rows, whole, handed);
                EXPECT_EQ(rows.stack->passes, 1u);
            }
    }

    StackFrames frames = median_of(dir.path(), names, 0);
    frames.band_budget.reset();
    frames.read_rows = read_member_rows;
    StackMergeCallbacks callbacks;
    std::vector<std::uint64_t> done;
    callbacks.progress = [&](const StackMergeReport& report) { done.push_back(report.done); };
    callbacks.before_frame = [&]() -> std::expected<void, std::string> {
        if (done.size() == 2) return std::unexpected(std::string("stopped"));
        return {};
    };
    const Merged stopped = merge(frames, true, callbacks);
    ASSERT_FALSE(stopped.stack.has_value());
    EXPECT_EQ(stopped.stack.error(), "stopped");
    // Frames handled after the first and second of four bands.
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 3}));
}

// Seven real JPEG members of one band read together: the picture of whole decodes, while the
// budgeted arrays hold two bands of 64 rows, the output and the members' files and rows, far less
// than the seven frames whole decodes hold, and the merge reserves that and little more.
TEST(StackMergeLockstep, JpegMembersReadTogetherHoldABandAndTheOutput) {
    const test_support::TempDir dir("tervix-stack-lockstep");
    const std::vector<std::string> names = write_jpegs(dir.path());
    ASSERT_FALSE(names.empty());
    StackFrames frames = median_of(dir.path(), names, 0);
    frames.band_budget.reset();
    const io::ImageDecodeOptions options;
    const FrameDecode decode = [&](const fs::path& path) {
        return decode_full_stack_frame(options, path);
    };
    auto whole = merge_stack_frames(frames, decode, {}, false, 0, {});
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_FALSE(whole->by_rows);
    frames.read_rows = read_full_stack_frame_rows;
    const auto budget = engine::MemoryBudget::create(std::uint64_t{1} << 30);
    std::optional<std::expected<MergedStack, std::string>> rows;
    {
        const engine::MemoryBudgetOverride use(budget);
        rows = merge_stack_frames(frames, decode, {}, false, 0, {});
    }
    ASSERT_TRUE(rows->has_value()) << rows->error();
    EXPECT_TRUE((*rows)->by_rows);
    EXPECT_TRUE(same_bits((*rows)->picture, whole->picture));
    const std::uint64_t frame = 16 * 128 * 1024;
    const std::uint64_t held = budget->allocation_high_water();
    EXPECT_GT(held, frame);
    EXPECT_LE(held, 3 * frame);
    EXPECT_GE((*rows)->reserved, held);
    EXPECT_LE(static_cast<double>((*rows)->reserved), 1.5 * static_cast<double>(held))
        << "reserved " << (*rows)->reserved << ", held " << held;
}

// Seven real JPEG members decoded whole, on one thread (a batch of one frame), in the modes that
// add each frame into their sums and drop it, unaligned and aligned: the reservation is never
// below what the budgeted arrays held, and unaligned it reserves little beyond them (no merged
// frames besides its batch, which an hdr merge of 24 MP was charged 768 MB for). The median is
// left out: its kept frames stand in for band slots that are charged but never written.
TEST(StackMergeMemory, TheReservationCoversWhatEachModeHolds) {
    const test_support::TempDir dir("tervix-stack-memory");
    const std::vector<std::string> names = write_jpegs(dir.path());
    ASSERT_FALSE(names.empty());
    const io::ImageDecodeOptions options;
    const FrameDecode decode = [&](const fs::path& path) {
        return decode_full_stack_frame(options, path);
    };
    for (const engine::StackMode mode :
         {engine::StackMode::Hdr, engine::StackMode::Mean, engine::StackMode::Max,
          engine::StackMode::Min}) {
        for (const bool align : {false, true}) {
            SCOPED_TRACE(std::string(engine::stack_mode_name(mode)) + (align ? " aligned" : ""));
            StackFrames frames = median_of(dir.path(), names, 0);
            frames.band_budget.reset();
            frames.mode = mode;
            frames.align = align;
            const auto budget = engine::MemoryBudget::create(std::uint64_t{1} << 30);
            std::optional<std::expected<MergedStack, std::string>> merged;
            tbb::task_arena one(1);
            one.execute([&] {
                const engine::MemoryBudgetOverride use(budget);
                merged = merge_stack_frames(frames, decode, {}, false, 0, {});
            });
            ASSERT_TRUE(merged->has_value()) << merged->error();
            const auto held = static_cast<double>(budget->allocation_high_water());
            const auto reserved = static_cast<double>((*merged)->reserved);
            EXPECT_GT(held, 0.0);
            EXPECT_GE(reserved, held);
            if (!align) {
                EXPECT_LE(reserved, 1.25 * held);
            }
        }
    }
}

}  // namespace
}  // namespace tervix::app
