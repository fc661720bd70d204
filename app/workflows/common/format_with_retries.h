// Formatting a freshly mounted volume as both encryption procedures do: the formatter
// may refuse a volume that has only just arrived, so it is tried again and again.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "app/volume/driver_control.h"
#include "app/volume/progress_callbacks.h"
#include "app/workflows/common/workflow_user.h"

// Format attempts before a procedure gives up.
inline constexpr int kFormatAttempts = 64;

// Formats the volume behind letter with fileSystemName, reporting to progress, up to
// kFormatAttempts times: after the n-th failure status is shown at n / 2 + 24 percent
// and the user waits 100 ms. After a success status is shown at donePercent, then at
// settledPercent, each followed by a wait of a second. False when every attempt failed.
bool FormatWithRetries(CDriverControl& driver, IWorkflowUser& user, IFormatExCallBack* progress, uint8_t letter,
                       const std::u16string& fileSystemName, const QString& status, int donePercent,
                       int settledPercent);
