// The graph store on real files in a temporary graphs folder: keys, document shapes, revisions,
// the last-good copy, broken copies, resets and the status text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/graphstore/graph_store.h"
#include "base/json_files.h"
#include "base/json_write.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace gs = tervix::graphstore;
using tervix::test_support::TempDir;

constexpr const char* kGraphA = R"({"nodes":[{"id":"a","type":"t","params":{}}],"wires":[]})";
// The wire starts at node "a", which this document does not list, yet saves of it have to succeed.
// Validity therefore covers the shape of a wire, not whether its ends name existing nodes. "wires"
// also stands before "nodes" here, so a stored copy shows whether members were sorted.
constexpr const char* kGraphB =
    R"({"wires":[{"from":"a","to":"b"}],"nodes":[{"id":"b","type":"t","params":{"x":1}}]})";

// A file that cannot be opened reads as an empty string instead of failing, so comparisons here
// are made against non-empty text. Binary mode keeps the bytes exact.
std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes straight to the file, past the store, to plant content the store did not produce. The
// temporary stream is flushed and closed at the end of the statement, so the text is on disk when
// this returns. The folder has to exist already.
void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so callers check that there is exactly one name before they use
// element 0. A missing folder throws.
std::vector<std::string> names_ending(const fs::path& folder, std::string_view ending) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(ending)) out.push_back(name);
    }
    return out;
}

// Folds success and failure into one string, so that a single comparison covers both; the "ERR "
// prefix cannot be mistaken for status JSON, which starts with a brace. Asking for the status is
// not a pure read: on a damaged document it also creates the ".broken" copy.
std::string status_text(const fs::path& folder, const std::string& id) {
    auto status = gs::graph_store_status(folder, id);
    return status ? gs::write_graph_store_status(*status) : "ERR " + status.error();
}

