// What the machine says about mounts and loop devices: the system tests check with
// these that nothing is left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Mount points at or below path in this process's mount namespace, deepest last.
std::vector<std::string> MountPointsUnder(const std::string& path);

// Loop devices ("/dev/loop3") whose backing file lies at or below path.
std::vector<std::string> LoopDevicesBackedUnder(const std::string& path);

// The size of a block device ("/dev/loop3") from /sys/block; 0 when unknown.
uint64_t BlockDeviceBytes(const std::string& device);

// What a loop device ("/dev/loop3") is attached to: the device and inode number of its
// backing file, which no other file shares while this one lives; empty when detached.
std::string LoopBackingIdentity(const std::string& device);

// Detaches a loop device; true when it is free afterwards.
bool DetachLoopDevice(const std::string& device);
