#pragma once

#include <cstdint>
#include <string>

// The one progress channel of the process: the file named with -progress-file, else stdout.
class Progress {
public:
    // False when the file cannot be opened, or is a link, FIFO or anything but a regular file;
    // progress then goes to stdout.
    static bool openFile(const std::string& path);
    static bool hasFile();
    static void closeFile();

    // Clamped to 0..100. A progress file gets one bare number per line, flushed to the disk at
    // once, so a reader on the other side sees every step even if the unit loses power.
    static void report(int percent);
};

// The percentages of a run that reports once per step after a fixed starting value. Each value is
// proportional to the steps done, so a large firmware image still moves the bar at every step
// instead of sitting at its start until the final 100.
class ProgressScale {
public:
    ProgressScale(int first, uint64_t steps);

    // The percentage after `done` of the steps (0 gives the first value, all of them 100).
    int after(uint64_t done) const;

private:
    int first_;
    uint64_t steps_;
};
