// The screenshot: framebuffers read with a described geometry from regular files that stand in for
// the pixel memory, the flip and the blend, the PNG as it reads back, and the Screenshot answer.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ScreenshotCapture.h"
#include "base/Log.h"
#include "testing/CaseNames.h"
#include "testing/TempDir.h"

namespace {

using testbench::cases::operator<<;
using ControllerDaemon::ScreenshotCapture;
using Bytes = std::vector<uint8_t>;

// An xresVirtual of 0 means the virtual width equals xres, so callers can leave it out; all the
// fields not set here stay zero.
fb_var_screeninfo Geometry(uint32_t xres, uint32_t yres, uint32_t bits, uint32_t xresVirtual = 0,
                           uint32_t xoffset = 0, uint32_t yoffset = 0) {
    fb_var_screeninfo info{};
    info.xres = xres;
    info.yres = yres;
    info.bits_per_pixel = bits;
    info.xres_virtual = xresVirtual == 0 ? xres : xresVirtual;
    info.xoffset = xoffset;
    info.yoffset = yoffset;
    return info;
}

// Bytes 1, 2, 3, ... as the pixel memory, so every byte shows where it came from.
std::string Counting(size_t n) {
    std::string s;
    // Bytes run 1 to 251 and then start over at 1 (i = 250 gives 251, i = 251 gives 1). They are
    // never 0, so any zero in a result is padding or fill.
    for (size_t i = 0; i < n; ++i) s.push_back(char(i % 251 + 1));
    return s;
}

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Describes the framebuffers in the order they are opened; a geometry run out of fails the ioctl.
struct FakeGeometry {
    // Answers are consumed from the front. In Composition, the first answer describes fb0 (the
    // video) and the second describes fb1 (the overlay).
    std::deque<fb_var_screeninfo> answers;
    bool fail = false;
    ControllerDaemon::FramebufferGeometry Reader() {
        return [this](int, fb_var_screeninfo& info) {
            // Returning -1 stands for a failed ioctl, both when fail is set and when no answers
            // are left.
            if (fail || answers.empty()) return -1;
            info = answers.front();
            answers.pop_front();
            return 0;
        };
    }
};

struct Read {
    int result = -1;
    Bytes buffer;
    int width = -1, padding = -1, height = -1, bytesPerPixel = -1;
};

Read ReadFramebuffer(FakeGeometry& geometry, const std::string& device) {
    // Each read uses a new ScreenshotCapture built with the fake geometry, so the real ioctl is
    // never called.
    ScreenshotCapture capture(geometry.Reader());
    Read r;
    // The stale {9, 9, 9} lets the tests show that the buffer is replaced on success and emptied
    // on failure.
    r.buffer = {9, 9, 9};  // what the caller had before is never handed back
    r.result =
        capture.get_framebuffer_data(device, &r.buffer, &r.width, &r.padding, &r.height, &r.bytesPerPixel);
    return r;
}

// fileBytes is the size of the fake pixel memory, expected is the whole buffer including row
// padding, and padding is the number of bytes added to each row.
struct LayoutCase {
    const char* name;
    fb_var_screeninfo info;
    size_t fileBytes;
    Bytes expected;
    int padding;
};

class FramebufferLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FramebufferLayout, RowsArePaddedToFourBytesAndTakenFromTheVisibleArea) {
    const LayoutCase& c = GetParam();
    testbench::TempDir dir;
    testbench::WriteFile(dir / "fb", Counting(c.fileBytes));
    FakeGeometry geometry{{c.info}};
    const Read r = ReadFramebuffer(geometry, dir / "fb");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.buffer, c.expected);
    EXPECT_EQ(r.padding, c.padding);
    EXPECT_EQ(r.width, int(c.info.xres));
    EXPECT_EQ(r.height, int(c.info.yres));
    EXPECT_EQ(r.bytesPerPixel, int(c.info.bits_per_pixel / 8));
}

