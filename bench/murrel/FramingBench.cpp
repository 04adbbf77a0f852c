// Walking one 64 KiB read of mixed board messages and dispatching every record to a handler that
// does nothing, against the floor of any walk over the same bytes: following the length words from
// header to header, nothing checked but that the message fits and nothing decoded. A memcpy of the
// same bytes shows where that floor stands on the machine; the walk cannot come near the copy,
// whose loads do not depend on one another, while each step of any walk waits for the length word
// the previous one read.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/ArmMessage.h"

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

void BM_LengthWordsOnly(benchmark::State& state) {
    const std::vector<uint8_t> read = MixedRead();
    size_t messages = 0;
    for (auto _ : state) {
        const uint8_t* p = read.data();
        size_t offset = 0;
        size_t count = 0;
        while (read.size() - offset > ArmMessage::kHeaderSize) {
            const uint32_t length = armframe::LoadLe32(p + offset + 4);
            if (length > read.size() - offset - ArmMessage::kHeaderSize) break;
            offset += ArmMessage::kHeaderSize + length;
            ++count;
        }
        benchmark::DoNotOptimize(count);
        messages = count;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(read.size()));
    state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_LengthWordsOnly);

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
