#pragma once

#include <systemd/sd-event.h>

#include <map>
#include <memory>

#include "base/Log.h"
#include "base/LogThrottle.h"

// The log sites of fiorin that a neighbour's signals or a client's calls can repeat at any rate.
// Each site, known by its format, has a base::LogThrottle of its own: the first line of a burst is
// logged in full, the others are counted and summed up in one line a second.
//
// A FloodLog serves the thread that installed it (Scope). On a thread without one, FLOOD_LOG logs
// every line, as the pieces' own tests see them. The loop thread's FloodLog reports its counts
// from the loop's timers; one without a loop (the connection worker's) reports them with the next
// line of the site or when it goes.
class FloodLog {
public:
    explicit FloodLog(sd_event* loop = nullptr) : loop_(loop) {}
    FloodLog(const FloodLog&) = delete;
    FloodLog& operator=(const FloodLog&) = delete;

    // True when this occurrence of the site `format` is to be logged in full.
    bool Allow(int priority, const char* format);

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
    static bool Let(int priority, const char* format);

private:
    sd_event* loop_;
    // Keyed by the format's address: one literal is one site.
    std::map<const char*, std::unique_ptr<base::LogThrottle>> sites_;
};

// Log(priority, format, ...) at a site that a flood can reach.
#define FLOOD_LOG(priority, format, ...)                                           \
    do {                                                                           \
        if (FloodLog::Let(priority, format)) Log(priority, format, ##__VA_ARGS__); \
    } while (false)
