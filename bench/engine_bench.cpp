// Throughput of the read/write engine against the bulk cipher it is built on.
//
// The engine moves every byte through one AES pass plus a copy between the
// caller's buffer, its temporary buffer and the store; the cipher figures at the
// same buffer sizes show how much of the cipher's speed the engine keeps. Three
// engine loads: sequential writes that allocate a chunk for every new megabyte
// (1 MiB chunks, the worst case), sequential rewrites of allocated chunks, and
// sequential reads; on the memory store and on a file in /tmp (unbuffered,
// write-through), with requests of 64 KiB and 1 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/aes_bulk.h"
#include "driver/engine/engine.h"
#include "driver/engine/file_backing_store.h"
#include "driver/engine/memory_backing_store.h"
#include "driver/engine/pooled_buffer_allocator.h"
#include "formats/layout.h"

namespace {

constexpr int64_t kMebibyte = int64_t{kMiB};
constexpr uint8_t kChunkSizeMiB = 1;

uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                    0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                    0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

enum class StoreKind { Memory, File };

// A file in /tmp, removed when the benchmark ends.
class BenchFile {
public:
    BenchFile() {
        std::string name = "/tmp/tessaline-engine-bench-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            ::close(fd);
            path_ = name;
        }
    }
    ~BenchFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A mounted container whose volume is `span` bytes; the benchmark runs over it
// sequentially and wraps around.
class BenchContainer {
public:
    BenchContainer(StoreKind kind, int64_t span) : span_(span) {
        if (kind == StoreKind::Memory) {
            auto store = std::make_unique<MemoryBackingStore>();
            memory_ = store.get();
            device_.FileHandle = std::move(store);
        } else {
            std::unique_ptr<FileBackingStore> store;
            if (file_.path().empty() ||
                !NT_SUCCESS(FileBackingStore::Open(file_.path(), true, &store))) {
                return;
            }
            device_.FileHandle = std::move(store);
        }
        device_.Volume = MakeSecure<OPEN_VOLUME_INFORMATION>();
        device_.Volume->ChunkSize = kChunkSizeMiB;
        device_.Volume->VolumeSize = span;
        device_.EncryptContext = MakeSecure<AES_CONTEXT>();
        device_.DecryptContext = MakeSecure<AES_CONTEXT>();
        AesSetEncryptKey(kKey, 32, device_.EncryptContext.get());
        AesSetDecryptKey(kKey, 32, device_.DecryptContext.get());
        device_.ChunkMap = std::make_unique<CHUNK_MAP>();
        ready_ = Empty();
    }

    bool ready() const { return ready_; }

    // Back to a freshly created container: header only, no chunk allocated.
    bool Empty() {
        std::vector<uint8_t> header(kContainerHeaderSize, 0x5C);
        *device_.ChunkMap = CHUNK_MAP{};
        SealChunkMap(*device_.ChunkMap);
        std::memcpy(header.data() + kPrimaryMapOffset, device_.ChunkMap.get(), sizeof(CHUNK_MAP));
        device_.AllocatedChunks = 0;
        device_.FileSize = kContainerHeaderSize;
        if (!NT_SUCCESS(device_.FileHandle->SetLength(kContainerHeaderSize))) return false;
        if (memory_ != nullptr) memory_->ClearCalls();
        return NT_SUCCESS(device_.FileHandle->WriteAt(0, header.data(), header.size()).Status);
    }

    // Writes the whole span once, so every chunk is allocated.
    bool Fill(std::vector<uint8_t>& buffer) {
        for (int64_t offset = 0; offset < span_; offset += static_cast<int64_t>(buffer.size())) {
            if (!NT_SUCCESS(Write(offset, buffer))) return false;
        }
        return true;
    }

    NTSTATUS Write(int64_t offset, std::vector<uint8_t>& buffer) {
        return Run(&WriteVolume, offset, buffer);
    }
    NTSTATUS Read(int64_t offset, std::vector<uint8_t>& buffer) {
        return Run(&ReadVolume, offset, buffer);
    }
    void ClearLog() {
        if (memory_ != nullptr) memory_->ClearCalls();
    }

private:
    NTSTATUS Run(void (*operation)(VOLUME_DEVICE_EXTENSION&, VOLUME_REQUEST&), int64_t offset,
                 std::vector<uint8_t>& buffer) {
        VOLUME_REQUEST request;
        request.Offset = offset;
        request.Length = static_cast<uint32_t>(buffer.size());
        request.Buffer = buffer.data();
        operation(device_, request);
        return request.IoStatus.Status;
    }

