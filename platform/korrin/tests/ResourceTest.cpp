#include <gtest/gtest.h>
#include <malloc.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "korrin/DbusServer.h"
#include "korrin/SdbusUtils.h"
#include "testing/PrivateBus.h"

// GCC says that AddressSanitizer is on through __SANITIZE_ADDRESS__, clang only through
// __has_feature: with one of the two alone, a clang build would read glibc's heap figures, which
// AddressSanitizer's allocator leaves untouched, and its quarantine would count as resident growth.
#if defined(__SANITIZE_ADDRESS__)
#define RESOURCE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESOURCE_TEST_ASAN 1
#endif
#endif

#if defined(RESOURCE_TEST_ASAN)
// From the sanitizer runtime; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

const char* const kName = "com.velmora.test.Resources";
const char* const kPath = "/com/velmora/test/Resources";
const char* const kInterface = "com.velmora.test.Resources";

// Bytes the process holds on its heap right now (not what it has mapped: freed memory the
// allocator keeps, or AddressSanitizer's quarantine, does not count).
size_t LiveHeapBytes() {
#if defined(RESOURCE_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

long ResidentKiB() {
    long kib = -1;
    if (FILE* status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status)) {
            if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
        }
        fclose(status);
    }
    return kib;
}

class LevelServer : public Korrin::DbusServer {
public:
    explicit LevelServer(sd_event* loop) : DbusServer(kName, kPath, kInterface, false, false, loop) {
        AddVtableProperty("Level", "i", Get, Set, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
        AddVtablePropertyReadOnly("Names", "as", GetNames, 0);
    }

private:
    static LevelServer* Self(void* userdata) {
        return static_cast<LevelServer*>(static_cast<Korrin::DbusServer*>(userdata));
    }
    static int Get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
        return sd_bus_message_append(reply, "i", Self(userdata)->level_);
    }
    static int Set(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                   sd_bus_error*) {
        return sd_bus_message_read(value, "i", &Self(userdata)->level_);
    }
    static int GetNames(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                        sd_bus_error*) {
        return sd_bus_message_append(reply, "as", 2, "right", "left");
    }
    int32_t level_ = 5;
};

// The short calls of a client, good and failing, each on a connection of its own.
const std::vector<std::function<int()>> kCalls = {
    [] {
        int32_t level = 0;
        std::string error;
        return sdbus_utils::GetProperty(nullptr, kName, kPath, kInterface, "Level", level, error);
    },
    [] {
        std::string error;
        return sdbus_utils::SetProperty(nullptr, kName, kPath, kInterface, "Level", int32_t{3}, error);
    },
    [] {
        std::vector<std::string> names;
        std::string error;
        return sdbus_utils::GetProperty(nullptr, kName, kPath, kInterface, "Names", names, error);
    },
    [] {
        std::string wrongType;
        std::string error;
        return sdbus_utils::GetProperty(nullptr, kName, kPath, kInterface, "Level", wrongType, error) < 0
                   ? 0
                   : -1;
    },
    [] {
        int32_t level = 0;
        std::string error;
        return sdbus_utils::GetProperty(nullptr, "com.velmora.test.Absent", kPath, kInterface, "Level", level,
                                        error) < 0
                   ? 0
                   : -1;
    },
    [] {
        sdbus_utils::TypedPropertyMap properties;
        return sdbus_utils::GetAllProperties(nullptr, kName, kPath, kInterface, properties);
    },
    [] {
        std::vector<sdbus_utils::object_manager::ManagedObject> objects;
        return sdbus_utils::object_manager::GetManagedObjects(nullptr, kName, "/", objects);
    },
};

TEST(KorrinResources, TenThousandShortCallsLeaveDescriptorsAndMemoryAlone) {
    testbench::PrivateBuses buses;
    std::unique_ptr<LevelServer> server;
    int started = -1;
    korrin_test::LoopThread peer([&](sd_event* loop) {
        server = std::make_unique<LevelServer>(loop);
        started = server->Start();
        if (started >= 0) started = sd_bus_add_object_manager(server->GetBus(), nullptr, "/");
    });
    ASSERT_GE(started, 0);

    int failures = 0;
    for (int i = 0; i < 200; ++i) failures += kCalls[i % kCalls.size()]() < 0;
    const int descriptors = korrin_test::OpenDescriptors();
    const size_t heap = LiveHeapBytes();
    const long resident = ResidentKiB();

    for (int i = 0; i < 10000; ++i) failures += kCalls[i % kCalls.size()]() < 0;

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(korrin_test::OpenDescriptors(), descriptors);
    // A leak of a few bytes per call would show as hundreds of kilobytes here.
    EXPECT_LT(LiveHeapBytes(), heap + 64 * 1024);
#if !defined(RESOURCE_TEST_ASAN)
    EXPECT_LT(ResidentKiB(), resident + 4096);
#else
    (void)resident;
#endif
    peer.Stop();
}

}  // namespace
