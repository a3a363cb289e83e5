// The Library group's ratings, flags, link groups and keywords: set_image_rating, set_image_flag,
// set_image_link_group, set_image_keywords, image_keywords and all_keywords. Each opens the active
// catalog on first use, so a write is in the catalog when it answers null, or it is refused with
// the reason (a catalog that cannot be opened included). set_image_keywords then brings an
// existing sidecar of this program in step with the catalog, taking the catalog and session locks
// one after the other and touching the sidecar with no lock held.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "io/metadata/sidecar.h"

namespace tervix::app {
namespace {

// The sidecar beside the photograph's listed file, when this program wrote one, takes the
// catalog's keywords; every other field stays as read. Nothing here is reported but a failure to
// read the keywords back.
std::expected<void, std::string> sync_sidecar_keywords(const AppHooks& app, std::uint64_t queued,
                                                       const std::string& id) {
    auto path = listed_photo_path(app, id);
    if (!path || !*path) return {};
    std::optional<io::SidecarRecord> record = io::read_sidecar(**path);
    if (!record) return {};
    auto keywords = with_catalog_queued(
        app, queued, [&](catalog::Catalog& catalog) { return catalog.keywords_of(id); });
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    record->keywords = std::move(*keywords);
    (void)io::write_sidecar(**path, *record);
    return {};
}

}  // namespace

CommandTask task_set_image_rating(CallMessage message) {
    auto id = SetImageRatingArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto stars = SetImageRatingArgs::read<"stars">(message);
    if (!stars) return queued_error(std::move(stars.error()));
    return queued_catalog_command(
        std::move(message),
        [id = std::move(*id), stars = *stars](catalog::Catalog& catalog) {
            return catalog.set_rating(id, stars);
        },
        kNoWriter);
}

CommandTask task_set_image_flag(CallMessage message) {
    auto id = SetImageFlagArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto flag = SetImageFlagArgs::read<"flag">(message);
    if (!flag) return queued_error(std::move(flag.error()));
    return queued_catalog_command(
        std::move(message),
        [id = std::move(*id), flag = catalog::parse_image_flag(*flag)](catalog::Catalog& catalog) {
            return catalog.set_flag(id, flag);
        },
        kNoWriter);
}

CommandTask task_set_image_link_group(CallMessage message) {
    auto ids = SetImageLinkGroupArgs::read<"imageIds">(message);
    if (!ids) return queued_error(std::move(ids.error()));
    auto group = SetImageLinkGroupArgs::read<"group">(message);
    if (!group) return queued_error(std::move(group.error()));
    return queued_catalog_command(
        std::move(message),
        [ids = std::move(*ids), group = std::move(*group)](catalog::Catalog& catalog) {
            return catalog.set_link_group(
                ids, group ? std::optional<std::string_view>(*group) : std::nullopt);
        },
        kNoWriter);
}

CommandTask task_set_image_keywords(CallMessage message) {
    auto id = SetImageKeywordsArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto keywords = SetImageKeywordsArgs::read<"keywords">(message);
    if (!keywords) return queued_error(std::move(keywords.error()));
    return queued_command(
        std::move(message),
        [id = std::move(*id), keywords = std::move(*keywords)](
            const AppHooks& app, std::uint64_t queued) -> std::expected<void, std::string> {
            auto stored = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
                return catalog.set_keywords(id, keywords);
            });
            if (!stored) return stored;
            return sync_sidecar_keywords(app, queued, id);
        },
        kNoWriter);
}

CommandTask task_image_keywords(CallMessage message) {
    auto id = ImageKeywordsArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return queued_catalog_command(
        std::move(message),
        [id = std::move(*id)](catalog::Catalog& catalog) { return catalog.keywords_of(id); },
        &write_list<std::string>);
}

CommandTask task_all_keywords(CallMessage message) {
    return queued_catalog_command(
        std::move(message), [](catalog::Catalog& catalog) { return catalog.all_keywords(); },
        &write_list<std::string>);
}

}  // namespace tervix::app
