// Remote mode: the board daemon names another unit's bus, and the reel reads open that bus
// instead of the local one. The stand-in stores any address it is given, as a faulty service
// might, so the client's own refusals show.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VuzazeBench.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "clients/VuzazeDaemonDbusHandler.h"
#include "korrin/RemoteBus.h"
#include "testing/PrivateBus.h"
#include "testing/TempDir.h"

namespace {

using namespace Vuzazed;
using H = VuzazeDaemonDbusHandler;

// Object path where the remote service serves Connected and where the local service is seeded with
// Connected=false.
const std::string kReel = "/com/velmora/common/Vuzaze1/reel";

// The exact result where it is one of the reel read's own (-1, 1, 2), "fail" for an errno.
std::string Code(int r) {
    // r=2 gives "2" and r=-1 gives "-1"; anything below -1, such as a negated errno, gives "fail".
    return r < -1 ? "fail" : std::to_string(r);
}

std::string ReelConnected() {
    // connected starts false, so the text says "connected" only when the wrapper writes true.
    bool connected = false;
    int r = H::GetReelConnected(connected);
    return Code(r) + (connected ? " connected" : " disconnected");
}

// What GetAllReelProperties gives into a map that already holds reelConnected=false.
std::string AllReelProperties() {
    // Seeded with reelConnected=false. Only three keys are reported, in this order, skipping
    // absent ones, and bool values get ":1" or ":0" after their signature, as in "0
    // reelConnected=b:0,BremstockSerialNumber=s,Connected=b:0".
    sdbus_utils::TypedPropertyMap map = {{"reelConnected", {"b", std::any(false)}}};
    int r = H::GetAllReelProperties(map);
    std::string text;
    for (const char* key : {"reelConnected", "BremstockSerialNumber", "Connected"}) {
        auto found = map.find(key);
        if (found == map.end()) continue;
        const bool* b = std::any_cast<bool>(&found->second.second);
        text += std::string(text.empty() ? "" : ",") + key + "=" + found->second.first +
                (b ? (*b ? ":1" : ":0") : "");
    }
    return Code(r) + " " + text;
}

// The reel service of another unit on its own bus; it counts what it is asked.
class RemoteReelService {
public:
    // Cuts the port out of the daemon's address, connects with Korrin::OpenRemoteUserBus, and
    // serves a Connected property at kReel under the service name. The bus is then polled on a
    // thread of its own; any failed step throws, so the test stops before using a half-built
    // service.
    explicit RemoteReelService(const std::string& address) {
        std::string port = address.substr(address.find("port=") + 5);
        address_ = "tcp:host=127.0.0.1,port=" + port.substr(0, port.find(','));
        if (Korrin::OpenRemoteUserBus(bus_.out(), "127.0.0.1", address_) < 0)
            throw std::runtime_error("remote bus");
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Connected", "b", &RemoteReelService::Connected, 0, 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_.get(), nullptr, kReel.c_str(), "com.velmora.common.Vuzaze1.reel",
                                     vtable, this) < 0 ||
            sd_bus_request_name(bus_.get(), "com.velmora.common.Vuzaze1", 0) < 0)
            throw std::runtime_error("remote reel service");
        thread_ = std::thread([this] {
            while (!stop_) {
                // Handles pending messages without waiting; when none are pending it waits at most
                // 20 ms, which bounds how long the destructor's join can take.
                if (sd_bus_process(bus_.get(), nullptr) > 0) continue;
                sd_bus_wait(bus_.get(), 20 * 1000);
            }
        });
    }
    // The loop sees stop_ within one wait, and the join returns; bus_ is destroyed only after the
    // thread has ended.
    ~RemoteReelService() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Address() const { return address_; }
    int Asked() const { return asked_; }

private:
    static int Connected(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                         sd_bus_error*) {
        // Counts every read of Connected and always answers true.
        ++static_cast<RemoteReelService*>(self)->asked_;
        return sd_bus_message_append(reply, "b", 1);
    }

    base::RemoteBus bus_;
    std::string address_;
    std::atomic<bool> stop_{false};
    // Atomic because it is increased on the polling thread and read on the test thread.
    std::atomic<int> asked_{0};
    std::thread thread_;
};

TEST(VuzazeRemoteTest, InRemoteModeTheReelCountsAsConnectedWithoutAskingTheRemoteUnit) {
    testbench::PrivateBuses buses;
    testbench::DbusDaemon remoteBus("tcp:host=127.0.0.1,port=0");
    RemoteReelService remote(remoteBus.Address());
    testbench::TempDir dir;
    const std::string marker = dir / "ran";
    // The local reel reads false, so a local read is told apart from the remote mode's answer.
    vuzaze_test::StandIn standIn(
        R"({"set": {"/com/velmora/common/Vuzaze1/reel": {"Connected": ["b", false]}}})");

    struct RemoteCase {
        const char* what;
        std::string ip, address;
        std::string connected;  // GetReelConnected
        std::string all;        // GetAllReelProperties into a map holding reelConnected=false
    };
    const std::string local = "0 reelConnected=b:0,BremstockSerialNumber=s,Connected=b:0";
    const std::vector<RemoteCase> cases = {
        {"no address at all", "", "", "0 disconnected", local},
        {"an IP address only", "127.0.0.1", "", "0 disconnected", local},
        {"a bus address only", "", remote.Address(), "0 disconnected", local},
        {"the remote unit's bus", "127.0.0.1", remote.Address(), "2 connected", "2 reelConnected=b:0"},
        {"a program to run", "127.0.0.1", "unixexec:path=/bin/sh,argv1=-c,argv2=touch " + marker,
         "-1 disconnected", "-1 reelConnected=b:0"},
        {"a local socket", "127.0.0.1", "unix:path=/run/dbus/system_bus_socket", "-1 disconnected",
         "-1 reelConnected=b:0"},
        {"a host name", "localhost", "tcp:host=localhost,port=1", "-1 disconnected", "-1 reelConnected=b:0"},
        {"another host than the IP address", "127.0.0.1", "tcp:host=127.0.0.2,port=1", "-1 disconnected",
         "-1 reelConnected=b:0"},
    };
    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every pair is accepted and stored as given, as the getters' echo below shows; refusals
        // appear only as -1 from the reel reads.
        ASSERT_GE(H::SetRemote(c.ip, c.address), 0);
        std::string ip = "keep", address = "keep";
        ASSERT_GE(H::GetRemoteIP(ip), 0);
        ASSERT_GE(H::GetRemoteDbusAddr(address), 0);
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(address, c.address);

        EXPECT_EQ(ReelConnected(), c.connected);
        EXPECT_EQ(AllReelProperties(), c.all);
    }
    // No case read the remote service, not even the one naming its real bus.
    EXPECT_EQ(remote.Asked(), 0);
    // The marker file would exist had the unixexec address been run.
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a program ran";

    // SetLocal empties both stored values, and the reel read falls back to the local false.
    ASSERT_GE(H::SetLocal(), 0);
    std::string ip = "keep", address = "keep";
    H::GetRemoteIP(ip);
    H::GetRemoteDbusAddr(address);
    EXPECT_EQ(ip + address, "");
    EXPECT_EQ(ReelConnected(), "0 disconnected");
}

}  // namespace
