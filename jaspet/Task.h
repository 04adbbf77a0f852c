#pragma once

// One run of jaspet performs exactly one task; its result becomes the exit status.
class Task {
public:
    virtual ~Task() = default;

    virtual const char* name() const = 0;
    virtual int run() = 0;
};
