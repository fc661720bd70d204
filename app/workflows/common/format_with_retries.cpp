/*
 * Retries FormatVolume up to kFormatAttempts times, nudging the shown percent after each failure
 * and pausing twice after a success.
 */
#include "app/workflows/common/format_with_retries.h"

bool FormatWithRetries(CDriverControl& driver, IWorkflowUser& user, IFormatExCallBack* progress, uint8_t letter,
                       const std::u16string& fileSystemName, const QString& status, int donePercent,
                       int settledPercent) {
    for (int attempt = 1; attempt <= kFormatAttempts; ++attempt) {
        if (driver.FormatVolume(letter, fileSystemName, progress)) {
            user.ShowProgress(status, donePercent);
            user.Wait(1000);
            user.ShowProgress(status, settledPercent);
            user.Wait(1000);
            return true;
        }
        // For example, failures 1 and 2 both show 24 and failure 3 shows 25 (integer division);
        // after the 64th failure it shows 56.
        user.ShowProgress(status, attempt / 2 + 24);
        user.Wait(100);
    }
    return false;
}