TEST(GraphStoreDocuments, ValidityFollowsTheNodeAndWireShapes) {
    struct Case {
        const char* text;
        bool valid;
    };
    // "versions" may be left out, but when present it has to be an array whose entries each carry
    // an id as well as nodes and wires. "params" has to be an object and wire ends have to be
    // strings. Text after the first JSON value makes the whole document invalid.
    const Case cases[] = {
        {R"({"nodes":[],"wires":[]})", true},
        {kGraphA, true},
        {R"({"nodes":[],"wires":[],"versions":[]})", true},
        {R"({"nodes":[],"wires":[],"versions":[{"id":"v","nodes":[],"wires":[]}]})", true},
        {R"({"nodes":[],"wires":[],"versions":[{"nodes":[],"wires":[]}]})", false},
        {R"({"nodes":[],"wires":[],"versions":{}})", false},
        {R"({"nodes":[{"id":"a","type":"t"}],"wires":[]})", false},
        {R"({"nodes":[{"id":"a","type":"t","params":[]}],"wires":[]})", false},
        {R"({"nodes":[],"wires":[{"from":"a","to":1}]})", false},
        {R"({"nodes":[]})", false},
        {R"({"nodes":[],"wires":[]} {})", false},
        {"not json", false},
        {"[]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(gs::graph_has_versions(c.text), c.valid) << c.text;
}

TEST(GraphStoreDocuments, RevisionsAndKeys) {
    // Only a non-negative integer counts as a revision. A float such as 5.0, a negative number, a
    // string or a document that is not an object all read as 0 rather than as an error.
    EXPECT_EQ(gs::graph_revision(R"({"revision":10})"), 10u);
    EXPECT_EQ(gs::graph_revision(R"({"revision":5.0})"), 0u);
    EXPECT_EQ(gs::graph_revision(R"({"revision":-1})"), 0u);
    EXPECT_EQ(gs::graph_revision(R"({"revision":"7"})"), 0u);
    EXPECT_EQ(gs::graph_revision("[1]"), 0u);
    EXPECT_EQ(gs::graph_file_path("/g", "img_00ab-C").filename(), "img_00ab-C.json");
    // Replacement goes by character, not by byte: the slash gives one underscore and the two-byte
    // "\xc3\xa9" gives one more, so the result is "x__y". In the next case two dots and a slash
    // give three, which keeps the name inside the graphs folder.
    EXPECT_EQ(gs::graph_file_path("/g", "x/\xc3\xa9y").filename(), "x__y.json");
    EXPECT_EQ(gs::graph_file_path("/g", "../etc").filename(), "___etc.json");
    const TempDir dir("graph-store");
    EXPECT_EQ(status_text(dir.path(), ""),
              std::string("ERR ") + std::string(gs::kNoPhotographText));
    EXPECT_EQ(gs::graph_store_save(dir.path(), "", kGraphA, 1, false).error(),
              gs::kNoPhotographText);
}

TEST(GraphStoreDocuments, BrokenCopyNamesBelongToOnePhotograph) {
    // The prefix ends with a dot, which is what keeps "img_12.json..." from matching the
    // photograph "img_1". The part between prefix and ending may be empty, but nothing may follow
    // ".broken".
    const std::string prefix = "img_1.json.";
    EXPECT_TRUE(gs::is_broken_copy_name(prefix, "/g/img_1.json.1-2-3.broken"));
    EXPECT_TRUE(gs::is_broken_copy_name(prefix, "/g/img_1.json..broken"));
    EXPECT_FALSE(gs::is_broken_copy_name(prefix, "/g/img_1.json.1-2-3.broken.tmp"));
    EXPECT_FALSE(gs::is_broken_copy_name(prefix, "/g/img_12.json.1-2-3.broken"));
    EXPECT_FALSE(gs::is_broken_copy_name(prefix, "/g/img_1.json.good"));
}

TEST(GraphStoreStatusText, EachVariantHasItsFixedForm) {
    EXPECT_EQ(gs::write_graph_store_status(gs::GraphAbsent{}),
              R"({"status":"absent","revision":0})");
    // An unset line width is left out of the text, whereas an unset broken path in the blocked
    // form below is written as null. Readers of the status have to handle both conventions.
    EXPECT_EQ(gs::write_graph_store_status(gs::GraphAbsent{7, 3.0}),
              R"({"status":"absent","revision":7,"lineWidth":3.0})");
    // The document travels as an escaped JSON string, not as a nested object, so its stored bytes
    // reach the reader unchanged.
    EXPECT_EQ(gs::write_graph_store_status(gs::GraphReady{R"({"nodes":[]})"}),
              R"({"status":"ready","data":"{\"nodes\":[]}"})");
    EXPECT_EQ(gs::write_graph_store_status(gs::GraphBlocked{"/p", "bad", std::nullopt, true}),
              R"({"status":"blocked","path":"/p","error":"bad","broken":null,"last_good":true})");
}

TEST(GraphStore, SavesWriteSortedCompactDocumentsAndKeepTheLastGoodOne) {
    const TempDir dir("graph-store");
    const fs::path folder = dir / "graphs";
    // The graphs folder does not exist yet: that reads as absent, not as an error, and the first
    // save creates the folder.
    EXPECT_EQ(status_text(folder, "img_1"), R"({"status":"absent","revision":0})");
    ASSERT_TRUE(gs::graph_store_save(folder, "img_1", kGraphA, 100, false));
    const fs::path doc = folder / "img_1.json";
    // Members are sorted at every level ("params" moves before "type") and the revision is added
    // as a member of the document itself. That is what lets a later run compare revisions from the
    // file alone.
    EXPECT_EQ(get(doc),
              R"({"nodes":[{"id":"a","params":{},"type":"t"}],"revision":100,"wires":[]})");
    EXPECT_FALSE(fs::exists(folder / "img_1.json.good"));
    auto last = gs::graph_store_last_good(folder, "img_1");
    ASSERT_FALSE(last);
    EXPECT_TRUE(last.error().starts_with((folder / "img_1.json.good").string() + ": "));

    // An equal document is not written again; a new one moves the old one to the good copy.
    ASSERT_TRUE(gs::graph_store_save(folder, "img_1", kGraphA, 100, false));
    EXPECT_FALSE(fs::exists(folder / "img_1.json.good"));
    // Taken before the next save, because that save replaces these bytes and they are what the
    // good copy has to equal.
    const std::string a_text = get(doc);
    ASSERT_TRUE(gs::graph_store_save(folder, "img_1", kGraphB, 101, false));
    EXPECT_EQ(get(folder / "img_1.json.good"), a_text);
    EXPECT_EQ(gs::graph_store_last_good(folder, "img_1").value(), a_text);
    EXPECT_EQ(gs::graph_revision(get(doc)), 101u);

    auto older = gs::graph_store_save(folder, "img_1", kGraphA, 50, false);
    EXPECT_EQ(older.error(), doc.string() + ": revision 50 is older than 101");
    // Revision 200 is newer than the stored 101, so the only ground for refusal is the node
    // without "type" and "params".
    EXPECT_EQ(
        gs::graph_store_save(folder, "img_1", R"({"nodes":[{"id":"a"}],"wires":[]})", 200, false)
            .error(),
        doc.string() + ": invalid graph payload");
}

TEST(GraphStore, ASaveWithTakesStoresPinnedBytesAndKeepsThePreviousOnesAsTheGoodCopy) {
    // The members as the pages send them (their order), a take in the history, a float, an
    // escaped text and a line width.
    constexpr const char* kFirst =
        R"({"nodes":[{"id":"e","type":"tervix.exposure","label":"Expo \"1\"","params":)"
        R"({"exposure":0.5,"contrast":-3,"strokes":"[]"},"x":24,"y":96}],)"
        R"("wires":[{"to":"o","from":"e"}],)"
        R"("versions":[{"id":"take_1","name":"Take 1","nodes":[],"wires":[]}],)"
        R"("activeVersion":"take_1","lineWidth":1.5})";
    // Sorting reaches into nodes, params, versions and wires, while arrays keep their order. The
    // numbers keep their kind, 0.5 as a float and 24 as an integer, and "strokes" stays a string
    // even though its content looks like JSON.
    constexpr const char* kFirstStored =
        R"({"activeVersion":"take_1","lineWidth":1.5,"nodes":[{"id":"e","label":"Expo \"1\"",)"
        R"("params":{"contrast":-3,"exposure":0.5,"strokes":"[]"},"type":"tervix.exposure",)"
        R"("x":24,"y":96}],"revision":7,"versions":[{"id":"take_1","name":"Take 1","nodes":[],)"
        R"("wires":[]}],"wires":[{"from":"e","to":"o"}]})";
    constexpr const char* kSecond =
        R"({"versions":[],"nodes":[{"params":{"exposure":1e-7},"type":"t","id":"e"}],)"
        R"("wires":[]})";
    constexpr const char* kSecondStored =
        R"({"nodes":[{"id":"e","params":{"exposure":1e-7},"type":"t"}],"revision":8,)"
        R"("versions":[],"wires":[]})";
    const TempDir dir("graph-store");
    const fs::path doc = dir / "img_t.json";
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_t", kFirst, 7, false));
    EXPECT_EQ(get(doc), kFirstStored);
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_t", kSecond, 8, false));
    EXPECT_EQ(get(doc), kSecondStored);
    EXPECT_EQ(get(dir / "img_t.json.good"), kFirstStored);
    EXPECT_EQ(
        status_text(dir.path(), "img_t"),
        R"({"status":"ready","data":)" + tervix::json::json_string_literal(kSecondStored) + "}");
}

