// Answer records of the app services: the local API's endpoint, model updates and the vision
// models' status, the assistant's model records, recovery bundles, the LAN share and tone-profile
// imports.
//
// Every record is written by the answer rules of result_writers.h: one compact JSON object, keys
// in the order of its members below, each always present (an absent optional value as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervix::app {

// api_start: where the local API listens and the token every request carries.
struct ApiEndpoint {
    std::uint16_t port = 0;
    std::string token;
};

// One installed model with a newer version on the model list.
struct ModelUpdateRow {
    std::string id;
    std::string label;
    std::string installed;
    std::string latest;
    std::uint64_t bytes = 0;
    std::string notes;
};

// model_updates_check: the rows, and how many installed models were compared.
struct ModelUpdateList {
    std::vector<ModelUpdateRow> updates;
    std::uint64_t checked = 0;
};

// One vision model of smart_model_status.
struct ModelStatus {
    std::string id;
    bool installed = false;
    std::string label;
    std::string license;
    std::string url;
    std::uint64_t bytes = 0;
    std::string version;
};

// smart_model_status: one status per model key, all eleven always written.
struct SmartModelStatus {
    ModelStatus sam;
    ModelStatus sam_legacy;  // "samLegacy"
    ModelStatus matte;
    ModelStatus lite;
    ModelStatus fill;
    ModelStatus refine;
    ModelStatus depth;
    ModelStatus depth_da3;  // "depthDa3"
    ModelStatus normals;
    ModelStatus denoise;
    ModelStatus florence;
};

// One model an assistant server offers ("models" of the connected assistant_validate answer).
struct AssistantServerModel {
    std::string id;
    bool tested = false;
};

// One model the user acknowledged for the assistant.
struct ModelAcknowledgement {
    std::string model;
    std::int64_t unix_time = 0;  // "unixTime"
};

// create_recovery_bundle, verify_recovery_bundle.
struct RecoverySummary {
    std::string path;
    bool complete = false;
    std::uint64_t images = 0;
    std::uint64_t graphs = 0;
    std::uint64_t takes = 0;
    std::uint64_t presets = 0;
    std::uint64_t assets = 0;
    std::uint64_t required_inputs = 0;
    std::string app_version;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    std::vector<std::string> missing_originals;
};

// serve_start, serve_status: the share's name, the link to hand out and how many photographs
// it shows (a short link without the token is the url of an open share).
struct ShareStatus {
    std::string name;
    std::string url;
    std::uint64_t count = 0;
};

// tone_profile_import.
struct ToneProfileImport {
    std::string name;
    std::string curve;
    std::optional<std::string> saved;
};

std::string write_result(const ApiEndpoint& record);
std::string write_result(const ModelUpdateList& record);
std::string write_result(const SmartModelStatus& record);
std::string write_result(const std::vector<AssistantServerModel>& models);
// assistant_acknowledge_model: the whole list.
std::string write_result(const std::vector<ModelAcknowledgement>& acknowledged);
std::string write_result(const RecoverySummary& record);
std::string write_result(const ShareStatus& record);
std::string write_result(const ToneProfileImport& record);

}  // namespace tervix::app
