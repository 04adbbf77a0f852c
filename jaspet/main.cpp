#include <cstdio>
#include <memory>

#include "AppException.h"
#include "CommandLine.h"
#include "Progress.h"

int main(int argc, char* argv[]) {
    // Whoever reads us through a pipe (a bench script, the unit's UI) sees each line as it comes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::unique_ptr<Task> task = parseCommandLine(argc, argv);
    try {
        std::printf("Running task: %s\n", task->name());
        const int result = task->run();
        task.reset();
        Progress::closeFile();
        return result;
    } catch (const AppException& e) {
        std::printf("Caught AppException: %s\n", e.what());
    } catch (const char* message) {
        std::printf("Error: %s\n", message);
    } catch (...) {
        std::puts("Caught unknown error");
    }
    Progress::closeFile();
    return -1;
}
