#include "app/ui/busy_programs.h"

// Which processes use a path is read by the system layer's process listing, which comes
// with the folder procedures' work; until it is there no program can be named, and the
// question about a busy volume stands without the list.
QString BusyProgramsText(const QString& /*place*/) { return {}; }
