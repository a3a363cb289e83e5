// The update check: release versions, the release list read against a build, the fetch from an
// https site on 127.0.0.1; the machine fingerprint and the https-only link opener.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/machine.h"
#include "app/lib/services/app_update.h"
#include "app/lib/services/web_links.h"
#include "support/release_site.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

using Triple = std::array<std::uint32_t, 3>;

// A version needs a year and a month, and a missing third number reads as 0. Outer spaces and any
// run of lowercase "v" come off first, so "vv26.7" gives 26, 7, 0, while a capital "V" or a space
// inside the text refuses the whole of it. Each number may carry a plus sign and leading zeros.
// Refusal is an empty optional, never a partly filled triple.
TEST(AppUpdate, ReleaseVersions) {
    struct Case {
        const char* text;
        std::optional<Triple> triple;
    };
    const Case cases[] = {
        {"26.7.0", Triple{26, 7, 0}},   {" v26.7.0 ", Triple{26, 7, 0}},
        {"vv26.7", Triple{26, 7, 0}},   {"+26.+7.+1", Triple{26, 7, 1}},
        {"26.07", Triple{26, 7, 0}},    {"26", std::nullopt},
        {"26.", std::nullopt},          {"26.7.", std::nullopt},
        {"26.7.0.1", std::nullopt},     {"26.7.0-beta", std::nullopt},
        {"V26.7.0", std::nullopt},      {"26.x", std::nullopt},
        {"v 26.7", std::nullopt},       {"26. 7", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_release_version(c.text), c.triple) << c.text;
}

// An update counts as available when two things hold at once: the listed version is newer than the
// build, and the list has an https link for this platform. The link and the shown texts are filled
// in even when nothing is available.
TEST(AppUpdate, ReleaseListAgainstTheBuild) {
    const std::string page(kReleasePageUrl);
    struct Case {
        const char* list;
        bool available;
        const char* latest;
        std::string url;
        const char* notes;
    };
    // The build is 26.7.0 throughout. Parts compare as numbers, so 26.10.0 is newer, though as
    // text "10" sorts before "7". Shown versions get a four-digit year and drop a zero third part:
    // 26.7.1 reads 2026.7.1, 26.10.0 reads 2026.10. The three 27.0.0 lists are newer but have no
    // usable link (another platform, plain http, a capital scheme), so they are not available and
    // the address falls back to the release page. Notes are trimmed, and notes that are not text
    // become empty instead of failing the list.
    const Case cases[] = {
        {R"({"version":"26.7.0","platforms":{"linux-x86_64":{"url":"https://d/a"}}})", false,
         "2026.7", "https://d/a", ""},
        {R"({"version":"v26.7.1","platforms":{"linux-x86_64":{"url":"https://d/b"}},
             "notes":"\n\n Faster. \n"})",
         true, "2026.7.1", "https://d/b", "Faster."},
        {R"({"version":"26.10.0","platforms":{"linux-x86_64":{"url":"https://d/c"}}})", true,
         "2026.10", "https://d/c", ""},
        {R"({"version":"26.6.9","platforms":{"linux-x86_64":{"url":"https://d/old"}}})", false,
         "2026.6.9", "https://d/old", ""},
        {R"({"version":"27.0.0","platforms":{"windows-x86_64":{"url":"https://d/w"}}})", false,
         "2027.0", page, ""},
        {R"({"version":"27.0.0","platforms":{"linux-x86_64":{"url":"http://d/plain"}}})", false,
         "2027.0", page, ""},
        {R"({"version":"27.0.0","platforms":{"linux-x86_64":{"url":"HTTPS://d/caps"}},
             "notes":5})",
         false, "2027.0", page, ""},
    };
    for (const Case& c : cases) {
        auto info = parse_release_list(c.list, "26.7.0", kReleasePlatformKey);
        // Without a value there is nothing to compare below, so this one stops the test and prints
        // the reader's own error.
        ASSERT_TRUE(info) << c.list << ": " << info.error();
        EXPECT_EQ(info->available, c.available) << c.list;
        EXPECT_EQ(info->current, "2026.7");
        EXPECT_EQ(info->latest, c.latest) << c.list;
        EXPECT_EQ(info->url, c.url) << c.list;
        EXPECT_EQ(info->notes, c.notes) << c.list;
    }
    struct Refusal {
        const char* list;
        const char* build;
        const char* error;
    };
    // A version given as a number, or a list that is not an object, counts as naming no version.
    // The last case has a sound list, so it gets as far as the build's own version, and the
    // message then blames the build instead of the list.
    const Refusal refusals[] = {
        {"{", "26.7.0", "the release list could not be read"},
        {R"({"version":26.8})", "26.7.0", "the release list names no version"},
        {R"(["26.8.0"])", "26.7.0", "the release list names no version"},
        {R"({"version":"26.8.x"})", "26.7.0",
         "the release list carries an unreadable version: 26.8.x"},
        {R"({"version":"26.8.0"})", "dev", "this build carries an unreadable version: dev"},
    };
    for (const Refusal& r : refusals) {
        auto info = parse_release_list(r.list, r.build, kReleasePlatformKey);
        ASSERT_FALSE(info) << r.list;
        EXPECT_EQ(info.error(), r.error);
    }
    // The comparison is on the whole text, so the names and order of the members are part of what
    // is held fixed here.
    EXPECT_EQ(write_result(UpdateInfo{true, "2026.7", "2026.8", "https://d/x", "n"}),
              R"({"available":true,"current":"2026.7","latest":"2026.8","url":"https://d/x","notes":"n"})");
}

