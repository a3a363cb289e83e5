// The lexer, parser and serializer of nlohmann::json, compiled once for the test programs (see
// nlohmann.h).
#define TERVIX_TEST_JSON_INSTANTIATE
#include "support/nlohmann.h"

TERVIX_TEST_JSON_PIECES(template, nlohmann::json)
