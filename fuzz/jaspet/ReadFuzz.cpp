// jaspet's readers of what the board sends, over arbitrary bytes. The first byte chooses the
// reader, the rest is what it reads:
//   0  the programming task's image check; an image it accepts must keep the format's rules as a
//      plain reader of the format sees them
//   1  the event listener's read (its key actions reach a board that is not there: the lc calls
//      fail or throw lc::Exception, which is what they do on a unit whose driver refuses)
//   2  the sensor listener's read, 3 the comm reader's, 4 the serial line's
// A read is at most what the devices give in one read (4096 bytes). Nothing may read outside the
// bytes, and no exception but lc::Exception may leave a reader.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ArmCommTestTask.h"
#include "ArmEventTestTask.h"
#include "ArmSensorTestTask.h"
#include "ArmTtyTestTask.h"
#include "FirmwareImage.h"
#include "ImageProgrammer.h"
#include "common/Exception.h"

namespace {

// Every board path lies under a root that does not exist.
const bool kRooted = setenv("VELMORA_ROOT", "/nonexistent-velmora-fuzz-root", 1) == 0;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

uint32_t word(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// An accepted image, read again from the format alone.
void checkAcceptedImage(const uint8_t* data, size_t size) {
    if (size < 20) broken("accepted without a first header");
    const uint64_t packets = word(data + 4);
    if (word(data) != FirmwareImage::kFirstPacketMagic || word(data + 12) != 1024 || packets == 0)
        broken("accepted a bad first header");
    size_t offset = 0;
    for (uint64_t p = 0; p <= packets; ++p) {
        if (offset + 20 > size) broken("accepted past the end");
        const uint32_t magic = word(data + offset);
        const uint32_t length = word(data + offset + 12);
        const uint32_t wanted = p == 0         ? FirmwareImage::kFirstPacketMagic
                                : p == packets ? FirmwareImage::kEndPacketMagic
                                               : FirmwareImage::kDataPacketMagic;
        if (magic != wanted) broken("accepted a packet out of its place");
        if ((p == packets) != (length == 0) || length > 1024) broken("accepted a bad length");
        if (offset + 20 + length > size) broken("accepted short data");
        unsigned sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum += data[offset + 20 + i];
        if (length > 0 && (256 - sum % 256) % 256 != word(data + offset + 16))
            broken("accepted a bad checksum");
        offset += 20 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kRooted || size == 0) return 0;
    const uint8_t reader = data[0];
    // An exact copy, so that a read past the bytes is outside the allocation.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const ssize_t got = static_cast<ssize_t>(std::min<size_t>(bytes.size(), ArmListener::kReadSize));
    try {
        switch (reader % 5) {
            case 0:
                if (ImageProgrammer::ValidateImage(bytes.data(), bytes.size()))
                    checkAcceptedImage(bytes.data(), bytes.size());
                break;
            case 1: {
                ArmEventTestTask task;
                task.handleRead(bytes.data(), got);
                break;
            }
            case 2: {
                ArmSensorTestTask task;
                task.handleRead(bytes.data(), got);
                break;
            }
            case 3: {
                ArmCommTestTask task;
                task.handleRead(bytes.data(), got);
                task.checkTransferTimeout(INT64_MAX);
                break;
            }
            default: {
                ArmTtyTestTask task;
                task.handleRead(bytes.data(), got);
                break;
            }
        }
    } catch (const lc::Exception&) {
    }
    return 0;
}
