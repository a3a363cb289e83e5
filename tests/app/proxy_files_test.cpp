// Proxy cache files in real temporary folders: keys, the file format's edges, the 24 MP round
// trip, pruning over sparse files, clearing with a cancel check and usage counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/catalog/proxy_files.h"
#include "engine/memory.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Exercises the proxy cache on real files: a key is made from the document and its members, a
// picture is written under that key, then probed, read back, pruned and cleared. The tests work on
// the folder alone, so they can damage, resize or back-date files between two calls. Two kinds of
// outcome are kept apart: an unusable or absent file is an empty result, while a cancelled
// clearing is an error with a message. Large sizes are faked by extending empty files.
constexpr std::uint64_t kGiB = 1ull << 30;

void write_text(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so size and modification time are
    // settled before the next line looks at them. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

engine::RgbaImage pattern(std::uint64_t w, std::uint64_t h) {
    auto image = engine::RgbaImage::create(w, h);
    auto values = image.values();
    // Repeatable values from about -5.1 to 97.2. The cast to a signed type comes before the
    // subtraction, or the small remainders would wrap around instead of going negative: index 0
    // gives -5000 / 977.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] =
            static_cast<float>(static_cast<std::int64_t>(i * 2654435761u % 100003) - 5000) / 977.0f;
    // Minus zero equals zero in a float comparison, so only a comparison of bytes notices a lost
    // sign. These two lines need at least three values; the smallest picture here has 24.
    values[1] = -0.0f;
    values[2] = std::numeric_limits<float>::infinity();
    return image;
}

class ProxyFiles : public ::testing::Test {
protected:
    // The 24 megapixel test holds two pictures of 384 MB at once, the written and the read one,
    // which fit in these 3 GiB.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(3ull << 30)};
    TempDir dir_;
};

TEST_F(ProxyFiles, KeysFollowTheDocumentAndItsMembers) {
    // A fixed expected value pins the hash itself; the other checks would pass with a different
    // one.
    EXPECT_EQ(proxy_key_of_text("abc"), "e71fa2190541574b");
    const fs::path doc = dir_ / "pano.json";
    write_text(doc, "{\"members\":[\"a.jpg\"]}");
    write_text(dir_ / "a.jpg", "0123456789");
    const std::string members[] = {"a.jpg"};
    const std::string base = make_proxy_key(doc, members, "source-color");
    ASSERT_EQ(base.size(), 16u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(make_proxy_key(doc, members, "source-color"), base);
    EXPECT_NE(make_proxy_key(doc, members, "other"), base);

    // A later modification time, another length, a changed document byte, a missing member.
    fs::last_write_time(dir_ / "a.jpg",
                        fs::last_write_time(dir_ / "a.jpg") + std::chrono::seconds(5));
    // Length and content are unchanged. The time is moved by 5 s explicitly, so the check does not
    // hang on how finely the file system records time.
    const std::string touched = make_proxy_key(doc, members, "source-color");
    EXPECT_NE(touched, base);
    // Eleven bytes instead of ten, with a new modification time as well.
    write_text(dir_ / "a.jpg", "01234567890");
    fs::last_write_time(dir_ / "a.jpg",
                        fs::last_write_time(dir_ / "a.jpg") + std::chrono::seconds(5));
    EXPECT_NE(make_proxy_key(doc, members, "source-color"), touched);
    const std::string before_doc = make_proxy_key(doc, members, "source-color");
    // One blank after the closing brace: the JSON means the same, but the key goes by the bytes.
    write_text(doc, "{\"members\":[\"a.jpg\"]} ");
    EXPECT_NE(make_proxy_key(doc, members, "source-color"), before_doc);
    const std::string gone[] = {"gone.jpg"};
    // A member that does not exist still yields a full key instead of a failure.
    EXPECT_EQ(make_proxy_key(doc, gone, "x").size(), 16u);
    fs::remove(dir_ / "a.jpg");
    EXPECT_NE(make_proxy_key(doc, members, "source-color"), before_doc);
}

TEST_F(ProxyFiles, TwentyFourMegapixelProxyRoundTripsBitForBit) {
    const auto image = pattern(6000, 4000);
    write_proxy_file(dir_.path() / "proxies", "0123456789abcdef", image);
    const fs::path file = proxy_file_path(dir_.path() / "proxies", "0123456789abcdef");
    // A header of 16 bytes, then four floats of 4 bytes for each pixel: 384,000,016 bytes.
    ASSERT_EQ(fs::file_size(file), 16 + 6000ull * 4000 * 16);
    // Nothing may be left under the temporary name once the write has returned.
    EXPECT_FALSE(fs::exists(dir_.path() / "proxies" / "0123456789abcdef.partial"));
    EXPECT_EQ(probe_proxy_file(dir_.path() / "proxies", "0123456789abcdef"),
              (std::pair<std::uint32_t, std::uint32_t>{6000, 4000}));
    const auto read = read_proxy_file(dir_.path() / "proxies", "0123456789abcdef");
    // Two layers: the outer one tells whether reading failed, the inner one whether there is a
    // proxy.
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    ASSERT_EQ((*read)->width, 6000u);
    ASSERT_EQ((*read)->height, 4000u);
    // Bytes are compared, not floats, so the minus zero in the pattern counts too.
    EXPECT_EQ(std::memcmp((*read)->values().data(), image.values().data(),
                          image.values().size() * sizeof(float)),
              0);
}

TEST_F(ProxyFiles, DamagedOrForeignFilesAreNoProxy) {
    const auto image = pattern(3, 2);
    write_proxy_file(dir_.path(), "k", image);
    const fs::path file = proxy_file_path(dir_.path(), "k");
    const std::uint64_t good = fs::file_size(file);
    ASSERT_EQ(good, 16u + 3 * 2 * 16);
    // The file is first brought to length, then one byte at poke_at is overwritten.
    struct Case {
        const char* name;
        std::uint64_t length;
        std::size_t poke_at;
        std::uint8_t poke;
    };
    // The right length is 112 bytes, so the length cases use 113, 111 and 16.
    const Case cases[] = {
        {"one byte too long", good + 1, 0, 'T'},
        {"one byte short", good - 1, 0, 'T'},
        {"width 0", good, 8, 0},
        {"other magic", good, 7, '2'},
        {"header only", 16, 0, 'T'},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, so the damage of the previous one does not carry over.
        write_proxy_file(dir_.path(), "k", image);
        fs::resize_file(file, c.length);
        {
            // Opening for both reading and writing keeps the content; output alone would empty the
            // file. The block closes the stream, so the byte is on file before the probe.
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(c.poke_at));
            f.put(static_cast<char>(c.poke));
            // The width takes the four bytes 8 to 11. The poke cleared the first, and these three
            // clear the rest.
            if (c.poke_at == 8) {
                for (int k = 0; k < 3; ++k) f.put(0);
            }
        }
        EXPECT_FALSE(probe_proxy_file(dir_.path(), "k").has_value()) << c.name;
        const auto read = read_proxy_file(dir_.path(), "k");
        // Damage is not reported as an error: the read succeeds and finds no proxy.
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_FALSE(read->has_value()) << c.name;
    }
    EXPECT_FALSE(read_proxy_file(dir_.path(), "absent")->has_value());
}

// Sparse proxies of the given sizes, newest first, a minute apart.
void make_sparse_proxies(const fs::path& folder, std::span<const std::uint64_t> sizes) {
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path path = proxy_file_path(folder, "p" + std::to_string(i));
        std::ofstream(path).close();
        // Extending an empty file writes no data, so gigabytes cost next to no disk space where
        // the file system supports sparse files.
        fs::resize_file(path, sizes[i]);
        // One shared now and i minutes back give a definite age order: p0 is the newest.
        fs::last_write_time(path, now - std::chrono::minutes(i));
    }
}