// Each row of pixel bytes is rounded up to a multiple of four. width1: one 3-byte pixel becomes a
// 4-byte row, padding 1, giving {1,2,3,0,4,5,6,0}. width2: 6 bytes become 8, padding 2. width3: 9
// become 12, padding 3. width4: 12 stay 12, padding 0. In the offset case, yoffset 1 skips bytes 1
// to 9 and xoffset 1 skips 3 more, so the rows start at 13 and 22. In shortFile, only 10 of the 16
// wanted bytes exist, so the rest are zero.
INSTANTIATE_TEST_SUITE_P(
    Geometries, FramebufferLayout,
    ::testing::Values(
        LayoutCase{"width1", Geometry(1, 2, 24), 6, {1, 2, 3, 0, 4, 5, 6, 0}, 1},
        LayoutCase{"width2", Geometry(2, 1, 24), 6, {1, 2, 3, 4, 5, 6, 0, 0}, 2},
        LayoutCase{"width3", Geometry(3, 1, 24), 9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, 3},
        LayoutCase{"width4", Geometry(4, 1, 24), 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
        // Virtual rows of 9 bytes: one row skipped, then 3 bytes before and 3 after each pixel.
        LayoutCase{"offsetsInAWiderVirtualScreen",
                   Geometry(1, 2, 24, 3, 1, 1),
                   27,
                   {13, 14, 15, 0, 22, 23, 24, 0},
                   1},
        LayoutCase{"overlayPixels", Geometry(1, 2, 32), 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        // The memory ends inside the second row: the rest of the picture is black.
        LayoutCase{
            "shortFile", Geometry(2, 2, 32), 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}, 0}));

struct RefusalCase {
    const char* name;
    std::vector<fb_var_screeninfo> answers;  // none: the ioctl fails
    const char* device;                      // "file", "folder" or "missing"
    std::vector<const char*> logged;
};

class FramebufferRefused : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal returns -1 and leaves the buffer empty rather than holding the stale bytes.
TEST_P(FramebufferRefused, FailsWithoutABuffer) {
    const RefusalCase& c = GetParam();
    testbench::TempDir dir;
    testbench::WriteFile(dir / "file", Counting(64));
    testbench::MakeDirs(dir / "folder");
    // An empty answer list makes the fake ioctl fail.
    FakeGeometry geometry{{c.answers.begin(), c.answers.end()}};
    base::LogCapture log;
    const Read r = ReadFramebuffer(geometry, dir / c.device);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.buffer.empty());
    for (const char* line : c.logged) EXPECT_TRUE(log.Contains(line)) << line;
}

// Every rejected geometry logs " ioctl failed", the same line as a failing ioctl. Examples:
// xoffset 1 plus xres 2 passes a virtual width of 2; 7 bits per pixel is 0 bytes; 40 bits exceeds
// 32; 4097 exceeds 4096; and yoffset 4097 is refused while 4096 is accepted in the largest-display
// test. A folder opens but cannot be read, and a missing device fails at the open.
INSTANTIATE_TEST_SUITE_P(
    DevicesAndGeometries, FramebufferRefused,
    ::testing::Values(
        RefusalCase{"missingDevice", {Geometry(1, 1, 24)}, "missing", {" open failed"}},
        RefusalCase{"ioctlFails", {}, "file", {" ioctl failed"}},
        RefusalCase{"readFails",
                    {Geometry(1, 1, 24)},
                    "folder",
                    {" read failed", " fread_framebuffer_pixels failed"}},
        RefusalCase{"visibleAreaPastTheVirtualWidth", {Geometry(2, 1, 24, 2, 1)}, "file", {" ioctl failed"}},
        RefusalCase{"noBytesPerPixel", {Geometry(4, 4, 7)}, "file", {" ioctl failed"}},
        RefusalCase{"noRows", {Geometry(4, 0, 24)}, "file", {" ioctl failed"}},
        RefusalCase{"noColumns", {Geometry(0, 4, 24)}, "file", {" ioctl failed"}},
        RefusalCase{"bufferTooLarge", {Geometry(0xFFFFFFFFu, 0xFFFFFFFFu, 32)}, "file", {" ioctl failed"}},
        // Past what the unit's displays can be: 4096 pixels either way, 32 bits a pixel.
        RefusalCase{"widerThanAnyDisplay", {Geometry(4097, 1, 24)}, "file", {" ioctl failed"}},
        RefusalCase{"tallerThanAnyDisplay", {Geometry(1, 4097, 24)}, "file", {" ioctl failed"}},
        RefusalCase{"deeperThan32Bits", {Geometry(1, 1, 40)}, "file", {" ioctl failed"}},
        RefusalCase{"virtualWidthPastAnyDisplay", {Geometry(1, 1, 24, 4097)}, "file", {" ioctl failed"}},
        RefusalCase{"offsetPastTheSecondScreen", {Geometry(1, 1, 24, 1, 0, 4097)}, "file", {" ioctl failed"}},
        RefusalCase{"hugePlane", {Geometry(16384, 16384, 32)}, "file", {" ioctl failed"}},
        RefusalCase{"rowSkipOverflows",
                    {Geometry(1, 1, 0xFFFFFFF8u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu)},
                    "file",
                    {" ioctl failed"}}));

