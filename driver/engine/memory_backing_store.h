// A backing store held in memory, for tests and benchmarks: a growable file whose
// never-written ranges read as zeros, with fault injection and a log of calls so a
// test can tell what the engine did to its store ("lengthened once", "each map
// copy written once", "nothing read").
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver/engine/backing_store.h"

class MemoryBackingStore final : public BackingStore {
public:
    enum class Operation { Read, Write, SetLength };

    struct Call {
        Operation operation;
        int64_t offset;   // the new length for SetLength
        uint32_t length;  // 0 for SetLength
        NTSTATUS status;
    };

    IO_STATUS_BLOCK ReadAt(int64_t offset, void* buffer, uint32_t length) override;
    IO_STATUS_BLOCK WriteAt(int64_t offset, const void* buffer, uint32_t length) override;
    NTSTATUS SetLength(int64_t length) override;
    NTSTATUS QueryLength(int64_t* length) override;

    // Fault injection. A failing transfer moves no byte and changes nothing.
    void FailNextSetLength(NTSTATUS status);
    // Every read (or write) that overlaps [offset, offset + length) fails with status.
    void FailReadsTouching(int64_t offset, uint64_t length, NTSTATUS status);
    void FailWritesTouching(int64_t offset, uint64_t length, NTSTATUS status);
    void ClearFaults();

    // What was done to the store, oldest first.
    const std::vector<Call>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    size_t CountCalls(Operation operation) const;
    // Successful writes of exactly [offset, offset + length).
    size_t CountWritesOf(int64_t offset, uint32_t length) const;

    // The stored bytes, without going through the log or the faults. The range must
    // lie inside the store.
    std::vector<uint8_t> Peek(int64_t offset, uint32_t length) const;
    int64_t Length() const { return length_; }

private:
    // Storage comes in pages allocated on first write, so a long container whose
    // chunks are mostly unwritten costs little memory.
    static constexpr uint64_t kPageSize = 64 * 1024;

    struct Fault {
        Operation operation;
        uint64_t begin;
        uint64_t end;
        NTSTATUS status;
    };

    NTSTATUS InjectedFault(Operation operation, int64_t offset, uint32_t length) const;
    void CopyOut(uint64_t offset, uint8_t* out, uint64_t length) const;
    void CopyIn(uint64_t offset, const uint8_t* in, uint64_t length);
    void DropBeyond(uint64_t length);
    std::unique_ptr<uint8_t[]> NewPage(bool zeroed);

    int64_t length_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> pages_;  // by page index
    std::vector<std::unique_ptr<uint8_t[]>> sparePages_;
    std::vector<Fault> faults_;
    bool failNextSetLength_ = false;
    NTSTATUS nextSetLengthStatus_ = STATUS_SUCCESS;
    std::vector<Call> calls_;
};