TEST(GraphStore, ASaveWritesOnlyWhenTheDocumentValueWouldChange) {
    // A stored document (as another writer or an older version left it) and a payload of the
    // same revision: equal JSON values write nothing, so the stored bytes stay as they were.
    struct Case {
        const char* stored;
        const char* payload;
        bool written;
    };
    // The payload is compared as if it already carried revision 4. With a repeated member the last
    // one wins, so "a":1,"a":2 equals "a":2. Numbers too large for a double count as null, which
    // makes -1e999 and 1e999 equal. Integers and floats stay distinct even at the same amount: 1.0
    // against 1 is a change, and so is 0 against -0.0. In the last case only the revision differs,
    // 3 against 4, and that alone causes a write.
    const Case cases[] = {
        {R"({ "wires" : [], "nodes" : [], "revision" : 4 })", R"({"nodes":[],"wires":[]})", false},
        {R"({"nodes":[],"wires":[],"a":"\u0041","revision":4})",
         R"({"a":"A","nodes":[],"wires":[]})", false},
        {R"({"nodes":[],"wires":[],"a":1,"a":2,"revision":4})", R"({"a":2,"nodes":[],"wires":[]})",
         false},
        {R"({"nodes":[],"wires":[],"a":1e309,"revision":4})", R"({"a":null,"nodes":[],"wires":[]})",
         false},
        {R"({"nodes":[],"wires":[],"a":-1e999,"revision":4})",
         R"({"a":1e999,"nodes":[],"wires":[]})", false},
        {R"({"nodes":[],"wires":[],"a":0.10,"revision":4})", R"({"a":1e-1,"nodes":[],"wires":[]})",
         false},
        {R"({"nodes":[],"wires":[],"a":1.0,"revision":4})", R"({"a":1,"nodes":[],"wires":[]})",
         true},
        // Zero is one JSON value whatever its sign.
        {R"({"nodes":[],"wires":[],"a":-0.0,"revision":4})", R"({"a":0.0,"nodes":[],"wires":[]})",
         false},
        {R"({"nodes":[],"wires":[],"a":0,"revision":4})", R"({"a":-0.0,"nodes":[],"wires":[]})",
         true},
        {R"({"nodes":[],"wires":[],"a":-1,"revision":4})", R"({"a":-1.0,"nodes":[],"wires":[]})",
         true},
        {R"({"nodes":[],"wires":[],"a":[1,2],"revision":4})",
         R"({"a":[2,1],"nodes":[],"wires":[]})", true},
        {R"({"nodes":[],"wires":[],"a":[1],"revision":4})", R"({"a":[1,1],"nodes":[],"wires":[]})",
         true},
        {R"({"nodes":[],"wires":[],"a":{"b":1},"revision":4})",
         R"({"a":{"c":1},"nodes":[],"wires":[]})", true},
        {R"({"nodes":[],"wires":[],"a":{},"revision":4})", R"({"a":[],"nodes":[],"wires":[]})",
         true},
        {R"({"nodes":[],"wires":[],"a":null,"revision":4})", R"({"a":false,"nodes":[],"wires":[]})",
         true},
        {R"({"nodes":[],"wires":[],"a":"1","revision":4})", R"({"a":1,"nodes":[],"wires":[]})",
         true},
        {R"({"nodes":[],"wires":[],"revision":3})", R"({"nodes":[],"wires":[]})", true},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, since a ".good" file left by one case would falsify the check
        // for the next.
        const TempDir dir("graph-store");
        const fs::path doc = dir / "img_c.json";
        put(doc, c.stored);
        ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_c", c.payload, 4, false)) << c.stored;
        // Comparing bytes is enough to detect a write: the stored texts of the unwritten cases
        // have extra spaces or unsorted members, so any rewrite would change them.
        EXPECT_EQ(get(doc) != c.stored, c.written) << c.stored << " <- " << c.payload;
        EXPECT_EQ(fs::exists(dir / "img_c.json.good"), c.written) << c.stored;
        if (c.written) {
            // The good copy holds the earlier bytes as they were, not a sorted or compacted form
            // of them.
            EXPECT_EQ(get(dir / "img_c.json.good"), c.stored);
        }
    }
}

