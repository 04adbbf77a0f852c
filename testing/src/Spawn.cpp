/*
 * Starts bench programs with fork and exec, and turns a failed start into an exception in the
 * parent. Spawn prefixes an emulator to cross-built ARM programs, resolves argv[0] on PATH, builds
 * null-terminated pointer arrays, opens the output files and forks. ExecChild then resets signals,
 * redirects descriptors, applies the size limit and maps extra descriptors before execve. A
 * close-on-exec pipe carries the exec errno back: the parent reads zero bytes when exec succeeded,
 * because exec closed the child's end, and an int when it failed.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testbench {

namespace {

std::string Resolve(const std::string& program) {
    // A name holding '/' is used as given. Otherwise each PATH entry is tried, an empty entry
    // meaning the current directory, with a fixed list when PATH is unset.
    if (program.find('/') != std::string::npos) return program;
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("cannot start " + program + ": not found on PATH");
}

// The pointers point into the strings' buffers, so texts must stay alive and unchanged until
// execve; the trailing nullptr ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec only async-signal-safe calls.
struct ChildSetup {
    // Read-only /dev/null, always made stdin.
    int nullFd;
    // -1 leaves stdout inherited.
    int outFd;
    int errFd;  // -1: stderr goes with stdout
    // Negative means no limit is set.
    off_t fileSizeLimit;
    const std::vector<std::pair<int, int>>& fds;
    // Write end of the close-on-exec pipe that reports the exec errno.
    int errorPipe;
};

[[noreturn]] void ExecChild(const char* path, char* const* argv, char* const* envp, pid_t parent,
                            const ChildSetup& setup) {
    // The parent-death signal is set first, and the getppid check then catches a parent that died
    // before it took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Own process group, so a kill of that group reaches the child and its descendants but not the
    // test.
    setpgid(0, 0);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // Ignored dispositions and the signal mask survive exec, so every signal is put back to its
    // default and none stays blocked.
    for (int s = 1; s < NSIG; ++s) sigaction(s, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(setup.nullFd, 0);
    if (setup.outFd >= 0) dup2(setup.outFd, 1);
    // With only outFd set, stderr follows stdout; with neither set, both stay inherited.
    if (setup.errFd >= 0 || setup.outFd >= 0) dup2(setup.errFd >= 0 ? setup.errFd : setup.outFd, 2);
    if (setup.fileSizeLimit >= 0) {
        // A write past the limit then fails as on a full disk; the ignored signal stays so across exec.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, nullptr);
        const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                           static_cast<rlim_t>(setup.fileSizeLimit)};
        // 126 tells a failed limit apart from 127, the exit after a failed exec.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Applied after the standard streams, so a mapping onto 0, 1 or 2 wins. A descriptor kept at
    // its own number only loses close-on-exec, and dup2 gives a moved copy without that flag.
    for (const auto& [child, ours] : setup.fds) {
        if (child == ours)
            fcntl(ours, F_SETFD, 0);
        else
            dup2(ours, child);
    }
    execve(path, argv, envp);
    int error = errno;
    // Reached only when execve failed; the errno goes to the parent, which reaps this child and
    // throws.
    ssize_t ignored = write(setup.errorPipe, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

// Copies each entry, so later changes to the environment do not alter the result.
std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
}

namespace {

// Whether `path` is a program for the unit's 32-bit ARM computer (ELF, EM_ARM): a program of a
// cross build, wherever a test put a copy of it.
bool IsUnitProgram(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The read needs the full 20 bytes; a file that is shorter or cannot be opened is not a unit
    // program.
    if (fd < 0) return false;
    unsigned char header[20] = {};
    ssize_t got = read(fd, header, sizeof header);
    close(fd);
    constexpr unsigned kEmArm = 40;
    // ELF magic, little-endian (EI_DATA 1), e_machine at offset 18.
    return got == static_cast<ssize_t>(sizeof header) &&
           std::memcmp(header,
                       "\x7f"
                       "ELF",
                       4) == 0 &&
           header[5] == 1 && (header[18] | (header[19] << 8)) == kEmArm;
}

// In a cross build the programs of the build run under the emulator; everything else (buses,
// python fakes, scripts) is native.
std::vector<std::string> WithEmulator(const std::vector<std::string>& argv) {
    // An empty VELMORA_EMULATOR means a native build, and argv is returned unchanged.
    const std::string emulator = VELMORA_EMULATOR;
    const std::string buildDir = std::string(VELMORA_BINARY_DIR) + "/";
    if (emulator.empty()) return argv;
    const bool ofTheBuild = argv[0].compare(0, buildDir.size(), buildDir) == 0;
    // Anything under the build directory is wrapped. Another path is wrapped only when it names a
    // 32-bit ARM ELF, and a bare name never is.
    if (!ofTheBuild && (argv[0].find('/') == std::string::npos || !IsUnitProgram(argv[0]))) return argv;
    std::vector<std::string> words;
    std::istringstream split(emulator);
    // The emulator line is split on whitespace: "emu -L /r" with {"/b/app", "-x"} gives {"emu",
    // "-L", "/r", "/b/app", "-x"}.
    for (std::string w; split >> w;) words.push_back(w);
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

}  // namespace

pid_t Spawn(const SpawnRequest& request) {
    if (request.argv.empty()) throw std::invalid_argument("Spawn: empty command line");
    std::vector<std::string> args = WithEmulator(request.argv);
    std::string path = Resolve(args[0]);
    // Copied because Pointers needs mutable strings; args and env must stay alive until the fork.
    std::vector<std::string> env = request.environment;
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    // nullFd is checked only after the output files, together with the pipe.
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int outFd = -1;
    int errFd = -1;
    const auto closeOurs = [&] {
        for (int fd : {nullFd, outFd, errFd})
            if (fd >= 0) close(fd);
    };
    for (auto [file, fd] :
         {std::make_pair(&request.outputPath, &outFd), std::make_pair(&request.errorPath, &errFd)}) {
        if (file->empty()) continue;
        *fd = open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (*fd < 0) {
            const int error = errno;
            closeOurs();
            throw std::runtime_error("cannot open " + *file + ": " + strerror(error));
        }
    }
    int errorPipe[2];
    if (nullFd < 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        closeOurs();
        throw std::runtime_error("cannot start " + path + ": no descriptors");
    }

    // Taken before fork so the child can compare getppid against it.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(path.c_str(), argp.data(), envp.data(), parent,
                  {nullFd, outFd, errFd, request.fileSizeLimit, request.fds, errorPipe[1]});
    // errno is saved before the closes below can change it.
    int forkError = errno;
    close(errorPipe[1]);
    closeOurs();
    if (pid < 0) {
        close(errorPipe[0]);
        throw std::runtime_error("cannot start " + path + ": " + strerror(forkError));
    }
    // Also from here, so that a kill of the group right after the start reaches the child.
    setpgid(pid, pid);

    int execError = 0;
    ssize_t n;
    // Blocks until the child either execs, which closes the write end, or writes its errno; EINTR
    // restarts the read.
    while ((n = read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(errorPipe[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        int status;
        // The failed child is reaped so that no zombie stays behind.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw std::runtime_error("cannot start " + path + ": " + strerror(execError));
    }
    return pid;
}

}  // namespace testbench
