// Small jobs that commands and source openers run outside the catalog lock: the matting model of
// a "subject" smart prompt, the readiness of a full-resolution noise reduction on disk, and the
// stack merge run as a cancellable operation with progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/probe_source.h"
#include "engine/executor.h"
#include "vision/catalog.h"

namespace tervix::app {

// ---- the subject matte model ----

// Whether the model of that id is installed.
using ModelInstalled = std::function<bool(std::string_view id)>;

// The catalogue entry of the model that mattes a "subject" prompt: a "+vitmatte" ending is
// dropped from the key; a SAM model ("sam2_1_hiera_tiny", "mobile_sam") gets none; an installed
// "birefnet_lite" or "birefnet_dynamic" named exactly is itself; otherwise "birefnet_dynamic"
// when installed, else "birefnet_lite" when installed, else none.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const ModelInstalled& installed);
// The same with the model store's folder deciding what is installed.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const std::filesystem::path& models);

// ---- the Inspect trace ----

// One row per main-chain node the UI graph holds, source side first, rendered on `executor`
// over the probe's source. The point (normalised, in the output picture) is carried back from the
// output through each enabled geometry node, by rendering that node's input and mapping the point
// into it; a render that fails leaves the point lost for every node before it (silently), a
// mapping that fails also sends the warning "Inspect: the points before {id} could not be traced:
// {error}". Each node is then rendered once and sampled where its point lies: "input" is the
// previous node's output (null for the first row), "coverage" the node's mask there.
std::vector<TraceStep> trace_pixel_through_chain(const AppHooks& app, const UiGraphWire& ui,
                                                 float x, float y, engine::Executor& executor,
                                                 const ProbeSource& probe);

// ---- the full-resolution noise reduction on disk ----

// The photograph's full source size, asked only when no record gives one; none when unknown.
using SourceSize = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>()>;

// The denoise_full_status answer: whether ("full") the full-resolution raster of (fingerprint,
// source key) is ready, its key as 16 hex digits only when it is, and the size found (0 x 0 when
// none): the size from its
// record file (read under a 512-byte limit) or else from the source; the raster under its key a
// regular file (a folder or a link is not) of at least 33 bytes and, with a record, of the
// record's "bytes". Every problem reads as not ready.
DenoiseFullStatus denoise_full_status_check(const std::filesystem::path& vision,
                                            std::uint64_t fingerprint, std::string_view source_key,
                                            const SourceSize& source_size);

}  // namespace tervix::app
