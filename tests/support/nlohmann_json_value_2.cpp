// nlohmann::json's iterators, container operations, comparison and binary formats, compiled once
// for the test programs (see nlohmann_value_members.h).
#include "support/nlohmann_value_members.h"

TERVIX_TEST_VALUE_CONTAINER(nlohmann::json)
TERVIX_TEST_VALUE_COMPARING(nlohmann::json)
