// velmora-recording-program: the stand-in of every outside program a daemon starts (amixer,
// aplay, ostlock, kpd-query, the HCI tools, ...). testbench::FakeProgram puts a two-line script
// where the daemon looks for the program; the script runs
//
//   velmora-recording-program <state folder> "$@"
//
// Each call is appended to <state folder>/calls: the argument count on a line, then every argument
// after the program's name as "<length>:<bytes>" and a line end, so blanks, quotes and
// line ends inside an argument come back as they went in. Then the program prints and ends as the
// test set it, from these files of the state folder (the ".<n>" form, for the n-th call counted
// from 1, wins over the plain one):
//   stdout[.n]    bytes written to standard output
//   stderr[.n]    bytes written to standard error
//   delay_ms[.n]  milliseconds to wait before ending (a hung program)
//   status[.n]    the exit status, 0 when missing
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

bool ReadAll(const std::string& path, std::string& content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    char buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The setting for this call: "<name>.<call>" when present, else "<name>".
bool Setting(const std::string& state, const char* name, long call, std::string& value) {
    return ReadAll(state + "/" + name + "." + std::to_string(call), value) ||
           ReadAll(state + "/" + name, value);
}

// Appends the call and gives its number. The count file is read and written under a lock on the
// calls file, so calls that run at the same time each get a number of their own.
long Record(const std::string& state, int argc, char** argv) {
    std::string record = std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) {
        std::string arg(argv[i]);
        record += std::to_string(arg.size()) + ":" + arg + "\n";
    }
    int fd = open((state + "/calls").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) < 0 && errno == EINTR) {
    }
    std::string text;
    long count = ReadAll(state + "/count", text) ? std::strtol(text.c_str(), nullptr, 10) : 0;
    ++count;
    bool ok = WriteAll(fd, record);
    int countFd = open((state + "/count").c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (countFd >= 0) {
        ok = WriteAll(countFd, std::to_string(count)) && ok;
        close(countFd);
    }
    close(fd);
    return ok ? count : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <state folder> [arguments...]\n", argv[0]);
        return 125;
    }
    const std::string state = argv[1];
    const long call = Record(state, argc - 2, argv + 2);
    if (call < 0) {
        std::fprintf(stderr, "velmora-recording-program: cannot record in %s\n", state.c_str());
        return 125;
    }
    std::string value;
    if (Setting(state, "stdout", call, value)) WriteAll(STDOUT_FILENO, value);
    if (Setting(state, "stderr", call, value)) WriteAll(STDERR_FILENO, value);
    if (Setting(state, "delay_ms", call, value)) {
        long ms = std::strtol(value.c_str(), nullptr, 10);
        struct timespec pause {
            ms / 1000, (ms % 1000) * 1000000L
        };
        while (ms > 0 && nanosleep(&pause, &pause) < 0 && errno == EINTR) {
        }
    }
    int status = 0;
    if (Setting(state, "status", call, value))
        status = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    return status;
}
