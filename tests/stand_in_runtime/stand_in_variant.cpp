// The variant's name and whether it keeps itself loaded: the only things
// compiled per variant.
#include "tests/stand_in_runtime/stand_in_runtime.h"

namespace stand_in {
extern const char kVariant[] = NORVALE_STAND_IN_VARIANT;
extern const bool kKeepsItselfLoaded = NORVALE_STAND_IN_KEEPS_ITSELF_LOADED;
}
