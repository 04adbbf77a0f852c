#pragma once

#include <signal.h>
#include <sys/types.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Handles.h"

// Starting outside programs (amixer, aplay, hcitool, kpd-query, ostlock, networkctl, the datalink
// script). There is no shell anywhere on this road: argv[0] names the program and every other entry
// reaches it as one argument, byte for byte, whatever blanks, quotes or $ it holds.
//
// argv[0] is either a bare name, looked up on PATH, or an absolute path of the unit, which is opened
// under the root prefix (base::SystemPath), so tests and the simulator put fakes in their own tree.
//
// Every child starts with an empty signal mask and with SIGTERM, SIGINT, SIGPIPE and SIGCHLD at their
// default action: the daemons block SIGTERM and SIGINT for their signal sources, and a child that
// inherited that would ignore the service manager's stop. Standard input is /dev/null and no other
// descriptor of the daemon reaches the child: not even its standard output and error, since a
// program that prints without end would fill the journal or the disk with them.
//
// Log lines name the program only, never its arguments, since an argument may be a secret.

namespace base {

// How a program that was asked to run ended.
struct ExitStatus {
    enum class Kind {
        Failed,     // the runner could not start or follow the program; code is a negative errno
        Exited,     // code is the exit status, 0 to 255
        Signalled,  // code is the number of the signal that ended it
    };

    Kind kind = Kind::Failed;
    int code = 0;
    // Set when the runner killed the program (SIGKILL) because it ran past its time bound.
    bool timedOut = false;
    // Set when the run had less than half its bound, what its loop event had left: a time-out
    // then says nothing of the program.
    bool boundCut = false;

    bool Succeeded() const { return kind == Kind::Exited && code == 0; }
    // For log lines: "exited with status 3", "was killed by SIGTERM", "could not be run: ...".
    std::string Describe() const;
};

// Where a child's standard output or standard error goes.
enum class Output {
    Discard,  // /dev/null
    Capture,  // collected into CommandResult
    // Collected as with Capture, and logged once the program has ended: its first kLoggedOutputLines
    // lines, each clipped (base::Clipped), at LOG_INFO.
    Log,
};

constexpr size_t kLoggedOutputLines = 16;

// The longest a program run on a loop thread may take: no event holds a loop longer than this.
constexpr std::chrono::milliseconds kLoopToolBound{3000};

struct RunOptions {
    Output out = Output::Discard;
    Output err = Output::Discard;
    // The program and everything it started are killed once the bound passes. Zero waits as long
    // as the program runs, which only a thread that no loop waits for may do.
    std::chrono::milliseconds timeout = kLoopToolBound;
};

// What is kept of each captured stream.
constexpr size_t kKeptOutputBytes = 64 * 1024;

struct CommandResult {
    ExitStatus status;
    std::string out;  // standard output, when captured: its first kKeptOutputBytes
    std::string err;  // standard error, when captured: its first kKeptOutputBytes
};

// Runs argv and waits for it to end. Captured streams are read as they come, so a program that
// writes more than a pipe holds, on either stream, does not stall; past kKeptOutputBytes a
// stream is read and dropped, with one LOG_WARNING line for the run. The program leads a process
// group of its own, and the whole group is killed when the program has ended, at whatever time
// and in whatever way: nothing it started outlives the run (or keeps writing into its output).
// Safe to call from any thread; a loop thread uses LoopCommand instead wherever the step that
// follows can wait for the program's end. A bounded run takes at most what the thread's event has
// left (base/EventDeadline.h); once that has gone the program is not started (Failed, -ETIME).
CommandResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program started in the background. It keeps running when this object goes away.
//
// Not thread-safe: use it from one thread, normally the loop thread that watches it. Once the child
// has been reaped its pid may belong to another process, so Signal refuses from then on.
class ChildProcess {
public:
    using ExitHandler = std::function<void(const ExitStatus&)>;

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // Whether the child still runs. Without a watch this reaps an ended child without blocking; with
    // a watch it tells what the loop has seen, and the loop does the reaping.
    bool Running();

