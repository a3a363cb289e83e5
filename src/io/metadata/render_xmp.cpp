/*
 * Builds an XMP packet as one string by appending fixed markup and escaped caller text in document
 * order. build_keywords_xmp goes through build_render_xmp, so both kinds of packet share one
 * layout. Optional fields decide which elements appear, and no state is kept between calls.
 */
#include "io/metadata/render_xmp.h"

#include "base/text.h"

#include <algorithm>

#include <fmt/format.h>

namespace tervix::io {
namespace {

// EXIF "YYYY:MM:DD HH:MM:SS" to XMP "YYYY-MM-DDTHH:MM:SS": the first two colons become hyphens,
// the first space a "T"; nothing is validated.
std::string xmp_date(std::string_view exif_date) {
    std::string s(exif_date);
    // Each search starts at the front again, but the replaced colon is gone, so the time keeps its
    // own: "2024:05:06 07:08:09" gives "2024-05-06T07:08:09".
    for (int n = 0; n < 2; ++n) {
        const auto pos = s.find(':');
        if (pos == std::string::npos) break;
        s[pos] = '-';
    }
    if (const auto pos = s.find(' '); pos != std::string::npos) s[pos] = 'T';
    return s;
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
    std::string s(text);
    // The ampersand goes first; later it would escape the entities themselves, turning "<" into
    // "&amp;lt;".
    base::replace_all(s, "&", "&amp;");
    base::replace_all(s, "<", "&lt;");
    base::replace_all(s, ">", "&gt;");
    return s;
}

std::string render_keyword_items(std::span<const std::string> keywords) {
    std::string out;
    for (const auto& k : keywords) {
        out += "<rdf:li>";
        out += escape_xml_text(k);
        out += "</rdf:li>";
    }
    return out;
}

std::string build_render_xmp(const RenderXmpFields& f) {
    std::string x;
    x += kXmpPacketHeader;
    x += fmt::format(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"{}\"><rdf:Description "
        "rdf:about=\"\" "
        "xmlns:dc=\"{}\" xmlns:xmp=\"{}\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
        "xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\" xmlns:tervix=\"{}\">",
        kRdfNamespace, kDcNamespace, kXmpBasicNamespace, kOutputXmpNamespace);
    // The bag is written even when there are no keywords.
    x += "<dc:subject><rdf:Bag>";
    x += render_keyword_items(f.keywords);
    x += "</rdf:Bag></dc:subject>";
    if (f.rating) {
        x += "<xmp:Rating>";
        // The int minimum also makes the rating print as a digit: 7 is written as 5, and 0 stays
        // 0.
        x += std::to_string(std::min<int>(*f.rating, 5));
        x += "</xmp:Rating>";
    }
    if (f.source_name) {
        x += "<xmpMM:DerivedFrom rdf:parseType=\"Resource\">";
        x += "<stRef:filePath>";
        x += escape_xml_text(*f.source_name);
        x += "</stRef:filePath>";
        if (f.create_date) {
            x += "<xmp:CreateDate>";
            x += escape_xml_text(xmp_date(*f.create_date));
            x += "</xmp:CreateDate>";
        }
        x += "</xmpMM:DerivedFrom>";
    }
    if (f.rendered) x += kRenderedMarker;
    x += "</rdf:Description></rdf:RDF></x:xmpmeta>";
    x += kXmpPacketTrailer;
    return x;
}

std::string build_keywords_xmp(std::span<const std::string> keywords) {
    // Rating, source and marker keep their empty defaults, so their elements are left out.
    RenderXmpFields f;
    f.keywords = keywords;
    return build_render_xmp(f);
}

}  // namespace tervix::io
