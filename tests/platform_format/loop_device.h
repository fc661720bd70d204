// A loop device attached to a file for one test, detached when the owner goes.
#pragma once

#include <string>

class TestLoopDevice {
public:
    TestLoopDevice() = default;
    ~TestLoopDevice();
    TestLoopDevice(const TestLoopDevice&) = delete;
    TestLoopDevice& operator=(const TestLoopDevice&) = delete;

    // Attaches file (read-only when asked; with its partitions scanned when asked).
    // False, with losetup's words in *error, when it cannot.
    bool Attach(const std::string& file, bool readOnly, bool scanPartitions, std::string* error);
    const std::string& path() const { return path_; }  // "/dev/loop4"
    // Detaches it now (nothing when it is not attached).
    void Detach();

private:
    std::string path_;
};
