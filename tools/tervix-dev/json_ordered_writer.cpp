// The serializer of `nlohmann::ordered_json`, compiled once for the command files (see json.h).
#include "json.h"

TERVIX_DEV_ORDERED_WRITER(template)
