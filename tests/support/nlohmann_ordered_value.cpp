// nlohmann::ordered_json's storage, constructors, type queries and element access, compiled once
// for the test programs (see nlohmann_value_members.h).
#include "support/nlohmann_value_members.h"

TERVIX_TEST_VALUE_MAKING(nlohmann::ordered_json)
TERVIX_TEST_VALUE_READING(nlohmann::ordered_json)
TERVIX_TEST_VALUE_ACCESS(nlohmann::ordered_json)
