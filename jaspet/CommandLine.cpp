/*
 * Maps the command line onto one Task. getopt_long_only matches each argument against kOptions,
 * and -progress-file is handled on the spot. Every other value is looked up in kTaskOptions, whose
 * factory builds the task from the option's argument. A second task option, an unknown option, a
 * missing or empty argument, or no task at all ends the process through printUsageAndExit.
 */
#include "CommandLine.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArmCommTestTask.h"
#include "ArmEventTestTask.h"
#include "ArmFirmwareTask.h"
#include "ArmGenUtilTask.h"
#include "ArmInterfaceTask.h"
#include "ArmProgramTask.h"
#include "ArmSensorTestTask.h"
#include "ArmTtyTestTask.h"
#include "PicFirmwareTask.h"
#include "Progress.h"

namespace {

// Above any char value, so no single-letter option can return it.
constexpr int kProgressFileOption = 1000;
constexpr int kHelpOption = 'h';

// The usage lists these rows in this order, "?" included.
const option kOptions[] = {
    {"event-listen", no_argument, nullptr, 'k'},
    {"firmware-hex", required_argument, nullptr, 'f'},
    {"program-vuzaze", required_argument, nullptr, 'p'},
    {"progress-file", required_argument, nullptr, kProgressFileOption},
    {"interface", no_argument, nullptr, 'i'},
    {"sensor-listen", no_argument, nullptr, 's'},
    {"comm-listen", no_argument, nullptr, 'c'},
    {"version", no_argument, nullptr, 'v'},
    {"tty-listen", no_argument, nullptr, 't'},
    {"program-pic", required_argument, nullptr, 'm'},
    {"help", no_argument, nullptr, kHelpOption},
    {"?", no_argument, nullptr, kHelpOption},
    {nullptr, 0, nullptr, 0},
};

struct TaskOption {
    int value;
    std::unique_ptr<Task> (*create)(const char* argument);
};

// Any option in kOptions that is missing here ('h' among them) ends in the usage when given.
const TaskOption kTaskOptions[] = {
    {'f',
     [](const char* hexPath) -> std::unique_ptr<Task> {
         // The converted image lands beside the hex file as <hex path>.bin, unlike the programming
         // route.
         return std::make_unique<ArmFirmwareTask>(hexPath, std::string(hexPath) + ".bin");
     }},
    {'p', [](const char* path) -> std::unique_ptr<Task> { return std::make_unique<ArmProgramTask>(path); }},
    {'k', [](const char*) -> std::unique_ptr<Task> { return std::make_unique<ArmEventTestTask>(); }},
    {'s', [](const char*) -> std::unique_ptr<Task> { return std::make_unique<ArmSensorTestTask>(); }},
    {'c', [](const char*) -> std::unique_ptr<Task> { return std::make_unique<ArmCommTestTask>(); }},
    {'t', [](const char*) -> std::unique_ptr<Task> { return std::make_unique<ArmTtyTestTask>(); }},
    {'i', [](const char*) -> std::unique_ptr<Task> { return std::make_unique<ArmInterfaceTask>(); }},
    {'v', [](const char*) -> std::unique_ptr<Task> { return std::make_unique<ArmGenUtilTask>(); }},
    {'m',
     [](const char* hexPath) -> std::unique_ptr<Task> { return std::make_unique<PicFirmwareTask>(hexPath); }},
};

[[noreturn]] void printUsageAndExit() {
    std::puts("Application options:");
    for (const option* row = kOptions; row->name != nullptr; ++row) {
        std::printf("\t-%s%s\n", row->name, row->has_arg == no_argument ? "" : " <arg>");
    }
    // std::exit(-1) reaches the shell as status 255.
    std::exit(-1);
}

const TaskOption* findTaskOption(int value) {
    for (const TaskOption& option : kTaskOptions) {
        if (option.value == value) return &option;
    }
    return nullptr;
}

bool takesArgument(int value) {
    for (const option* row = kOptions; row->name != nullptr; ++row) {
        // The first row with this value decides; both help rows take no argument.
        if (row->val == value) return row->has_arg != no_argument;
    }
    return false;
}

void openProgressFile(const char* path, bool& alreadyGiven) {
    // An empty path counts as a missing one.
    if (path == nullptr || *path == '\0') printUsageAndExit();
    if (alreadyGiven) {
        std::puts("Progress file already specified");
        std::exit(-1);
    }
    alreadyGiven = true;
    if (!Progress::openFile(path)) std::puts("*** Unable to open progress output - proceeding anyway ***");
}

}  // namespace

std::unique_ptr<Task> parseCommandLine(int argc, char* argv[]) {
    // getopt's own complaints would go to stderr; the usage on stdout says it all.
    opterr = 0;
    std::unique_ptr<Task> task;
    bool progressFileGiven = false;
    int value = 0;
    // Matches single-dash long names such as -firmware-hex. Unknown options and missing arguments
    // come back as '?', which has no task and so ends in the usage.
    while ((value = getopt_long_only(argc, argv, "?h", kOptions, nullptr)) != -1) {
        if (value == kProgressFileOption) {
            openProgressFile(optarg, progressFileGiven);
            continue;
        }
        const TaskOption* option = findTaskOption(value);
        // Only one task per run: a second task option, even a repeat of the same one, prints the
        // usage.
        if (option == nullptr || task != nullptr) printUsageAndExit();
        // Catches "-firmware-hex=", where getopt supplies an empty argument.
        if (takesArgument(value) && (optarg == nullptr || *optarg == '\0')) printUsageAndExit();
        task = option->create(optarg);
    }
    if (task == nullptr) {
        std::puts("\n** No actions specified **\n");
        printUsageAndExit();
    }
    return task;
}
