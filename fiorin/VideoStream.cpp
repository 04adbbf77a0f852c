/*
 * Opens a TCP connection to the camera's video port with a bounded connect. The socket is created
 * close-on-exec and the host is parsed as dotted IPv4. ConnectWithin makes the socket non-blocking
 * only for the connect and waits for it with poll. On any failure the descriptor is closed and -1
 * returned with the step logged. On success the caller owns a blocking descriptor.
 */
#include "VideoStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "HttpRequest.h"
#include "base/Log.h"

namespace {

constexpr const char* kName = "OpenVideoStreamSocket";
// kCameraConnectSeconds converted to the milliseconds poll takes.
constexpr int kConnectMs = static_cast<int>(kCameraConnectSeconds * 1000);

// connect() on a non-blocking socket, waited for at most kConnectMs; the socket is blocking again
// afterwards. 0 or -1.
int ConnectWithin(int fd, const sockaddr_in& address) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A non-blocking connect reports EINPROGRESS. Any other error, or an immediate success, skips
    // the wait.
    if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do {
            r = poll(&p, 1, kConnectMs);
        } while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        // poll returning 1 only says the socket is writable, so SO_ERROR supplies the connect's
        // own result. A timeout (0) or a poll error ends as -1.
        if (r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            r = 0;
        else
            r = -1;
    }
    // Restoring the saved flags makes the returned socket blocking again; if the restore fails,
    // the whole call fails.
    if (r < 0 || fcntl(fd, F_SETFL, flags) < 0) return -1;
    return 0;
}

}  // namespace

int32_t OpenVideoStreamSocket(const std::string& host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log(LOG_ERR, "%s: Socket creation error", kName);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        Log(LOG_ERR, "%s: Invalid address/address not supported", kName);
        close(fd);
        return -1;
    }
    if (ConnectWithin(fd, address) < 0) {
        Log(LOG_ERR, "%s: Connection Failed", kName);
        close(fd);
        return -1;
    }
    Log(LOG_INFO, "%s: Video stream socket open", kName);
    return fd;
}

int32_t OpenVideoStreamSocket() {
    return OpenVideoStreamSocket(CameraHost(), kVideoStreamPort);
}
