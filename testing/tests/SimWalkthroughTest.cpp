// scripts/sim as a newcomer meets it: every example it prints, run in order against the simulated
// unit it started (every daemon), each held to the note beside it (the rules are at the top of
// scripts/sim). A change that breaks a printed example fails here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"
#include "testing/Text.h"

namespace {

using testbench::Bound;

enum class Expect { Succeeds, Answers, SoonAnswers, FailsWith, Shows };

struct Example {
    std::string command;
    Expect expect = Expect::Succeeds;
    std::string text;  // what it answers, or the member a monitor shows
    std::string printed;
};

struct WalkThrough {
    std::map<std::string, std::string> exports;
    std::vector<Example> examples;
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Keeps the first note that says what the example gives.
void ReadNote(Example& example, const std::string& note) {
    if (example.expect != Expect::Succeeds) return;
    static const std::pair<const char*, Expect> kKeywords[] = {
        {"soon answers ", Expect::SoonAnswers},
        {"answers ", Expect::Answers},
        {"fails with ", Expect::FailsWith},
        {"shows ", Expect::Shows},
    };
    for (const auto& [keyword, expect] : kKeywords) {
        if (note.rfind(keyword, 0) != 0) continue;
        example.expect = expect;
        example.text = Trim(note.substr(strlen(keyword)));
        if (expect == Expect::Shows) example.text = example.text.substr(0, example.text.find(' '));
        return;
    }
}

// The examples up to the line that says how to stop: lines indented by two spaces, a trailing
// backslash going on with the next line, a note beside it after "#" or on the comment lines under
// it; "export" lines set the environment of all of them.
WalkThrough Read(const std::string& output) {
    WalkThrough walk;
    std::istringstream lines(output.substr(0, output.find("Ctrl-C stops everything.")));
    static const std::regex kExample("^  ([^ #].*)$");
    static const std::regex kNoteUnder("^ +# (.*)$");
    static const std::regex kExport("^export ([A-Z_]+)='([^']*)'.*$");
    static const std::regex kNoteBeside("^(.*?) +# (.*)$");
    std::string line;
    Example* last = nullptr;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (last && std::regex_match(line, m, kNoteUnder)) {
            ReadNote(*last, m[1]);
            continue;
        }
        last = nullptr;
        if (!std::regex_match(line, m, kExample)) continue;
        std::string text = m[1];
        std::string printed = line;
        while (!text.empty() && text.back() == '\\' && std::getline(lines, line)) {
            text = text.substr(0, text.size() - 1) + " " + Trim(line);
            printed += "\n" + line;
        }
        if (std::regex_match(text, m, kExport)) {
            walk.exports[m[1]] = m[2];
            continue;
        }
        Example example;
        example.printed = printed;
        example.command = text;
        if (std::regex_match(text, m, kNoteBeside)) {
            example.command = m[1];
            ReadNote(example, m[2]);
        }
        walk.examples.push_back(example);
        last = &walk.examples.back();
    }
    return walk;
}

// What a program printed as a note writes it: blanks as one space, lines joined by ", ".
std::string Normalized(const std::string& output) {
    std::istringstream lines(output);
    std::string line, joined;
    static const std::regex kBlanks("[ \t]+");
    while (std::getline(lines, line)) {
        line = Trim(std::regex_replace(line, kBlanks, " "));
        if (line.empty()) continue;
        joined += (joined.empty() ? "" : ", ") + line;
    }
    return joined;
}

// "..." is any text, "<file>" a path of a file that is there; the rest reads as it stands.
bool Matches(const std::string& output, const std::string& expected, std::string& why) {
    std::string pattern;
    for (size_t i = 0; i < expected.size();) {
        if (expected.compare(i, 3, "...") == 0) {
            pattern += ".*";
            i += 3;
        } else if (expected.compare(i, 6, "<file>") == 0) {
            pattern += "([^\"]+)";
            i += 6;
        } else {
            if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) pattern += '\\';
            pattern += expected[i++];
        }
    }
    std::smatch m;
    const std::string normalized = Normalized(output);
    if (!std::regex_match(normalized, m, std::regex(pattern))) {
        why = "printed: " + normalized;
        return false;
    }
    for (size_t i = 1; i < m.size(); ++i) {
        struct stat st;
        if (stat(m[i].str().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            why = "no file " + m[i].str();
            return false;
        }
    }
    return true;
}

class Shell {
public:
    Shell(const testbench::TempDir& dir, const std::map<std::string, std::string>& exports) : dir_(dir) {
        environment_.set = exports;
    }

    struct Run {
        bool ok;
        std::string output;
    };

    // Every example is bounded: jaspet's interface test, the longest, takes about 8 s.
    Run Once(const std::string& command) {
        const std::string log = dir_ / ("example-" + std::to_string(++count_) + ".log");
        testbench::ChildProcess child({"/bin/sh", "-c", command}, environment_, log);
        auto status = child.WaitExit(Bound(60000));
        if (!status) status = child.Terminate(Bound(1000));
        return {status->ExitedWith(0), testbench::ReadFile(log)};
    }