TEST(GraphStore, ARevisionOnDiskIsRespectedWithoutATableEntry) {
    const TempDir dir("graph-store");
    // Planted directly, so the store has handled no save for this photograph and can learn
    // revision 10 only from the file.
    put(dir / "img_disk.json", R"({"nodes":[],"wires":[],"revision":10})");
    EXPECT_EQ(gs::graph_store_save(dir.path(), "img_disk", kGraphA, 9, false).error(),
              (dir / "img_disk.json").string() + ": revision 9 is older than 10");
    // An equal revision is accepted even though the content differs; only a lower one is refused.
    EXPECT_TRUE(gs::graph_store_save(dir.path(), "img_disk", kGraphA, 10, false));
}

TEST(GraphStore, DamagedDocumentsBlockUntilAResolvingSave) {
    const TempDir dir("graph-store");
    const fs::path doc = dir / "img_bad.json";
    put(doc, "not json");
    // This first status call both reports the damage and sets the copy aside. The repeated call
    // further down has to name the same copy and add no second one.
    const std::string first = status_text(dir.path(), "img_bad");
    ASSERT_EQ(names_ending(dir.path(), ".broken").size(), 1u);
    const std::string broken = (dir / names_ending(dir.path(), ".broken")[0]).string();
    EXPECT_EQ(first, R"({"status":"blocked","path":")" + doc.string() +
                         R"(","error":"The saved edits are not a valid graph.","broken":")" +
                         broken + R"(","last_good":false})");
    EXPECT_EQ(status_text(dir.path(), "img_bad"), first);
    EXPECT_EQ(names_ending(dir.path(), ".broken").size(), 1u);

    EXPECT_EQ(gs::graph_store_save(dir.path(), "img_bad", kGraphA, 1, false).error(),
              doc.string() + ": recovery required. The saved edits are not a valid graph.");
    EXPECT_EQ(gs::graph_store_reset(dir.path(), "img_bad", 1).error(),
              doc.string() +
                  ": recovery required before resetting. The saved edits are not a valid graph.");
    // The final argument is what permits replacing a damaged document; the same save with false
    // was refused above. The copy already set aside is kept with its original bytes, so the
    // damaged content outlives the replacement.
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_bad", kGraphA, 1, true));
    EXPECT_EQ(names_ending(dir.path(), ".broken").size(), 1u);
    EXPECT_EQ(get(broken), "not json");
    EXPECT_TRUE(status_text(dir.path(), "img_bad").starts_with(R"({"status":"ready")"));

    // The document gone while a broken copy is left: blocked, naming that copy.
    fs::remove(doc);
    // The broken copy still exists after the resolving save, so a missing document is taken as
    // lost edits, not as a photograph that never had any.
    const std::string missing = status_text(dir.path(), "img_bad");
    EXPECT_NE(missing.find("Cannot read the saved edits: No such file or directory"),
              std::string::npos)
        << missing;
    EXPECT_NE(missing.find(broken), std::string::npos) << missing;
}

