/*
 * The single instance, made on first call; DriverEntry and DriverUnload reset it.
 */
#include "driver/kernel/driver_globals.h"

DRIVER_GLOBALS& DriverGlobals() {
    static DRIVER_GLOBALS globals;
    return globals;
}