    // Started now, read at the end.
    std::string Start(const std::string& command) {
        const std::string log = dir_ / ("monitor-" + std::to_string(++count_) + ".log");
        monitors_.push_back(std::make_unique<testbench::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", command}, environment_, log));
        return log;
    }

private:
    const testbench::TempDir& dir_;
    testbench::Environment environment_;
    int count_ = 0;
    std::vector<std::unique_ptr<testbench::ChildProcess>> monitors_;
};

// Runs one example as its note says; empty when it did, else what it did instead.
std::string Check(Shell& shell, const Example& example,
                  std::vector<std::pair<std::string, std::string>>& shows) {
    std::string why;
    switch (example.expect) {
        case Expect::Shows:
            shows.emplace_back(shell.Start(example.command), example.text);
            return "";
        case Expect::Succeeds: {
            auto run = shell.Once(example.command);
            return run.ok ? "" : "failed: " + run.output;
        }
        case Expect::Answers: {
            auto run = shell.Once(example.command);
            if (!run.ok) return "failed: " + run.output;
            return Matches(run.output, example.text, why) ? "" : why;
        }
        case Expect::FailsWith: {
            auto run = shell.Once(example.command);
            if (run.ok) return "succeeded: " + run.output;
            return Matches(run.output, example.text, why) ? "" : why;
        }
        case Expect::SoonAnswers: {
            const bool answered = testbench::WaitUntil(Bound(30000), [&] {
                auto run = shell.Once(example.command);
                why = run.ok ? "" : "failed: ";
                if (run.ok && Matches(run.output, example.text, why)) return true;
                if (!run.ok) why += run.output;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return false;
            });
            return answered ? "" : why;
        }
    }
    return "";
}

TEST(SimWalkthrough, EveryPrintedExampleAnswersAsItsNoteSays) {
    testbench::TempDir dir("velmora-walkthrough");
    const std::string log = dir / "sim.log";
    testbench::Environment environment;
    environment.set["BUILD_DIR"] = VELMORA_BINARY_DIR;
    testbench::ChildProcess sim(
        {std::string(VELMORA_SOURCE_DIR) + "/scripts/sim", "--no-build", "--interval", "1"}, environment,
        log);
    ASSERT_TRUE(testbench::WaitUntil(
        Bound(180000),
        [&] { return testbench::ReadFile(log).find("Ctrl-C stops everything.") != std::string::npos; },
        [&] { return sim.Running(); }))
        << testbench::ReadFile(log);
    const std::string output = testbench::ReadFile(log);
    for (const char* daemon : {"murrel", "hestor", "pellan", "wendal", "fiorin"})
        EXPECT_NE(output.find(std::string(daemon) + ": ready, on the bus"), std::string::npos) << output;

    WalkThrough walk = Read(output);
    // The examples reach nothing but the simulator's own buses and board.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "ROOT", "JOB"})
        ASSERT_EQ(walk.exports.count(name), 1u) << name << " is not exported in\n" << output;
    // A section that went missing is noticed too.
    for (const char* service :
         {"Vuzaze1", "Controller1", "Bluetooth1", "System1", "RemoteCamMonitor1", "jaspet"}) {
        bool named = false;
        for (const auto& example : walk.examples)
            named = named || example.command.find(service) != std::string::npos;
        EXPECT_TRUE(named) << "no example of " << service << " in\n" << output;
    }

    // A newcomer reads for a while first: by then pellan has purged BlueZ's devices twice, and a
    // device that its scans did not find again since the first purge has left its list.
    ASSERT_TRUE(testbench::WaitUntil(
        Bound(180000),
        [&] { return testbench::Occurrences(testbench::ReadFile(log), "purging found devices") >= 2; },
        [&] { return sim.Running(); }))
        << testbench::ReadFile(log);

    Shell shell(dir, walk.exports);
    std::vector<std::pair<std::string, std::string>> shows;
    for (const auto& example : walk.examples) {
        const std::string failure = Check(shell, example, shows);
        EXPECT_EQ(failure, "") << example.printed;
    }
    for (const auto& shown : shows) {
        const std::string& monitorLog = shown.first;
        const std::string wanted = "Member=" + shown.second;
        EXPECT_TRUE(testbench::WaitUntil(
            Bound(30000), [&] { return testbench::ReadFile(monitorLog).find(wanted) != std::string::npos; }))
            << "no " << wanted << " in\n"
            << testbench::ReadFile(monitorLog);
    }

    // Ctrl-C in the terminal signals the whole group.
    kill(-sim.Pid(), SIGINT);
    auto status = sim.WaitExit(Bound(60000));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->ExitedWith(0)) << status->Describe() << "\n" << testbench::ReadFile(log);
}

}  // namespace
