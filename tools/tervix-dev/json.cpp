// The pieces of nlohmann/json the command files share, compiled once (see json.h).
#define TERVIX_DEV_JSON_INSTANTIATE
#include "json.h"

TERVIX_DEV_JSON_PIECES(template)
