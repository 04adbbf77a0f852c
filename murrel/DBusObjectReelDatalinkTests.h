#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/CommandRunner.h"
#include "base/Handles.h"
#include "clients/VuzazeContract.h"
#include "korrin/DbusObject.h"

namespace Vuzazed {

// What the datalink test script has reported so far: the lines it wrote, less its progress lines
// ("#<index of the last test>:<failures>"), which set the two counters instead.
class DatalinkResults {
public:
    // A line that changed what the object announces, in the order the lines came.
    enum class Change {
        Progress,  // the counters: Results, NumberOfTests and Failures are announced
        Banner,    // a line beginning "**": Results is announced
    };

    // Results keeps at most this many bytes: a script that prints without end must not fill the
    // daemon's memory. A line that does not fit is dropped with the rest (logged once a test).
    static constexpr size_t kKeptBytes = 64 * 1024;
    // A read announces at most this many changes: a flood of banner lines would otherwise send the
    // whole Results text once a line.
    static constexpr size_t kMaxAnnouncements = 8;

    // Takes one read of the script's output. Each read is split into lines on its own, so a line
    // that arrives in two reads counts as two lines. A banner line that is dropped changes nothing.
    std::vector<Change> Add(const std::string& chunk);
    void Clear();

    // What a read announces: its first kMaxAnnouncements changes one by one, then one more for all
    // the rest, which holds what all of them brought (Progress announces everything a Banner does).
    static std::vector<Change> Announcements(const std::vector<Change>& changes);

    const std::string& Text() const { return text_; }
    int32_t NumberOfTests() const { return numberOfTests_; }
    int32_t Failures() const { return failures_; }

    // The bytes as a D-Bus string can carry them: every byte that does not belong to a valid UTF-8
    // sequence of a character D-Bus accepts (and every NUL) becomes U+FFFD. A single stray byte
    // would otherwise make every Get and every announcement of Results fail.
    static std::string ValidUtf8(const std::string& bytes);

private:
    static bool IsProgressLine(const std::string& line);
    bool TakeProgress(const std::string& line);

    std::string text_;
    bool full_ = false;
    int32_t numberOfTests_ = 0;
    int32_t failures_ = 0;
};

// The FIFO through which the script reports. It lives in murrel's own runtime directory, which
// only murrel's account can enter, so no other account can plant a link there or write results
// into it; the descriptor is checked to be the FIFO we made before a byte is read.
class DatalinkFifo {
public:
    static constexpr const char* kRuntimeDirectory = "/run/murrel";
    static constexpr const char* kName = "dl-tests-fifo";

    DatalinkFifo() = default;
    ~DatalinkFifo();
    DatalinkFifo(const DatalinkFifo&) = delete;
    DatalinkFifo& operator=(const DatalinkFifo&) = delete;

    // Where the FIFO is opened, under the root prefix; the script is given this path.
    static std::string Path();

    // Removes what lies at the path, makes the FIFO and opens it read-only without blocking.
    // False (logged) when any step fails; the descriptor is then closed.
    bool Create();
    int Descriptor() const { return fd_; }
    void Close();

private:
    int fd_ = -1;
};

// /com/velmora/common/Vuzaze1/reel/datalinktests: runs the datalink test script on request and
// serves what it reports. Setting Enabled to true starts the script with the FIFO as its last
// argument; the object collects the script's lines from the FIFO on the event loop until the
// script closes it (or ends), and setting Enabled to false kills the script.
class DBusObjectReelDatalinkTests : public Korrin::DbusObject {
public:
    static constexpr const char* kPath = contract::reel_datalink_tests::kPath;
    static constexpr const char* kInterface = contract::reel::kInterface;
    static constexpr const char* kScript = "/usr/bin/norvek.sh";

    // Registers the object and announces it (InterfacesAdded).
    DBusObjectReelDatalinkTests(sd_bus* bus, sd_event* event);
    // Stops a running test without killing the script, then withdraws the object
    // (InterfacesRemoved).
    ~DBusObjectReelDatalinkTests() override;

private:
    static constexpr size_t kReadBufferSize = 65536;

    void InitializeVtable();
    bool Start();
    // `announce`: emit the change of Enabled (not once the connection has closed).
    void Stop(bool announce = true);
    void ReleaseInput();
    void Kill();
    void OnScriptExit(const base::ExitStatus& status);
    bool ReadChunk();
    void EmitChanged(const std::vector<std::string>& names, const char* failureText);

    // Enabled: whether a test runs; true starts one, false kills the script.
    bool Enabled() const { return running; }
    int SetEnabled(bool enabled, sd_bus_error* error);
    std::string Results() const { return results.Text(); }
    int32_t NumberOfTests() const { return results.NumberOfTests(); }
    int32_t Failures() const { return results.Failures(); }

    static int OnFifoEvent(sd_event_source* source, int fd, uint32_t revents, void* userdata);

    sd_event* event;
    base::EventSource inputSource;
    bool running = false;
    DatalinkResults results;
    std::vector<char> readBuffer;
    DatalinkFifo fifo;
    std::unique_ptr<base::ChildProcess> script;
};

}  // namespace Vuzazed
