#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/BoundedFile.h"
#include "common/ArmMessage.h"

namespace Vuzazed {

// The request-and-answer link to the board's satellite controllers over /dev/arm-comms: requests
// are written on a descriptor of their own, answers read on mArmCommFd (exported for the board
// library). murrel uses it only to ask the GPS board for its mode and version.
class ArmCommLink {
public:
    // What reading the answers gave.
    enum AnswerResult : int {
        kAnswersHandled = 0,
        kEmptyRecord = 2,  // an answer record without data
        kShortRead = 3,    // fewer than 9 bytes arrived
        kReadFailed = 5,
        kNoAnswer = 6,  // nothing within a second
        kWaitFailed = 7,
        kNotOpen = 8,  // mArmCommFd is not open
    };
    using ResponseHandler = int (*)(const ArmDataRecord& record);

    static constexpr uint8_t kGpsModeCommand = 6;
    static constexpr uint8_t kGpsVersionCommand = 7;

    static constexpr int kAnswerWaitMs = 1000;

    // One ArmCommRequest in one write on a descriptor opened read-write for it, done within
    // `bound` off the calling thread. Refuses a payload of 256 bytes or more.
    static bool SendRequest(uint8_t target, uint8_t command, const uint8_t* payload, size_t length,
                            std::chrono::milliseconds bound = base::kFileCallBound);

    // Waits at most `waitMs` (a second) for answers on mArmCommFd, reads at most 4096 bytes once
    // and hands each record of each ARM_COMM_PIC_RESPONSE message to `handler`, stopping at the
    // first non-zero result, which it returns. Cmd is 255 afterwards, whatever happened.
    static int ReadAnswers(ResponseHandler handler, int waitMs = kAnswerWaitMs);

    // The answer to the GPS board's mode (Cmd 6) or version (Cmd 7) request.
    static int HandlePicResponse(const ArmDataRecord& record);

    // Asks the GPS board for its mode and then its version; 0 with both filled on success, -1
    // otherwise. mArmCommFd is closed (and -1) when it returns. The whole query keeps within the
    // call bound: each step gets what is left of it.
    static int GetGpsPicInfo(int& mode, int& version);

private:
    static void CloseAnswerDescriptor();
};

}  // namespace Vuzazed
