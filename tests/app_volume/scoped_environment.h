// Environment variables set for the life of an object and put back afterwards.
#pragma once

#include <stdlib.h>

#include <string>

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
            hadOld_ = true;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (hadOld_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Points NamespaceRoot() at root for the life of the object.
class NamespaceRootOverride : public ScopedEnvironment {
public:
    explicit NamespaceRootOverride(const std::string& root) : ScopedEnvironment("TESSALINE_ROOT", root) {}
};
