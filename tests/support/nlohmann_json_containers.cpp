// The object and array containers of nlohmann::json and nlohmann::ordered_json, their byte strings
// and pointers, compiled once for the test programs (see nlohmann.h).
#include "support/nlohmann.h"

TERVIX_TEST_JSON_CONTAINERS(template)
