// The program's debug-output object. It exists so that a developer can route
// diagnostics somewhere, but the program keeps no log: nothing calls it, and the one
// operation deliberately writes nothing (passwords and keys pass through this layer,
// and an unused sink can never leak them).
#pragma once

#include <QString>

class CDebugLog {
public:
    virtual ~CDebugLog() = default;
    virtual void Output(const QString& text);
};