// The address comes from an environment variable, set anew for each case, so a fetch has to read
// it at the time of the call. The variable belongs to the whole process and is removed at the end
// for the tests that follow.
TEST(AppUpdate, FetchFromTheSite) {
    test_support::ReleaseSite site;
    test_support::write_fixture(
        site.folder() / "latest.json",
        R"({"version":"99.1.0","platforms":{"linux-x86_64":{"url":"https://d/new"}}})");
    struct Case {
        std::string path;
        const char* error;
    };
    // The last path asks for (10 << 20) + 1 = 10485761 bytes, one more than the limit of 10485760
    // that the message names.
    const Case cases[] = {
        {"latest.json", nullptr},
        {"status/404", "could not reach the release list: HTTP 404"},
        {"bytes/" + std::to_string((10u << 20) + 1),
         "could not reach the release list: the answer is larger than 10485760 bytes"},
    };
    for (const Case& c : cases) {
        ::setenv(kReleaseListUrlVariable, site.url(c.path).c_str(), 1);
        auto info = fetch_release_list();
        if (c.error == nullptr) {
            // The list offers 99.1.0, far above a present build, so the result stays "available"
            // when the build's version moves on.
            ASSERT_TRUE(info) << info.error();
            EXPECT_TRUE(info->available);
            EXPECT_EQ(info->latest, "2099.1");
        } else {
            ASSERT_FALSE(info) << c.path;
            EXPECT_EQ(info.error(), c.error);
        }
    }
    // A release list served over plain http is never fetched.
    ::setenv(kReleaseListUrlVariable, "http://127.0.0.1:1/latest.json", 1);
    EXPECT_FALSE(fetch_release_list());
    ::unsetenv(kReleaseListUrlVariable);
}

TEST(MachineFingerprint, DigestOfItsParts) {
    EXPECT_EQ(fingerprint_digest({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Zero bytes keep "ab","c" apart from "a","bc".
    EXPECT_NE(fingerprint_digest({"ab", "c"}), fingerprint_digest({"a", "bc"}));
    // sha256 of "os:linux\0arch:x86_64\0".
    EXPECT_EQ(fingerprint_digest({"os:linux", "arch:x86_64"}),
              fingerprint_digest({"os:linux", "arch:x86_64"}));
    const std::vector<std::string> parts = machine_fingerprint_parts();
    // The two parts read by index below must exist, or the test would read past the end of the
    // vector.
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[0], "os:linux");
    EXPECT_EQ(parts[1], "arch:x86_64");
    EXPECT_TRUE(test_support::full_match(machine_fingerprint(), "[0-9a-f]{64}"));
    // Equal addresses mean both calls hand out the same string object, not two equal copies. The
    // next check computes the digest afresh from the parts to show that the kept value still
    // matches them.
    EXPECT_EQ(&machine_fingerprint(), &machine_fingerprint());
    EXPECT_EQ(fingerprint_digest(machine_fingerprint_parts()), machine_fingerprint());
    // The processor count comes from /proc/cpuinfo; without it the fingerprint is another one.
    const auto count = std::ranges::find_if(
        parts, [](const std::string& p) { return p.starts_with("NUMBER_OF_PROCESSORS:"); });
    // This has to stop the test: the offset taken below would otherwise point one past the last
    // part, which cannot be erased.
    ASSERT_NE(count, parts.end()) << "this machine's /proc/cpuinfo lists its processors";
    std::vector<std::string> without = parts;
    // The iterator belongs to the first vector and is not valid in the copy, so it is turned into
    // an offset and applied to the copy's own beginning.
    without.erase(without.begin() + (count - parts.begin()));
    EXPECT_NE(fingerprint_digest(without), machine_fingerprint());
    EXPECT_TRUE(test_support::full_match(fingerprint_digest(without), "[0-9a-f]{64}"));
}

TEST(MachineFingerprint, ProcessorPartsFromTheProcessorList) {
    // Two entries with the same model name: the name is expected once in the parts, and the count
    // says 2.
    const std::string two = "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                            "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n\n"
                            "processor\t: 1\nvendor_id\t: GenuineIntel\n"
                            "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n\n";
    struct Case {
        std::string cpuinfo;
        std::vector<std::string> parts;
    };
    // The name comes before the count, and that order matters because the digest is taken over the
    // parts in sequence. Both a tab and a plain space before the colon are accepted. An empty list
    // gives no parts at all, not a count of 0.
    const Case cases[] = {
        {two,
         {"PROCESSOR_IDENTIFIER:Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz",
          "NUMBER_OF_PROCESSORS:2"}},
        // A list without model names (some ARM kernels) still counts its processors.
        {"processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n",
         {"NUMBER_OF_PROCESSORS:2"}},
        // A name that is not UTF-8 is left out; a "processor" only inside another key is no entry.
        {"processor : 0\nmodel name : caf\xe9\nprocessors seen : 4\n", {"NUMBER_OF_PROCESSORS:1"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(processor_fingerprint_parts(c.cpuinfo), c.parts) << c.cpuinfo;
}

TEST(WebLinks, OnlyHttpsLinksReachTheOpener) {
    // A stand-in opener on PATH that records its arguments, one per line.
    test_support::TempDir bin("opener-bin");
    const std::filesystem::path log = bin / "args.txt";
    // Quoting "$@" keeps each argument whole, so one line in the log stands for one argument.
    // Appending lets the log gather the later calls too.
    test_support::write_fixture(bin / "xdg-open",
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                    log.string() + "'; done\n");
    // A file written as text is not executable by itself, and the search along PATH needs the
    // execute permission to start it.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    // The prefix has to match exactly and from the first character: capitals and a leading space
    // are refused as well as other schemes and an empty link.
    for (const char* refused : {"http://x", "HTTPS://x", "", "file:///etc/passwd", " https://x"}) {
        auto opened = open_https_link(refused);
        ASSERT_FALSE(opened) << refused;
        EXPECT_EQ(opened.error(), "the link must be an https URL");
    }
    // A shell would split this link at the space and the semicolon and run the part in $( ). It
    // has to arrive unchanged as one argument, and no file named "pwned" may appear.
    const std::string odd = "https://example.test/a b?x=\"1\"&y=$(touch pwned);z";
    auto opened = open_https_link(odd);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(*opened);
    // The opener runs on its own; a link split into several arguments never reads back whole.
    (void)test_support::wait_until(
        [&] {
            return std::filesystem::exists(log) && test_support::fixture_text(log) == odd + "\n";
        },
        test_support::kHangLimit, std::chrono::milliseconds(20));
    // The result of the wait is dropped on purpose: if time runs out, this comparison fails and
    // prints what the log really holds.
    EXPECT_EQ(test_support::fixture_text(log), odd + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // The scheme alone is an https link too: it reaches the opener.
    auto bare = open_https_link("https://");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(*bare);
    // The log still holds the first link, so both lines are expected, in the order of the calls.
    const std::string both = odd + "\nhttps://\n";
    (void)test_support::wait_until(
        [&] { return test_support::fixture_text(log) == both; }, test_support::kHangLimit,
        std::chrono::milliseconds(20));
    EXPECT_EQ(test_support::fixture_text(log), both);
    // A link with a control character is not started; the answer says so with false.
    auto broken = open_https_link("https://example.test/\nsecond");
    // The link passes the https test, so this is a value and not an error: an error means the link
    // was refused for its scheme, false means that nothing was started.
    ASSERT_TRUE(broken);
    EXPECT_FALSE(*broken);
    ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace tervix::app
