#include "app/volume/debug_log.h"

void CDebugLog::Output(const QString& /*text*/) {
    // Intentionally empty: see the header.
}
