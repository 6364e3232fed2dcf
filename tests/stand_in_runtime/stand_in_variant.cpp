// The variant name, the one thing compiled per variant.
#include "tests/stand_in_runtime/stand_in_runtime.h"

namespace stand_in {
extern const char kVariant[] = NORVALE_STAND_IN_VARIANT;
}
