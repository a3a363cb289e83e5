// nlohmann::json's own members and its object and array containers, compiled once for the test
// programs (see nlohmann.h).
#include "support/nlohmann.h"

TERVIX_TEST_JSON_VALUE(template)
