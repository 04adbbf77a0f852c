#include "Spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/Log.h"
#include "base/LogText.h"
#include "base/SystemPaths.h"

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 34)
#error "posix_spawn_file_actions_addclosefrom_np (glibc 2.34) keeps the daemon's descriptors out of children"
#endif

namespace base::detail {

namespace {

// The daemons block SIGTERM and SIGINT (and SIGCHLD for their child watches) and may ignore
// SIGPIPE; a child must not start out with any of that.
constexpr int kSignalsResetToDefault[] = {SIGTERM, SIGINT, SIGPIPE, SIGCHLD};

// /dev/null is the machine's own device, not a path of the unit, so it is not put under the root.
constexpr const char* kNullDevice = "/dev/null";

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // 0 or an errno value, as the posix_spawn family reports.
    int Prepare(ProcessGroup group) {
        if (!ok_) return ENOMEM;
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : kSignalsResetToDefault) sigaddset(&defaults, signal);
        int e = posix_spawnattr_setsigmask(&attr_, &empty);
        if (e == 0) e = posix_spawnattr_setsigdefault(&attr_, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (group == ProcessGroup::Own) {
            flags |= POSIX_SPAWN_SETPGROUP;
            if (e == 0) e = posix_spawnattr_setpgroup(&attr_, 0);
        }
        if (e == 0) e = posix_spawnattr_setflags(&attr_, flags);
        return e;
    }

    const posix_spawnattr_t* Get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Standard input from /dev/null, the two output streams as asked, nothing else open.
    int Prepare(StreamTarget out, StreamTarget err) {
        if (!ok_) return ENOMEM;
        int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
        if (e == 0) e = AddStream(STDOUT_FILENO, out);
        if (e == 0) e = AddStream(STDERR_FILENO, err);
        if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        return e;
    }

    const posix_spawn_file_actions_t* Get() const { return &actions_; }

private:
    int AddStream(int childFd, StreamTarget target) {
        switch (target.output) {
            case Output::Discard:
                return posix_spawn_file_actions_addopen(&actions_, childFd, kNullDevice, O_WRONLY, 0);
            case Output::Capture:
            case Output::Log:
                return posix_spawn_file_actions_adddup2(&actions_, target.fd, childFd);
        }
        return EINVAL;
    }

    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

std::string ProgramName(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return "(no program)";
    return argv[0];
}

// Finds the file to run as execvp would (a bare name on PATH, an absolute path under the root
// prefix), so that a missing or non-executable program is reported here as -ENOENT or -EACCES:
// a failed exec inside the child is not always visible to posix_spawn (qemu-user, for one).
int FindProgram(const std::string& program, std::string& path) {
    if (program.find('/') != std::string::npos) {
        path = SystemPath(program);
        return access(path.c_str(), X_OK) == 0 ? 0 : -errno;
    }
    const char* searchList = getenv("PATH");
    std::string dirs = searchList ? searchList : "/usr/local/bin:/usr/bin:/bin";
    int result = -ENOENT;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return 0;
        }
        if (errno == EACCES) result = -EACCES;
        start = end + 1;
    }
    return result;
}

void LogOutput(const std::string& name, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    for (size_t n = 0; n < kLoggedOutputLines && std::getline(lines, line); ++n)
        Log(LOG_INFO, "%s: %s", name.c_str(), Clipped(line).c_str());
}

void KillGroup(pid_t pid) {
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

void BlockChildSignal() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGCHLD)) return;
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child, nullptr);
}

int SpawnProgram(const std::vector<std::string>& argv, StreamTarget out, StreamTarget err, ProcessGroup group,
                 pid_t& pid) {
    const std::string name = ProgramName(argv);
    if (argv.empty() || argv[0].empty()) {
        Log(LOG_ERR, "Cannot start a program: the command line is empty");
        return -EINVAL;
    }
    const std::string& program = argv[0];
    const bool searchPath = program.find('/') == std::string::npos;
    if (!searchPath && program.front() != '/') {
        Log(LOG_ERR, "Cannot start %s: a program is named by a bare name or an absolute path", name.c_str());
        return -EINVAL;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // The child would see the argument cut short at the NUL: refuse rather than pass another one.
        if (arg.find('\0') != std::string::npos) {
            Log(LOG_ERR, "Cannot start %s: an argument holds a NUL byte", name.c_str());
            return -EINVAL;
        }
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    SpawnAttributes attributes;
    FileActions actions;
    int e = attributes.Prepare(group);
    if (e == 0) e = actions.Prepare(out, err);
    if (e != 0) {
        Log(LOG_ERR, "Cannot start %s: cannot prepare its process: %s", name.c_str(), ErrorText(-e).c_str());
        return -e;
    }

    std::string path;
    int found = FindProgram(program, path);
    if (found < 0) {
        Log(LOG_ERR, "Cannot start %s: %s", name.c_str(), ErrorText(found).c_str());
        return found;
    }
    e = posix_spawn(&pid, path.c_str(), actions.Get(), attributes.Get(), args.data(), environ);
    if (e != 0) {
        Log(LOG_ERR, "Cannot start %s: %s", name.c_str(), ErrorText(-e).c_str());
        return -e;
    }
    Log(LOG_DEBUG, "Started %s (pid %d)", name.c_str(), static_cast<int>(pid));
    return 0;
}

}  // namespace base::detail
