#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

// What the latency benchmarks print of their samples (microseconds).
namespace benchkit {

struct Summary {
    double median;
    double p90;
    double min;
    double max;
};

// Nearest-rank percentiles.
inline Summary Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto rank = [&](double p) {
        size_t i = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
        return v[std::min(v.size(), std::max<size_t>(i, 1)) - 1];
    };
    return {rank(0.5), rank(0.9), v.front(), v.back()};
}

inline void Report(const char* name, const Summary& s) {
    std::printf("%-30s median %8.1f us, p90 %8.1f us (min %8.1f, max %8.1f)\n", name, s.median, s.p90, s.min,
                s.max);
}

}  // namespace benchkit
