#include "base/BoundedFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/EventDeadline.h"
#include "base/FloodLog.h"
#include "base/Log.h"

namespace base {

namespace {

// A worker left without work this long ends; the next operation on its path starts another.
constexpr std::chrono::seconds kIdleWorker{10};
// Far more paths than a program of the unit uses at once; past it, the worker of a path without work
// gives way.
constexpr size_t kMostWorkers = 64;

// A cheap operation ends within a few microseconds: so long the caller and the worker keep their
// thread awake (yielding the processor) before they sleep, which spares the two wake-ups that
// cost more than the operation itself.
constexpr std::chrono::microseconds kSpin{50};

template <typename Ready>
bool SpinFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Job {
    std::function<void()> run;
    std::function<void()> late;
    std::atomic<bool> finished{false};
    bool abandoned = false;
};

struct Lane {
    std::string path;
    std::shared_ptr<Job> job;         // waiting for the worker, or running
    std::atomic<bool> posted{false};  // `job` waits for the worker
    bool taken = false;               // the worker runs `job`
    bool stuck = false;               // `job` ran out its caller's bound
    bool retired = false;             // its worker is to end: the lane gave way to another path
    std::condition_variable wake;
    std::condition_variable done;
};

class Lanes {
public:
    // Never destroyed: a stuck worker may end while the program's statics go.
    static Lanes& Get() {
        static Lanes* lanes = new Lanes;
        return *lanes;
    }

    // `bound` is what the caller may wait now, `nominal` the path's bound that the log names.
    Bounded Run(const std::string& path, std::function<void()> operation, std::function<void()> late,
                std::chrono::milliseconds bound, std::chrono::milliseconds nominal) {
        // No time left is no reason to take the path as not answering: nothing runs.
        if (bound.count() <= 0) return Bounded::NotAnswering;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::unique_lock<std::mutex> lock(mutex_);
        std::shared_ptr<Lane> lane = LaneOf(path);
        if (!lane) {
            lock.unlock();
            FLOOD_LOG(LOG_ERR, "Too many files in use at once; %s is not opened", path.c_str());
            return Bounded::NotAnswering;
        }
        // Another thread's operation on the same path goes first.
        lane->done.wait_until(lock, deadline, [&] { return !lane->job || lane->stuck; });
        if (lane->stuck || lane->job) return Bounded::NotAnswering;
        auto job = std::make_shared<Job>();
        job->run = std::move(operation);
        job->late = std::move(late);
        lane->job = job;
        lane->posted = true;
        lane->wake.notify_one();
        lock.unlock();
        SpinFor([&] { return job->finished.load(); });
        lock.lock();
        if (lane->done.wait_until(lock, deadline, [&] { return job->finished.load(); })) return Bounded::Done;
        job->abandoned = true;
        lane->stuck = true;
        lock.unlock();
        Log(LOG_WARNING, "%s did not answer within %u ms; it is not used until it answers", path.c_str(),
            static_cast<unsigned>(nominal.count()));
        return Bounded::TimedOut;
    }

    bool Stuck(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = lanes_.find(path);
        return found != lanes_.end() && found->second->stuck;
    }

private:
    std::shared_ptr<Lane> LaneOf(const std::string& path) {
        auto found = lanes_.find(path);
        if (found != lanes_.end()) return found->second;
        if (lanes_.size() >= kMostWorkers && !RetireIdleLane()) return nullptr;
        auto lane = std::make_shared<Lane>();
        lane->path = path;
        // The worker takes no signal: a program that blocks signals to take them on its loop
        // (signal sources) must not have them delivered to a thread that never asks.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        bool started = true;
        try {
            std::thread(&Lanes::Work, this, lane).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!started) return nullptr;
        lanes_.emplace(path, lane);
        return lane;
    }

    // Ends the worker of a path without work, for a path that has none.
    bool RetireIdleLane() {
        for (auto it = lanes_.begin(); it != lanes_.end(); ++it) {
            Lane& lane = *it->second;
            if (lane.job || lane.stuck) continue;
            lane.retired = true;
            lane.wake.notify_one();
            lanes_.erase(it);
            return true;
        }
        return false;
    }

