// The cost of one cheap attribute read: the bounded read every board attribute now takes (open,
// check and read on the path's worker, the caller waiting for it) beside the plain fopen, fread
// and fclose on the calling thread that the reads were before, on a small file in the temporary
// folder and on a sysfs attribute of the machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/BoundedFile.h"

namespace {

const std::string& TempAttribute() {
    static const std::string path = [] {
        char name[] = "/tmp/velmora-attribute-XXXXXX";
        const int fd = mkstemp(name);
        const char text[] = "reel_conn:1 sonde:1 ATEX_mode:0 brightness:75\n";
        if (fd < 0 || write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

const char* kSysfsAttribute = "/sys/devices/system/cpu/online";

const std::string& PathOf(int which) {
    static const std::string sysfs = kSysfsAttribute;
    return which == 0 ? TempAttribute() : sysfs;
}

void PlainRead(benchmark::State& state) {
    const std::string& path = PathOf(static_cast<int>(state.range(0)));
    char buffer[1024];
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) state.SkipWithError("cannot open");
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        benchmark::DoNotOptimize(n);
    }
}

void BoundedRead(benchmark::State& state) {
    const std::string& path = PathOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const base::NodeResult read = base::ReadNode(path, 1023);
        if (!read.Ran() || read.text.empty()) state.SkipWithError("not read");
        benchmark::DoNotOptimize(read.text.data());
    }
}

}  // namespace

// Argument 0: a file in /tmp; 1: a sysfs attribute.
BENCHMARK(PlainRead)->Arg(0)->Arg(1);
BENCHMARK(BoundedRead)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
