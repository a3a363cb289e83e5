// The lexer and parser the exr command reads layouts with, compiled once for the command files
// (see json.h).
#include "json.h"

TERVIX_DEV_ORDERED_READER(template)
