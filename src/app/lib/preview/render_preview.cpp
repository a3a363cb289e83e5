/*
 * Runs one editor preview from its call message to the finished envelope of bytes. The coroutine
 * reads the arguments, registers the cancel token, waits for the render gate and moves all of it
 * into a blocking body. That body turns the arguments into a request and, on memory refusals,
 * tries it again at falling sizes. Failures travel as text, so the ladder and the failure kind
 * both work by recognising that text and depend on its wording staying intact. The current
 * photograph and the logged-once memos are shared by the process behind mutexes, while the render
 * mark belongs to one thread.
 */
#include "app/lib/preview/render_preview.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>

#include "app/lib/frame/console_log.h"
#include "app/lib/frame/debug_texts.h"
#include "app/lib/frame/failure_kinds.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/slots.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/preview_envelope.h"
#include "app/lib/preview/preview_source.h"
#include "engine/band_state.h"
#include "engine/errors.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

// The graph and the image id fill plain members; the others fill optionals, so an absent flag can
// still be told from a false one, which the debug start line shows.
constexpr ArgField<RenderPreviewArgs> kRenderPreviewFields[] = {
    arg_field<&RenderPreviewArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&RenderPreviewArgs::image_id, &command_arg_string>("imageId"),
    optional_arg_field<&RenderPreviewArgs::mask_node, &command_arg_string>("maskNode"),
    optional_arg_field<&RenderPreviewArgs::full_res, &command_arg_bool>("fullRes"),
    optional_arg_field<&RenderPreviewArgs::roi, &command_arg_f64_list>("roi"),
    optional_arg_field<&RenderPreviewArgs::raw_encode, &command_arg_bool>("rawEncode"),
    optional_arg_field<&RenderPreviewArgs::gamut_view, &command_arg_bool>("gamutView"),
    optional_arg_field<&RenderPreviewArgs::mask_overlay, &command_arg_bool>("maskOverlay"),
    optional_arg_field<&RenderPreviewArgs::mask_overlay_opacity, &command_arg_f32>(
        "maskOverlayOpacity"),
    optional_arg_field<&RenderPreviewArgs::mask_overlay_color, &command_arg_string>(
        "maskOverlayColor"),
    optional_arg_field<&RenderPreviewArgs::preview_edge, &command_arg_usize>("previewEdge"),
    optional_arg_field<&RenderPreviewArgs::gesture_preview_edge, &command_arg_usize>(
        "gesturePreviewEdge"),
    optional_arg_field<&RenderPreviewArgs::fast, &command_arg_bool>("fast"),
    optional_arg_field<&RenderPreviewArgs::cancel_token, &command_arg_string>("cancelToken"),
    optional_arg_field<&RenderPreviewArgs::settle_quality, &command_arg_u8>("settleQuality"),
};

// The ladder's rungs below an edge, largest first, and the first retry of a 1:1 request.
constexpr std::uint64_t kPreviewRungs[] = {2048, 1024, 512};
// Lies above the largest rung, so a refused 1:1 request can go through 4096, 2048, 1024 and 512:
// five attempts at most.
constexpr std::uint64_t kFullResolutionRetryEdge = 4096;
constexpr std::string_view kPreviewScopeLabel = "preview";
// Render-note lines logged at most, per process.
constexpr std::size_t kMostLoggedRenderNotes = 256;

// Process-wide memos, each behind its own mutex: photographs already given a memory notice, and
// render-note lines already logged.
struct PreviewMemos {
    std::mutex notices_mutex;
    std::set<std::string, std::less<>> noticed_images;
    std::mutex notes_mutex;
    std::set<std::string, std::less<>> logged_notes;
};

PreviewMemos& preview_memos() {
    // Never freed, so a render still running at exit does not meet a destroyed mutex.
    static PreviewMemos* memos = new PreviewMemos();
    return *memos;
}

// True the first time for an image id.
bool first_notice_for(const std::string& image_id) {
    auto& memos = preview_memos();
    std::lock_guard lock(memos.notices_mutex);
    // Asking and marking are one insertion under the lock, so two calls for the same photograph
    // cannot both be told they are first.
    return memos.noticed_images.insert(image_id).second;
}

// True when the line was added (the memo takes none once it holds 256).
bool first_render_note(const std::string& line) {
    auto& memos = preview_memos();
    std::lock_guard lock(memos.notes_mutex);
    if (memos.logged_notes.size() >= kMostLoggedRenderNotes) return false;
    return memos.logged_notes.insert(line).second;
}

struct PreviewImage {
    std::mutex mutex;
    std::string image_id;
};

PreviewImage& preview_image() {
    static PreviewImage* slot = new PreviewImage();
    return *slot;
}

}  // namespace