// The largest display the unit can have is read (the short file leaves the rest zero).
TEST(FramebufferDevice, TheLargestDisplayIsRead) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "fb", Counting(16));
    // yoffset 4096 starts the read past the 16 real bytes, so the 4096 rows of 16384 bytes (no
    // padding needed) come back as 67108864 zero bytes.
    FakeGeometry geometry{{Geometry(4096, 4096, 32, 4096, 0, 4096)}};
    const Read r = ReadFramebuffer(geometry, dir / "fb");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.buffer.size(), size_t(4096) * 4096 * 4);
    EXPECT_EQ(r.width, 4096);
    EXPECT_EQ(r.height, 4096);
}

// Only a character device is a framebuffer for the real ioctl: a regular file, a folder or a FIFO
// (which is never waited for) is refused before anything is read.
TEST(FramebufferDevice, OnlyACharacterDeviceIsDescribed) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "fb0", Counting(12));
    testbench::MakeDirs(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The default constructor uses the real geometry path, which checks the file type before any
    // read; the logged text names the type found.
    ScreenshotCapture capture;
    for (const auto& [name, type] : {std::pair<const char*, const char*>{"fb0", "a regular file"},
                                     {"folder", "a folder"},
                                     {"fifo", "a FIFO"}}) {
        Bytes buffer;
        int w, p, h, b;
        base::LogCapture log;
        EXPECT_EQ(capture.get_framebuffer_data(dir / name, &buffer, &w, &p, &h, &b), -1) << name;
        EXPECT_TRUE(log.Contains(std::string("The framebuffer is ") + type + ", not a character device"))
            << name;
        EXPECT_TRUE(log.Contains(" ioctl failed")) << name;
    }
}

struct FlipCase {
    const char* name;
    int height;
    Bytes before, after;
};

class Flip : public ::testing::TestWithParam<FlipCase> {};

TEST_P(Flip, RowsChangePlacesAroundTheMiddle) {
    FlipCase c = GetParam();
    // FlipRows takes the row length in bytes (2 here) and the row count. It swaps rows from both
    // ends towards the middle, so an odd middle row stays where it is.
    ASSERT_EQ(ScreenshotCapture::FlipRows(c.before.data(), 2, c.height), 0);
    EXPECT_EQ(c.before, c.after);
}

INSTANTIATE_TEST_SUITE_P(Heights, Flip,
                         ::testing::Values(FlipCase{"oneRow", 1, {1, 2}, {1, 2}},
                                           FlipCase{"twoRows", 2, {1, 2, 3, 4}, {3, 4, 1, 2}},
                                           FlipCase{"threeRows", 3, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}}));

struct BlendCase {
    const char* name;
    Bytes video, overlay, result;
};

class Blend : public ::testing::TestWithParam<BlendCase> {};

TEST_P(Blend, TheOverlaysAlphaWeighsItsBytesAgainstTheVideo) {
    BlendCase c = GetParam();
    // The arguments are the video pointer and its row stride, the overlay pointer and its row
    // stride, then the width and height in pixels.
    ScreenshotCapture::BlendOverlay(c.video.data(), 3, c.overlay.data(), 4, 1, 1);
    EXPECT_EQ(c.video, c.result);
}

// The overlay's fourth byte is its alpha. At 128 the overlay weighs 128/255 and the video 127/255:
// 255 over 0 gives 128, 0 over 255 gives 127, and 100 over 100 stays 100.
INSTANTIATE_TEST_SUITE_P(
    Alphas, Blend,
    ::testing::Values(BlendCase{"transparent", {10, 20, 30}, {200, 201, 202, 0}, {10, 20, 30}},
                      BlendCase{"opaque", {10, 20, 30}, {200, 201, 202, 255}, {200, 201, 202}},
                      BlendCase{"half", {0, 255, 100}, {255, 0, 100, 128}, {128, 127, 100}}));

