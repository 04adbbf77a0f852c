/*
 * Stands in for an external program in tests. The constructor writes an executable shell script at
 * the given path that execs the recording program, under the configured emulator when one is set,
 * with a private state directory as its first argument and the caller's arguments after it.
 * Prints, PrintsOnStderr, ExitsWith and Sleeps write setting files into that directory, named
 * plainly or suffixed with a call number. Calls parses the call log the recording program appends
 * there, and WaitCalls polls that log. The destructor removes the script but leaves the state
 * directory to its own owner.
 */
#include "testing/FakeProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testbench {

namespace {

// One word for /bin/sh, whatever it holds.
std::string Quoted(const std::string& text) {
    // Each single quote is closed, escaped and reopened, so it's becomes 'it'\''s', and the shell
    // sees one word whatever the text holds.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Reads the records velmora-recording-program appends: the argument count on a line, then each
// argument as "<length>:<bytes>\n". A record cut short (a call being written) ends the list.
std::vector<std::vector<std::string>> ParseCalls(const std::string& text) {
    std::vector<std::vector<std::string>> calls;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        // A header that is not a number makes strtol return 0, which records a call with no
        // arguments.
        const long argc = std::strtol(text.substr(at, end - at).c_str(), nullptr, 10);
        at = end + 1;
        std::vector<std::string> argv;
        for (long i = 0; i < argc; ++i) {
            size_t colon = text.find(':', at);
            if (colon == std::string::npos) return calls;
            const size_t length = std::strtoul(text.substr(at, colon - at).c_str(), nullptr, 10);
            // The record needs its length in bytes plus the trailing newline: for "3:abc\n"
            // starting at 0, colon is 1 and the check needs 1+1+3+1 = 6 characters.
            if (colon + 1 + length + 1 > text.size()) return calls;
            argv.push_back(text.substr(colon + 1, length));
            at = colon + 1 + length + 1;
        }
        calls.push_back(std::move(argv));
    }
    return calls;
}

}  // namespace

FakeProgram::FakeProgram(const std::string& path) : path_(path), state_("fake-program") {
    std::string emulator = VELMORA_EMULATOR;
    std::string script = "#!/bin/sh\nexec " + (emulator.empty() ? std::string() : emulator + " ") +
                         Quoted(VELMORA_RECORDING_PROGRAM) + " " + Quoted(state_.Path()) + " \"$@\"\n";
    WriteFile(path_, script);
    if (chmod(path_.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path_ + " executable");
}

FakeProgram::~FakeProgram() {
    unlink(path_.c_str());
}

void FakeProgram::Put(const char* setting, int call, const std::string& value) {
    std::string name = setting;
    // With call 2, stdout is written to the file stdout.2; a call of 0 or below writes plain
    // stdout.
    if (call > 0) name += "." + std::to_string(call);
    WriteFile(state_ / name, value);
}

FakeProgram& FakeProgram::Prints(const std::string& out, int call) {
    Put("stdout", call, out);
    return *this;
}

FakeProgram& FakeProgram::PrintsOnStderr(const std::string& err, int call) {
    Put("stderr", call, err);
    return *this;
}

FakeProgram& FakeProgram::ExitsWith(int status, int call) {
    Put("status", call, std::to_string(status));
    return *this;
}

FakeProgram& FakeProgram::Sleeps(Bound delay, int call) {
    Put("delay_ms", call, std::to_string(delay.count()));
    return *this;
}

std::vector<std::vector<std::string>> FakeProgram::Calls() const {
    return ParseCalls(ReadFile(state_ / "calls"));
}

bool FakeProgram::WaitCalls(size_t count, Bound bound) const {
    // Each poll re-reads and re-parses the whole log, so the count only grows as records are
    // completed.
    return WaitUntil(bound, [&] { return Calls().size() >= count; });
}

}  // namespace testbench
