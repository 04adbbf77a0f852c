#include "ScreenshotCapture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "CaptureError.h"
#include "base/BoundedFile.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/StagedFile.h"
#include "base/SystemPaths.h"

namespace ControllerDaemon {

namespace {

constexpr const char* kWorker =
    "Korrin::CaptureErrorCode ControllerDaemon::ScreenshotCapture::Screenshot(std::string&)";
constexpr const char* kDoScreenshot = "int ControllerDaemon::ScreenshotCapture::do_screenshot(std::string)";
constexpr const char* kGetData =
    "int ControllerDaemon::ScreenshotCapture::get_framebuffer_data(std::string, std::vector<uint8_t>*, int*, "
    "int*, "
    "int*, int*)";
constexpr const char* kReadPixels =
    "int ControllerDaemon::ScreenshotCapture::read_framebuffer_pixels(int, uint8_t*, int64_t, int64_t, "
    "int64_t, "
    "int64_t, int64_t)";
constexpr const char* kWritePng =
    "static int ControllerDaemon::ScreenshotCapture::write_PNG(const std::string&, const uint8_t*, int, int, "
    "int)";

// The layout of one framebuffer in memory and in the device, from the driver's numbers. Everything
// is in 64 bits: the fields are unsigned 32-bit values that a broken driver may fill with anything.
struct Layout {
    int64_t bytesPerPixel = 0;
    int64_t rowLength = 0;
    int64_t padding = 0;
    int64_t stride = 0;
    int64_t size = 0;
    int64_t skipRows = 0;    // bytes before the first visible row
    int64_t skipBefore = 0;  // bytes before each row's visible pixels
    int64_t skipAfter = 0;   // bytes after them, up to the next virtual row
};

// What the unit's displays can be: no plane is wider or taller than this, nor deeper than 32 bits a
// pixel. A driver that says more is broken or lying, and believing it would take gigabytes.
constexpr int64_t kMostPixels = 4096;
constexpr uint32_t kMostBitsPerPixel = 32;

bool Multiply(int64_t a, int64_t b, int64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

// False for a geometry that gives no pixels, one past what the unit's displays can be, a visible
// area wider than the virtual one, or sizes that do not fit: the row stride travels to libpng as a
// 32-bit int.
bool Describe(const fb_var_screeninfo& info, Layout& l) {
    const int64_t xres = info.xres, yres = info.yres, virtualWidth = info.xres_virtual;
    l.bytesPerPixel = info.bits_per_pixel / 8;
    if (l.bytesPerPixel == 0 || xres == 0 || yres == 0) return false;
    // The virtual area may hold a second screen below the first (double buffering), no more.
    if (info.bits_per_pixel > kMostBitsPerPixel || xres > kMostPixels || yres > kMostPixels ||
        virtualWidth > kMostPixels || int64_t(info.yoffset) > kMostPixels)
        return false;
    if (int64_t(info.xoffset) + xres > virtualWidth) return false;
    if (!Multiply(l.bytesPerPixel, xres, l.rowLength)) return false;
    l.padding = (4 - l.rowLength % 4) % 4;
    l.stride = l.rowLength + l.padding;
    if (!Multiply(yres, l.stride, l.size) || l.size > std::numeric_limits<int32_t>::max()) return false;
    int64_t virtualRow = 0;
    if (!Multiply(virtualWidth, l.bytesPerPixel, virtualRow) ||
        !Multiply(int64_t(info.yoffset), virtualRow, l.skipRows))
        return false;
    l.skipBefore = int64_t(info.xoffset) * l.bytesPerPixel;
    l.skipAfter = (virtualWidth - xres - int64_t(info.xoffset)) * l.bytesPerPixel;
    return true;
}

bool SkipForward(int fd, int64_t bytes) {
    return bytes == 0 || lseek(fd, off_t(bytes), SEEK_CUR) != off_t(-1);
}

void LogImage(const char* device, int width, int padding, int height, int bytesPerPixel) {
    Log(LOG_INFO, "%s\n", device);
    Log(LOG_INFO, "width: %d\n", width);
    Log(LOG_INFO, "padding bytes: %d\n", padding);
    Log(LOG_INFO, "height: %d\n", height);
    Log(LOG_INFO, "bytes per pixel: %d\n", bytesPerPixel);
}

}  // namespace

int ReadScreenInfo(int fd, fb_var_screeninfo& info) {
    // Only a framebuffer driver's node is asked: an ioctl reaches whatever else stands there.
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISCHR(st.st_mode)) {
        Log(LOG_ERR, "The framebuffer is %s, not a character device", base::FileTypeName(st.st_mode));
        return -1;
    }
    return ioctl(fd, FBIOGET_VSCREENINFO, &info) < 0 ? -1 : 0;
}

ScreenshotCapture::ScreenshotCapture(FramebufferGeometry geometry) : geometry_(std::move(geometry)) {}

int32_t ScreenshotCapture::Screenshot(const std::string& directory, std::string& path, std::string& text) {
    const std::string folder = directory.empty() ? base::SystemPath(kDefaultDirectory) : directory;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        path = folder;
        text = "Bad directory";
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    char stamp[80] = {};
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    path = folder + "/screenshot_" + stamp + ".png";
    const Korrin::CaptureErrorCode code = Screenshot(path);
    text = CaptureError::ErrorReason(code);
    return code;
}

Korrin::CaptureErrorCode ScreenshotCapture::Screenshot(std::string& path) {
    Log(LOG_INFO, "%s Screenshot Filepath %s", kWorker, base::Clipped(path).c_str());
    if (do_screenshot(path) != 0) {
        Log(LOG_ERR, "%s Failed to generate screenshot", kWorker);
        return Korrin::CAPTURE_UNKNOWN_ERROR;
    }
    Log(LOG_INFO, "%s Stopped screenshot", kWorker);
    return Korrin::CAPTURE_SUCCESS;
}

int ScreenshotCapture::do_screenshot(std::string path) {
    std::vector<uint8_t> video;
    int width = 0, padding = 0, height = 0, bytesPerPixel = 0;
    if (get_framebuffer_data(base::SystemPath("/dev/fb0"), &video, &width, &padding, &height,
                             &bytesPerPixel) != 0) {
        Log(LOG_ERR, "%s get_framebuffer_data failed", kDoScreenshot);
        return -1;
    }
    const size_t videoStride = size_t(width) * size_t(bytesPerPixel) + size_t(padding);
    if (FlipRows(video.data(), videoStride, height) != 0) {
        Log(LOG_ERR, "%s malloc failed", kDoScreenshot);
        return -1;
    }
    LogImage("/dev/fb0", width, padding, height, bytesPerPixel);

    std::vector<uint8_t> overlay;
    int oWidth = 0, oPadding = 0, oHeight = 0, oBytesPerPixel = 0;
    if (get_framebuffer_data(base::SystemPath("/dev/fb1"), &overlay, &oWidth, &oPadding, &oHeight,
                             &oBytesPerPixel) != 0) {
        Log(LOG_ERR, "%s get_framebuffer_data failed", kDoScreenshot);
        return -1;
    }
    LogImage("/dev/fb1", oWidth, oPadding, oHeight, oBytesPerPixel);

    if (width != oWidth || height != oHeight) {
        Log(LOG_ERR, "%s framebuffers don't match", kDoScreenshot);
        return -1;
    }
    if (bytesPerPixel != 3 || oBytesPerPixel != 4) {
        Log(LOG_ERR, "%s framebuffers aren't of RGB / RGBA types", kDoScreenshot);
        return -1;
    }
    const size_t overlayStride = size_t(oWidth) * 4 + size_t(oPadding);
    BlendOverlay(video.data(), videoStride, overlay.data(), overlayStride, width, height);
    overlay = {};

    if (write_PNG(path, video.data(), width, height, int(videoStride)) != 0) {
        Log(LOG_ERR, "%s write_PNG failed", kDoScreenshot);
        return -1;
    }
    return 0;
}

int ScreenshotCapture::get_framebuffer_data(std::string device, std::vector<uint8_t>* buffer, int* width,
                                            int* padding, int* height, int* bytesPerPixel) {
    buffer->clear();
    // Never waits: a FIFO put in the device's place would otherwise hold the loop until written.
    const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Log(LOG_ERR, "%s open failed", kGetData);
        return -1;
    }
    fb_var_screeninfo info{};
    Layout l;
    if (geometry_(fd, info) != 0 || !Describe(info, l)) {
        Log(LOG_ERR, "%s ioctl failed", kGetData);
        close(fd);
        return -1;
    }
    std::vector<uint8_t> image;
    try {
        // Zero-filled: what a short read leaves out stays black instead of old heap memory.
        image.assign(size_t(l.size), 0);
    } catch (const std::bad_alloc&) {
        Log(LOG_ERR, "%s malloc failed", kGetData);
        close(fd);
        return -1;
    }
    if (!SkipForward(fd, l.skipRows) || read_framebuffer_pixels(fd, image.data(), l.rowLength, l.stride,
                                                                info.yres, l.skipBefore, l.skipAfter) != 0) {
        Log(LOG_ERR, "%s fread_framebuffer_pixels failed", kGetData);
        close(fd);
        return -1;
    }
    close(fd);
    *buffer = std::move(image);
    *width = int(info.xres);
    *padding = int(l.padding);
    *height = int(info.yres);
    *bytesPerPixel = int(l.bytesPerPixel);
    return 0;
}