std::span<const ArgField<RenderPreviewArgs>> render_preview_arg_fields() {
    return kRenderPreviewFields;
}

std::string current_preview_image() {
    auto& slot = preview_image();
    std::lock_guard lock(slot.mutex);
    // The copy is made before the lock is released, so a caller never holds a reference into a
    // string that another call may replace.
    return slot.image_id;
}

void set_current_preview_image(std::string image_id) {
    auto& slot = preview_image();
    std::lock_guard lock(slot.mutex);
    slot.image_id = std::move(image_id);
}

CommandTask task_render_preview(CallMessage message) {
    auto args = read_command_args(message, render_preview_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Before the gate: a waiting render can be cancelled, and a stack merge for the photograph
    // shown before sets itself aside.
    std::optional<RenderTokenHold> token;
    if (args->cancel_token) {
        auto held = register_render_token(*args->cancel_token);
        // A refused registration ends the call here, before the current photograph is changed and
        // before the gate is asked for.
        if (!held) co_return std::unexpected(std::move(held.error()));
        token.emplace(std::move(*held));
    }
    const auto asked = std::chrono::steady_clock::now();
    set_current_preview_image(args->image_id);
    // Named awaitables: g++ 12 mishandles temporaries inside a co_await expression.
    auto waiting = lock_render_gate();
    RenderGate::Guard gate = co_await std::move(waiting);
    // The cast drops fractions of a millisecond: a wait of 50.9 ms counts as 50 and is not logged,
    // one of 51 ms is.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    if (waited > kLoggedGateWait && debug_flag()) {
        emit_log(*message.app, "debug",
                 fmt::format("render lock: waited {}ms behind another render", waited.count()));
    }
    // The gate hold moves into the closure, so the gate is not let go between this wait and the
    // body's run. The closure is mutable and moves its captures out, so it can run only once.
    auto body = [app = message.app, args = std::move(*args), token = std::move(token),
                 gate = std::move(gate)]() mutable {
        return render_preview_blocking(*app, std::move(args), std::move(token), std::move(gate));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

std::string render_start_line(const RenderPreviewArgs& args, bool debug) {
    // The region is written only as present or not, never with its numbers. A request with image
    // id a and no options gives "render start image=a full=None roi=false mask=None".
    std::string line = fmt::format("render start image={} full={} roi={} mask={}", args.image_id,
                                   optional_debug_text(args.full_res), args.roi ? "true" : "false",
                                   optional_debug_text(args.mask_node));
    if (debug) {
        line += fmt::format(
            " fast={} gamut={} overlay={} edges={}/{}", optional_debug_text(args.fast),
            optional_debug_text(args.gamut_view), optional_debug_text(args.mask_overlay),
            optional_debug_text(args.preview_edge), optional_debug_text(args.gesture_preview_edge));
    }
    return line;
}

// Absent flags become false here, but the overlay opacity and colour, both edges and the settle
// quality stay optional. The default for the preview edge is applied later, in
// render_preview_body.
PreviewRequest preview_request_of(RenderPreviewArgs args) {
    PreviewRequest request;
    request.graph = std::move(args.graph);
    request.image_id = std::move(args.image_id);
    request.mask_node = std::move(args.mask_node);
    request.full_res = args.full_res.value_or(false);
    request.roi = std::move(args.roi);
    request.raw_encode = args.raw_encode.value_or(false);
    request.gamut_view = args.gamut_view.value_or(false);
    request.mask_overlay = args.mask_overlay.value_or(false);
    request.mask_overlay_opacity = args.mask_overlay_opacity;
    request.mask_overlay_color = std::move(args.mask_overlay_color);
    request.preview_edge = args.preview_edge;
    request.gesture_preview_edge = args.gesture_preview_edge;
    request.fast = args.fast.value_or(false);
    request.cancel_token = std::move(args.cancel_token);
    request.settle_quality = args.settle_quality;
    return request;
}

std::optional<std::uint64_t> next_preview_rung(bool used_edge, std::uint64_t edge) {
    // After a full-resolution attempt the edge is ignored, since that attempt did not use it.
    if (!used_edge) return kFullResolutionRetryEdge;
    for (const std::uint64_t rung : kPreviewRungs) {
        // The comparison is strict, so a refused rung is not tried again: 3000 gives 2048, 2048
        // gives 1024, 600 gives 512, and 512 gives none, which ends the ladder.
        if (edge > rung) return rung;
    }
    return std::nullopt;
}

std::string reduced_preview_notice(bool full_res, std::uint64_t edge, std::string_view reason) {
    if (full_res) {
        return fmt::format("The 1:1 view does not fit in memory, so this is a {} pixel preview. {}",
                           edge, reason);
    }
    return fmt::format("Preview reduced to {} pixels because {}", edge, reason);
}

std::expected<PreviewOutcome, std::string> run_preview_scoped(const AppHooks& app,
                                                              const PreviewRequest& request,
                                                              bool use_edge, std::uint64_t edge) {
    // Asks for 0 bytes: it opens the labelled scope without claiming room itself. The scope lasts
    // until this attempt returns, so each rung gets a fresh one.
    auto scope = engine::reserve_memory_scoped(0, kPreviewScopeLabel);
    if (!scope) return std::unexpected(scope.error().message());
    // Works on a copy, so the next rung starts again from the caller's own settings, whatever was
    // cleared for this one.
    PreviewRequest attempt = request;
    attempt.full_res = !use_edge;
    if (use_edge) {
        // An attempt at an edge drops the region, also when it is the first attempt of a request
        // that was not 1:1.
        attempt.roi.reset();
        attempt.preview_edge = edge;
    } else {
        attempt.preview_edge.reset();
    }
    // Turns a thrown refusal into the same form as a returned one, so the ladder has one case to
    // test. Other exceptions pass through.
    try {
        return render_executor(app, attempt);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<PreviewOutcome, std::string> render_preview_body(const AppHooks& app,
                                                               PreviewRequest request) {
    // Catches a token cancelled during the wait for the gate, before any session work. The text is
    // exactly the engine's own, which failure_kind_of compares against.
    if (request.cancel_token && is_render_token_canceled(*request.cancel_token))
        return std::unexpected(engine::EngineError::canceled().message());
    // The section registers the session's cached buffers with the budget before the render.
    if (auto retained = with_session(app, [](Session&) {}); !retained) {
        return std::unexpected(std::move(retained.error()));
    }
    auto listed = with_session(
        app, [&](Session& session) { return preview_path_text_step(session, request.image_id); });
    if (!listed) return std::unexpected(std::move(listed.error()));
    const std::string label = std::move(*listed);

    std::uint64_t edge = request.preview_edge.value_or(kDefaultPreviewEdge);
    bool use_edge = !request.full_res;
    std::optional<std::string> reason;
    std::optional<std::string> fallback_note;
    // Starts as an empty error only because a value is needed; the first turn of the loop
    // overwrites it before it is read.
    std::expected<PreviewOutcome, std::string> attempt = std::unexpected(std::string());
    // Ends by success, by a failure other than memory, or when no rung is left. A request at 1500
    // tries 1500, 1024 and 512. Each turn first empties the fallback note, so that a note from an
    // earlier attempt is not taken for this one's.
    for (;;) {
        (void)engine::take_preview_fallback_note();
        attempt = run_preview_scoped(app, request, use_edge, edge);
        fallback_note = engine::take_preview_fallback_note();
        if (attempt) break;
        // A smaller picture helps only against a memory refusal; a cancelled render or a decoding
        // failure is answered at once.
        if (!is_memory_refusal_text(attempt.error())) return attempt;
        // Runs after each refusal, even the last, so the photograph's caches are given up also
        // when the request fails. If the session cannot be reached, its error replaces the refusal
        // and, unless it reads as a memory refusal too, ends the ladder below.
        if (auto freed = with_session(
                app, [&](Session& session) { forget_photo_caches(session, request.image_id); });
            !freed) {
            attempt = std::unexpected(std::move(freed.error()));
        }
        const auto next = next_preview_rung(use_edge, edge);
        if (!next || !is_memory_refusal_text(attempt.error())) {
            std::string text = std::move(attempt.error());
            // The label is added only to memory texts that do not already contain it. Other texts
            // stay unchanged, which the exact comparison for a cancelled render needs.
            if (is_memory_refusal_text(text) && text.find(label) == std::string::npos)
                text = fmt::format("{}: {}", text, label);
            return std::unexpected(std::move(text));
        }
        reason = std::move(attempt.error());
        use_edge = true;
        edge = *next;
    }

    std::optional<std::string> notice;
    // A reduced size takes precedence over the engine's fallback note. The reason is the last
    // refusal, and full_res is what the caller asked for, not how the last attempt ran.
    if (reason) {
        notice = reduced_preview_notice(request.full_res, edge, *reason);
    } else {
        notice = std::move(fallback_note);
    }
    if (notice) {
        // Done for each render with a notice, outside the once-only test below: a second reduced
        // render of the photograph is silent but still carries no source identity.
        attempt->render.source_identity.reset();
        std::string message = notice->find(label) != std::string::npos
                                  ? std::move(*notice)
                                  : fmt::format("{}: {}", *notice, label);
        if (first_notice_for(request.image_id)) {
            // Copied into the answer first, because the log call on the next line moves the
            // message away.
            attempt->render.memory_notice = message;
            emit_log(app, "warn", std::move(message));
        }
    }
    for (const std::string& note : engine::take_render_notes()) {
        // The label is part of the remembered line, so the same note is logged once for each
        // photograph label, not once overall.
        std::string line = fmt::format("{}: {}", note, label);
        if (first_render_note(line)) emit_log(app, "warn", std::move(line));
    }
    return attempt;
}

std::string failure_kind_of(std::string_view text) {
    std::string kind = take_failure_kind(text);
    if (!kind.empty()) return kind;
    if (is_memory_refusal_text(text)) return std::string(kFailureMemory);
    // Matches the whole text, so a cancelled message with anything added to it would get no kind.
    if (text == engine::EngineError::canceled().message()) return std::string(kFailureCanceled);
    return {};
}

std::optional<std::uint64_t> memory_limit_bytes(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    std::uint64_t mib = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
    // The parse must use up the whole text: "512" gives 512 MiB, while "512MB", "-1", " 512" and
    // "0" give none. The division tests the upper limit before the multiplication below, so the
    // product cannot overflow.
    if (error != std::errc() || end != text.data() + text.size() || mib == 0 ||
        mib > engine::kMaxRequestBytes / engine::kMiB) {
        return std::nullopt;
    }
    return mib * engine::kMiB;
}

std::shared_ptr<engine::MemoryBudget> preview_memory_cap() {
    // Initialised once, even when threads arrive together; they all share this budget, and a later
    // change of the variable has no effect.
    static const std::shared_ptr<engine::MemoryBudget> cap = [] {
        // data() serves as a C string here because the view covers a whole string literal, which
        // ends in a null character.
        const auto bytes = memory_limit_bytes(std::getenv(kMemoryLimitVariable.data()));
        return bytes ? engine::MemoryBudget::create(*bytes)
                     : std::shared_ptr<engine::MemoryBudget>();
    }();
    return cap;
}

namespace {
thread_local bool t_preview_render_mark = false;
}  // namespace

bool preview_render_mark() {
    return t_preview_render_mark;
}
PreviewRenderMark::PreviewRenderMark() {
    t_preview_render_mark = true;
}
// Clears the mark instead of restoring an earlier value, so marks must not be nested on a thread:
// the inner one's end would unmark the outer.
PreviewRenderMark::~PreviewRenderMark() {
    t_preview_render_mark = false;
}

// The locals are released in reverse order: first the budget override, then the mark, last the
// gate slot. Keep their order of declaration when adding one.
CommandResult render_preview_blocking(const AppHooks& app, RenderPreviewArgs args,
                                      std::optional<RenderTokenHold> token,
                                      RenderGate::Guard gate) {
    // The source opening gives the gate up and takes it back around a slow decode through the
    // thread's slot; the slot is emptied, freeing the gate, however the body ends.
    const RenderGateSlotScope slot(std::move(gate));
    // Cleared before the slot lets the gate go.
    const PreviewRenderMark mark;
    std::optional<engine::MemoryBudgetOverride> capped;
    if (auto cap = preview_memory_cap()) capped.emplace(std::move(cap));
    const bool debug = debug_flag();
    if (debug) {
        emit_log(app, "debug", render_start_line(args, true));
    } else {
        console_log(app, render_start_line(args, false));
    }
    // Copied because args is moved into the request below, and the failure line still needs the
    // id.
    const std::string image_id = args.image_id;
    if (token) {
        const std::string& held = token->token();
        hold_point(kHoldPreviewGated, held, [&held] { return is_render_token_canceled(held); });
    }
    (void)take_failure_kind({});
    auto rendered = render_preview_body(app, preview_request_of(std::move(args)));
    // Released on success and failure alike, before the envelope is written.
    token.reset();
    if (!debug_flag()) {
        console_log(
            app, rendered ? fmt::format("render done image={} ms={} backend={}",
                                        rendered->render.image_id, rendered->render.ms,
                                        rendered->render.backend)
                          : fmt::format("render failed image={}: {}", image_id, rendered.error()));
    }
    if (!rendered) {
        // The kind is worked out first, because the next line moves the text it is read from.
        std::string kind = failure_kind_of(rendered.error());
        return std::unexpected(CommandFailure(std::move(rendered.error()), std::move(kind)));
    }
    auto envelope = write_preview_envelope(rendered->render, rendered->image);
    // A failed envelope is passed on as it is, without going through failure_kind_of.
    if (!envelope) return std::unexpected(std::move(envelope.error()));
    return CommandValue::bytes(std::move(*envelope));
}

}  // namespace tervix::app