// The overlay lies on every pixel of a picture of more than one row, each picture with its own
// stride (the video rows padded, the overlay's not).
TEST(Blend, EachPictureKeepsItsOwnStride) {
    // Each video row is two 3-byte pixels plus two padding bytes. The padding stays 0 under an
    // opaque white overlay, and the second overlay row is read from its own stride of 8.
    Bytes video = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0};
    const Bytes overlay(16, 255);
    ScreenshotCapture::BlendOverlay(video.data(), 8, overlay.data(), 8, 2, 2);
    EXPECT_EQ(video, (Bytes{255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0}));
}

// The picture as libpng reads it back, three bytes a pixel, blue first; empty when unreadable.
Bytes ReadPng(const std::string& path, int& width, int& height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // The simplified libpng API needs the struct zeroed and its version set before begin_read.
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    // PNG_FORMAT_BGR yields three bytes a pixel with blue first, so results compare directly with
    // framebuffer bytes; the row stride of 0 in finish_read means the default stride.
    image.format = PNG_FORMAT_BGR;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, so the listings are only compared when they are
    // empty or hold a single name.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A unit's tree with both framebuffers as regular files.
class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        // The capture looks for dev/fb0, dev/fb1 and the log folder under VELMORA_ROOT, which here
        // points at the temporary tree.
        setenv("VELMORA_ROOT", root_.Path().c_str(), 1);
        testbench::MakeDirs(root_ / "out");
    }
    // The variable is unset so that later tests do not see a tree that has been removed.
    void TearDown() override { unsetenv("VELMORA_ROOT"); }

    void Planes(const std::string& video, const std::string& overlay) {
        testbench::WriteFile(root_ / "dev/fb0", video);
        testbench::WriteFile(root_ / "dev/fb1", overlay);
    }

    testbench::TempDir root_;
    FakeGeometry geometry_;
    // Declared after geometry_ so it is built after it, because the reader captures the
    // FakeGeometry by pointer.
    ScreenshotCapture capture_{geometry_.Reader()};
};

