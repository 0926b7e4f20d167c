// Built only against a real lgpio: the library's header and our own
// declarations meet in one translation unit, so any disagreement between
// them stops the build instead of miscalling the library at run time.
#include <lgpio.h>

#include "lgpio_api.h"
