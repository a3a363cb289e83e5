// nlohmann::json's storage, constructors, type queries and element access, compiled once for the
// test programs (see nlohmann_value_members.h).
#include "support/nlohmann_value_members.h"

TERVIX_TEST_VALUE_MAKING(nlohmann::json)
TERVIX_TEST_VALUE_READING(nlohmann::json)
TERVIX_TEST_VALUE_ACCESS(nlohmann::json)
