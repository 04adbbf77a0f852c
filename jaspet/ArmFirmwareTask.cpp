#include "ArmFirmwareTask.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "AppException.h"
#include "FirmwareImage.h"
#include "IntelHexParser.h"
#include "StopCleanup.h"

namespace {

using FirmwareImage::kChunkSize;

// Sixty-odd packets per write instead of stdio's default of about four.
constexpr size_t kOutputBufferSize = 64 * 1024;

// Raised inside the writer when the output cannot take what is written: a short image must never
// be reported as a finished one.
struct OutputFailure {};

void writeBytes(FILE* output, const void* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, output) != size) throw OutputFailure{};
}

void writeHeader(FILE* output, const FirmwareImage::PacketHeader& header) {
    const FirmwareImage::HeaderBytes bytes = FirmwareImage::encodeHeader(header);
    writeBytes(output, bytes.data(), bytes.size());
}

// The image is written under a fresh name in the output's folder and takes the output's name only
// once all of it is on disk: the name holds the earlier file or the whole new image, never a part,
// and whatever sits at the name (a link included) is replaced rather than written through.
// Anything but a committed image is removed with the object, or by a signal that stops the run.
class StagedOutput {
public:
    explicit StagedOutput(std::string path) : path_(std::move(path)) {}
    ~StagedOutput() {
        if (stream_ != nullptr) std::fclose(stream_);
        if (stagedPath_.empty()) return;
        const StopCleanup::HeldStops held;
        unlink(stagedPath_.c_str());
        StopCleanup::forget();
    }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // False when no file can be made in the output's folder.
    bool create() {
        const size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
        // A name that is taken, by a link placed there too (O_EXCL never follows one), only means
        // another draw.
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string candidate = folder + ".jaspet-" + randomSuffix() + ".tmp";
            const StopCleanup::HeldStops held;
            const int fd =
                ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            stagedPath_ = candidate;
            StopCleanup::removeOnStop(stagedPath_);
            stream_ = fdopen(fd, "wb");
            if (stream_ == nullptr) {
                ::close(fd);
                return false;
            }
            return true;
        }
        return false;
    }

    FILE* stream() const { return stream_; }

    // Puts the last buffered bytes on disk and closes the file; false when any of it failed.
    bool finish() {
        bool written = std::fflush(stream_) == 0;
        written = fsync(fileno(stream_)) == 0 && written;
        written = std::fclose(stream_) == 0 && written;
        stream_ = nullptr;
        return written;
    }

    // Gives the finished image the output's name.
    bool commit() {
        const StopCleanup::HeldStops held;
        if (std::rename(stagedPath_.c_str(), path_.c_str()) != 0) return false;
        stagedPath_.clear();
        StopCleanup::forget();
        return true;
    }

private:
    static constexpr int kNameAttempts = 100;
    // As fopen creates a file: what the umask allows of read and write for everyone.
    static constexpr mode_t kFileMode = 0666;

    static std::string randomSuffix() {
        static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        static unsigned attempts = 0;
        unsigned char bytes[8] = {};
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            // Without the kernel's random bytes the name still differs per process and attempt.
            const uint64_t value = (uint64_t{static_cast<uint32_t>(getpid())} << 32) | ++attempts;
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        std::string suffix;
        for (unsigned char byte : bytes) suffix += kDigits[byte % (sizeof kDigits - 1)];
        return suffix;
    }

    std::string path_;
    std::string stagedPath_;  // empty once committed, or while nothing was created
    FILE* stream_ = nullptr;
};

}  // namespace

ArmFirmwareTask::ArmFirmwareTask(std::string inputPath, std::string outputPath)
    : inputPath_(std::move(inputPath)), outputPath_(std::move(outputPath)) {}

int ArmFirmwareTask::run() {
    IntelHexParser parser(inputPath_, kChunkSize);
    if (!parser.open()) {
        std::puts("Failed to open hex firmware file");
        return -1;
    }
    StagedOutput staged(outputPath_);
    if (!staged.create()) {
        std::printf("Failed to create output file: %s\n", outputPath_.c_str());
        return -1;
    }
    FILE* output = staged.stream();
    std::setvbuf(output, nullptr, _IOFBF, kOutputBufferSize);

    int result = -1;
    bool outputFailed = false;
    try {
        result = writeImage(parser, output);
    } catch (const OutputFailure&) {
        outputFailed = true;
    } catch (const AppException& e) {
        std::printf("Caught AppException: %s\n", e.what());
    } catch (const char* message) {
        std::printf("Error: %s\n", message);
    } catch (...) {
        std::puts("Caught unknown error");
    }
    parser.close();
    // A full disk may only show when the last buffered bytes go out.
    if (!staged.finish()) outputFailed = true;
    if (outputFailed) {
        std::printf("Failed writing output file: %s\n", outputPath_.c_str());
        return -1;
    }
    if (result != 0) return result;
    if (!staged.commit()) {
        std::printf("Failed to create output file: %s\n", outputPath_.c_str());
        return -1;
    }
    return 0;
}

int ArmFirmwareTask::writeImage(IntelHexParser& parser, FILE* output) {
    uint8_t chunk[kChunkSize];
    FirmwareImage::PacketHeader first{};
    uint32_t packets = 0;
    unsigned long long programBytes = 0;
    bool more = true;
    do {
        uint32_t address = 0;
        uint32_t fill = 0;
        more = parser.getNextChunk(chunk, address, fill);
        if (fill == 0) continue;
        const FirmwareImage::PacketHeader header{
            packets == 0 ? FirmwareImage::kFirstPacketMagic : FirmwareImage::kDataPacketMagic, packets,
            address, fill, FirmwareImage::checksum(chunk, kChunkSize)};
        if (packets == 0) first = header;
        writeHeader(output, header);
        writeBytes(output, chunk, kChunkSize);
        ++packets;
        programBytes += fill;
    } while (more);

    if (packets == 0) {
        std::puts("No actual program data in file");
        return -1;
    }
    std::printf("Program bytes written: %llu. Finishing file...\n", programBytes);
    writeHeader(output, FirmwareImage::PacketHeader{FirmwareImage::kEndPacketMagic, 0, 0, 0, 0});
    // The first packet's index is the packet count, known only now.
    first.index = packets;
    if (std::fseek(output, 0, SEEK_SET) != 0) throw OutputFailure{};
    writeHeader(output, first);
    if (std::fflush(output) != 0) throw OutputFailure{};
    return 0;
}
