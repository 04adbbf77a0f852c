#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorCodes.h"

namespace ControllerDaemon {

// Describes the open framebuffer `fd`: 0, or non-zero when the driver cannot say. The real one is
// FBIOGET_VSCREENINFO on a character device (anything else is refused, with a log line); tests
// describe regular files that stand in for the pixel memory.
using FramebufferGeometry = std::function<int(int fd, fb_var_screeninfo& info)>;
int ReadScreenInfo(int fd, fb_var_screeninfo& info);

// The Screenshot method: a PNG of what the display shows, the video plane /dev/fb0 (3 bytes per
// pixel) under the overlay plane /dev/fb1 (4 bytes, the fourth its alpha), written into a folder
// the caller names. A picture in memory is `height` rows of `width` pixels in the framebuffer's
// own byte order (blue, green, red), each row padded up to a multiple of 4 bytes.
class ScreenshotCapture {
public:
    static constexpr const char* kDefaultDirectory = "/mnt/ccu-data/logs";

    explicit ScreenshotCapture(FramebufferGeometry geometry = ReadScreenInfo);

    // The handler: the code, with the written file's path and the reply text.
    int32_t Screenshot(const std::string& directory, std::string& path, std::string& text);
    // The worker: composes and writes the picture at `path`.
    Korrin::CaptureErrorCode Screenshot(std::string& path);

    int do_screenshot(std::string path);
    // Reads one framebuffer into a new, zero-filled buffer; on failure `buffer` is left empty.
    int get_framebuffer_data(std::string device, std::vector<uint8_t>* buffer, int* width, int* padding,
                             int* height, int* bytesPerPixel);
    // Writes a composed picture through a staged file in the target folder, synced and renamed over
    // `path`.
    static int write_PNG(const std::string& path, const uint8_t* buffer, int width, int height, int stride);

    // Turns a picture upside down in place, a whole row stride at a time.
    static int FlipRows(uint8_t* image, size_t stride, int height);
    // Lays the overlay over the video plane, each picture with its own row stride.
    static void BlendOverlay(uint8_t* video, size_t videoStride, const uint8_t* overlay, size_t overlayStride,
                             int width, int height);

private:
    int read_framebuffer_pixels(int fd, uint8_t* buffer, int64_t rowLength, int64_t stride, int64_t rows,
                                int64_t skipBefore, int64_t skipAfter);

    FramebufferGeometry geometry_;
};

}  // namespace ControllerDaemon
