// Logs many lines to a standard error that the test does not read, then, once the test has
// emptied it and made the file named by argv[2], one more.
#include <unistd.h>

#include <cstdlib>

#include "base/Log.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int lines = std::atoi(argv[1]);
    for (int i = 0; i < lines; ++i) Log(LOG_INFO, "line %d", i);
    if (write(STDOUT_FILENO, "logged\n", 7) != 7) return 3;
    while (access(argv[2], F_OK) != 0) usleep(10000);
    Log(LOG_ERR, "after");
    return 0;
}