// Only broken copies stand for a lost document: with nothing but the last-good copy left, the
// photograph has no saved edits, and that copy is still read on request and kept by a save.
TEST(GraphStore, ADocumentGoneWithOnlyItsLastGoodCopyLeftIsAbsent) {
    const TempDir dir("graph-store");
    const fs::path doc = dir / "img_g.json";
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_g", kGraphA, 5, false));
    const std::string a_text = get(doc);
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_g", kGraphB, 6, false));
    fs::remove(doc);
    // The revision is 0 although the good copy holds 5: the good copy is not consulted for the
    // status.
    EXPECT_EQ(status_text(dir.path(), "img_g"), R"({"status":"absent","revision":0})");
    EXPECT_TRUE(names_ending(dir.path(), ".broken").empty());
    EXPECT_EQ(gs::graph_store_last_good(dir.path(), "img_g").value(), a_text);
    // With no document in place there is nothing to move to the good copy, so the first graph's
    // text stays there. Overwriting or deleting it at this point would lose the last earlier
    // state.
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_g", kGraphB, 7, false));
    EXPECT_EQ(get(dir / "img_g.json.good"), a_text);
}

TEST(GraphStore, ResetKeepsTheDocumentAsideAndWritesAMarker) {
    const TempDir dir("graph-store");
    const fs::path doc = dir / "img_r.json";
    EXPECT_FALSE(gs::graph_store_reset(dir / "none", "img_r", 1));  // no folder: marker not written
    // The line width is not part of the validity check, so a string is stored. The marker carries
    // it over as it is, but the status below leaves it out because it is not a number.
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_r",
                                     R"({"nodes":[],"wires":[],"lineWidth":"wide"})", 100, false));
    const std::string saved = get(doc);
    auto replaced = gs::graph_store_reset(dir.path(), "img_r", 200);
    ASSERT_TRUE(replaced) << replaced.error();
    // Success holds an optional text: the document that was replaced, or nothing when there was
    // only a marker. Callers have to tell an empty optional from a failure.
    EXPECT_EQ(replaced->value_or(""), saved);
    EXPECT_EQ(get(doc),
              R"({"lineWidth":"wide","nodes":[],"revision":200,"tervixReset":true,"wires":[]})");
    const auto aside = names_ending(dir.path(), ".reset");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(get(dir / aside[0]), saved);
    // The replaced document goes to the ".reset" file and not to the good copy.
    EXPECT_FALSE(fs::exists(dir / "img_r.json.good"));
    // The marker is itself a whole graph document, yet it reads as absent. Its revision is still
    // reported, and it still counts: the reset with 150 is refused against 200.
    EXPECT_EQ(status_text(dir.path(), "img_r"), R"({"status":"absent","revision":200})");
    EXPECT_EQ(gs::graph_store_reset(dir.path(), "img_r", 150).error(),
              doc.string() + ": reset revision 150 is older than 200");

    // A second reset finds the marker: nothing aside, the marker becomes the good copy.
    auto again = gs::graph_store_reset(dir.path(), "img_r", 201);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(names_ending(dir.path(), ".reset").size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "img_r.json.good"));

    // The integer 2 comes out as 2.0, since the line width is reported as a float.
    put(doc, R"({"nodes":[],"wires":[],"revision":3,"tervixReset":true,"lineWidth":2})");
    EXPECT_EQ(status_text(dir.path(), "img_r"),
              R"({"status":"absent","revision":3,"lineWidth":2.0})");
    // Only the boolean true makes a marker. With the string "true" the file is an ordinary
    // document.
    put(doc, R"({"nodes":[],"wires":[],"revision":3,"tervixReset":"true"})");
    EXPECT_TRUE(status_text(dir.path(), "img_r").starts_with(R"({"status":"ready")"));
}