TEST_F(ProxyFiles, PruningDeletesTheOldestBeyondTheLimit) {
    // Together 5 GiB. Dropping p2, the oldest, leaves 4 GiB, and pruning stops there.
    const std::uint64_t sizes[] = {3 * kGiB, 1 * kGiB, 1 * kGiB};
    make_sparse_proxies(dir_.path(), sizes);
    std::ofstream(dir_ / "p9.partial").close();
    // Were the 8 GiB of the partial file counted, p1 would have to go as well.
    fs::resize_file(dir_ / "p9.partial", 8 * kGiB);
    prune_proxy_folder(dir_.path(), kProxyFolderLimit);
    EXPECT_TRUE(fs::exists(proxy_file_path(dir_.path(), "p0")));
    EXPECT_TRUE(fs::exists(proxy_file_path(dir_.path(), "p1")));
    EXPECT_FALSE(fs::exists(proxy_file_path(dir_.path(), "p2")));
    EXPECT_TRUE(fs::exists(dir_ / "p9.partial"));
    EXPECT_EQ(proxy_folder_usage(dir_.path()),
              (std::pair<std::uint64_t, std::uint64_t>{2, 4 * kGiB}));

    TempDir single;
    // The same 5 GiB that cost a file above, now in a single proxy: the newest one stays even when
    // it alone exceeds the limit.
    const std::uint64_t big[] = {5 * kGiB};
    make_sparse_proxies(single.path(), big);
    prune_proxy_folder(single.path(), kProxyFolderLimit);
    EXPECT_TRUE(fs::exists(proxy_file_path(single.path(), "p0")));
}

