// Walking one 64 KiB read of mixed board messages and dispatching every record to a handler that
// does nothing, against a memcpy of the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "murrel/ArmMessage.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    armframe::StoreLe32(b, v);
    out.insert(out.end(), b, b + 4);
}

void PutMessage(std::vector<uint8_t>& out, uint32_t type, size_t recordSize, size_t records, uint8_t fill) {
    Put32(out, type);
    Put32(out, static_cast<uint32_t>(recordSize * records));
    out.insert(out.end(), recordSize * records, fill);
}

// Key, general, battery and datalink messages in turn, as many as fit in 64 KiB.
std::vector<uint8_t> MixedRead() {
    std::vector<uint8_t> read;
    for (uint8_t i = 0;; ++i) {
        std::vector<uint8_t> next;
        PutMessage(next, ARM_EVT_KEYS, ArmKeyRecord::kSize, 2, i);
        PutMessage(next, ARM_EVT_GENERAL, ArmGenRecord::kSize, 3, i);
        PutMessage(next, ARM_EVT_BATTERY, ArmBatteryRecord::kSize, 1, i);
        PutMessage(next, ARM_EVT_DLS, ArmDlsRecord::kSize, 1, i);
        if (read.size() + next.size() > kReadSize) break;
        read.insert(read.end(), next.begin(), next.end());
    }
    read.resize(kReadSize, 0);  // the tail is too short for another header
    return read;
}

template <typename Record>
void Dispatch(const ArmMessageView& m) {
    m.ForEachRecord<Record>([](const Record& r) { benchmark::DoNotOptimize(r); });
}

void BM_WalkAndDispatch(benchmark::State& state) {
    const std::vector<uint8_t> read = MixedRead();
    size_t messages = 0;
    for (auto _ : state) {
        ArmWalkResult result = WalkArmMessages(read.data(), read.size(), [](const ArmMessageView& m) {
            switch (m.type) {
                case ARM_EVT_KEYS:
                    Dispatch<ArmKeyRecord>(m);
                    break;
                case ARM_EVT_GENERAL:
                    Dispatch<ArmGenRecord>(m);
                    break;
                case ARM_EVT_BATTERY:
                    Dispatch<ArmBatteryRecord>(m);
                    break;
                case ARM_EVT_DLS:
                    Dispatch<ArmDlsRecord>(m);
                    break;
                default:
                    break;
            }
        });
        messages = result.messages;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(read.size()));
    state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_WalkAndDispatch);

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> read = MixedRead();
    std::vector<uint8_t> copy(read.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), read.data(), read.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(read.size()));
}
BENCHMARK(BM_Memcpy);

}  // namespace

BENCHMARK_MAIN();
