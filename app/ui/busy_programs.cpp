/*
 * Hands the work to PathUsersText, so both texts share one format.
 */
#include "app/ui/busy_programs.h"

#include "app/workflows/common/path_users_text.h"

QString BusyProgramsText(const QString& place) { return PathUsersText(place); }
