#pragma once
// The one-line XMP packets the program embeds in its own outputs: the keywords-only packet of
// exports and the full packet of bakes (keywords, rating, source reference, Rendered marker).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tervix::io {

// Pieces every XMP packet of the program shares.
inline constexpr std::string_view kXmpPacketHeader =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
inline constexpr std::string_view kXmpPacketTrailer = "<?xpacket end=\"w\"?>";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kXmpBasicNamespace = "http://ns.adobe.com/xap/1.0/";

// Namespace URI of the `tervix` prefix inside exported files (sidecars use another one).
inline constexpr std::string_view kOutputXmpNamespace = "http://ns.zorvane.com/tervix/output/1.0/";
// The exact 39-byte marker that identifies the program's rendered outputs.
inline constexpr std::string_view kRenderedMarker = "<tervix:Rendered>True</tervix:Rendered>";

// What build_render_xmp writes; texts are borrowed from the caller.
struct RenderXmpFields {
    std::optional<std::string_view> source_name;  // final path component of the source
    std::optional<std::string_view> create_date;  // EXIF form, written only with a source name
    std::span<const std::string> keywords;
    std::optional<std::uint8_t> rating;  // clamped to 5
    bool rendered = false;               // write the Rendered marker
};

// "&" -> "&amp;", then "<" -> "&lt;", then ">" -> "&gt;"; quotes pass through.
std::string escape_xml_text(std::string_view text);
// "<rdf:li>escaped</rdf:li>" for each keyword, in order, nothing between items.
std::string render_keyword_items(std::span<const std::string> keywords);
// The packet as one line of UTF-8 with no line breaks. Never fails.
std::string build_render_xmp(const RenderXmpFields& fields);
// The keywords-only packet of exports: build_render_xmp with keywords alone.
std::string build_keywords_xmp(std::span<const std::string> keywords);

}  // namespace tervix::io