    void Work(std::shared_ptr<Lane> lane) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const bool work = lane->wake.wait_for(
                lock, kIdleWorker, [&] { return lane->retired || (lane->job && !lane->taken); });
            if (lane->retired) return;
            if (!work) {
                auto found = lanes_.find(lane->path);
                if (found != lanes_.end() && found->second == lane) lanes_.erase(found);
                return;
            }
            std::shared_ptr<Job> job = lane->job;
            lane->taken = true;
            lane->posted = false;
            lock.unlock();
            try {
                job->run();
            } catch (...) {
                // The caller gets no result from an operation that threw; it fails as a failed call.
            }
            lock.lock();
            job->finished = true;
            lane->job.reset();
            lane->taken = false;
            const bool recovered = lane->stuck;
            lane->stuck = false;
            lane->done.notify_all();
            if (!recovered && !job->abandoned) {
                lock.unlock();
                SpinFor([&] { return lane->posted.load(); });
                lock.lock();
                continue;
            }
            lock.unlock();
            if (recovered) Log(LOG_INFO, "%s answers again", lane->path.c_str());
            if (job->abandoned && job->late) {
                try {
                    job->late();
                } catch (...) {
                }
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Lane>> lanes_;
};

thread_local Refusals tRefusals;

constexpr int kNodeFlags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// The node opened at `path`, checked to be an attribute; -1 with the result filled in otherwise.
int OpenAttribute(const std::string& path, int flags, NodeResult& result) {
    int fd = ::open(path.c_str(), flags | kNodeFlags, 0666);
    if (fd < 0) {
        result.error = errno;
        return -1;
    }
    result.opened = true;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        result.error = errno;
        ::close(fd);
        return -1;
    }
    result.type = st.st_mode & S_IFMT;
    if (!IsKind(st.st_mode, NodeKind::Attribute)) {
        result.refused = true;
        ::close(fd);
        return -1;
    }
    return fd;
}

void LogRefusal(const std::string& path, const NodeResult& result) {
    if (result.refused)
        FLOOD_LOG(LOG_ERR, "%s is %s, not an attribute file; it is not used", path.c_str(),
                  FileTypeName(result.type));
}

}  // namespace

Bounded RunBounded(const std::string& path, std::function<void()> operation, std::function<void()> late,
                   std::chrono::milliseconds bound) {
    // What the loop event (or the worker's unit of work) has left of its one bound.
    const Bounded b = Lanes::Get().Run(path, std::move(operation), std::move(late), LeftOf(bound), bound);
    if (b != Bounded::Done) {
        ++tRefusals.count;
        tRefusals.lastPath = path;
    }
    return b;
}

const Refusals& RefusedOnThisThread() {
    return tRefusals;
}

bool NotAnswering(const std::string& path) {
    return Lanes::Get().Stuck(path);
}

const char* FileTypeName(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a folder";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "a file of unknown type";
    }
}

bool IsKind(mode_t mode, NodeKind kind) {
    switch (kind) {
        case NodeKind::Attribute:
            return S_ISREG(mode);
        case NodeKind::Device:
            return S_ISCHR(mode) || S_ISFIFO(mode);
    }
    return false;
}

NodeResult ReadNode(const std::string& path, size_t most, std::chrono::milliseconds bound) {
    NodeResult result;
    result.call = RunBoundedFor(
        path,
        [path, most] {
            NodeResult r;
            const int fd = OpenAttribute(path, O_RDONLY, r);
            if (fd < 0) return r;
            // As fread: on until the end, a failure or `most` bytes; what came before a failure counts.
            r.text.resize(most);
            size_t done = 0;
            while (done < most) {
                const ssize_t n = ::read(fd, r.text.data() + done, most - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) r.error = errno;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
            r.text.resize(done);
            return r;
        },
        result, bound);
    LogRefusal(path, result);
    return result;
}

NodeResult WriteNode(const std::string& path, const std::string& message, bool create,
                     std::chrono::milliseconds bound) {
    NodeResult result;
    result.call = RunBoundedFor(
        path,
        [path, message, create] {
            NodeResult r;
            const int fd = OpenAttribute(path, create ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, r);
            if (fd < 0) return r;
            do {
                r.written = ::write(fd, message.data(), message.size());
            } while (r.written < 0 && errno == EINTR);
            if (r.written < 0) r.error = errno;
            // A driver may refuse a command only when the file is closed.
            if (::close(fd) != 0 && r.error == 0) {
                r.error = errno;
                r.written = -1;
            }
            return r;
        },
        result, bound);
    LogRefusal(path, result);
    return result;
}

}  // namespace base