    // How the child ended, once it has been reaped; empty while it runs (or when something else
    // in the process reaped it).
    const std::optional<ExitStatus>& Status() const { return status_; }

    // Sends `signal` to the child: 0, or a negative errno (-ESRCH once the child has been reaped).
    int Signal(int signal);

    // Adds an sd-event child source on `event`, so the loop reaps the child and calls `onExit`
    // (may be empty) when it ends, also when it ended before the watch was added (but has not been
    // reaped through Running yet). `onExit` may destroy this object. sd-event wants SIGCHLD blocked:
    // when the calling thread has not blocked it, this blocks it there, so call it from the loop
    // thread before other threads start. When this object is destroyed while the child still runs,
    // the source stays with the loop, which reaps the child without calling anyone: a child that
    // nobody waits for should be watched so it does not linger as a zombie.
    // Returns 0, or a negative errno (-EBUSY when already watched, -ECHILD when already reaped).
    int Watch(sd_event* event, ExitHandler onExit);

private:
    friend int StartCommand(const std::vector<std::string>& argv, std::unique_ptr<ChildProcess>& child);

    ChildProcess(pid_t pid, std::string name);
    void Ended(const ExitStatus& status);
    static int OnChildEvent(sd_event_source* source, const siginfo_t* info, void* userdata);

    pid_t pid_;
    std::string name_;
    bool ended_ = false;
    std::optional<ExitStatus> status_;
    EventSourceRef source_;
    ExitHandler onExit_;
};

// Starts argv in the background, with standard output and error on /dev/null. Returns 0 and sets
// `child`, or returns a negative errno (logged) and leaves `child` empty.
int StartCommand(const std::vector<std::string>& argv, std::unique_ptr<ChildProcess>& child);

// A program run from a loop event that does not hold the loop while it runs: the loop watches the
// program's end (sd-event's child source, on a pidfd where the kernel has them), reads its
// captured streams as data comes and kills the whole group at the bound, then calls `done` with
// what RunCommand would have answered. So the step that follows runs when the program has ended,
// in the order the steps were asked for, and the loop serves everything else meanwhile.
//
// Loop thread only. sd-event wants SIGCHLD blocked: Start blocks it in the calling thread when it
// is not, so start the first one from the loop thread before other threads start.
class LoopCommand {
public:
    using Done = std::function<void(const CommandResult&)>;

    // Starts argv on `event`: 0 and sets `command`, or a negative errno (logged; `command` empty,
    // `done` never called). `done` runs once, on the loop, never from within Start; it may destroy
    // the LoopCommand. A zero options.timeout runs without a bound.
    static int Start(sd_event* event, const std::vector<std::string>& argv, const RunOptions& options,
                     Done done, std::unique_ptr<LoopCommand>& command);

    // While the program still runs: its group is killed, `done` is never called and the loop reaps
    // it.
    ~LoopCommand();
    LoopCommand(const LoopCommand&) = delete;
    LoopCommand& operator=(const LoopCommand&) = delete;

    bool Running() const { return !ended_; }
    pid_t Pid() const { return pid_; }

private:
    struct Stream;

    LoopCommand(pid_t pid, std::string name, RunOptions options, Done done);
    int Watch(sd_event* event);
    void KillGroup();
    void Ended(const siginfo_t& info);
    static int OnChildEvent(sd_event_source* source, const siginfo_t* info, void* userdata);
    static int OnDeadline(sd_event_source* source, uint64_t usec, void* userdata);
    static int OnStream(sd_event_source* source, int fd, uint32_t revents, void* userdata);

    pid_t pid_;
    std::string name_;
    RunOptions options_;
    Done done_;
    bool ended_ = false;
    bool timedOut_ = false;
    CommandResult result_;
    std::vector<std::unique_ptr<Stream>> streams_;
    EventSourceRef child_;
    EventSource deadline_;
};

}  // namespace base
