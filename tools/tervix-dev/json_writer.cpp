// The serializer of `nlohmann::json`, compiled once for the command files (see json.h).
#include "json.h"

TERVIX_DEV_JSON_WRITER(template)
