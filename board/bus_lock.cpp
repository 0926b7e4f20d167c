#include "bus_lock.h"

const char BUS_LOCK_PREFIX[] = OFM_BUS_LOCK_PREFIX;
const char BUS_LOCK_PATH[] = OFM_BUS_LOCK_PREFIX "1";