    BenchFile file_;
    VOLUME_DEVICE_EXTENSION device_;
    MemoryBackingStore* memory_ = nullptr;
    int64_t span_;
    bool ready_ = false;
};

std::vector<uint8_t> Plaintext(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return bytes;
}

void BM_EngineWriteAllocating(benchmark::State& state, StoreKind kind, int64_t span) {
    const auto length = static_cast<size_t>(state.range(0));
    BenchContainer container(kind, span);
    std::vector<uint8_t> buffer = Plaintext(length);
    // One pass beforehand, then back to a fresh container: the memory store keeps
    // its pages, so the figures show the engine rather than the first page faults.
    if (!container.ready() || !container.Fill(buffer) || !container.Empty()) {
        return state.SkipWithError("cannot create the container");
    }

    int64_t offset = 0;
    for (auto _ : state) {
        if (offset >= span) {
            state.PauseTiming();
            const bool emptied = container.Empty();
            state.ResumeTiming();
            if (!emptied) return state.SkipWithError("cannot empty the container");
            offset = 0;
        }
        if (!NT_SUCCESS(container.Write(offset, buffer)))
            return state.SkipWithError("write failed");
        offset += static_cast<int64_t>(length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
}

void BM_EngineRewrite(benchmark::State& state, StoreKind kind, int64_t span) {
    const auto length = static_cast<size_t>(state.range(0));
    BenchContainer container(kind, span);
    std::vector<uint8_t> buffer = Plaintext(length);
    if (!container.ready() || !container.Fill(buffer)) {
        return state.SkipWithError("cannot create the container");
    }

    int64_t offset = 0;
    for (auto _ : state) {
        if (offset >= span) {
            offset = 0;
            container.ClearLog();
        }
        if (!NT_SUCCESS(container.Write(offset, buffer)))
            return state.SkipWithError("write failed");
        offset += static_cast<int64_t>(length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
}

void BM_EngineRead(benchmark::State& state, StoreKind kind, int64_t span) {
    const auto length = static_cast<size_t>(state.range(0));
    BenchContainer container(kind, span);
    std::vector<uint8_t> buffer = Plaintext(length);
    if (!container.ready() || !container.Fill(buffer)) {
        return state.SkipWithError("cannot create the container");
    }

    int64_t offset = 0;
    for (auto _ : state) {
        if (offset >= span) {
            offset = 0;
            container.ClearLog();
        }
        if (!NT_SUCCESS(container.Read(offset, buffer))) return state.SkipWithError("read failed");
        offset += static_cast<int64_t>(length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
}

// The bulk cipher alone, between two buffers as the engine uses it.
void BM_CipherEncrypt(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    AES_CONTEXT context{};
    AesSetEncryptKey(kKey, 32, &context);
    const std::vector<uint8_t> input = Plaintext(length);
    std::vector<uint8_t> output(length);
    for (auto _ : state) {
        AesEncryptBlocks(context, input.data(), output.data(), length / kAesBlockSize);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
    state.SetLabel(AesImplementationName(AesBestImplementation()));
}

void BM_CipherDecrypt(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    AES_CONTEXT context{};
    AesSetDecryptKey(kKey, 32, &context);
    const std::vector<uint8_t> input = Plaintext(length);
    std::vector<uint8_t> output(length);
    for (auto _ : state) {
        AesDecryptBlocks(context, input.data(), output.data(), length / kAesBlockSize);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
    state.SetLabel(AesImplementationName(AesBestImplementation()));
}

void RequestSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_CipherEncrypt)->Apply(RequestSizes);
BENCHMARK(BM_CipherDecrypt)->Apply(RequestSizes);
// The memory store over 8 MiB stays in the processor's cache and shows the
// engine's own cost (the cipher plus one copy to or from the store); over 256 MiB
// the copy runs at memory speed. Files are unbuffered, so the span hardly matters.
BENCHMARK_CAPTURE(BM_EngineWriteAllocating, Memory256MiB, StoreKind::Memory, 256 * kMebibyte)
    ->Apply(RequestSizes);
// A working set of one 64 KiB request, as the cipher rows above measure it: the
// engine's cost beside the cipher's with the data in the same cache level.
BENCHMARK_CAPTURE(BM_EngineRewrite, Memory64KiB, StoreKind::Memory, 64 * 1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineRead, Memory64KiB, StoreKind::Memory, 64 * 1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineRewrite, Memory8MiB, StoreKind::Memory, 8 * kMebibyte)
    ->Apply(RequestSizes);
BENCHMARK_CAPTURE(BM_EngineRewrite, Memory256MiB, StoreKind::Memory, 256 * kMebibyte)
    ->Apply(RequestSizes);
BENCHMARK_CAPTURE(BM_EngineRead, Memory8MiB, StoreKind::Memory, 8 * kMebibyte)->Apply(RequestSizes);
BENCHMARK_CAPTURE(BM_EngineRead, Memory256MiB, StoreKind::Memory, 256 * kMebibyte)
    ->Apply(RequestSizes);
BENCHMARK_CAPTURE(BM_EngineWriteAllocating, File64MiB, StoreKind::File, 64 * kMebibyte)
    ->Apply(RequestSizes);
BENCHMARK_CAPTURE(BM_EngineRewrite, File64MiB, StoreKind::File, 64 * kMebibyte)
    ->Apply(RequestSizes);
BENCHMARK_CAPTURE(BM_EngineRead, File64MiB, StoreKind::File, 64 * kMebibyte)->Apply(RequestSizes);

BENCHMARK_MAIN();
