// nlohmann::json's binary reader and read-only iterator, compiled once for the test programs (see
// nlohmann.h).
#include "support/nlohmann.h"

TERVIX_TEST_JSON_READER(template, nlohmann::json)
