// Recovery bundle item checks on real files: a flipped byte, another size, a digest that differs
// only in letter case, links (the file itself or a folder on its path), paths leaving the bundle,
// and the measurement of outside assets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/readers/bundle_items.h"
#include "support/temp_dir.h"
#include "vision/store.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first, so a case can name a nested path in one call. Binary mode keeps
// the bytes as given, so a size and digest taken from the same string fit the file on disk.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Size and digest come from the content argument and not from the file at path, so a case can
// claim bytes the file does not hold, or name a file that does not exist.
recovery::Entry entry_for(std::string path, std::string_view content, std::string source = {}) {
    return {std::move(path), content.size(), vision::sha256_of(content), std::move(source)};
}

TEST(RecordReaders, BundleEntriesMatchOnlyTheirExactBytes) {
    const test_support::TempDir dir("bundle-items");
    const fs::path bundle = dir / "bundle";
    const std::string content = "catalog bytes \x01\x02\x03 and more";
    write_text(bundle / "catalog/catalog.db", content);
    std::string flipped = content;
    // Flipping the lowest bit turns the 'o' of "catalog" into 'n'. The length stays the same, so
    // only the digest can reveal the change.
    flipped[5] ^= 0x01;
    write_text(bundle / "flipped.db", flipped);
    write_text(bundle / "longer.db", content + "!");
    write_text(dir / "outside.db", content);
    // The link's target holds exactly the expected bytes, so a refusal can come only from the link
    // itself.
    fs::create_symlink(dir / "outside.db", bundle / "link.db");
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "elsewhere/catalog.db", content);
    // Here the last path component is a regular file with the right bytes and the folder above it
    // is the link. The expected message therefore names the folder, not the file.
    fs::create_directory_symlink(dir / "elsewhere", bundle / "linked");

    recovery::Entry upper = entry_for("catalog/catalog.db", content);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits stay as they are, so the two digests differ only in the case of their hex
    // letters.
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        recovery::Entry entry;
        std::string want;  // "" for a match
    };
    // Checksum and path refusals begin with the path as the entry spells it, while link and file
    // type refusals begin with the full path under the bundle. Even "catalog/./catalog.db", which
    // resolves to a matching file, is refused for its spelling.
    const std::vector<Case> cases = {
        {entry_for("catalog/catalog.db", content), ""},
        {entry_for("flipped.db", content), "flipped.db: checksum or size differs"},
        {entry_for("longer.db", content), "longer.db: checksum or size differs"},
        {upper, "catalog/catalog.db: checksum or size differs"},
        {entry_for("link.db", content), (bundle / "link.db").string() + ": is a symbolic link"},
        {entry_for("linked/catalog.db", content),
         (bundle / "linked").string() + ": is a symbolic link"},
        {entry_for("../outside.db", content), "../outside.db: not a path inside the bundle"},
        {entry_for((dir / "outside.db").string(), content),
         (dir / "outside.db").string() + ": not a path inside the bundle"},
        {entry_for("catalog/./catalog.db", content),
         "catalog/./catalog.db: not a path inside the bundle"},
        {entry_for("", content), ": not a path inside the bundle"},
        {entry_for("catalog", content), (bundle / "catalog").string() + ": not a regular file"},
    };
    for (const Case& c : cases) {
        const auto problem = verify_bundle_entry(bundle, c.entry);
        EXPECT_EQ(problem.value_or(""), c.want) << c.entry.path;
    }
    // This case stands apart from the table because the message ends in a reason for the failed
    // read, and only its beginning is compared.
    const auto missing = verify_bundle_entry(bundle, entry_for("gone.db", content));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->starts_with((bundle / "gone.db").string() + ": cannot be read: "))
        << *missing;
}

TEST(RecordReaders, BundleAssetsAreMeasuredFromTheirFirstCopyOrThemselves) {
    const test_support::TempDir dir("bundle-assets");
    const fs::path bundle = dir / "bundle";
    const fs::path photo = dir / "photos/a.jpg";
    write_text(photo, "original photo");
    write_text(bundle / "vision/layercopies/1.png", "first copy");
    write_text(bundle / "vision/layercopies/2.png", "second copy");
    // Two copies share the source /masks/m.png, so their order here decides which one is measured.
    // The entry for the bare folder does not count as a copy of its source: that asset is looked
    // up at its own path and fails there.
    const std::vector<recovery::Entry> entries = {
        entry_for("vision/layercopies", "", photo.string() + ".x"),
        entry_for("vision/layercopies/1.png", "first copy", "/masks/m.png"),
        entry_for("vision/layercopies/2.png", "second copy", "/masks/m.png"),
        entry_for("vision/layercopies/../../x", "", "/masks/bad.png"),
    };
    struct Case {
        std::string path;
        std::optional<std::uint64_t> bytes;
        std::optional<std::string> sha256;
        std::optional<std::string> error;
    };
    // The first row expects 10 bytes, the length of "first copy"; "second copy" would give 11. In
    // the last row the entry's path leaves the bundle, and the error names that path instead of
    // the source that was asked for.
    const std::vector<Case> cases = {
        {"/masks/m.png", 10, vision::sha256_of("first copy"), std::nullopt},
        {photo.string(), 14, vision::sha256_of("original photo"), std::nullopt},
        {photo.string() + ".x", std::nullopt, std::nullopt,
         photo.string() + ".x: cannot be read: No such file or directory"},
        {"photos/a.jpg", std::nullopt, std::nullopt,
         "photos/a.jpg: source path is not absolute or cannot be resolved"},
        {"/masks/bad.png", std::nullopt, std::nullopt,
         "vision/layercopies/../../x: not a path inside the bundle"},
    };
    for (const Case& c : cases) {
        // The references go in unsorted with a duplicate and must come back as a, b. This holds
        // for the rows that end in an error too.
        const recovery::Asset asset = check_bundle_asset(bundle, entries, c.path, {"b", "a", "b"});
        EXPECT_EQ(asset.path, c.path);
        EXPECT_EQ(asset.references, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(asset.bytes, c.bytes) << c.path;
        EXPECT_EQ(asset.sha256, c.sha256) << c.path;
        EXPECT_EQ(asset.error, c.error) << c.path;
    }
    EXPECT_TRUE(check_bundle_asset(bundle, entries, photo.string(), {}).references.empty());
}

}  // namespace
}  // namespace tervix::app
