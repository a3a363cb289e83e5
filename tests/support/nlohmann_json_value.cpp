// nlohmann::json's storage, constructors, type queries, element access and container operations,
// compiled once for the test programs (see nlohmann_value_members.h).
#include "support/nlohmann_value_members.h"

TERVIX_TEST_VALUE_MAKING(nlohmann::json)
TERVIX_TEST_VALUE_READING(nlohmann::json)
TERVIX_TEST_VALUE_ACCESS(nlohmann::json)
TERVIX_TEST_VALUE_CONTAINER(nlohmann::json)
