// The photo trash on real files: names, manifests, moves, put back and lookups.

#include "app/lib/library/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// Fixture shared by the trash tests. GoogleTest builds a new object for each test, so each one
// starts from its own temporary folder. SetUp only computes paths: the trash folder doesn't exist
// until a move makes it or the test creates it, so a test that puts files straight into it has to
// create it first.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        trash = dir / ".trash";
        manifest = trash / "manifest.json";
    }

    // The stream is a temporary, so it is flushed and closed by the end of the statement and the
    // bytes are on disk before the next step reads them. An existing file is replaced. A failed
    // open is silent, so the parent folder must exist.
    static void put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // A file that can't be read gives "<absent>" instead of throwing, so a comparison with
    // expected bytes fails with a readable message.
    static std::string get(const fs::path& p) { return base::read_file(p).value_or("<absent>"); }
    // value() throws when the manifest didn't load, which ends the test as a failure at the call.
    trash::Manifest read() { return load_trash_manifest(trash).value(); }
    // Looks at the top level of the trash only, and throws if the folder isn't there.
    size_t count_in_trash(std::string_view suffix) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(trash))
            if (e.path().filename().string().ends_with(suffix)) ++n;
        return n;
    }
    // The entry of a trashed file (entries are stored by trashed_at, then file name).
    static TrashEntry& entry(trash::Manifest& m, std::string_view file) {
        // Looking up by name keeps tests independent of the clock: two moves in the same second
        // are ordered by name, where "a (2).jpg" comes before "a.jpg" because a space sorts before
        // a dot. The result refers into m.items, so a test can edit an entry through it and write
        // the manifest back; it is valid only while that vector is unchanged.
        for (TrashEntry& e : m.items)
            if (e.file == file) return e;
        throw std::runtime_error("no entry for " + std::string(file));
    }
    // Whole seconds, the unit of trashed_at. A move can share its second with the readings before
    // and after it, so the bounds compared with it have to be inclusive.
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    tervix::test_support::TempDir temp{"tervix-trash", tervix::test_support::TempStorage::Memory};
    fs::path dir, trash, manifest;
};

TEST_F(TrashTest, UniqueNamesNumberTheStem) {
    fs::create_directory(trash);
    // The taken names cover the ways a name splits: only the last extension is set apart ("b.tar"
    // + ".gz"), a leading dot belongs to the stem (".profile" has no extension), and a number
    // already in use is passed over, so with "c.jpg" and "c (2).jpg" taken the answer is "c
    // (3).jpg". A free name comes back unchanged.
    for (const char* taken : {"a.jpg", "README", ".profile", "b.tar.gz", "c.jpg", "c (2).jpg"})
        put(trash / taken, "x");
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {{"a.jpg", "a (2).jpg"},       {"README", "README (2)"},
                 {".profile", ".profile (2)"}, {"b.tar.gz", "b.tar (2).gz"},
                 {"c.jpg", "c (3).jpg"},       {"free.jpg", "free.jpg"}};
    for (const Case& c : cases) EXPECT_EQ(unique_trash_name(trash, c.name), c.expected) << c.name;
}

TEST_F(TrashTest, ManifestIsWrittenInItsFixedForm) {
    trash::Manifest m;
    m.note = "anything: the note written is always the fixed one";
    // Given out of order on purpose. Written order is by trashed_at, then file name: "z.jpg" (10)
    // comes first, then the two entries at 20 as "a (2).jpg" and "b.jpg". The "pending" key is
    // written only for the entry where it is true.
    m.items = {{"b.jpg", "/p/b.jpg", "img_000000000002", 20, false},
               {"a (2).jpg", "/p/a.jpg", "img_000000000001", 20, true},
               {"z.jpg", "/p/z.jpg", "img_000000000003", 10, false}};
    const std::string expected = std::string("{\n  \"note\": \"") + std::string(trash::kNote) +
                                 "\",\n"
                                 "  \"items\": [\n"
                                 "    {\n"
                                 "      \"file\": \"z.jpg\",\n"
                                 "      \"original\": \"/p/z.jpg\",\n"
                                 "      \"image_id\": \"img_000000000003\",\n"
                                 "      \"trashed_at\": 10\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"file\": \"a (2).jpg\",\n"
                                 "      \"original\": \"/p/a.jpg\",\n"
                                 "      \"image_id\": \"img_000000000001\",\n"
                                 "      \"trashed_at\": 20,\n"
                                 "      \"pending\": true\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"file\": \"b.jpg\",\n"
                                 "      \"original\": \"/p/b.jpg\",\n"
                                 "      \"image_id\": \"img_000000000002\",\n"
                                 "      \"trashed_at\": 20\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(trash::serialize(m), expected);
    EXPECT_EQ(m.items[0].file, "b.jpg");  // the order in memory is left alone
    // The other checks build their expected text from kNote and would follow a change to it. The
    // fixed length is what makes an edit of the note show up here.
    EXPECT_EQ(trash::kNote.size(), 188u);
    EXPECT_EQ(trash::serialize({}),
              "{\n  \"note\": \"" + std::string(trash::kNote) + "\",\n  \"items\": []\n}");
    // Reading back gives the entries in written order, not in the order of m.items, so the pending
    // one is now at index 1.
    auto back = trash::parse(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->items.size(), 3u);
    EXPECT_TRUE(back->items[1].pending);
    EXPECT_EQ(back->note, trash::kNote);
}

