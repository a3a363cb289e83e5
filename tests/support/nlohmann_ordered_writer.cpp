// The binary formats' writers of nlohmann::ordered_json, compiled once for the test programs (see
// nlohmann.h).
#include "support/nlohmann.h"

TERVIX_TEST_JSON_WRITER(template, nlohmann::ordered_json)
