#pragma once

#include <functional>
#include <string>

namespace Vuzazed {

// One step of the start on the board (a command, a read), and whether the board took it: every
// attribute or device operation in it ran to its end in time (base/BoundedFile.h). One that the
// driver answered with a failure counts as taken: it would fail again. A step the start-up's bound
// or a hung attribute cut short is run again from the loop once that attribute answers.
class BoardStep {
public:
    // Runs `step` now, noting whether the board took it.
    void Run(const std::function<void()>& step);
    bool Taken() const { return taken_; }
    // Not taken, and the attribute that did not take it answers now: worth running again.
    bool Due() const;

private:
    bool taken_ = false;
    std::string waitFor_;
};

}  // namespace Vuzazed