TEST(GraphStore, AResetWhoseMarkerCannotBeWrittenLeavesTheDocumentInPlace) {
    const TempDir dir("graph-store");
    const fs::path doc = dir / "img_w.json";
    ASSERT_TRUE(gs::graph_store_save(dir.path(), "img_w", kGraphA, 1, false));
    const std::string saved = get(doc);
    // Files may not grow past 8 bytes while the reset runs: the marker's write fails (EFBIG).
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    rlimit tight = before;
    tight.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The limit applies to the whole process, so nothing but the reset runs under it. The checks
    // wait until it is lifted, because a failing ASSERT returns at once and would leave the limit
    // in force for later tests.
    auto failed = gs::graph_store_reset(dir.path(), "img_w", 2);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("File too large"), std::string::npos) << failed.error();
    // The document still has to be under its own name: a reset that moved it aside before the
    // marker was written would leave the photograph without its edits here.
    EXPECT_EQ(get(doc), saved);
    EXPECT_TRUE(status_text(dir.path(), "img_w").starts_with(R"({"status":"ready")"));
    // The reset can be repeated once the write works.
    auto reset = gs::graph_store_reset(dir.path(), "img_w", 3);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(reset->value_or(""), saved);
}

TEST(JsonFiles, KeptWritesRefuseInvalidJsonAndSetDamagedContentAside) {
    const TempDir dir("json-files");
    const fs::path file = dir / "store.json";
    EXPECT_TRUE(tervix::base::write_json_atomic(file, "{}\n"));
    // Two values in one text are refused before the target is created, while the trailing newline
    // in the write above is accepted.
    auto two = tervix::base::write_json_atomic(dir / "two.json", "{} {}");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().code, EINVAL);
    EXPECT_FALSE(fs::exists(dir / "two.json"));
    // Parent folders are not created by this function; the caller has to provide them.
    auto missing = tervix::base::write_json_atomic(dir / "no" / "x.json", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().text(),
              (dir / "no" / "x.json").string() + ": " + std::strerror(ENOENT));

    ASSERT_TRUE(tervix::base::save_json_keeping_good(file, R"({"a":1})"));
    EXPECT_EQ(get(dir / "store.json.good"), "{}\n");
    put(file, "{damaged");
    // Damaged content must not replace the good copy, or the last readable state would be lost. It
    // goes to a ".broken" file, the good copy keeps "{}\n", and the new text is still written.
    ASSERT_TRUE(tervix::base::save_json_keeping_good(file, R"({"a":2})"));
    EXPECT_EQ(get(dir / "store.json.good"), "{}\n");
    EXPECT_EQ(get(file), R"({"a":2})");
    ASSERT_EQ(names_ending(dir.path(), ".broken").size(), 1u);
    EXPECT_EQ(get(dir / names_ending(dir.path(), ".broken")[0]), "{damaged");
}

TEST(JsonFiles, AFailedLastGoodCopyNamesTheCopyNotItsTemporary) {
    const TempDir dir("json-files-good");
    // "<name>.good" fits in a folder entry, its temporary sibling's longer name does not.
    const fs::path file = dir / (std::string(230, 'g') + ".json");
    put(file, "{}");
    // The document's name has 235 bytes and its good copy's name 240, which fits the usual limit
    // of 255; the temporary name is what exceeds it.
    auto saved = tervix::base::save_json_keeping_good(file, R"({"a":1})");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ENAMETOOLONG);
    EXPECT_EQ(saved.error().text(),
              tervix::base::last_good_path(file).string() + ": " + std::strerror(ENAMETOOLONG));
    // The good copy is made before the document is replaced, so when that step fails the save
    // stops and the current content remains.
    EXPECT_EQ(get(file), "{}");
}

}  // namespace
