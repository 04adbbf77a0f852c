#include "base/ProgramMemory.h"

#include "Spawn.h"
#include "base/Log.h"

namespace base {

ProgramMemory::ProgramMemory(sd_event* event, std::vector<std::string> probe, std::chrono::milliseconds bound)
    : event_(event), probe_(std::move(probe)), bound_(bound) {}

ProgramMemory::~ProgramMemory() = default;

void ProgramMemory::Note(const ExitStatus& status) {
    if (!status.timedOut || status.boundCut || event_ == nullptr || !answering_) return;
    answering_ = false;
    Log(LOG_WARNING, "%s does not answer; it is not run again until it does",
        detail::ProgramName(probe_).c_str());
    Probe();
}

void ProgramMemory::Probe() {
    pause_.reset();
    RunOptions options;
    options.timeout = bound_;
    const int r = LoopCommand::Start(
        event_, probe_, options, [this](const CommandResult& result) { Probed(result.status); }, running_);
    // A program that cannot even be started is not one that hangs: its runs fail on their own.
    if (r < 0) Probed(detail::FailedWith(r));
}

void ProgramMemory::Probed(const ExitStatus& status) {
    if (!status.timedOut) {
        answering_ = true;
        Log(LOG_INFO, "%s answers again", detail::ProgramName(probe_).c_str());
        return;
    }
    const uint64_t pause = static_cast<uint64_t>(bound_.count()) * 1000;
    if (sd_event_add_time_relative(event_, pause_.out(), CLOCK_MONOTONIC, pause, 0, &ProgramMemory::OnPause,
                                   this) < 0) {
        // Better a probe too early than a program taken as silent for good.
        Log(LOG_ERR, "Cannot pause before the next run of %s", detail::ProgramName(probe_).c_str());
        answering_ = true;
    }
}

int ProgramMemory::OnPause(sd_event_source*, uint64_t, void* userdata) {
    static_cast<ProgramMemory*>(userdata)->Probe();
    return 0;
}

}  // namespace base
