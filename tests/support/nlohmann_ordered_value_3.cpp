// nlohmann::ordered_json's JSON pointer access and patches, compiled once for the test programs
// (see nlohmann_value_members.h).
#include "support/nlohmann_value_members.h"

TERVIX_TEST_VALUE_PATCHING(nlohmann::ordered_json)
