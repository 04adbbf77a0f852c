#pragma once

#include <systemd/sd-event.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/CommandRunner.h"
#include "base/Handles.h"

namespace base {

// Remembers that an outside program ran out its bound, so that it is not started again for every
// event while it does not answer: callers ask Answering() first and give the failure answer at
// once while it is false. Meanwhile the loop runs `probe` (output discarded, with the same bound),
// one run at a time with a pause of one bound between runs, and the first run that ends within the
// bound (whatever its status) marks the program as answering again.
//
// Loop thread only. Without an event there is nothing to probe with, and nothing is remembered.
class ProgramMemory {
public:
    ProgramMemory(sd_event* event, std::vector<std::string> probe,
                  std::chrono::milliseconds bound = kLoopToolBound);
    ~ProgramMemory();
    ProgramMemory(const ProgramMemory&) = delete;
    ProgramMemory& operator=(const ProgramMemory&) = delete;

    bool Answering() const { return answering_; }
    // How a run of the program ended: a time-out marks it as not answering.
    void Note(const ExitStatus& status);

private:
    void Probe();
    void Probed(const ExitStatus& status);
    static int OnPause(sd_event_source* source, uint64_t usec, void* userdata);

    sd_event* event_;
    std::vector<std::string> probe_;
    std::chrono::milliseconds bound_;
    bool answering_ = true;
    std::unique_ptr<LoopCommand> running_;
    EventSource pause_;
};

}  // namespace base
