#include "ArmFirmwareTask.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "AppException.h"
#include "FirmwareImage.h"
#include "IntelHexParser.h"
#include "StopCleanup.h"
#include "base/StagedFile.h"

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

// The image is staged beside the output and takes the output's name only once all of it is on
// disk: the name holds the earlier file or the whole new image, never a part, and whatever sits at
// the name (a link included) is replaced rather than written through. A stop signal removes the
// staged image as well: it is made and named to StopCleanup as one step, and renamed or removed and
// forgotten as one.
class StagedImage {
public:
    explicit StagedImage(const std::string& path) {
        const StopCleanup::HeldStops held;
        // As fopen creates a file: what the umask allows of read and write for everyone.
        file_.emplace(path, base::StagedOptions{std::nullopt, std::nullopt, ".jaspet-", ".tmp"});
        if (file_->Good()) StopCleanup::removeOnStop(file_->StagedName());
    }
    ~StagedImage() {
        const StopCleanup::HeldStops held;
        file_.reset();
        StopCleanup::forget();
    }
    StagedImage(const StagedImage&) = delete;
    StagedImage& operator=(const StagedImage&) = delete;

    // Null when no file can be made in the output's folder.
    FILE* stream() { return file_->Good() ? file_->Stream() : nullptr; }

    // Puts the last buffered bytes on disk and closes the file; false when any of it failed.
    bool finish() { return file_->Sync(); }

    // Gives the finished image the output's name.
    bool commit() {
        const StopCleanup::HeldStops held;
        if (!file_->Commit()) return false;
        StopCleanup::forget();
        return true;
    }

private:
    std::optional<base::StagedFile> file_;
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
    StagedImage staged(outputPath_);
    FILE* output = staged.stream();
    if (output == nullptr) {
        std::printf("Failed to create output file: %s\n", outputPath_.c_str());
        return -1;
    }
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
