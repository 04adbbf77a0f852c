/*
 * Programs the board from a firmware image in two passes over the same file. run picks the route
 * by extension: a .hex file is first converted by ArmFirmwareTask into the path convertedImagePath
 * gives. program reads the first header and walks every packet once to validate it. It then seeks
 * back and walks again, this time writing each packet to the programming device. Progress is
 * reported from 1 or 5 up to 100, and Descriptor closes the image descriptor on every return.
 */
#include "ArmProgramTask.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "AppException.h"
#include "ArmFirmwareTask.h"
#include "ImageProgrammer.h"
#include "ProgramDevice.h"
#include "Progress.h"
#include "base/SystemPaths.h"

namespace {

constexpr const char* kProgramDevice = "/dev/arm-program";
constexpr const char* kConvertedFolder = "/var/volatile/";

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Casts to unsigned char first because std::tolower needs a value representable as unsigned char,
// or EOF.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ArmProgramTask::ArmProgramTask(std::string path) : path_(std::move(path)) {}

std::string ArmProgramTask::convertedImagePath(const std::string& hexPath) {
    if (!hexPath.empty() && hexPath.back() == '/')
        throw AppException("Invalid file name. Cannot end with slash", __LINE__, "ArmFirmwareProgram");
    // Takes the name after the last slash, so "fw/app.hex" becomes "/var/volatile/app.hex.bin"
    // before base::SystemPath; a trailing slash would leave an empty name, hence the throw above.
    const size_t slash = hexPath.rfind('/');
    const std::string name = slash == std::string::npos ? hexPath : hexPath.substr(slash + 1);
    return base::SystemPath(kConvertedFolder + name + ".bin");
}

int ArmProgramTask::run() {
    if (path_.empty()) {
        std::puts("No file given");
        return -1;
    }
    // The extension starts at the last dot of the whole path, so "v1.2/image" yields ".2/image"
    // and is reported as unknown.
    const size_t dot = path_.rfind('.');
    if (dot == std::string::npos) {
        std::puts("Cannot determine file type, missing extension");
        return -1;
    }
    const std::string extension = lowerCase(path_.substr(dot));
    // Case is ignored, so ".BIN" and ".Hex" are both taken.
    if (extension == ".bin") return program(path_, 1);
    if (extension != ".hex") {
        std::printf("Unknown file type: %s\n", path_.c_str());
        return -1;
    }
    std::printf("Converting hex file: %s to binary\n", path_.c_str());
    Progress::report(1);
    const std::string image = convertedImagePath(path_);
    if (ArmFirmwareTask(path_, image).run() != 0) return -1;
    return program(image, 5);
}

int ArmProgramTask::program(const std::string& imagePath, int startProgress) {
    std::printf("Opening bin file: %s\n", imagePath.c_str());
    Progress::report(startProgress);
    Descriptor image(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (image.get() < 0) {
        std::puts("Failed opening binary file");
        return -1;
    }
    const ImageProgrammer::ReadBytes read = [&image](void* buffer, size_t size) {
        return ::read(image.get(), buffer, size);
    };
    FirmwareImage::PacketHeader first{};
    if (!ImageProgrammer::ReadFirstHeader(read, first)) return -1;

    std::puts("Validating binary file...");
    if (!ImageProgrammer::WalkPackets(read, first, [](uint32_t, const uint8_t*, size_t) { return true; }))
        return -1;

    // Three steps past the starting point: 4 for a .bin file, 8 after conversion.
    const int validated = startProgress + 3;
    Progress::report(validated);
    // Proportional to the packets written, so a large image moves the bar at every stretch.
    const ProgressScale scale(validated, uint64_t{first.index} + 1);
    std::puts("Binary file validated.\n\n\nProgramming device...");
    // Validation consumed the stream, and WalkPackets expects the position just after the first
    // header, so reading restarts there.
    if (::lseek(image.get(), FirmwareImage::kHeaderSize, SEEK_SET) < 0) {
        std::puts("Failed opening binary file");
        return -1;
    }

    // Never created: without the driver's node there is nothing to program.
    ProgramDevice device;
    switch (device.open(base::SystemPath(kProgramDevice))) {
        case ProgramDevice::OpenResult::Opened:
            break;
        case ProgramDevice::OpenResult::Busy:
            std::puts("Program interface is in use by another programming run");
            return -1;
        case ProgramDevice::OpenResult::Failed:
            std::puts("Failed opening program interface");
            return -1;
    }
    // Each packet is checked again as it is read, and a packet the device refuses stops the walk
    // with -1.
    const bool programmed =
        ImageProgrammer::WalkPackets(read, first, [&](uint32_t packet, const uint8_t* bytes, size_t size) {
            if (!device.writePacket(packet, bytes, size)) return false;
            // The count of packets written so far, widened to 64 bits like the total given to the
            // scale.
            Progress::report(scale.after(uint64_t{packet} + 1));
            return true;
        });
    if (!programmed) return -1;
    Progress::report(100);
    return 0;
}
