#pragma once

#include <systemd/sd-event.h>

#include <map>
#include <memory>
#include <string>

#include "base/Log.h"
#include "base/LogThrottle.h"

namespace base {

// The log sites that a neighbour's signals or a client's calls can repeat at any rate. Each site,
// known by its name, has a LogThrottle of its own: the first kBurst lines of a second are logged in
// full, so normal use (a few writes, the reads of one GetAll) stays whole; the others are counted,
// and the count goes out in one summary line a second, in the words of the program that owns the
// sites (its Summary). A flood that goes on past its second gives only that summary line a second.
//
// Sites are named by the program (a format, a member's signature), never by outside text, so
// their number has the program's bound. With a loop, the counts go out from the loop's timers;
// without one, with the site's next line after its second or when the FloodLog goes.
//
// A FloodLog serves one thread. A thread can make one its own (Scope) for the FLOOD_LOG sites of
// the code it runs; on a thread without one those sites log every line, as the pieces' own tests
// see them.
class FloodLog {
public:
    // Logs the summary of `held` lines of `site` that were counted and not logged.
    using Summary = void (*)(int priority, const std::string& site, unsigned held);

    // The lines of one site logged in full in a second before the rest are counted: a flood
    // through every site of a program still writes a few KB of log a second at most.
    static constexpr unsigned kBurst = 10;

    // The summary a program uses unless it has words of its own:
    // "<n> more lines like "<site>" in the last second".
    static void LinesLike(int priority, const std::string& site, unsigned held);

    explicit FloodLog(sd_event* loop = nullptr, Summary summary = LinesLike);
    FloodLog(const FloodLog&) = delete;
    FloodLog& operator=(const FloodLog&) = delete;

    // True when this occurrence of `site` is to be logged in full. A site keeps the priority of its
    // first line for its summaries.
    bool Allow(int priority, const std::string& site);

    // The clock of every site from now on (tests move it past the window); null for the real one.
    // What the sites hold is summed up first, and each site starts a new window on the new clock.
    void SetClock(LogThrottle::Clock clock);

    // Makes a FloodLog the calling thread's while the scope lives.
    class Scope {
    public:
        explicit Scope(FloodLog& log);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        FloodLog* previous_;
    };

    // The calling thread's FloodLog decides; without one every line is logged.
    static bool Let(int priority, const std::string& site);
    // The same for the site SiteName(format, who).
    static bool LetOf(int priority, const char* format, const char* who);

private:
    Summary summary_;
    sd_event* loop_;
    LogThrottle::Clock clock_;
    std::map<std::string, std::unique_ptr<LogThrottle>> sites_;
};

// The name of a site whose lines start with their member's signature: `format` with `first` in
// place of its first "%s" ("%s leave" of "void A::B()" is "void A::B() leave").
std::string SiteName(const char* format, const char* first);

}  // namespace base

// Log(priority, format, ...) at a site that a flood can reach; the format names the site.
#define FLOOD_LOG(priority, format, ...)                                                   \
    do {                                                                                   \
        if (::base::FloodLog::Let(priority, format)) Log(priority, format, ##__VA_ARGS__); \
    } while (false)

// The same for a line whose format starts with the signature `who` of its member: each member's
// line is a site of its own, named by the line without its variable parts.
#define FLOOD_LOG_OF(who, priority, format, ...)                  \
    do {                                                          \
        const char* floodWho_ = (who);                            \
        if (::base::FloodLog::LetOf(priority, format, floodWho_)) \
            Log(priority, format, floodWho_, ##__VA_ARGS__);      \
    } while (false)
