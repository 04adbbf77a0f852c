#include "DBusObjectReelDatalinkTests.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "ReelAnswers.h"
#include "base/Log.h"
#include "base/SystemPaths.h"
#include "clients/VuzazeContract.h"

namespace Vuzazed {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr const char* kEmitFailed = "[DBusObjectReelDatalinkTests]: Failed to emit properties changed";
constexpr const char* kEmitResultsFailed =
    "[DBusObjectReelDatalinkTests]: Failed to emit properties changed (testresults)";

// A script that goes on writing after it has ended (through a child of its own) must not keep the
// loop reading for ever: what is left after a few reads is dropped.
constexpr int kMaxDrainReads = 4;

// Length of the UTF-8 sequence at bytes[at] when it encodes a character that a D-Bus string may
// hold (sd-bus refuses NUL, surrogates, overlong forms, values beyond U+10FFFF and the
// noncharacters), else 0.
size_t ValidSequenceLength(const std::string& bytes, size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t length;
    uint32_t code;
    if (lead < 0x80) {
        return lead == 0 ? 0 : 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) return 0;
    return length;
}

}  // namespace

// ---- DatalinkResults --------------------------------------------------------------------------

std::string DatalinkResults::ValidUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = ValidSequenceLength(bytes, at);
        if (length == 0) {
            out += kReplacement;
            ++at;
        } else {
            out.append(bytes, at, length);
            at += length;
        }
    }
    return out;
}

bool DatalinkResults::IsProgressLine(const std::string& line) {
    // "^#[0-9]+:[0-9]+$"
    const size_t colon = line.find(':');
    auto digits = [&line](size_t from, size_t to) {
        if (from >= to) return false;
        for (size_t i = from; i < to; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    return !line.empty() && line[0] == '#' && colon != std::string::npos && digits(1, colon) &&
           digits(colon + 1, line.size());
}

bool DatalinkResults::TakeProgress(const std::string& line) {
    const size_t colon = line.find(':');
    try {
        const int tests = std::stoi(line.substr(1, colon - 1));
        const int failures = std::stoi(line.substr(colon + 1));
        // The count reported is the index + 1, which must fit as well.
        if (tests == INT32_MAX) throw std::out_of_range("test index");
        numberOfTests_ = tests + 1;
        failures_ = failures;
    } catch (const std::invalid_argument&) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to parse tests/failures (std::invalid_argument)");
        return false;
    } catch (const std::out_of_range&) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to farse tests/failures (std::out_of_range)");
        return false;
    }
    Log(LOG_INFO, "[DBusObjectReelDatalinkTests]: Tests/failures:%d/%d", numberOfTests_, failures_);
    return true;
}

std::vector<DatalinkResults::Change> DatalinkResults::Add(const std::string& chunk) {
    std::vector<Change> changes;
    std::istringstream lines(chunk);
    std::string line;
    while (std::getline(lines, line)) {
        if (IsProgressLine(line)) {
            if (TakeProgress(line)) changes.push_back(Change::Progress);
            continue;
        }
        if (full_) continue;
        const std::string kept = ValidUtf8(line) + "\n";
        if (text_.size() + kept.size() > kKeptBytes) {
            full_ = true;
            Log(LOG_WARNING, "[DBusObjectReelDatalinkTests]: Results hold %zu bytes; later lines are dropped",
                text_.size());
            continue;
        }
        text_ += kept;
        if (line.compare(0, 2, "**") == 0) changes.push_back(Change::Banner);
    }
    return changes;
}

std::vector<DatalinkResults::Change> DatalinkResults::Announcements(const std::vector<Change>& changes) {
    std::vector<Change> announced;
    for (Change change : changes) {
        if (announced.size() <= kMaxAnnouncements) {
            announced.push_back(change);
        } else if (change == Change::Progress) {
            announced.back() = Change::Progress;
        }
    }
    return announced;
}

void DatalinkResults::Clear() {
    text_.clear();
    full_ = false;
    numberOfTests_ = 0;
    failures_ = 0;
}

// ---- DatalinkFifo -----------------------------------------------------------------------------

DatalinkFifo::~DatalinkFifo() {
    Close();
}

std::string DatalinkFifo::Path() {
    return base::RuntimeDirectory(kRuntimeDirectory) + "/" + kName;
}

bool DatalinkFifo::Create() {
    Close();
    const std::string path = Path();
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        Log(LOG_INFO, "[DBusObjectReelDatalinkTests]: PIPE exists, remove it");
        if (unlink(path.c_str()) != 0) {
            Log(LOG_ERR,
                "[DBusObjectReelDatalinkTests]: Something went very bad while deleting pipe, cannot start "
                "test");
            return false;
        }
    }
    if (mkfifo(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        Log(LOG_ERR,
            "[DBusObjectReelDatalinkTests]: Failed to create a FIFO pipe for test results, cannot start "
            "test");
        return false;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // What was opened must be the FIFO just made, not something swapped in under its name.
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to open a FIFO pipe, cannot start test");
        Close();
        return false;
    }
    return true;
}

void DatalinkFifo::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// ---- DBusObjectReelDatalinkTests --------------------------------------------------------------

DBusObjectReelDatalinkTests::DBusObjectReelDatalinkTests(sd_bus* bus, sd_event* event)
    : DbusObject(kPath, kInterface, Presence::Announced), event(event), readBuffer(kReadBufferSize) {
    InitializeVtable();
    int r = Register(bus);
    if (r < 0) Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to register datalink tests vtable: %d", r);
}

