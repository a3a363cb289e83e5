// The page server's wire formats as bytes: request heads, response heads, the WebSocket opening
// handshake (SHA-1 and the accept key) and frame heads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/shell/wire.h"

namespace tervix::shell::wire {
namespace {

// Pads each byte to two lowercase digits, so 20 bytes give 40 characters. Without the pad the last
// byte of the empty text's digest, 0x09, would print as a lone 9 and the texts would differ.
std::string hex(const std::array<std::uint8_t, 20>& digest) {
    std::string out;
    for (std::uint8_t byte : digest) out += fmt::format("{:02x}", byte);
    return out;
}

TEST(ShellWire, Sha1AndTheAcceptKeyMatchKnownValues) {
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the padding spills into a second block.
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes are exactly 15,625 blocks of 64, so here the padding takes a block of its
    // own.
    EXPECT_EQ(hex(sha1(std::string(1'000'000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // The handshake's worked example.
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_TRUE(websocket_key_valid("dGhlIHNhbXBsZSBub25jZQ=="));
    // A valid key is 24 base64 characters standing for 16 bytes. These are, in turn, empty, one
    // character short, one too long, holding a character outside the alphabet, and holding a
    // letter after the padding has begun.
    for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ==x",
                            "dGhlIHNhbXBsZSBub25jZ!==", "dGhlIHNhbXBsZSBub25jZQ=A"})
        EXPECT_FALSE(websocket_key_valid(bad)) << bad;
}

TEST(ShellWire, RequestHeadsAreReadOrRefused) {
    // The bytes hold a whole head, a three-byte body and the start of another request, so the
    // parser has to stop at the blank line.
    const HeadParse get = parse_request_head(
        "GET /ws?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nConnection: keep-alive, Upgrade\r\n"
        "UPGRADE:  WebSocket \r\nContent-Length: 3\r\n\r\nabcGET",
        16 * 1024);
    ASSERT_EQ(get.status, HeadStatus::complete);
    EXPECT_EQ(get.request.method, "GET");
    EXPECT_EQ(get.request.target, "/ws?x=1");
    EXPECT_EQ(get.request.header("host"), "127.0.0.1:9");
    // Names match whatever their case. Blanks on both sides of a value are trimmed, while its own
    // letters stay as sent.
    EXPECT_EQ(get.request.header("upgrade"), "WebSocket");
    EXPECT_EQ(get.request.content_length, 3u);
    EXPECT_EQ(get.head_bytes, 117u);
    EXPECT_TRUE(get.request.is_websocket_upgrade());
    EXPECT_TRUE(get.request.keep_alive());

    struct Case {
        std::string bytes;
        HeadStatus status;
    };
    // A head with no blank line yet asks for more bytes, unless it has already outgrown the 16,384
    // allowed, as the 20,000 letters have. The twenty nines do not fit in 64 bits. A repeated
    // Content-Length passes only while both values agree.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::need_more},
        {"GET / HTTP/1.1\r\n\r\n", HeadStatus::complete},
        {"GET / HTTP/2.0\r\n\r\n", HeadStatus::refused},
        {"GET  / HTTP/1.1\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1 x\r\n\r\n", HeadStatus::refused},
        {"G(T / HTTP/1.1\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nBad Name: b\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nA: b\nB: c\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n", HeadStatus::complete},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::refused},
        {"GET / HTTP/1.1\r\n" + std::string(20'000, 'a'), HeadStatus::refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_request_head(c.bytes, 16 * 1024).status, c.status) << c.bytes.substr(0, 80);

    std::string many = "GET / HTTP/1.1\r\n";
    // The loop runs through i == kMaxHeaderLines, so it adds one line more than the limit.
    for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) many += "A: b\r\n";
    EXPECT_EQ(parse_request_head(many + "\r\n", 16 * 1024).status, HeadStatus::refused);
}

TEST(ShellWire, KeepAliveAndUpgradeFollowTheVersionAndTheTokens) {
    struct Case {
        std::string head;
        bool keep_alive;
        bool upgrade;
    };
    // HTTP/1.1 stays open unless told to close, and HTTP/1.0 the reverse. An upgrade needs GET,
    // version 1.1, the whole token Upgrade (Upgraded does not count) and the websocket protocol.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", true, true},
        {"GET / HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", false, false},
        {"POST / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: Upgraded\r\nUpgrade: websocket\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: h2c\r\n\r\n", true, false},
    };
    for (const Case& c : cases) {
        const HeadParse parsed = parse_request_head(c.head, 16 * 1024);
        ASSERT_EQ(parsed.status, HeadStatus::complete) << c.head;
        EXPECT_EQ(parsed.request.keep_alive(), c.keep_alive) << c.head;
        EXPECT_EQ(parsed.request.is_websocket_upgrade(), c.upgrade) << c.head;
    }
}

TEST(ShellWire, ResponseHeadsNameTheConnectionOnlyWhenItDiffersFromTheDefault) {
    const std::vector<std::pair<std::string_view, std::string>> headers = {
        {"Content-Type", "text/plain"}};
    // The first argument is the minor version: 1 with keep-alive and 0 with close are the
    // defaults, so a Connection line appears just for the other two pairings.
    EXPECT_EQ(response_head(1, 404, headers, 10, true),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(response_head(1, 200, {}, 0, false),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(response_head(0, 200, {}, 0, true),
              "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

// Appends the mask key that every complete case is compared with. A head containing a zero byte
// must come in with an explicit length, or the literal would end at that byte.
std::string masked(std::string head_bytes) {
    return head_bytes + std::string("\x01\x02\x03\x04", 4);
}

TEST(ShellWire, FrameHeadsFromPagesAreCheckedBeforeTheirPayload) {
    struct Case {
        std::string bytes;
        std::uint64_t max;
        FrameStatus status;
        std::uint64_t size;
    };
    // In 0x81 0x85 the first byte is the final flag plus opcode 1, the second the mask flag plus
    // size 5. Sizes 126 and 127 announce a 16-bit or 64-bit length: 0x0100 is 256. A ping may
    // carry at most 125 bytes, so 0x7E is refused. The length with its top bit set is refused even
    // though the limit there is the largest 64-bit value.
    const std::vector<Case> cases = {
        {masked("\x81\x85"), 100, FrameStatus::complete, 5},
        {"\x81\x85\x01\x02", 100, FrameStatus::need_more, 0},
        {"\x81", 100, FrameStatus::need_more, 0},
        {"\x81\x05", 100, FrameStatus::protocol_error, 0},          // unmasked
        {masked("\xC1\x85"), 100, FrameStatus::protocol_error, 0},  // a reserved bit
        {masked("\x83\x85"), 100, FrameStatus::protocol_error, 0},  // no such opcode
        {masked("\x09\x80"), 100, FrameStatus::protocol_error, 0},  // a fragmented ping
        {masked(std::string("\x89\xFE\x00\x7E", 4)), 1000, FrameStatus::protocol_error, 0},
        {masked(std::string("\x82\xFE\x01\x00", 4)), 1000, FrameStatus::complete, 256},
        {std::string("\x82\xFE\x01\x00", 4), 255, FrameStatus::too_big, 0},  // before the mask
        {std::string("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10), ~0ull,
         FrameStatus::protocol_error, 0},
        {masked(std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)), 1u << 20,
         FrameStatus::complete, 65536},
    };
    for (const Case& c : cases) {
        FrameHead head;
        EXPECT_EQ(parse_frame_head(c.bytes, c.max, head), c.status) << c.bytes.size();
        if (c.status == FrameStatus::complete) {
            EXPECT_EQ(head.payload_size, c.size);
            // No payload is attached in the complete cases, so the head, mask included, is the
            // whole input.
            EXPECT_EQ(head.head_bytes, c.bytes.size());
            EXPECT_EQ(head.mask, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
        }
    }
    // Masking is an exclusive or, so applying it twice gives the text back. Five bytes take the
    // four-byte key past its end once.
    std::string payload = "abcde";
    unmask(payload, {1, 2, 3, 4});
    unmask(payload, {1, 2, 3, 4});
    EXPECT_EQ(payload, "abcde");
}

TEST(ShellWire, ServerFramesAndClosePayloads) {
    EXPECT_EQ(frame_head(kText, 5), std::string("\x81\x05", 2));
    EXPECT_EQ(frame_head(kBinary, 300), std::string("\x82\x7E\x01\x2C", 4));
    // 70,000 is 0x11170 and too large for the 16-bit form. The zeros in the expected bytes call
    // for the explicit length of 10.
    EXPECT_EQ(frame_head(kBinary, 70'000), std::string("\x82\x7F\0\0\0\0\0\x01\x11\x70", 10));
    EXPECT_EQ(close_payload(1008, "refused"), std::string("\x03\xF0refused", 9));
    // The reason is cut to 123 bytes on a whole character.
    const std::string long_reason = std::string(122, 'a') + "\xC3\xA9";
    // The reason is 124 bytes. A cut at 123 would split the last two-byte letter, so that letter
    // goes as a whole, leaving 122 after the two bytes of the code.
    EXPECT_EQ(close_payload(1008, long_reason).size(), 2u + 122u);
    EXPECT_EQ(close_code_of(close_payload(4001, "")), 4001);
    // An empty close payload carries no code and reads as 0.
    EXPECT_EQ(close_code_of(""), 0);
}

}  // namespace
}  // namespace tervix::shell::wire
