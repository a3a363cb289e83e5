/*
 * Runs a PTP camera over USB from opening to closing. open_ptp_camera fills the PtpCamera record
 * that the other operations work on: its pipes, transaction counter, device info and the handles
 * already on the card. A capture tells its frame from older ones by a handle list taken just
 * before the shot, while polling compares the card with seen_handles. Both add what they find to
 * seen_handles, so a frame delivered by a capture is not delivered again by the next poll.
 * Failures come back as text in std::expected.
 */
#include "app/ptp/camera_ops.h"

#include <algorithm>
#include <thread>

#include <fmt/core.h>

namespace tervix::app::ptp {
namespace {

using Clock = std::chrono::steady_clock;

// PTP's storage id for all stores of the device at once.
constexpr std::uint32_t kAllStorages = 0xFFFFFFFF;
constexpr std::uint32_t kSessionId = 1;
constexpr std::chrono::milliseconds kPanasonicFetchPause{50};
constexpr std::string_view kCloseOtherSoftware =
    "close any other software talking to the camera, then try again";
// Events drained before a Panasonic capture, at most (a body that keeps sending is cut off).
constexpr int kMostDrainedEvents = 64;

void debug(PtpCamera& camera, std::string_view line) {
    if (camera.debug) camera.debug(line);
}

// The address is printed in decimal, so 0x83 reads "Some(131)".
std::string optional_address(std::optional<std::uint8_t> address) {
    return address ? fmt::format("Some({})", *address) : std::string("None");
}

std::expected<std::vector<std::uint32_t>, std::string> object_handles(PtpCamera& camera) {
    // The two zeros leave the object format and parent folder unfiltered, so the list holds
    // folders as well as frames, and callers have to sort the folders out themselves.
    const std::uint32_t parameters[] = {kAllStorages, 0, 0};
    auto data = ptp_transaction(camera, kOpGetObjectHandles, parameters, true);
    if (!data) return std::unexpected(std::move(data.error()));
    return read_ptp_handle_list(*data);
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t handle) {
    return std::find(list.begin(), list.end(), handle) != list.end();
}

// The open failure of a device the layer refused: on Linux a permission or a holder, named.
std::string open_refusal(const UsbError& error, std::uint16_t vendor) {
    // Serves both a refused open and a refused interface claim, since either can fail for lack of
    // permission or because another program holds the device.
    if (error.kind == UsbErrorKind::Access) {
        // The width of six counts the "0x", so vendor 0x4b0 is printed as 0x04b0, the four-digit
        // form a udev rule uses.
        return fmt::format("no permission to open the device (add a udev rule for vendor {:#06x})",
                           vendor);
    }
    if (error.kind == UsbErrorKind::Busy) {
        return "the camera is in use by another program (a desktop photo importer may hold it)";
    }
    return usb_error_text(error);
}

// The first new frame in the handle list: not on the before-list, not a folder.
std::optional<std::uint32_t> new_frame_in_list(PtpCamera& camera,
                                               const std::vector<std::uint32_t>& before) {
    auto handles = object_handles(camera);
    // A failed listing counts as "nothing new yet": wait_for_frame goes on to its next round, and
    // a lasting failure ends as its timeout message.
    if (!handles) return std::nullopt;
    for (std::uint32_t handle : *handles) {
        if (contains(before, handle)) continue;
        if (!ptp_object_is_folder(camera, handle)) return handle;
    }
    return std::nullopt;
}

// Waits for the frame of a fired shutter: by its event when the body sends one, else by looking
// at the handle list at a paced interval.
std::expected<std::uint32_t, std::string> wait_for_frame(PtpCamera& camera,
                                                         const std::vector<std::uint32_t>& before,
                                                         bool panasonic) {
    // The deadline is tested only between rounds, so a round begun just before it can finish a
    // little later, by up to an event read or a poll pause plus the requests that follow.
    const auto deadline = Clock::now() + camera.timeouts.capture;
    const std::string_view late =
        panasonic ? "the shutter fired but the body announced no new frame; check the card has room"
                  : "the shutter fired but no new object appeared; check the card has room";
    while (Clock::now() < deadline) {
        std::optional<PtpEvent> event;
        // Either branch paces the loop: the event read waits up to its own timeout, and a camera
        // without an event pipe sleeps instead. Without one of them the loop would flood the body
        // with handle list requests.
        if (camera.event_in) {
            event = ptp_read_event(camera, camera.timeouts.capture_event);
        } else {
            std::this_thread::sleep_for(camera.timeouts.handle_poll);
        }
        if (event) {
            const bool added = panasonic ? (event->code == kEventPanasonicObjectAdded ||
                                            event->code == kEventPanasonicObjectAddedSdram)
                                         : event->code == kEventObjectAdded;
            if (added) {
                // A handle that was on the card before the shot is no new frame.
                if (contains(before, event->parameter)) continue;
                // A body may create a folder for the shot and announce that first. Returning its
                // handle would make ptp_get_object refuse it as a folder, so the wait goes on
                // until the frame arrives.
                if (ptp_object_is_folder(camera, event->parameter)) {
                    debug(camera,
                          fmt::format("Handle {:#x} is a folder; waiting for the frame itself",
                                      event->parameter));
                    continue;
                }
                return event->parameter;
            }
            if (panasonic && event->code == kEventPanasonicQuery) {
                // The event's parameter is sent back as the query's parameter. The answer is
                // dropped because the wait needs nothing from it, and a failure does not end the
                // wait.
                const std::uint32_t parameters[] = {event->parameter};
                (void)ptp_transaction(camera, kOpPanasonicQuery, parameters, true);
            } else if (panasonic && event->code != kEventPanasonicIgnored) {
                debug(camera, fmt::format("Event 0x{:04X} (unhandled)", event->code));
            }
            // A round that received an event skips the handle list and reads the next event at
            // once, so queued events are worked off quickly.
            continue;
        }
        // Reached when no event came in this round, with or without an event pipe. A body that has
        // the pipe but stays silent on it still gets its frame found this way.
        if (auto found = new_frame_in_list(camera, before)) return *found;
    }
    return std::unexpected(std::string(late));
}

}  // namespace

std::string no_active_descriptor_error() {
    return "the claimed interface has no active descriptor";
}

std::optional<std::uint8_t> open_camera_event_endpoint(
    const std::optional<std::vector<UsbEndpointInfo>>& endpoints, std::uint8_t address) {
    if (!endpoints) return std::nullopt;
    for (const UsbEndpointInfo& endpoint : *endpoints) {
        if (endpoint.address != address) continue;
        // Bit 7 of the address means device to host, and the low two attribute bits give the
        // transfer type, 3 being interrupt. Address 0x83 with attributes 3 passes; 0x03 with the
        // same attributes points outward and is refused.
        if ((endpoint.address & 0x80) && (endpoint.attributes & 3) == 3) return address;
        // The first endpoint with this address decides; later entries are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<PtpCamera, std::string> open_ptp_camera(UsbBackend& backend, std::string_view key,
                                                      CameraDebug log, PtpTimeouts timeouts) {
    auto devices = backend.enumerate();
    if (!devices) {
        return std::unexpected(
            fmt::format("cannot enumerate USB: {}", usb_error_text(devices.error())));
    }
    const std::optional<UsbDeviceEntry> found = find_camera_device(std::move(*devices), key);
    if (!found) {
        return std::unexpected(
            "the device is no longer on the bus, or no longer in a PTP mode; Refresh the list");
    }
    // Devices that report no product name are labelled by vendor and product id in the messages
    // below.
    const std::string label =
        found->product ? *found->product
                       : fmt::format("{:04x}:{:04x}", found->vendor_id, found->product_id);
    PtpCamera camera;
    camera.debug = std::move(log);
    camera.timeouts = timeouts;
    debug(camera, fmt::format("Opening {}", label));
    auto opened = backend.open(*found);
    if (!opened) {
        return std::unexpected(fmt::format("cannot open {}: {}; {}", label,
                                           open_refusal(opened.error(), found->vendor_id),
                                           kCloseOtherSoftware));
    }
    camera.device = std::move(*opened);
    // Takes the first still-image interface of the device; the iterator is dereferenced from here
    // on, so the end case has to return first.
    const auto interface = std::find_if(
        found->interfaces.begin(), found->interfaces.end(),
        [](const UsbInterfaceInfo& i) { return i.interface_class == kStillImageClass; });
    if (interface == found->interfaces.end()) {
        return std::unexpected(fmt::format("{} shows no still-image interface once opened", label));
    }
    debug(camera, fmt::format("Claiming interface {}", interface->number));
    // The claim has to precede the PTP traffic, because USB transfers on an interface's endpoints
    // need the interface to be claimed.
    if (auto claimed = camera.device->claim_interface(interface->number); !claimed) {
        return std::unexpected(fmt::format(
            "cannot claim the camera interface: {}. On Linux the camera must not be held by "
            "another program, and this user needs access to its USB device; see Help > User "
            "Documentation > Connecting a camera over USB.",
            open_refusal(claimed.error(), found->vendor_id)));
    }
    auto endpoints = camera.device->active_endpoints(interface->number);
    if (!endpoints) return std::unexpected(no_active_descriptor_error());
    std::optional<std::uint8_t> bulk_in, bulk_out, event_in;
    std::uint16_t in_packet = 0, out_packet = 0;
    for (const UsbEndpointInfo& endpoint : *endpoints) {
        const bool in = (endpoint.address & 0x80) != 0;
        // Transfer type 2 is bulk. Address 0x81 with attributes 2 sets bulk_in and 0x02 sets
        // bulk_out, each together with its packet size. If several endpoints fit the same role,
        // the last one listed wins.
        if ((endpoint.attributes & 3) == 2) {
            (in ? bulk_in : bulk_out) = endpoint.address;
            (in ? in_packet : out_packet) = endpoint.max_packet_size;
        } else if ((endpoint.attributes & 3) == 3 && in) {
            event_in = endpoint.address;
        }
    }
    // Commands and data need both bulk directions, so a missing one ends the opening. A missing
    // event endpoint does not.
    if (!bulk_in || !bulk_out) {
        return std::unexpected(
            fmt::format("{} does not offer the bulk pair PTP needs (in {}, out {})", label,
                        optional_address(bulk_in), optional_address(bulk_out)));
    }
    debug(camera,
          fmt::format("Endpoints: bulk in 0x{:02x}, bulk out 0x{:02x}, event {}", *bulk_in,
                      *bulk_out, event_in ? fmt::format("Some(\"0x{:02x}\")", *event_in) : "None"));
    camera.bulk_in = *bulk_in;
    camera.bulk_out = *bulk_out;
    // Left empty when there is no usable event pipe, which switches wait_for_frame to sleeping and
    // reading the handle list.
    camera.event_in = event_in ? open_camera_event_endpoint(endpoints, *event_in) : std::nullopt;
    camera.bulk_in_packet_size = in_packet;
    camera.bulk_out_packet_size = out_packet;
    camera.next_transaction_id = 1;

    debug(camera, "OpenSession");
    const std::uint32_t session[] = {kSessionId};
    auto open = ptp_transaction(camera, kOpOpenSession, session, false);
    // An open session is recognised by the wording of the transaction error, so changing that text
    // in the transport would disable this retry.
    if (!open && open.error().find("session already open") != std::string::npos) {
        debug(camera, "A session was already open; closing it and retrying");
        (void)ptp_transaction(camera, kOpCloseSession, {}, false);
        // Restarts the count so that the second OpenSession goes out with the same starting id as
        // the first. The result of the close is ignored because this retry shows whether it
        // worked.
        camera.next_transaction_id = 1;
        open = ptp_transaction(camera, kOpOpenSession, session, false);
    }
    if (!open) return std::unexpected(std::move(open.error()));

    debug(camera, "GetDeviceInfo");
    auto data = ptp_transaction(camera, kOpGetDeviceInfo, {}, true);
    if (!data) return std::unexpected(std::move(data.error()));
    auto info = parse_device_info(*data);
    if (!info) return std::unexpected(std::move(info.error()));
    camera.device_info = std::move(*info);
    const PtpDeviceInfo& di = camera.device_info;
    debug(camera,
          fmt::format("Connected: {} {} (firmware {}), {} operations, {} device properties",
                      di.manufacturer, di.model, di.device_version, di.operations_supported.size(),
                      di.device_properties_supported.size()));
    // Lacking the standard capture operation is only logged. The camera still opens, since
    // fetching new objects from the card does not depend on it.
    if (!has_initiate_capture(di.operations_supported)) {
        if (di.vendor_extension_id == kPanasonicVendorExtensionId) {
            debug(camera,
                  "NOTE: Panasonic tether body; remote capture runs over vendor operation "
                  "0x9404, which the body hides from its operation list.");
        } else {
            debug(camera, capture_support_note(di));
        }
    }
    // This list is the baseline for ptp_fetch_new_objects: what is on the card now is treated as
    // seen and not fetched. Without it the first poll would download the whole card, so a failed
    // listing fails the opening.
    auto handles = object_handles(camera);
    if (!handles) return std::unexpected(std::move(handles.error()));
    camera.seen_handles = std::move(*handles);
    debug(camera, fmt::format("Card holds {} objects already; watching for new ones",
                              camera.seen_handles.size()));
    return camera;
}

void ptp_close_session(PtpCamera& camera) {
    debug(camera, "CloseSession");
    // A failed close is logged and not returned, so callers cannot tell it from a successful one.
    if (auto closed = ptp_transaction(camera, kOpCloseSession, {}, false); !closed) {
        debug(camera, fmt::format("CloseSession: {}", closed.error()));
    }
}

bool ptp_object_is_folder(PtpCamera& camera, std::uint32_t handle) {
    const std::uint32_t parameters[] = {handle};
    auto info = ptp_transaction(camera, kOpGetObjectInfo, parameters, true);
    // False also covers a failed info request. Callers then treat the handle as a frame and go on
    // to fetch it, so a real problem shows up as a fetch error.
    return info && object_format(*info) == kFormatAssociation;
}

std::expected<CapturedFile, std::string> ptp_get_object(PtpCamera& camera, std::uint32_t handle) {
    const std::uint32_t parameters[] = {handle};
    auto info = ptp_transaction(camera, kOpGetObjectInfo, parameters, true);
    // Used when the info request fails or carries no file name: handle 0x1a becomes
    // "capture-0x1a.rw2". A failed info request does not stop the fetch.
    const std::string fallback = fmt::format("capture-{:#x}.rw2", handle);
    std::string name = fallback;
    std::uint64_t limit = kObjectMemoryBudget;
    if (info) {
        if (object_format(*info) == kFormatAssociation) {
            return std::unexpected(fmt::format("handle {:#x} is a folder, not a frame", handle));
        }
        if (auto file = object_file_name(*info)) name = std::move(*file);
        // The data container may not run past the size the camera announced.
        if (auto size = object_compressed_size(*info); size && *size != 0xFFFFFFFF) {
            // Twelve bytes are the PTP container header that precedes the data. An announced size
            // of 1000 thus allows 1012 bytes plus the slack, and never more than the memory
            // budget. When the size is absent or 0xFFFFFFFF, the budget alone applies.
            limit = std::min(limit, *size + 12 + kObjectSizeSlack);
        }
    }
    debug(camera, fmt::format("Fetching {}", name));
    auto bytes = ptp_object_transaction(camera, handle, limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return CapturedFile{std::move(name), std::move(*bytes)};
}

std::expected<CapturedFile, std::string> ptp_capture_and_fetch(PtpCamera& camera) {
    const PtpDeviceInfo& info = camera.device_info;
    const bool standard = has_initiate_capture(info.operations_supported);
    // Panasonic bodies pass without the standard operation because their vendor capture operation
    // is missing from the list they report. Other bodies are turned away before anything is fired.
    if (!standard && info.vendor_extension_id != kPanasonicVendorExtensionId) {
        return std::unexpected(
            "this body does not offer remote capture in its current USB mode; on Lumix, pick the "
            "PC tether / PC Remote mode on the camera");
    }
    debug(camera, "Reading object handles before capture");
    // Must be read before the shutter fires, or the new frame would be on the list and be passed
    // over as old. A fresh list is used instead of seen_handles so that pictures taken by hand
    // since the last poll are not mistaken for this shot; they stay unseen for
    // ptp_fetch_new_objects.
    auto before = object_handles(camera);
    if (!before) return std::unexpected(std::move(before.error()));
    std::expected<std::uint32_t, std::string> frame;
    if (standard) {
        debug(camera, "InitiateCapture");
        // Zero for storage and for format leaves both choices to the camera.
        const std::uint32_t parameters[] = {0, 0};
        if (auto fired = ptp_transaction(camera, kOpInitiateCapture, parameters, false); !fired) {
            return std::unexpected(std::move(fired.error()));
        }
        frame = wait_for_frame(camera, *before, false);
    } else {
        // Empties the queue of events from before this shot, so the wait does not spend its time
        // on them. It stops at the first read that brings nothing, or at the cap.
        for (int drained = 0; drained < kMostDrainedEvents; ++drained) {
            auto stale = ptp_read_event(camera, camera.timeouts.drain_event);
            if (!stale) break;
            debug(camera, fmt::format("Drained stale event 0x{:04X}", stale->code));
        }
        debug(camera, "Panasonic InitiateCapture (0x9404)");
        const std::uint32_t parameters[] = {kPanasonicCaptureParameter};
        if (auto fired = ptp_transaction(camera, kOpPanasonicCapture, parameters, false); !fired) {
            return std::unexpected(std::move(fired.error()));
        }
        frame = wait_for_frame(camera, *before, true);
        // The pause applies only when a frame was found; a timeout is reported without further
        // delay.
        if (frame) std::this_thread::sleep_for(kPanasonicFetchPause);
    }
    if (!frame) return std::unexpected(std::move(frame.error()));
    debug(camera, fmt::format("New object handle {:#x}", *frame));
    // Keeps the next ptp_fetch_new_objects from delivering this frame a second time.
    camera.seen_handles.push_back(*frame);
    auto file = ptp_get_object(camera, *frame);
    if (!file) {
        // A broken-off transfer can leave a bulk pipe halted, and a halted pipe refuses further
        // transfers until it is cleared, so this comes before the error is returned.
        clear_stalled_pipes(camera);
        return std::unexpected(std::move(file.error()));
    }
    return file;
}

std::expected<std::vector<CapturedFile>, std::string> ptp_fetch_new_objects(PtpCamera& camera) {
    auto handles = object_handles(camera);
    // Only a failed listing fails the whole call. Trouble with a single handle is logged and the
    // rest are still fetched, so the result may be partial, and it is empty when nothing new
    // appeared.
    if (!handles) return std::unexpected(std::move(handles.error()));
    std::vector<CapturedFile> files;
    for (std::uint32_t handle : collect_unseen_handles(*handles, camera.seen_handles)) {
        // A handle the camera listed twice is fetched once.
        if (contains(camera.seen_handles, handle)) continue;
        if (ptp_object_is_folder(camera, handle)) {
            debug(camera, fmt::format("Handle {:#x} is a folder; skipping it", handle));
            // Folders are marked as seen too, which saves asking the camera about them on each
            // later poll.
            camera.seen_handles.push_back(handle);
            continue;
        }
        auto file = ptp_get_object(camera, handle);
        if (!file) {
            debug(camera, fmt::format("Handle {:#x} not ready ({}); next poll retries it", handle,
                                      file.error()));
            clear_stalled_pipes(camera);
            continue;
        }
        // Marked only once the bytes have arrived, which leaves a failed handle unseen for the
        // next poll. The mark also serves the duplicate check above: for a list of 5, 5 the second
        // 5 is already seen.
        camera.seen_handles.push_back(handle);
        files.push_back(std::move(*file));
    }
    return files;
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> check_liveview_jpeg(
    PtpCamera& camera) {
    auto data = ptp_transaction(camera, kOpPanasonicLiveviewImage, {}, true);
    if (!data) {
        // Busy is recognised by the ending of the error text, so the transport's wording matters
        // here. It yields an empty optional, meaning no picture this time, while other errors are
        // passed on.
        if (data.error().ends_with("camera busy")) return std::nullopt;
        return std::unexpected(std::move(data.error()));
    }
    const std::vector<std::uint8_t>& bytes = *data;
    const std::uint8_t soi[] = {0xFF, 0xD8};
    const std::uint8_t eoi[] = {0xFF, 0xD9};
    // Bytes ahead of the first FF D8 are skipped, so the picture need not start the data block.
    const auto start = std::search(bytes.begin(), bytes.end(), std::begin(soi), std::end(soi));
    if (start == bytes.end()) return std::unexpected("the live view frame carried no JPEG");
    // Searching from just past the start marker ignores an FF D9 that comes earlier in the block.
    const auto end = std::search(start + 2, bytes.end(), std::begin(eoi), std::end(eoi));
    if (end == bytes.end()) return std::unexpected("the live view frame carried no JPEG");
    // Both markers are kept, hence the two added bytes: 00 FF D8 AA FF D9 00 gives FF D8 AA FF D9.
    return std::vector<std::uint8_t>(start, end + 2);
}

std::expected<void, std::string> panasonic_focus_drive(PtpCamera& camera, std::uint16_t value) {
    auto payload = panasonic_property_payload(kPanasonicFocusProperty, 2, value);
    // The property code travels twice: as the operation's parameter and inside the payload that
    // carries the value.
    return ptp_transaction_send_data(camera, kOpPanasonicFocusDrive, kPanasonicFocusProperty,
                                     *payload);
}

std::expected<PanasonicProperty, std::string> panasonic_read_property(PtpCamera& camera,
                                                                      std::uint32_t code) {
    const std::uint32_t one[] = {code};
    // The value is read first because its size in bytes is needed to take the descriptor apart
    // below. The value read here serves only for that size; the result comes from the descriptor,
    // and a failure of either request fails the call.
    auto value_data = ptp_transaction(camera, kOpPanasonicGetProperty, one, true);
    if (!value_data) return std::unexpected(std::move(value_data.error()));
    auto value = parse_panasonic_property_value(*value_data);
    if (!value) return std::unexpected(std::move(value.error()));
    const std::uint32_t three[] = {code, 0, 0};
    auto descriptor = ptp_transaction(camera, kOpPanasonicListProperty, three, true);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    return parse_panasonic_property_descriptor(*descriptor, code, value->value_size);
}

}  // namespace tervix::app::ptp
