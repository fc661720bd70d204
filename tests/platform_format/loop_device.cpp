#include "tests/platform_format/loop_device.h"

#include "tests/system/child_process.h"
#include "tests/system/system_probes.h"

TestLoopDevice::~TestLoopDevice() { Detach(); }

void TestLoopDevice::Detach() {
    if (!path_.empty()) DetachLoopDevice(path_);
    path_.clear();
}

bool TestLoopDevice::Attach(const std::string& file, bool readOnly, bool scanPartitions,
                            std::string* error) {
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (readOnly) argv.push_back("--read-only");
    if (scanPartitions) argv.push_back("--partscan");
    argv.push_back(file);
    const ProgramResult result = RunProgram(argv);
    std::string device = result.out.substr(0, result.out.find('\n'));
    if (result.exitStatus != 0 || device.empty()) {
        *error = result.err;
        return false;
    }
    path_ = device;
    if (scanPartitions) {
        // Kernels built without a partition-table parser leave the scan empty; partx reads
        // the table itself and adds the partitions. Where the kernel found them, it only
        // complains that they exist.
        RunProgram({"partx", "--add", path_});
    }
    return true;
}