TEST_F(Composition, ThePictureIsTheFlippedVideoUnderTheOverlay) {
    // Video rows A B / C D; overlay: clear, opaque white / half red over C's place, clear.
    Planes(Text({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
           Text({0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 128, 9, 9, 9, 0}));
    // The video plane must be 24 bits and the overlay 32 bits.
    geometry_.answers = {Geometry(2, 2, 24), Geometry(2, 2, 32)};
    ASSERT_EQ(capture_.do_screenshot(root_ / "out/shot.png"), 0);
    int width = 0, height = 0;
    const Bytes picture = ReadPng(root_ / "out/shot.png", width, height);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    // After the flip the top row is C D, the bottom A B.
    EXPECT_EQ(picture, (Bytes{7, 8, 9, 255, 255, 255, 0, 0, 129, 4, 5, 6}));
    // Only the picture remains in the folder, with nothing else left beside it.
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"shot.png"});
    struct stat st {};
    ASSERT_EQ(stat((root_ / "out/shot.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

struct MismatchCase {
    const char* name;
    fb_var_screeninfo video, overlay;
    const char* logged;
};

class Mismatch : public Composition, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(Mismatch, LeavesNoFile) {
    const MismatchCase& c = GetParam();
    Planes(Counting(64), Counting(64));
    // Sizes and depths must match (24-bit video, 32-bit overlay). An all-zero overlay description
    // has no width, so its read fails; in each case no file is left in the folder.
    geometry_.answers = {c.video, c.overlay};
    base::LogCapture log;
    EXPECT_EQ(capture_.do_screenshot(root_ / "out/shot.png"), -1);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_TRUE(Names(root_ / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Planes, Mismatch,
    ::testing::Values(
        MismatchCase{"widths", Geometry(2, 2, 24), Geometry(1, 2, 32), " framebuffers don't match"},
        MismatchCase{"heights", Geometry(2, 2, 24), Geometry(2, 1, 32), " framebuffers don't match"},
        MismatchCase{"videoOf32Bits", Geometry(2, 2, 32), Geometry(2, 2, 32),
                     " framebuffers aren't of RGB / RGBA types"},
        MismatchCase{"overlayOf24Bits", Geometry(2, 2, 24), Geometry(2, 2, 24),
                     " framebuffers aren't of RGB / RGBA types"},
        MismatchCase{"overlayUndescribed", Geometry(2, 2, 24), {}, " get_framebuffer_data failed"}));

TEST(WritePng, ALinkAtTheNameIsReplacedAndItsTargetLeftAlone) {
    testbench::TempDir dir;
    testbench::WriteFile(dir / "precious", "keep me");
    ASSERT_EQ(symlink((dir / "precious").c_str(), (dir / "shot.png").c_str()), 0);
    const Bytes pixel = {1, 2, 3, 0};
    // The trailing 1, 1 and 4 give one pixel of four bytes. The link is replaced by a regular
    // file, and its target keeps its content.
    ASSERT_EQ(ScreenshotCapture::write_PNG(dir / "shot.png", pixel.data(), 1, 1, 4), 0);
    EXPECT_EQ(testbench::ReadFile(dir / "precious"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "shot.png"));
    int width = 0, height = 0;
    EXPECT_EQ(ReadPng(dir / "shot.png", width, height), (Bytes{1, 2, 3}));
}

TEST(WritePng, AMissingFolderFailsWithTheLibrarysLines) {
    testbench::TempDir dir;
    const Bytes pixel = {1, 2, 3, 0};
    base::LogCapture log;
    // A missing folder returns -1, logs libpng's failure, and creates nothing, not even the
    // folder.
    EXPECT_EQ(ScreenshotCapture::write_PNG(dir / "gone/shot.png", pixel.data(), 1, 1, 4), -1);
    EXPECT_TRUE(log.Contains(" png_image_write_to_file failed"));
    EXPECT_TRUE(Names(dir.Path()).empty());
}

// The second picture of one name replaces the first.
TEST(WritePng, AnExistingPictureIsReplaced) {
    testbench::TempDir dir;
    const Bytes first = {1, 2, 3, 0}, second = {7, 8, 9, 0};
    ASSERT_EQ(ScreenshotCapture::write_PNG(dir / "shot.png", first.data(), 1, 1, 4), 0);
    ASSERT_EQ(ScreenshotCapture::write_PNG(dir / "shot.png", second.data(), 1, 1, 4), 0);
    int width = 0, height = 0;
    EXPECT_EQ(ReadPng(dir / "shot.png", width, height), (Bytes{7, 8, 9}));
    // A single name remains after the second write, so the replacement leaves no extra file beside
    // it.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"shot.png"});
}

class Handler : public Composition {};

TEST_F(Handler, AnEmptyFolderMeansTheUnitsLogFolder) {
    testbench::MakeDirs(root_ / "mnt/ccu-data/logs");
    Planes(Counting(12), Counting(16));
    geometry_.answers = {Geometry(2, 2, 24), Geometry(2, 2, 32)};
    std::string path, text;
    // An empty folder argument means mnt/ccu-data/logs under the root, and the picture is named
    // screenshot_ plus a timestamp plus ".png".
    EXPECT_EQ(capture_.Screenshot("", path, text), 0);
    EXPECT_EQ(text, "Ran successfully");
    const std::string prefix = root_ / "mnt/ccu-data/logs/screenshot_";
    EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
    // "%Y-%m-%d-%H-%M-%S" then ".png"
    EXPECT_EQ(path.size(), prefix.size() + 19 + 4) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".png");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

TEST_F(Handler, AFileIsNoFolder) {
    testbench::WriteFile(root_ / "out/plain", "x");
    std::string path, text;
    // A regular file given as the folder is refused with "Bad directory". path echoes the
    // argument, and the file itself is untouched.
    EXPECT_EQ(capture_.Screenshot(root_ / "out/plain", path, text), -1);
    EXPECT_EQ(text, "Bad directory");
    EXPECT_EQ(path, root_ / "out/plain");
    EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"plain"});
}

TEST_F(Handler, AFailedPictureIsTheUnknownError) {
    base::LogCapture log;
    std::string path, text;
    // No planes were written, so opening fb0 fails. The answer is "Unknown error", path still
    // holds the chosen name under out, and no file is made.
    EXPECT_EQ(capture_.Screenshot(root_ / "out", path, text), -1);
    EXPECT_EQ(text, "Unknown error");
    EXPECT_EQ(path.rfind(root_ / "out/screenshot_", 0), 0u) << path;
    EXPECT_TRUE(log.Contains(" open failed"));
    EXPECT_TRUE(log.Contains(" Failed to generate screenshot"));
    EXPECT_TRUE(Names(root_ / "out").empty());
}

}  // namespace
