#include <sys/epoll.h>
#include <sys/wait.h>

#include <cerrno>
#include <exception>

#include "Capture.h"
#include "Spawn.h"
#include "base/CommandRunner.h"
#include "base/EventDeadline.h"
#include "base/Log.h"

namespace base {

// One captured stream with its loop source: a read of what is there each time the loop sees data.
struct LoopCommand::Stream {
    Stream(Output output, std::string* text) : output(output), reader(&pipe.read, text) {}

    Output output;
    detail::Pipe pipe;
    detail::CapturedStream reader;
    EventSource source;
    std::string name;
};

LoopCommand::LoopCommand(pid_t pid, std::string name, RunOptions options, Done done)
    : pid_(pid), name_(std::move(name)), options_(options), done_(std::move(done)) {}

int LoopCommand::Start(sd_event* event, const std::vector<std::string>& argv, const RunOptions& options,
                       Done done, std::unique_ptr<LoopCommand>& command) {
    command.reset();
    const std::string name = detail::ProgramName(argv);
    if (event == nullptr) {
        Log(LOG_ERR, "Cannot start %s: no event loop to follow it on", name.c_str());
        return -EINVAL;
    }
    std::unique_ptr<LoopCommand> self(new LoopCommand(-1, name, options, std::move(done)));
    detail::StreamTarget targets[2];
    const Output outputs[2] = {options.out, options.err};
    std::string* texts[2] = {&self->result_.out, &self->result_.err};
    for (int i = 0; i < 2; ++i) {
        if (!detail::Captured(outputs[i])) continue;
        auto stream = std::make_unique<Stream>(outputs[i], texts[i]);
        stream->name = name;
        if (int r = stream->pipe.Open(true); r < 0) {
            Log(LOG_ERR, "Cannot start %s: no pipe for its output: %s", name.c_str(),
                detail::ErrorText(r).c_str());
            return r;
        }
        targets[i] = {outputs[i], stream->pipe.write.Get()};
        self->streams_.push_back(std::move(stream));
    }
    int r = detail::SpawnProgram(argv, targets[0], targets[1], detail::ProcessGroup::Own, self->pid_);
    // Only the child may hold the write ends, or the loop would never see the end of its output.
    for (auto& stream : self->streams_) stream->pipe.write.Close();
    if (r < 0) return r;
    r = self->Watch(event);
    if (r < 0) {
        // Not followed, so not left running: the loop reaps what is killed here.
        self->KillGroup();
        return r;
    }
    command = std::move(self);
    return 0;
}

int LoopCommand::Watch(sd_event* event) {
    detail::BlockChildSignal();
    int r = sd_event_add_child(event, child_.out(), pid_, WEXITED, &LoopCommand::OnChildEvent, this);
    if (r < 0) {
        Log(LOG_ERR, "Cannot follow %s (pid %d) on the event loop: %s", name_.c_str(), static_cast<int>(pid_),
            detail::ErrorText(r).c_str());
        return r;
    }
    for (auto& stream : streams_) {
        r = sd_event_add_io(event, stream->source.out(), stream->reader.Fd(), EPOLLIN, &LoopCommand::OnStream,
                            stream.get());
        if (r < 0) {
            Log(LOG_ERR, "Cannot read the output of %s on the event loop: %s", name_.c_str(),
                detail::ErrorText(r).c_str());
            return r;
        }
    }
    if (options_.timeout.count() > 0) {
        const uint64_t bound = static_cast<uint64_t>(options_.timeout.count()) * 1000;
        // From now, not from the loop's wake-up (what a relative timer counts from): a program
        // started late in a long event keeps its whole bound.
        r = sd_event_add_time(event, deadline_.out(), CLOCK_MONOTONIC,
                              static_cast<uint64_t>(MonotonicUsec()) + bound, 0, &LoopCommand::OnDeadline,
                              this);
        if (r < 0) {
            Log(LOG_ERR, "Cannot bound the run of %s: %s", name_.c_str(), detail::ErrorText(r).c_str());
            return r;
        }
    }
    return 0;
}

LoopCommand::~LoopCommand() {
    if (ended_ || !child_) return;
    // Killed now, reaped by the loop whenever it ends, without calling anyone.
    KillGroup();
    sd_event_source_set_userdata(child_.get(), nullptr);
    if (int r = sd_event_source_set_floating(child_.get(), 1); r < 0) {
        Log(LOG_WARNING, "%s (pid %d) is no longer followed and will not be reaped: %s", name_.c_str(),
            static_cast<int>(pid_), detail::ErrorText(r).c_str());
    }
}

void LoopCommand::KillGroup() {
    if (pid_ > 0) detail::KillGroup(pid_);
}

int LoopCommand::OnStream(sd_event_source*, int, uint32_t, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    stream->reader.ReadSome(stream->name);
    if (!stream->reader.Open()) stream->source.reset();
    return 0;
}

int LoopCommand::OnDeadline(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<LoopCommand*>(userdata);
    Log(LOG_WARNING, "%s ran past its %lld ms bound; killing it", self->name_.c_str(),
        static_cast<long long>(self->options_.timeout.count()));
    self->timedOut_ = true;
    self->KillGroup();
    return 0;
}

int LoopCommand::OnChildEvent(sd_event_source*, const siginfo_t* info, void* userdata) {
    // Its owner let the program go; sd-event reaps it once we return.
    if (userdata == nullptr) return 0;
    auto* self = static_cast<LoopCommand*>(userdata);
    try {
        self->Ended(*info);
        // `done` may destroy *self: nothing after this line touches it.
        Done done = std::move(self->done_);
        const CommandResult result = std::move(self->result_);
        if (done) done(result);
    } catch (const std::exception& e) {
        Log(LOG_ERR, "The end of a program could not be handled: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "The end of a program could not be handled");
    }
    return 0;
}

void LoopCommand::Ended(const siginfo_t& info) {
    // sd-event reaps the program after this callback: until then its pid still names its group.
    ended_ = true;
    KillGroup();
    deadline_.reset();
    uint64_t dropped = 0;
    for (auto& stream : streams_) {
        if (stream->reader.Open()) stream->reader.ReadRest(name_);
        stream->source.reset();
        dropped += stream->reader.Dropped();
    }
    result_.status = detail::FromChildInfo(info);
    result_.status.timedOut =
        timedOut_ && result_.status.kind == ExitStatus::Kind::Signalled && result_.status.code == SIGKILL;
    detail::ReportOutput(name_, dropped, options_.out, result_.out, options_.err, result_.err);
    detail::LogEnding(name_, result_.status);
}

}  // namespace base
