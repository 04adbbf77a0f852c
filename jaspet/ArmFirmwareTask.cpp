#include "ArmFirmwareTask.h"

#include <cstdio>
#include <utility>

#include "AppException.h"
#include "FirmwareImage.h"
#include "IntelHexParser.h"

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

}  // namespace

ArmFirmwareTask::ArmFirmwareTask(std::string inputPath, std::string outputPath)
    : inputPath_(std::move(inputPath)), outputPath_(std::move(outputPath)) {}

int ArmFirmwareTask::run() {
    IntelHexParser parser(inputPath_, kChunkSize);
    if (!parser.open()) {
        std::puts("Failed to open hex firmware file");
        return -1;
    }
    FILE* output = std::fopen(outputPath_.c_str(), "wb");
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
    if (std::fclose(output) != 0) outputFailed = true;
    if (outputFailed) {
        std::printf("Failed writing output file: %s\n", outputPath_.c_str());
        return -1;
    }
    return result;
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