TEST_F(TrashTest, ManifestReadingRules) {
    struct Case {
        const char* json;
        bool ok;
        // Compared only when parsing succeeds; the refused cases carry 0 as a filler.
        size_t items;
    } cases[] = {
        {"{}", true, 0},
        {"{\"items\": []}", true, 0},
        {R"({"items":[{"file":"a","original":"/a","image_id":"i","trashed_at":1,"extra":[1,{"file":2}]}]})",
         true, 1},
        {R"({"items":[{"file":"a","original":"/a","image_id":"i"}]})", false, 0},
        {R"({"items":[{"file":"a","original":"/a","image_id":"i","trashed_at":"1"}]})", false, 0},
        {R"({"items":[{"file":"a","file":"b","original":"/a","image_id":"i","trashed_at":1}]})",
         false, 0},
        {R"({"items":[{"file":"a","original":"/a","image_id":"i","trashed_at":1,"pending":1}]})",
         false, 0},
        {R"({"items":[{"file":"a","original":"/a","image_id":"i","trashed_at":18446744073709551615}]})",
         false, 0},
        // The array form: [note, items], both optional.
        {"[]", true, 0},
        {R"(["n",[["a","/a","i",1]]])", true, 1},
        {"{\"items\": [", false, 0},
    };
    // Unknown keys are skipped whole, so the inner "file" inside "extra" doesn't count as a second
    // one. A missing trashed_at, a number given as text, a repeated key and a number in place of a
    // boolean each refuse the whole manifest. So does 18446744073709551615, which is 2^64 - 1 and
    // doesn't fit a signed 64-bit time. In the array form an entry lists its values by position,
    // and the trailing pending value may be left out.
    for (const Case& c : cases) {
        auto m = trash::parse(c.json);
        EXPECT_EQ(m.has_value(), c.ok) << c.json;
        if (m) {
            EXPECT_EQ(m->items.size(), c.items);
        }
    }
}