DBusObjectReelDatalinkTests::~DBusObjectReelDatalinkTests() {
    // When the loop ends, sd-bus closes the connection before the objects go: nobody is left to
    // tell then.
    Stop(GetBus() == nullptr || sd_bus_is_open(GetBus()) > 0);
    Unregister();
    // A script that still runs is left to the loop, which reaps it when it ends.
}

void DBusObjectReelDatalinkTests::InitializeVtable() {
    const uint64_t flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
    using T = DBusObjectReelDatalinkTests;
    Korrin::BuildVtable(
        vtable,
        {
            Korrin::Property<&T::Enabled, &T::SetEnabled, &kUnreadableValue>(
                contract::reel_datalink_tests::Enabled, flags),
            Korrin::ReadOnlyProperty<&T::Results>(contract::reel_datalink_tests::Results, flags),
            Korrin::ReadOnlyProperty<&T::NumberOfTests>(contract::reel_datalink_tests::NumberOfTests, flags),
            Korrin::ReadOnlyProperty<&T::Failures>(contract::reel_datalink_tests::Failures, flags),
        });
}

bool DBusObjectReelDatalinkTests::Start() {
    Log(LOG_INFO, "[DBusObjectReelDatalinkTests]: Starting DataLink tests");
    if (running) {
        Log(LOG_WARNING,
            "[DBusObjectReelDatalinkTests]: Test is already running, stop it before re-starting");
        return false;
    }
    if (!fifo.Create()) return false;
    int r = sd_event_add_io(event, inputSource.out(), fifo.Descriptor(), EPOLLIN, OnFifoEvent, this);
    if (r < 0) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to attach IO events to PIPE, cannot start test");
        fifo.Close();
        return false;
    }
    // The script opens the FIFO by the path it is given, so it gets the path as it is opened here.
    r = base::StartCommand({kScript, "10", "10", "rand", DatalinkFifo::Path()}, script);
    if (r < 0) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to start the test script, cannot start test");
        ReleaseInput();
        return false;
    }
    // Without the watch the test still ends at the FIFO's hang-up; the runner logs why it failed.
    script->Watch(event, [this](const base::ExitStatus& status) { OnScriptExit(status); });

    running = true;
    results.Clear();
    EmitChanged({"Enabled", "Results", "NumberOfTests", "Failures"}, kEmitFailed);
    Log(LOG_INFO, "[DBusObjectReelDatalinkTests]: Test started OK");
    return true;
}

void DBusObjectReelDatalinkTests::Stop(bool announce) {
    running = false;
    ReleaseInput();
    if (announce) EmitChanged({"Enabled"}, kEmitFailed);
}

void DBusObjectReelDatalinkTests::ReleaseInput() {
    inputSource.reset();
    fifo.Close();
}

void DBusObjectReelDatalinkTests::Kill() {
    // Only our own script: another run of the same program (a technician's, say) is left alone.
    if (script && script->Running()) script->Signal(SIGKILL);
    Stop();
}

void DBusObjectReelDatalinkTests::OnScriptExit(const base::ExitStatus&) {
    // Normally the hang-up of the FIFO has ended the test already. A script that never opened the
    // FIFO gives no hang-up, so its end stops the test; what it wrote is read first.
    if (!running) return;
    for (int i = 0; i < kMaxDrainReads && ReadChunk(); ++i) {
    }
    Stop();
}

bool DBusObjectReelDatalinkTests::ReadChunk() {
    ssize_t n = read(fifo.Descriptor(), readBuffer.data(), readBuffer.size() - 1);
    if (n < 0) n = 0;  // a failed read counts as no text
    readBuffer[n] = '\0';
    for (DatalinkResults::Change change :
         DatalinkResults::Announcements(results.Add(std::string(readBuffer.data(), n)))) {
        if (change == DatalinkResults::Change::Progress) {
            EmitChanged({"Results", "NumberOfTests", "Failures"}, kEmitResultsFailed);
        } else {
            EmitChanged({"Results"}, kEmitResultsFailed);
        }
    }
    return n > 0;
}

void DBusObjectReelDatalinkTests::EmitChanged(const std::vector<std::string>& names,
                                              const char* failureText) {
    if (EmitPropertiesChanged(names) < 0) Log(LOG_ERR, "%s", failureText);
}

int DBusObjectReelDatalinkTests::OnFifoEvent(sd_event_source*, int, uint32_t revents, void* userdata) {
    auto* self = static_cast<DBusObjectReelDatalinkTests*>(userdata);
    try {
        if (!self->running) {
            self->Stop();
            return -1;
        }
        if (revents & EPOLLIN) {
            self->ReadChunk();
            return 0;
        }
        if (!(revents & EPOLLHUP))
            Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Unhandled IO event, exit test");
        self->Stop();
        return -1;
    } catch (const std::exception& e) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to handle the test output: %s", e.what());
    } catch (...) {
        Log(LOG_ERR, "[DBusObjectReelDatalinkTests]: Failed to handle the test output");
    }
    return 0;
}

int DBusObjectReelDatalinkTests::SetEnabled(bool enabled, sd_bus_error* error) {
    if (!enabled) {
        Kill();
        return 0;
    }
    if (!Start()) return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "Failed to set property");
    return 0;
}

}  // namespace Vuzazed
