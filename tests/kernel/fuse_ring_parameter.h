// The fuse module's enable_uring parameter, switched for a test and put back as it was
// found. It is global to the machine: the tests that switch it hold the ctest resource
// lock fuse_enable_uring, and a host or door reads it only when it starts, so the
// parameter can go back as soon as the door under test has started.
#pragma once

#include <fstream>
#include <optional>
#include <string>

class FuseRingParameter {
public:
    static constexpr const char* kPath = "/sys/module/fuse/parameters/enable_uring";

    FuseRingParameter() {
        std::ifstream file(kPath);
        std::string value;
        if (file && std::getline(file, value)) found_ = value == "Y" || value == "1";
    }
    ~FuseRingParameter() { Restore(); }
    FuseRingParameter(const FuseRingParameter&) = delete;
    FuseRingParameter& operator=(const FuseRingParameter&) = delete;

    // Whether the kernel has the parameter at all.
    bool exists() const { return found_.has_value(); }

    // Sets the parameter; false (with *why) when it cannot be.
    bool Set(bool on, std::string* why) {
        if (!found_) {
            *why = std::string("this kernel has no ") + kPath;
            return false;
        }
        if (!Write(on)) {
            *why = std::string("cannot write ") + kPath + " (not root, or a read-only /sys)";
            return false;
        }
        changed_ = true;
        return true;
    }

    // Puts the value found back (once).
    void Restore() {
        if (changed_ && found_) Write(*found_);
        changed_ = false;
    }

private:
    static bool Write(bool on) {
        std::ofstream file(kPath);
        file << (on ? "Y" : "N") << std::flush;
        return static_cast<bool>(file);
    }

    std::optional<bool> found_;
    bool changed_ = false;
};