TEST_F(TrashTest, ManifestNestingIsBounded) {
    // nested(3) gives "[[[]]]": balanced input whose depth is exactly the argument.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // 127 levels read (an array form whose note is not a text), the 128th is refused, and so is
    // a hundred thousand, without recursing on it.
    auto shallow = trash::parse(nested(127));
    ASSERT_FALSE(shallow.has_value());
    EXPECT_TRUE(shallow.error().starts_with("invalid type: sequence, expected a string"))
        << shallow.error();
    for (const std::size_t depth : {std::size_t{128}, std::size_t{100'000}}) {
        // The surrounding object takes one level itself, so depth - 1 arrays inside it reach
        // exactly the depth under test: for 128 that is the object plus 127 arrays. The nesting
        // sits under an unknown key, which shows that skipped values count towards the limit too.
        auto deep = trash::parse(R"({"note":"x","extra":)" + nested(depth - 1) + "}");
        ASSERT_FALSE(deep.has_value()) << depth;
        EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1 column "))
            << deep.error();
    }
    // One object and 126 arrays make 127 levels, the deepest input accepted. Together with the 128
    // case above, this pins the limit from both sides.
    auto skipped = trash::parse(R"({"note":"x","extra":)" + nested(126) + "}");
    ASSERT_TRUE(skipped.has_value()) << skipped.error();
    EXPECT_EQ(skipped->note, "x");
}

TEST_F(TrashTest, StaleWriteTemporariesAreRemovedNeverTheManifest) {
    fs::create_directories(trash);
    constexpr long kNoProcess = 4'194'305;  // above the kernel's largest process id
    const std::string removed[] = {
        fmt::format("manifest.json.{}-1700000000000000000-0.tmp", kNoProcess),
        fmt::format("manifest.json.good.{}-1700000000000000000-12.tmp", kNoProcess),
    };
    // A temporary is removed only if it has the full shape: "manifest.json" or
    // "manifest.json.good", a process id, two more numbers, then ".tmp", with a process that no
    // longer runs. Each name here breaks one part of that, for example four numbers instead of
    // three, "x" for a number, or another file's name in front.
    const std::string kept[] = {
        "manifest.json",
        "manifest.json.good",
        fmt::format("manifest.json.{}-1700000000000000000-0.broken", kNoProcess),
        // A write in progress in this process, or in another that runs.
        fmt::format("manifest.json.{}-1700000000000000000-1.tmp", ::getpid()),
        fmt::format("manifest.json.{}-1700000000000000000-1.tmp", ::getppid()),
        // Names of another shape.
        "manifest.json.tmp",
        fmt::format("manifest.json.{}-17-0-1.tmp", kNoProcess),
        fmt::format("manifest.json.{}-x-0.tmp", kNoProcess),
        fmt::format("photo.jpg.{}-1700000000000000000-0.tmp", kNoProcess),
        "99999999999999999999-1-0.tmp",
    };
    for (const auto& name : removed) put(trash / name, "{");
    for (const auto& name : kept) put(trash / name, "{}");
    // This name matches the shape and its process doesn't exist, but it is a folder. It has to
    // stay and not be counted, which is why the total below is 2 and not 3.
    fs::create_directories(trash / fmt::format("manifest.json.{}-1-2.tmp", kNoProcess));
    EXPECT_EQ(remove_stale_manifest_temporaries(trash), 2u);
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(trash / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(trash / name)) << name;
    EXPECT_TRUE(fs::is_directory(trash / fmt::format("manifest.json.{}-1-2.tmp", kNoProcess)));
    // A trash folder that doesn't exist is no error: there is simply nothing to remove.
    EXPECT_EQ(remove_stale_manifest_temporaries(dir / "no-trash-here"), 0u);
}

TEST_F(TrashTest, MoveRecordsTheFileAndNamesCollisions) {
    put(dir / "a.jpg", "first");
    int64_t before = now();
    auto first = move_to_trash(dir / "a.jpg", "img_000000000001");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->trash_path, trash / "a.jpg");
    // No note means the index was also brought up to date after the file was moved.
    EXPECT_EQ(first->index_note, std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_EQ(get(trash / "a.jpg"), "first");

    put(dir / "a.jpg", "second");
    auto second = move_to_trash(dir / "a.jpg", "img_000000000002");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->trash_path, trash / "a (2).jpg");
    EXPECT_EQ(get(trash / "a (2).jpg"), "second");

    std::string bytes = get(manifest);
    EXPECT_FALSE(bytes.ends_with("\n"));
    // A move writes the index twice: first with the entry pending, then, once the file has
    // arrived, with it settled. The key is left out when false, so its absence from the raw bytes
    // shows the second write took place for both moves.
    EXPECT_EQ(bytes.find("pending"), std::string::npos);
    trash::Manifest m = read();
    ASSERT_EQ(m.items.size(), 2u);
    EXPECT_EQ(m.note, trash::kNote);
    const TrashEntry& second_entry = entry(m, "a (2).jpg");
    EXPECT_EQ(second_entry.original, (dir / "a.jpg").string());
    EXPECT_EQ(second_entry.image_id, "img_000000000002");
    EXPECT_GE(second_entry.trashed_at, before);
    EXPECT_LE(second_entry.trashed_at, now());
    EXPECT_EQ(entry(m, "a.jpg").image_id, "img_000000000001");
    // The previous readable manifest is kept beside it: the one that noted the move as pending.
    trash::Manifest good = trash::parse(get(trash / "manifest.json.good")).value();
    EXPECT_TRUE(entry(good, "a (2).jpg").pending);
    EXPECT_FALSE(entry(good, "a.jpg").pending);
    // Each manifest write goes through a temporary beside it; after finished moves none may be
    // left.
    EXPECT_EQ(count_in_trash(".tmp"), 0u);
}

TEST_F(TrashTest, ANewerEntryRetiresTheOlderOnesOfThePhotograph) {
    // Three files in turn, all under one image id. The second move renames the id of "a.jpg" to
    // "img_x~replaced1", and the third renames that of "a (2).jpg" to "img_x~replaced2". After
    // each move exactly one entry carries the plain id, and this is the one that put back looks
    // for.
    for (int round = 0; round < 3; ++round) {
        put(dir / "a.jpg", "round " + std::to_string(round));
        ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_x"));
    }
    trash::Manifest m = read();
    ASSERT_EQ(m.items.size(), 3u);
    EXPECT_EQ(entry(m, "a.jpg").image_id, "img_x~replaced1");
    EXPECT_EQ(entry(m, "a (2).jpg").image_id, "img_x~replaced2");
    EXPECT_EQ(entry(m, "a (3).jpg").image_id, "img_x");

    // Put back returns the newest file; the retired ones stay in the trash.
    auto back = put_back_from_trash(dir / "a.jpg", "img_x");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(get(dir / "a.jpg"), "round 2");
    EXPECT_EQ(read().items.size(), 2u);
    // "b.jpg" shares the folder and therefore the trash. The two entries left there carry retired
    // ids, which don't match the plain id, so nothing is found.
    EXPECT_EQ(put_back_from_trash(dir / "b.jpg", "img_x").error(),
              "nothing in " + trash.string() + " is img_x");
}

TEST_F(TrashTest, RetireCountsOverTheWholeList) {
    std::vector<TrashEntry> entries = {{"1", "", "id", 1, false},
                                       {"2", "", "id~replaced1", 2, false},
                                       {"3", "", "id", 3, false},
                                       {"4", "", "other", 4, false},
                                       {"5", "", "id", 5, false}};
    // Index 4 is the entry to keep. One "id~replaced" name already exists, so numbering goes on at
    // 2: index 0 gets 2 and index 2 gets 3. The existing name sits after index 0 in the list, so
    // it has to be counted over the whole list before any number is given out; otherwise index 0
    // would get a second "~replaced1".
    retire_older_entries(entries, "id", 4);
    EXPECT_EQ(entries[0].image_id, "id~replaced2");
    EXPECT_EQ(entries[1].image_id, "id~replaced1");
    EXPECT_EQ(entries[2].image_id, "id~replaced3");
    EXPECT_EQ(entries[3].image_id, "other");
    EXPECT_EQ(entries[4].image_id, "id");
}

TEST_F(TrashTest, PendingEntriesAreSettledByTheNextMoveOrPutBack) {
    fs::create_directory(trash);
    // Only "moved.jpg" is really in the trash. The entry for "never.jpg" stands for a move that
    // noted its intent but never moved the file.
    put(trash / "moved.jpg", "was moved");
    trash::Manifest m;
    m.items = {{"moved.jpg", (dir / "moved.jpg").string(), "img_p", 5, true},
               {"never.jpg", (dir / "never.jpg").string(), "img_p", 6, true},
               {"other.jpg", (dir / "other.jpg").string(), "img_q", 7, true}};
    ASSERT_TRUE(write_trash_manifest(trash, m));
    // Settling works on the manifest in memory. Using a copy leaves all three entries pending on
    // disk, so the put back further down has to settle them itself.
    trash::Manifest copy = m;
    // Returns the names whose file did arrive. "moved.jpg" loses its pending mark, "never.jpg" has
    // no file and its entry is dropped, so three entries become two.
    EXPECT_EQ(settle_pending_entries(copy, trash, "img_p"), std::vector<std::string>{"moved.jpg"});
    ASSERT_EQ(copy.items.size(), 2u);
    EXPECT_FALSE(copy.items[0].pending);
    EXPECT_TRUE(copy.items[1].pending);  // another photograph's entry is untouched

    auto back = put_back_from_trash(dir / "moved.jpg", "img_p");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(get(dir / "moved.jpg"), "was moved");
    trash::Manifest after = read();
    // Put back removed the entry it restored and the one that never arrived. The "img_q" entry
    // survives although its file isn't in the trash either, because settling is limited to the
    // photograph being put back.
    ASSERT_EQ(after.items.size(), 1u);
    EXPECT_EQ(after.items[0].image_id, "img_q");
}

TEST_F(TrashTest, MovesStoppedBetweenTheirStepsAreFinishedOrUndone) {
    fs::create_directory(trash);
    for (const char* file : {"a.jpg", "a (2).jpg", "b.jpg", "c.jpg"}) put(trash / file, file);
    trash::Manifest m;
    m.items = {{"a.jpg", (dir / "a.jpg").string(), "img_a", 1, false},
               {"a (2).jpg", (dir / "a.jpg").string(), "img_a", 5, true},      // confirmed
               {"b.jpg", (dir / "b.jpg").string(), "img_b", 5, true},          // not this catalog's
               {"c.jpg", (dir / "c.jpg").string(), "img_c", 5, true},          // the catalog failed
               {"never.jpg", (dir / "never.jpg").string(), "img_d", 5, true},  // never arrived
               {"gone.jpg", (dir / "gone.jpg").string(), "img_e", 2, false}};  // settled earlier
    ASSERT_TRUE(write_trash_manifest(trash, m));
    std::vector<std::string> asked;
    // The callback gives three kinds of answer about a pending entry: true confirms the move,
    // false leaves the entry pending for someone else, and an error is collected while the entry
    // stays pending. One failure doesn't stop the remaining entries.
    const PendingTrashSettled settled = finish_pending_trash_entries(
        trash, [&](const TrashEntry& e) -> std::expected<bool, std::string> {
            asked.push_back(e.file);
            if (e.image_id == "img_c") return std::unexpected("disk I/O error");
            return e.image_id == "img_a";
        });
    // The order in which entries are asked about is not part of the rule, only which ones.
    // "never.jpg" is dropped without a question because its file isn't in the trash, and the
    // settled entries aren't asked about at all.
    std::ranges::sort(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"a (2).jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(settled.confirmed, 1u);
    EXPECT_EQ(settled.dropped, 1u);
    EXPECT_EQ(settled.problems, std::vector<std::string>{"disk I/O error"});
    trash::Manifest after = read();
    // Six entries less the dropped "never.jpg". "gone.jpg" also has no file, but it was settled
    // before, and only pending entries are checked against the folder.
    ASSERT_EQ(after.items.size(), 5u);
    // Confirming the later move retires the older entry with the same id, as an uninterrupted move
    // would have done.
    EXPECT_EQ(entry(after, "a.jpg").image_id, "img_a~replaced1");
    EXPECT_FALSE(entry(after, "a (2).jpg").pending);
    EXPECT_EQ(entry(after, "a (2).jpg").image_id, "img_a");
    EXPECT_TRUE(entry(after, "b.jpg").pending);
    EXPECT_TRUE(entry(after, "c.jpg").pending);
    EXPECT_FALSE(entry(after, "gone.jpg").pending);
    EXPECT_TRUE(has_pending_trash_entries(trash));

    // Nothing left to finish: the index is not written again.
    const std::string bytes = get(manifest);
    // "b.jpg" and "c.jpg" are still pending and their files are present, so answering false leaves
    // both as they are, and neither counter rises.
    const PendingTrashSettled again = finish_pending_trash_entries(
        trash, [](const TrashEntry&) { return std::expected<bool, std::string>(false); });
    EXPECT_EQ(again.confirmed + again.dropped, 0u);
    EXPECT_EQ(get(manifest), bytes);
}

TEST_F(TrashTest, APendingEntryStaysOnlyWhileItsFileIsInTheTrash) {
    fs::create_directories(trash / "folder.jpg");
    fs::create_directories(trash / "sub");
    put(trash / "in.jpg", "moved");
    put(trash / "sub" / "deep.jpg", "moved");
    // Asserted because a pipe that failed to appear would also give the expected false, for being
    // absent and not for its type.
    ASSERT_EQ(::mkfifo((trash / "pipe.jpg").c_str(), 0600), 0);
    // The target is relative, so it resolves against the trash folder, where "in.jpg" is.
    fs::create_symlink("in.jpg", trash / "link.jpg");
    struct Case {
        TrashEntry entry;
        bool kept;
    } cases[] = {
        {{"in.jpg", "", "img_p", 1, true}, true},
        {{"link.jpg", "", "img_p", 1, true}, true},       // a link to the file reaches it
        {{"pipe.jpg", "", "img_p", 1, true}, false},      // neither is anything but a file
        {{"gone.jpg", "", "img_p", 1, true}, false},      // taken out of the trash
        {{"sub/deep.jpg", "", "img_p", 1, true}, false},  // a folder part, though it exists
        {{"folder.jpg", "", "img_p", 1, true}, false},    // a folder is not the file
        {{"..", "", "img_p", 1, true}, false},
        {{"gone.jpg", "", "img_q", 1, true}, true},   // another photograph's
        {{"gone.jpg", "", "img_p", 1, false}, true},  // settled
    };
    for (const Case& c : cases) {
        // An entry is given up only when all of this holds: it is pending, it belongs to the
        // photograph asked about, and its name is not a bare name that leads to a regular file in
        // the trash. The two "gone.jpg" cases expected true each break one of the first two
        // conditions.
        EXPECT_EQ(keeps_trash_entry(trash, "img_p", c.entry), c.kept) << c.entry.file;
    }
}

TEST_F(TrashTest, PutBackRefusalsLeaveFileAndManifestAlone) {
    put(dir / "a.jpg", "photo");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
    put(dir / "a.jpg", "someone else's file");
    std::string manifest_before = get(manifest);
    auto r = put_back_from_trash(dir / "a.jpg", "img_a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (dir / "a.jpg").string() +
                             " already exists. Move it aside first, or take the file out of " +
                             trash.string() + " yourself.");
    EXPECT_EQ(get(trash / "a.jpg"), "photo");
    EXPECT_EQ(get(dir / "a.jpg"), "someone else's file");
    EXPECT_EQ(get(manifest), manifest_before);

    fs::remove(dir / "a.jpg");
    // Takes the file out of the trash by hand while its entry stays. The original place is free
    // again by now, so the missing file is the only thing in the way.
    fs::rename(trash / "a.jpg", dir / "elsewhere.jpg");
    EXPECT_EQ(put_back_from_trash(dir / "a.jpg", "img_a").error(),
              "a.jpg is no longer in the trash");

    // Put back into a folder that is gone.
    fs::path sub = dir / "sub";
    fs::create_directories(sub);
    put(sub / "s.jpg", "s");
    ASSERT_TRUE(move_to_trash(sub / "s.jpg", "img_s"));
    trash::Manifest m = load_trash_manifest(sub / ".trash").value();
    // From sub/.trash this name would lead to "escape.jpg" in dir, outside the trash. Entry names
    // are joined to the trash folder, so one with folder parts is refused before anything moves;
    // the message names the manifest to correct.
    m.items[0].file = "../../escape.jpg";
    ASSERT_TRUE(write_trash_manifest(sub / ".trash", m));
    EXPECT_EQ(put_back_from_trash(sub / "s.jpg", "img_s").error(),
              "invalid trash entry file name: " + (sub / ".trash" / "manifest.json").string());
    // A path without a folder part gives no folder in which to look for a trash.
    EXPECT_EQ(put_back_from_trash("s.jpg", "img_s").error(), "s.jpg has no trash beside it");
}

TEST_F(TrashTest, MoveRefusals) {
    EXPECT_EQ(move_to_trash(dir / "none.jpg", "img").error(),
              (dir / "none.jpg").string() + " is not there");
    put(dir / "f", "x");
    // Here "f" is a regular file, so the system reports "not a directory" rather than "no such
    // file". Both have to end in the same plain refusal.
    EXPECT_EQ(move_to_trash(dir / "f" / "a.jpg", "img").error(),
              (dir / "f" / "a.jpg").string() + " is not there");
    // A file where the trash folder should be.
    fs::path sub = dir / "sub";
    fs::create_directory(sub);
    put(sub / ".trash", "not a folder");
    put(sub / "a.jpg", "photo");
    auto r = move_to_trash(sub / "a.jpg", "img");
    ASSERT_FALSE(r);
    // The rest of the message is the system's own reason, so only the start is compared.
    EXPECT_TRUE(r.error().starts_with("cannot make " + (sub / ".trash").string() + ": "))
        << r.error();
    EXPECT_EQ(get(sub / "a.jpg"), "photo");
}

TEST_F(TrashTest, AManifestThatCannotBeWrittenLeavesThePhotographWhereItWas) {
    put(dir / "a.jpg", "a");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
    // The previous manifest cannot be kept as ".good" (a folder holds that name): no write.
    fs::remove(trash / "manifest.json.good");
    fs::create_directory(trash / "manifest.json.good");
    std::string before = get(manifest);
    put(dir / "b.jpg", "b");
    // The pending entry has to be on disk before the file is touched. When that first write fails,
    // the move stops there, with the photograph in place and the manifest byte for byte as it was.
    auto r = move_to_trash(dir / "b.jpg", "img_b");
    ASSERT_FALSE(r);
    EXPECT_EQ(get(dir / "b.jpg"), "b");
    EXPECT_FALSE(fs::exists(trash / "b.jpg"));
    EXPECT_EQ(get(manifest), before);
}

TEST_F(TrashTest, AMoveWhoseIndexCannotBeFinishedSucceedsWithANote) {
    // The first manifest of a folder is written without a ".good" copy; the second write needs
    // one, and a folder holding that name makes only the second write fail.
    fs::create_directories(trash / "manifest.json.good");
    put(dir / "a.jpg", "a");
    auto moved = move_to_trash(dir / "a.jpg", "img_a");
    ASSERT_TRUE(moved) << moved.error();
    // By the time the second write fails the file is already in the trash, so the move counts as a
    // success and the note carries the problem. Reporting an error would suggest that the
    // photograph is still in its folder.
    ASSERT_TRUE(moved->index_note);
    std::string prefix = (dir / "a.jpg").string() + " moved to " + (trash / "a.jpg").string() +
                         ". Index update pending: ";
    EXPECT_TRUE(moved->index_note->starts_with(prefix)) << *moved->index_note;
    EXPECT_TRUE(moved->index_note->ends_with(
        ". The index lists the move as pending and Put Back completes it"));
    EXPECT_TRUE(read().items.at(0).pending);
    EXPECT_EQ(get(trash / "a.jpg"), "a");

    // The folder named "manifest.json.good" is still there, so the index write of the put back
    // fails as well. The file returns all the same, and the result again carries a note.
    auto back = put_back_from_trash(dir / "a.jpg", "img_a");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(get(dir / "a.jpg"), "a");
    ASSERT_TRUE(back->index_note);
    EXPECT_TRUE(back->index_note->starts_with((dir / "a.jpg").string() +
                                              " is back in its folder. Index update pending: "));
}

TEST_F(TrashTest, AFailedRenameWritesThePreviousManifestBack) {
    // Moving the trash folder into itself is refused by the system after the manifest was written.
    put(dir / "a.jpg", "a");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
    trash::Manifest before = read();
    // The trash's own parent is dir, so the trash chosen for it is dir/.trash, the very folder
    // being moved. Renaming a folder to a place inside itself gives EINVAL, after the pending
    // entry for "img_t" was written.
    auto r = move_to_trash(trash, "img_t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), trash.string() + ": Invalid argument");
    trash::Manifest after = read();
    // The "img_t" entry has to be gone again, or the index would list a move that never happened.
    EXPECT_EQ(after.items, before.items);
    EXPECT_EQ(get(trash / "a.jpg"), "a");
}

TEST_F(TrashTest, UnreadableManifestsBlockChangesAndKeepTheirBytes) {
    put(dir / "a.jpg", "a");
    fs::create_directory(trash);
    put(manifest, "{ this is not json");
    // The first attempt saves the unreadable bytes in a ".broken" copy. The second finds that copy
    // and must not add another, so repeated tries don't fill the folder.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = move_to_trash(dir / "a.jpg", "img_a");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(manifest.string() + " needs repair: ")) << r.error();
        EXPECT_NE(r.error().find(". Original bytes are preserved at " + manifest.string() + "."),
                  std::string::npos);
        EXPECT_EQ(get(manifest), "{ this is not json");
        EXPECT_EQ(count_in_trash(".broken"), 1u);  // the identical copy is reused
    }
    EXPECT_EQ(get(dir / "a.jpg"), "a");
    // This reader treats an unreadable manifest as an empty one. That suits display only: the
    // moves above refuse, because writing a new list over the unreadable one would lose its
    // entries.
    EXPECT_TRUE(read_trash_manifest_or_empty(trash).items.empty());

    // With the manifest gone but a ".broken" copy beside it, the folder still needs repair.
    fs::remove(manifest);
    std::string text = manifest.string() + " needs repair from its .broken copy";
    EXPECT_EQ(move_to_trash(dir / "a.jpg", "img_a").error(), text);
    EXPECT_EQ(put_back_from_trash(dir / "a.jpg", "img_a").error(), text);
    EXPECT_EQ(get(dir / "a.jpg"), "a");

    // Without it, the folder behaves as an empty trash.
    for (const auto& e : fs::directory_iterator(trash)) fs::remove(e.path());
    // With the ".broken" copy also gone, nothing marks the folder as damaged, and a new manifest
    // can be started.
    EXPECT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
}

TEST_F(TrashTest, OriginsOfTrashedFiles) {
    put(dir / "a.jpg", "1");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
    put(dir / "a.jpg", "2");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_b"));
    // The entry matches by file name and id, so the recorded original is returned and the " (2)"
    // added for the trash disappears.
    EXPECT_EQ(trash_origin_of(trash / "a (2).jpg", "img_b"), dir / "a.jpg");
    // No entry has this id, so the answer falls back to the file's own name in the folder above
    // the trash.
    EXPECT_EQ(trash_origin_of(trash / "a (2).jpg", "img_other"), dir / "a (2).jpg");
    // This and the next two paths come back unchanged: one isn't in a trash folder, one has a
    // trash folder with no folder above it in the path, and one sits in ".Trash", which differs in
    // case from ".trash".
    EXPECT_EQ(trash_origin_of(dir / "x.jpg", "img_b"), dir / "x.jpg");
    EXPECT_EQ(trash_origin_of(fs::path(".trash/r.jpg"), "img"), fs::path(".trash/r.jpg"));
    EXPECT_EQ(trash_origin_of(dir / ".Trash" / "a.jpg", "img_a"), dir / ".Trash" / "a.jpg");
}

TEST_F(TrashTest, LocatingTrashedFiles) {
    put(dir / "a.jpg", "old");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
    put(dir / "a.jpg", "new");
    ASSERT_TRUE(move_to_trash(dir / "a.jpg", "img_a"));
    trash::Manifest m = read();
    // Make the newest entry unmistakably newer than the retired one, but under the same id.
    entry(m, "a.jpg").image_id = "img_a";
    entry(m, "a.jpg").trashed_at = 100;
    entry(m, "a (2).jpg").trashed_at = 200;
    ASSERT_TRUE(write_trash_manifest(trash, m));
    using Answer = std::pair<bool, fs::path>;
    // The flag in the pair is true when the file is missing; the path is where it is, or where it
    // was expected. With both files present the newest entry (200) wins.
    EXPECT_EQ(locate_trashed_file(dir / "a.jpg", "img_a"), Answer(false, trash / "a (2).jpg"));
    EXPECT_EQ(trashed_file_of(dir / "a.jpg", "img_a"),
              std::optional<fs::path>(trash / "a (2).jpg"));
    fs::remove(trash / "a (2).jpg");
    EXPECT_EQ(locate_trashed_file(dir / "a.jpg", "img_a"), Answer(false, trash / "a.jpg"));
    // The two lookups differ here: locate_trashed_file falls back to the older file that is still
    // present, while trashed_file_of answers for the newest entry only and gives nothing once that
    // file is gone.
    EXPECT_EQ(trashed_file_of(dir / "a.jpg", "img_a"), std::nullopt);
    fs::remove(trash / "a.jpg");
    // With no file left for any entry, the newest entry's path is reported as the missing one.
    EXPECT_EQ(locate_trashed_file(dir / "a.jpg", "img_a"), Answer(true, trash / "a (2).jpg"));
    put(dir / "a.jpg", "put back by hand");
    // A file back at the original path counts as found, even though the entries still point to the
    // trash.
    EXPECT_EQ(locate_trashed_file(dir / "a.jpg", "img_a"), Answer(false, dir / "a.jpg"));
    // No entry at all, a file of the same name in the trash.
    put(trash / "loose.jpg", "x");
    EXPECT_EQ(locate_trashed_file(dir / "loose.jpg", "img_l"), Answer(false, trash / "loose.jpg"));
    EXPECT_EQ(locate_trashed_file(dir / "gone.jpg", "img_g"), Answer(true, trash / "gone.jpg"));
    EXPECT_EQ(locate_trashed_file(trash / "loose.jpg", "img_l"),
              Answer(false, trash / "loose.jpg"));
    // Without a folder part there is no trash to search, so the path comes back as given and isn't
    // reported missing.
    EXPECT_EQ(locate_trashed_file("bare.jpg", "img"), Answer(false, fs::path("bare.jpg")));
}

TEST_F(TrashTest, SummaryCountsFilesPresent) {
    put(dir / "a.jpg", "12345");
    put(dir / "b.jpg", "123");
    put(dir / "c.jpg", "1");
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
        ASSERT_TRUE(move_to_trash(dir / n, std::string("img_") + n));
    fs::remove(trash / "c.jpg");
    // The entry for "c.jpg" is still in the manifest, but its file is gone: two files of 5 and 3
    // bytes make 8.
    EXPECT_EQ(trash_summary(trash), (std::pair<uint64_t, uint64_t>(2, 8)));
    EXPECT_EQ(trash_summary(dir / "nowhere"), (std::pair<uint64_t, uint64_t>(0, 0)));
}

TEST_F(TrashTest, ConcurrentMovesFromOneFolderLoseNoEntry) {
    constexpr int kPerThread = 15;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < kPerThread; ++i) put(dir / fmt::format("t{}_{}.jpg", t, i), "x");
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // Every file and id belongs to one thread, so the manifest is the only thing the two
            // share. Each move reads the list, adds to it and writes it back; if two moves
            // overlapped there, one entry would overwrite the other and the total below would fall
            // short of 30.
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(move_to_trash(dir / fmt::format("t{}_{}.jpg", t, i),
                                          fmt::format("img_{}_{}", t, i)));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(read().items.size(), 2u * kPerThread);
    EXPECT_TRUE(put_back_from_trash(dir / "t0_3.jpg", "img_0_3"));
    EXPECT_EQ(read().items.size(), 2u * kPerThread - 1);
}

TEST(VolumeRoot, RecognisedForms) {
    struct Case {
        const char* path;
        std::optional<std::string> root;
    } cases[] = {
        {"C:\\Photos\\a.jpg", "C:\\"},
        {"\\\\nas\\share\\pics\\a.jpg", "\\\\nas\\share\\"},
        {"C:relative\\a.jpg", std::nullopt},
        {"/Volumes/Card/DCIM/a.jpg", "/Volumes/Card"},
        {"/mnt/card/DCIM/a.jpg", "/mnt/card"},
        {"/media/ana/CARD/DCIM/a.jpg", "/media/ana/CARD"},
        {"/run/media/ana/CARD/a.jpg", "/run/media/ana/CARD"},
        {"/media/ana", std::nullopt},
        {"/home/a.jpg", std::nullopt},
        {"relative/a.jpg", std::nullopt},
    };
    // Roots are recognised from the text of the path, so Windows forms can be checked on any
    // system. A drive needs the backslash after its colon, which "C:relative" lacks. A network
    // root takes both server and share. Under /Volumes and /mnt the next part names the volume;
    // under /media and /run/media it takes two, so "/media/ana" is too short to have one.
    for (const Case& c : cases) {
        auto r = volume_root(c.path);
        EXPECT_EQ(r ? std::optional<std::string>(r->string()) : std::nullopt, c.root) << c.path;
    }
}

TEST_F(TrashTest, OfflineVolumesAreSkippedNotReportedMissing) {
    EXPECT_TRUE(volume_is_offline(dir / "absent"));
    fs::create_directory(dir / "empty_mount_point");
    // An empty folder counts as offline because that is how a mount point looks while nothing is
    // mounted on it. dir itself is online just below because it holds this very folder.
    EXPECT_TRUE(volume_is_offline(dir / "empty_mount_point"));
    EXPECT_FALSE(volume_is_offline(dir));
    EXPECT_FALSE(volume_is_offline("/"));

    put(dir / "kept.jpg", "k");
    ASSERT_TRUE(move_to_trash(dir / "kept.jpg", "img_kept"));
    std::string absent_mount = "/mnt/tervix-test-absent-" + std::to_string(::getpid());
    // Of the five, "img_kept" is found in the trash and only "img_gone" is truly missing, reported
    // at the path it would have in the trash. The other three lie on volumes that aren't there, so
    // their absence proves nothing and they are only counted. The two on "Z:\" name that volume
    // once, and the volume list is sorted: "/mnt..." comes first although "Z:\" was met first.
    MissingTrashed r = find_missing_trashed({
        {"img_z1", "Z:\\Photos\\a.jpg"},
        {"img_kept", dir / "kept.jpg"},
        {"img_gone", dir / "gone.jpg"},
        {"img_m1", absent_mount + "/DCIM/b.jpg"},
        {"img_z2", "Z:\\Photos\\b.jpg"},
    });
    EXPECT_EQ(r.ids, std::vector<std::string>{"img_gone"});
    EXPECT_EQ(r.paths, std::vector<std::string>{(trash / "gone.jpg").string()});
    EXPECT_EQ(r.skipped, 3u);
    EXPECT_EQ(r.skipped_volumes, (std::vector<std::string>{absent_mount, "Z:\\"}));
}

TEST_F(TrashTest, OnlyARegularFileKeepsATrashedPhotographPresent) {
    // A folder where the file was, and one in the trash under its name, hold no photograph.
    fs::create_directories(dir / "d.jpg");
    fs::create_directories(trash / "d.jpg");
    put(trash / "e.jpg", "e");
    MissingTrashed r = find_missing_trashed({
        {"img_d", dir / "d.jpg"},
        {"img_e", dir / "e.jpg"},
        {"img_t", trash / "d.jpg"},
    });
    // "img_e" is found as a file in the trash. "img_d" is looked for at its original path and in
    // the trash, and both hold folders. "img_t" is given by its path in the trash, so the same
    // path is reported for both.
    EXPECT_EQ(r.ids, (std::vector<std::string>{"img_d", "img_t"}));
    EXPECT_EQ(r.paths,
              (std::vector<std::string>{(trash / "d.jpg").string(), (trash / "d.jpg").string()}));
    EXPECT_EQ(r.skipped, 0u);
}

TEST(TrashEntries, OnlyBareNamesOfThePhotograph) {
    const std::vector<TrashEntry> entries = {
        {"a.jpg", "/p/a.jpg", "img1", 1, false},
        {"sub/a.jpg", "/p/sub/a.jpg", "img1", 2, false},  // a folder part
        {"b.jpg", "/p/b.jpg", "img2", 3, false},
        {"..", "/p/..", "img1", 4, false},
        {"", "/p/x", "img1", 5, false},
        {"a-2.jpg", "/p/a.jpg", "img1", 6, true},
        {"a.jpg", "/p/a.jpg", "img1~replaced1", 7, false},
    };
    // The result points into entries and keeps their order, so that vector has to outlive it
    // unchanged. Indexes 0 and 5 qualify: a pending entry counts, while a retired id isn't equal
    // to the plain one, and names that are empty, ".." or contain a folder part are left out.
    const auto taken = trash_entries_of_image(entries, "img1");
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], &entries[0]);
    EXPECT_EQ(taken[1], &entries[5]);
    EXPECT_TRUE(trash_entries_of_image(entries, "img9").empty());
    EXPECT_TRUE(trash_entries_of_image({}, "img1").empty());
}

}  // namespace
}  // namespace tervix::app
