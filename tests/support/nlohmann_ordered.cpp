// The lexer, parser and serializer of nlohmann::ordered_json, compiled once for the test programs
// (see nlohmann.h).
#include "support/nlohmann.h"

TERVIX_TEST_JSON_PIECES(template, nlohmann::ordered_json)