int ScreenshotCapture::read_framebuffer_pixels(int fd, uint8_t* buffer, int64_t rowLength, int64_t stride,
                                               int64_t rows, int64_t skipBefore, int64_t skipAfter) {
    for (int64_t row = 0; row < rows; ++row) {
        if (!SkipForward(fd, skipBefore)) {
            Log(LOG_ERR, "%s read failed", kReadPixels);
            return -1;
        }
        uint8_t* at = buffer + row * stride;
        int64_t got = 0;
        // A short read (the end of the memory) is taken as it comes; the rest stays zero.
        while (got < rowLength) {
            const ssize_t n = read(fd, at + got, size_t(rowLength - got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Log(LOG_ERR, "%s read failed", kReadPixels);
                return -1;
            }
            if (n == 0) break;
            got += n;
        }
        if (!SkipForward(fd, skipAfter)) {
            Log(LOG_ERR, "%s read failed", kReadPixels);
            return -1;
        }
    }
    return 0;
}

int ScreenshotCapture::FlipRows(uint8_t* image, size_t stride, int height) {
    std::vector<uint8_t> row;
    try {
        row.resize(stride);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (int i = 0; i < height / 2; ++i) {
        uint8_t* top = image + size_t(i) * stride;
        uint8_t* bottom = image + size_t(height - 1 - i) * stride;
        memcpy(row.data(), top, stride);
        memcpy(top, bottom, stride);
        memcpy(bottom, row.data(), stride);
    }
    return 0;
}

void ScreenshotCapture::BlendOverlay(uint8_t* video, size_t videoStride, const uint8_t* overlay,
                                     size_t overlayStride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        uint8_t* v = video + size_t(y) * videoStride;
        const uint8_t* o = overlay + size_t(y) * overlayStride;
        for (int x = 0; x < width; ++x, v += 3, o += 4) {
            const unsigned a = o[3];
            if (a == 0) continue;
            if (a == 255) {
                memcpy(v, o, 3);
                continue;
            }
            for (int c = 0; c < 3; ++c) v[c] = uint8_t((o[c] * a + v[c] * (255 - a)) / 255);
        }
    }
}

int ScreenshotCapture::write_PNG(const std::string& path, const uint8_t* buffer, int width, int height,
                                 int stride) {
    // hestor writes wherever a peer asks: the picture is staged beside the name and renamed over
    // it, which replaces a planted link instead of writing through it and never leaves half a
    // picture under the name.
    base::StagedFile staged(path, {0644, std::nullopt, ".screenshot-", ""});
    if (!staged.Good()) {
        Log(LOG_ERR, "%s cannot create a file beside %s: %s", kWritePng, base::Clipped(path).c_str(),
            strerror(staged.Error()));
        Log(LOG_ERR, "%s png_image_write_to_file failed", kWritePng);
        return -1;
    }
    FILE* file = staged.Stream();
    if (file == nullptr) {
        Log(LOG_ERR, "%s png_image_write_to_file failed", kWritePng);
        return -1;
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGR;
    image.flags = 0;
    image.colormap_entries = 0;
    const int written = png_image_write_to_stdio(&image, file, 0, buffer, png_int_32(stride), nullptr);
    if (written == 0) Log(LOG_ERR, "%s %s", kWritePng, image.message);
    png_image_free(&image);
    if (written == 0 || !staged.Commit()) {
        if (written != 0)
            Log(LOG_ERR, "%s cannot write %s: %s", kWritePng, base::Clipped(path).c_str(),
                strerror(staged.Error()));
        Log(LOG_ERR, "%s png_image_write_to_file failed", kWritePng);
        return -1;
    }
    return 0;
}

}  // namespace ControllerDaemon
