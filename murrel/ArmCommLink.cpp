/*
 * Asks the GPS board for its mode and version over the arm-comms device. GetGpsPicInfo opens a
 * non-blocking read descriptor into mArmCommFd. For each command it sets Cmd, writes the request
 * through SendRequest on a separate read-write descriptor, and reads the answer with ReadAnswers,
 * which passes each response record to HandlePicResponse. HandlePicResponse picks the global to
 * fill from Cmd, so Cmd must be set before each read; ReadAnswers resets it to 255 when it
 * returns. One deadline taken at the start bounds the whole query, and each step gets only what
 * remains of it.
 */
#include "ArmCommLink.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "DeviceIo.h"
#include "common/ArmCommRequest.h"
#include "common/BoardPaths.h"
#include "common/ExportedGlobals.h"

namespace Vuzazed {

namespace {

constexpr size_t kAnswerBufferSize = 4096;
constexpr size_t kLeastAnswerBytes = 9;
constexpr int kNoCommand = 255;

}  // namespace

bool ArmCommLink::SendRequest(uint8_t target, uint8_t command, const uint8_t* payload, size_t length,
                              std::chrono::milliseconds bound) {
    if (length > kArmCommMaxPayload) {
        std::puts("Data Length Too Large For I2C Comm Tx");
        return false;
    }
    const std::vector<uint8_t> request = BuildArmCommRequest(target, command, payload, length);
    if (request.empty()) return false;

    // -2 keeps a failed open apart from -1, the value handed to OnDevice beside the lambda, and
    // from a failed write's -1.
    constexpr ssize_t kNotOpened = -2;
    // Off the loop within the call bound: a driver that does not take the request fails it.
    const ssize_t written = OnDevice(
        paths::kArmComms,
        [request] {
            DeviceIo& io = DeviceIo::Current();
            const int fd = io.Open(paths::kArmComms, O_RDWR | O_NONBLOCK);
            if (fd < 0) return kNotOpened;
            const ssize_t n = io.Write(fd, request.data(), request.size());
            io.Close(fd);
            return n;
        },
        ssize_t(-1), bound);
    if (written == kNotOpened) {
        std::printf("Failed opening %s\n", paths::kArmComms);
        return false;
    }
    // A partial write fails the request, as does any -1.
    if (written != static_cast<ssize_t>(request.size())) {
        std::printf("failed write on %s with error %d\n", paths::kArmComms, -1);
        return false;
    }
    return true;
}

int ArmCommLink::ReadAnswers(ResponseHandler handler, int waitMs) {
    // Resets Cmd on every return path, the early ones included, so no command stays set after the
    // call.
    struct CommandDone {
        ~CommandDone() { Cmd = kNoCommand; }
    } done;

    if (mArmCommFd == -1) return kNotOpen;
    DeviceIo& io = DeviceIo::Current();
    int ready = io.WaitReadable(mArmCommFd, waitMs);
    if (ready < 0) return kWaitFailed;
    if (ready == 0) return kNoAnswer;

    uint8_t buffer[kAnswerBufferSize];
    ssize_t n = io.Read(mArmCommFd, buffer, sizeof buffer);
    if (n < 0) return kReadFailed;
    if (static_cast<size_t>(n) < kLeastAnswerBytes) return kShortRead;

    int result = kAnswersHandled;
    // The inner walk stops at the first record whose handler result is not kAnswersHandled, and
    // the outer walk stops with it; a handler returning kEmptyRecord (2) ends both, and 2 is
    // returned. Messages of other types are skipped, as is every message when handler is null.
    ArmWalkResult walk = WalkArmMessages(buffer, static_cast<size_t>(n), [&](const ArmMessageView& message) {
        if (message.type != ARM_COMM_PIC_RESPONSE || handler == nullptr) return true;
        message.ForEachRecord<ArmDataRecord>([&](const ArmDataRecord& record) {
            result = handler(record);
            return result == kAnswersHandled;
        });
        return result == kAnswersHandled;
    });
    if (walk.end == ArmWalkEnd::Truncated) {
        std::printf("Dropped an answer of %u bytes that runs past the %zd bytes read\n", walk.droppedLength,
                    n);
    }
    return result;
}

int ArmCommLink::HandlePicResponse(const ArmDataRecord& record) {
    if (record.length == 0) return kEmptyRecord;
    if (Cmd == kGpsModeCommand) {
        GpsPicMode = record.data[0];
    } else if (Cmd == kGpsVersionCommand) {
        // Reads the first four bytes big-endian: 00 00 01 02 gives 258.
        GpsPicVersion = static_cast<int32_t>(armframe::LoadBe32(record.data));
    }
    return kAnswersHandled;
}

void ArmCommLink::CloseAnswerDescriptor() {
    if (mArmCommFd != -1) DeviceIo::Current().Close(mArmCommFd);
    mArmCommFd = -1;
}

int ArmCommLink::GetGpsPicInfo(int& mode, int& version) {
    using namespace std::chrono;
    // What is left of the call bound for the next step (never below 0).
    const auto deadline = steady_clock::now() + base::kFileCallBound;
    auto left = [&deadline] {
        return std::max(milliseconds(0), duration_cast<milliseconds>(deadline - steady_clock::now()));
    };
    // The open runs within the call bound; one that ends only after we gave up closes what it
    // opened. The answers are then waited for with poll on the non-blocking descriptor.
    auto opened = std::make_shared<int>(-1);
    const base::Bounded open = base::RunBounded(
        base::SystemPath(paths::kArmComms),
        [opened] { *opened = DeviceIo::Current().Open(paths::kArmComms, O_RDONLY | O_NONBLOCK); },
        [opened] {
            if (*opened >= 0) DeviceIo::Current().Close(*opened);
        },
        left());
    // Only an open that finished within the bound hands over its descriptor; otherwise the cleanup
    // closes it.
    mArmCommFd = open == base::Bounded::Done ? *opened : -1;
    if (mArmCommFd < 0) {
        mArmCommFd = -1;
        std::printf("Failed opening %s\n", paths::kArmComms);
        return -1;
    }

    for (uint8_t command : {kGpsModeCommand, kGpsVersionCommand}) {
        const bool modeStep = command == kGpsModeCommand;
        // Set anew each round because ReadAnswers resets it to 255 when it returns.
        Cmd = command;
        if (!SendRequest(kArmCommGpsTarget, command, nullptr, 0, left())) {
            std::puts(modeStep ? "Failed to send GPS Mode request." : "Failed to send GPS version request.");
            CloseAnswerDescriptor();
            return -1;
        }
        // The one-second wait shrinks to what remains: with 300 ms left, it waits 300.
        const int wait = static_cast<int>(std::min<milliseconds::rep>(kAnswerWaitMs, left().count()));
        int result = ReadAnswers(HandlePicResponse, wait);
        if (result != kAnswersHandled) {
            if (modeStep) {
                std::printf("Failed Mode Response. Err: %d\n", result);
            } else {
                std::printf("Failed Version Response. Err: %d\n", result);
            }
            CloseAnswerDescriptor();
            return -1;
        }
    }
    mode = GpsPicMode;
    version = GpsPicVersion;
    CloseAnswerDescriptor();
    return 0;
}

}  // namespace Vuzazed
