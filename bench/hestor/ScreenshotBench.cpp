// One screenshot of a 1280x800 display through hestor's own steps (both planes read from their
// devices, the video plane turned upside down, the overlay laid over it, the PNG written through
// its temporary file), against libpng's png_image_write_to_file of the same composed picture
// alone, in the same run. The two framebuffers are regular files described by a fake geometry,
// as the unit's driver describes /dev/fb0 and /dev/fb1.
#include <benchmark/benchmark.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ScreenshotCapture.h"
#include "testing/TempDir.h"

namespace {

using ControllerDaemon::ScreenshotCapture;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// A pipe seen by the camera: a dark, smooth picture with sensor noise, so that the PNG's
// compression works on something like the unit's video and not on a flat colour.
std::string VideoPlane() {
    std::string pixels(size_t(kWidth) * kHeight * 3, '\0');
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28) - 8;
            const int dx = x - kWidth / 2, dy = y - kHeight / 2;
            const int ring = 200 - (dx * dx + dy * dy) / 2600;  // bright wall, dark centre
            char* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c) {
                const int v = (ring > 20 ? ring : 20) - 30 * c + grain;
                p[c] = char(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return pixels;
}

// The user interface over it: opaque bars at the top and bottom, a half-transparent text box,
// clear everywhere else, so the blend takes each of its three paths.
std::string OverlayPlane() {
    std::string pixels(size_t(kWidth) * kHeight * 4, '\0');
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            char* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
            const bool bar = y < 48 || y >= kHeight - 48;
            const bool box = y >= 560 && y < 720 && x >= 40 && x < 640;
            if (!bar && !box) continue;
            p[0] = char(bar ? 40 : 255);
            p[1] = char(bar ? 40 : 255);
            p[2] = char(bar ? 40 : 255);
            p[3] = char(bar ? 255 : 128);
        }
    }
    return pixels;
}

// What the driver reports: the visible size, no panning, 24 or 32 bits by the plane's size.
int FakeGeometry(int fd, fb_var_screeninfo& info) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    info = {};
    info.xres = info.xres_virtual = kWidth;
    info.yres = info.yres_virtual = kHeight;
    info.bits_per_pixel = st.st_size == off_t(kWidth) * kHeight * 3 ? 24 : 32;
    return 0;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Shot {
    std::vector<uint8_t> video;
    int stride = 0;
};

// The screenshot's steps, in the order and with the arguments of the daemon's own.
bool TakeScreenshot(ScreenshotCapture& capture, const testbench::TempDir& dir, const std::string& path,
                    Shot& shot, Clock::duration times[3]) {
    const Clock::time_point start = Clock::now();
    std::vector<uint8_t> overlay;
    int width = 0, padding = 0, height = 0, bpp = 0;
    int oWidth = 0, oPadding = 0, oHeight = 0, oBpp = 0;
    if (capture.get_framebuffer_data(dir / "fb0", &shot.video, &width, &padding, &height, &bpp) != 0 ||
        capture.get_framebuffer_data(dir / "fb1", &overlay, &oWidth, &oPadding, &oHeight, &oBpp) != 0)
        return false;
    const Clock::time_point read = Clock::now();
    shot.stride = width * bpp + padding;
    if (ScreenshotCapture::FlipRows(shot.video.data(), size_t(shot.stride), height) != 0) return false;
    ScreenshotCapture::BlendOverlay(shot.video.data(), size_t(shot.stride), overlay.data(),
                                    size_t(oWidth * oBpp + oPadding), width, height);
    overlay = {};
    const Clock::time_point composed = Clock::now();
    if (ScreenshotCapture::write_PNG(path, shot.video.data(), width, height, shot.stride) != 0) return false;
    const Clock::time_point written = Clock::now();
    times[0] += read - start;
    times[1] += composed - read;
    times[2] += written - composed;
    return true;
}

// libpng's own file writer with the same image description, compression and row stride.
bool PlainWrite(const std::string& path, const Shot& shot) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_BGR;
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, shot.video.data(), shot.stride, nullptr);
    png_image_free(&image);
    return ok != 0;
}

// The two alternate call by call (their order swapped every iteration), so a change in the
// machine's load hits both alike.
void BM_Screenshot1280x800(benchmark::State& state) {
    testbench::TempDir dir("screenshot-bench");
    testbench::WriteFile(dir / "fb0", VideoPlane());
    testbench::WriteFile(dir / "fb1", OverlayPlane());
    ScreenshotCapture capture(FakeGeometry);
    const std::string shotPath = dir / "screenshot.png";
    const std::string plainPath = dir / "plain.png";

    Shot shot;
    Clock::duration steps[3]{};
    if (!TakeScreenshot(capture, dir, shotPath, shot, steps)) {
        state.SkipWithError("the screenshot failed");
        return;
    }
    const Shot composed = shot;
    Clock::duration screenshot{}, plain{}, parts[3]{};
    bool screenshotFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool doShot = (turn == 0) == screenshotFirst;
            const Clock::time_point start = Clock::now();
            const bool ok = doShot ? TakeScreenshot(capture, dir, shotPath, shot, parts)
                                   : PlainWrite(plainPath, composed);
            (doShot ? screenshot : plain) += Clock::now() - start;
            if (!ok) state.SkipWithError(doShot ? "the screenshot failed" : "png_image_write_to_file failed");
        }
        screenshotFirst = !screenshotFirst;
    }
    if (shot.video != composed.video) state.SkipWithError("the screenshots differ from run to run");
    struct stat st {};
    stat(shotPath.c_str(), &st);
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["screenshot_ms"] = benchmark::Counter(Ms(screenshot), average);
    state.counters["png_write_ms"] = benchmark::Counter(Ms(plain), average);
    state.counters["read_ms"] = benchmark::Counter(Ms(parts[0]), average);
    state.counters["compose_ms"] = benchmark::Counter(Ms(parts[1]), average);
    state.counters["write_ms"] = benchmark::Counter(Ms(parts[2]), average);
    state.counters["shot/png"] = Ms(plain) > 0 ? Ms(screenshot) / Ms(plain) : 0;
    state.counters["png_kB"] = double(st.st_size) / 1000.0;
}
BENCHMARK(BM_Screenshot1280x800)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
