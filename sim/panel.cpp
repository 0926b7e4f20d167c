// Placeholder until the panel model lands.
#include "panel.h"

namespace sim::panel {
void reset(const Config &) {}
bool receive(int, const uint8_t *, int) { return false; }
Picture picture() { return Picture{}; }
}  // namespace sim::panel
