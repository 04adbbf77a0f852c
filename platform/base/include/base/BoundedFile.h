#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Files and devices of a driver (sysfs attributes, /dev nodes) can stop answering: a read of an
// attribute whose driver waits for its hardware, a FUSE file whose server hangs, a device write
// the driver never takes. Such a call must not hold the loop that made it. So every operation on
// one of them runs on a worker thread of its own path, and the caller waits for it at most the
// call bound, or what is left of its loop event's one bound (base/EventDeadline.h). A path whose operation
// ran out the bound is not answering: further operations on it fail at once, without a new thread, until the
// stuck one ends. The change of state is logged once each way, not once per call.
//
// One worker per path, kept while the path is in use and ended after a while without work: the
// number of threads has the bound of the number of paths a program uses, and a cheap attribute
// costs a hand-over to a thread that already waits for it.
namespace base {

// One loop event waits at most this long for a file or device.
inline constexpr std::chrono::milliseconds kFileCallBound{3000};

enum class Bounded {
    Done,          // the operation ran within the bound
    TimedOut,      // it ran out the bound just now; the path is taken as not answering
    NotAnswering,  // the path's last operation has not ended yet (or the bound was 0): this one did not run
};

// Runs `operation` on the worker of `path` and waits for it at most `bound`. When the operation
// ends only after its caller gave up, `late` runs after it on the worker (to close what it
// opened), and the path answers again. `operation` must own whatever it touches: after a time-out
// the caller's frame is gone.
Bounded RunBounded(const std::string& path, std::function<void()> operation, std::function<void()> late = {},
                   std::chrono::milliseconds bound = kFileCallBound);

// The same for an operation with a result, handed to `out` only when the operation was Done.
template <typename R, typename F>
Bounded RunBoundedFor(const std::string& path, F operation, R& out,
                      std::chrono::milliseconds bound = kFileCallBound) {
    auto slot = std::make_shared<R>();
    const Bounded b = RunBounded(
        path, [slot, operation = std::move(operation)]() mutable { *slot = operation(); }, {}, bound);
    if (b == Bounded::Done) out = std::move(*slot);
    return b;
}

// Whether the path's last operation ran out its bound and has not ended yet.
bool NotAnswering(const std::string& path);

// What this thread's operations that did not run to their end in time (TimedOut or NotAnswering)
// have been: a caller that must redo what a driver did not take compares the count before and
// after its step, and waits for the last path to answer again before it tries once more.
struct Refusals {
    uint64_t count = 0;
    std::string lastPath;
};
const Refusals& RefusedOnThisThread();

// The kinds of node a driver offers and what stands for them.
enum class NodeKind {
    Attribute,  // a regular file (sysfs, or the simulated board's FUSE files)
    Device,     // a character device, or a FIFO (never waited for: opened non-blocking)
};

// "a FIFO", "a socket", "a folder", ... for log lines.
const char* FileTypeName(mode_t mode);
// Whether a node of this type may be used as `kind`.
bool IsKind(mode_t mode, NodeKind kind);

// What one bounded operation on a node met.
struct NodeResult {
    Bounded call = Bounded::Done;
    bool opened = false;
    bool refused = false;  // opened, but of the wrong type: nothing was read or written
    int error = 0;         // errno of a failed open, read or write
    mode_t type = 0;       // S_IFMT of the opened node
    std::string text;      // what was read
    ssize_t written = -1;  // what the write took

    bool Ran() const { return call == Bounded::Done; }
};

// Reads at most `most` bytes of the attribute at `path` (an absolute path of this system), opened
// without waiting and without following a link at its name; a node that is not a regular file is
// refused, with one log line.
NodeResult ReadNode(const std::string& path, size_t most, std::chrono::milliseconds bound = kFileCallBound);
// One write() of `message` to the attribute at `path`, which must be a regular file; opened as
// ReadNode opens. With `create` a missing file is made (empty first), else it is an error.
NodeResult WriteNode(const std::string& path, const std::string& message, bool create = false,
                     std::chrono::milliseconds bound = kFileCallBound);

}  // namespace base