TEST_F(ProxyFiles, ClearingStopsWhenCanceledAndSparesPartialFiles) {
    const std::uint64_t sizes[] = {10, 20, 30};
    make_sparse_proxies(dir_.path(), sizes);
    std::ofstream(dir_ / "left.partial").close();
    std::ofstream(dir_ / ".tprx").close();  // a hidden file, no proxy: it has no extension
    const auto canceled = clear_proxy_folder(
        dir_.path(), [](void*) { return true; }, nullptr, nullptr);
    ASSERT_FALSE(canceled.has_value());
    // The cancel check comes before the first deletion, so 0 files are gone and the usage below is
    // still 10 + 20 + 30 bytes.
    EXPECT_EQ(canceled.error(), "canceled; stopped after 0 of 3 files");
    EXPECT_EQ(proxy_folder_usage(dir_.path()), (std::pair<std::uint64_t, std::uint64_t>{3, 60}));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    // The callbacks capture nothing; their state travels through the last argument as an untyped
    // pointer, so the cast inside has to name the type of steps.
    const auto cleared = clear_proxy_folder(
        dir_.path(), [](void*) { return false; },
        [](void* context, std::uint64_t deleted, std::uint64_t total) {
            static_cast<decltype(steps)*>(context)->emplace_back(deleted, total);
        },
        &steps);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, 3u);
    EXPECT_EQ(steps.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
    EXPECT_TRUE(fs::exists(dir_ / "left.partial"));
    EXPECT_TRUE(fs::exists(dir_ / ".tprx"));
    EXPECT_EQ(proxy_folder_usage(dir_.path()), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST_F(ProxyFiles, TheWalkSelectsExactlyTheProxyExtension) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> proxies;  // sorted
    };
    // The rule is that of std::filesystem: a name whose only dot comes first has no extension,
    // while "..tprx" has one.
    const Case cases[] = {
        {"a partial proxy and a capital extension", {"a.tprx.partial", "b.TPRX"}, {}},
        {"proxies among other files",
         {"a.tprx", "b.jpg", "c.tprx", "d.tprx.partial"},
         {"a.tprx", "c.tprx"}},
        {"a name ending in tprx without the dot", {"atprx", "b.xtprx"}, {}},
        {"a hidden file named like the extension, which has none", {".tprx", "x.tprx"}, {"x.tprx"}},
        {"a name of two dots before the extension", {"..tprx", "x.y.tprx"}, {"..tprx", "x.y.tprx"}},
        {"an empty folder", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& name : c.files) write_text(dir / name, "x");
        // next_proxy_file moves this iterator forward, so repeated calls continue the walk instead
        // of starting over.
        fs::directory_iterator walk(dir.path());
        std::vector<std::string> found;
        while (auto path = next_proxy_file(walk)) found.push_back(path->filename().string());
        // A directory is listed in no particular order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.proxies);
        EXPECT_FALSE(next_proxy_file(walk).has_value()) << "the end of the walk stays the end";
    }
}

// A folder named like a proxy counts as an entry of the listing (with no bytes of its own), but
// clearing never removes a folder, empty or not, and the count says so.
TEST_F(ProxyFiles, AFolderNamedLikeAProxyCountsButIsNeverCleared) {
    fs::create_directory(dir_ / "held.tprx");
    write_text(dir_ / "held.tprx" / "inner.tprx", "x");
    fs::create_directory(dir_ / "empty.tprx");
    write_text(dir_ / "a.tprx", "12345");
    // Three entries and the 5 bytes of a.tprx; inner.tprx lies a level deeper and is not counted.
    EXPECT_EQ(proxy_folder_usage(dir_.path()), (std::pair<std::uint64_t, std::uint64_t>{3, 5}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    const auto cleared = clear_proxy_folder(
        dir_.path(), nullptr,
        [](void* context, std::uint64_t done, std::uint64_t total) {
            static_cast<decltype(steps)*>(context)->emplace_back(done, total);
        },
        &steps);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, 1u);
    // Progress is reported for the two folders as well, but the count of deleted entries ends at 1
    // of 3.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps.back(), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
    EXPECT_TRUE(fs::exists(dir_ / "held.tprx" / "inner.tprx"));
    EXPECT_TRUE(fs::is_directory(dir_ / "empty.tprx"));
    EXPECT_FALSE(fs::exists(dir_ / "a.tprx"));
}

}  // namespace
}  // namespace tervix::app
