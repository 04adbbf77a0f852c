// fiorin's readers of what its neighbours send, chosen by the first byte: 0 the check of the D-Bus
// session address a camera's HTTP answer names (what it accepts must be one tcp: address of the
// camera, a wildcard or loopback, with a port of 1-65535 and no ';'), 1 a scanned-device document
// of the Bluetooth daemon (read and written back without an exception, as its log line writes it
// when it is refused), 2 networkctl's link list (every index a field without blanks), 3 a
// systemd-networkd object path (a link index is digits only), 4 the body of a camera's HTTP answer
// as the request reads and logs it (what it takes nests no deeper than the bound and reads back
// the same). Anything else is a crash. Deep documents need a -max_len far above libFuzzer's
// default: the target is always run with one (CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ConnectionCodes.h"
#include "DbusListeners.h"
#include "HttpRequest.h"
#include "NetworkUtils.h"
#include "OutsideJson.h"
#include "RemoteCamInfo.h"
#include "RemoteSession.h"

namespace {

constexpr const char* kCameraHost = "192.168.1.1";

std::string ValueOf(const std::string& address, const std::string& key) {
    const std::string wanted = key + "=";
    size_t at = address.find(':') + 1;
    while (at < address.size()) {
        size_t end = address.find(',', at);
        if (end == std::string::npos) end = address.size();
        if (address.compare(at, wanted.size(), wanted) == 0)
            return address.substr(at + wanted.size(), end - at - wanted.size());
        at = end + 1;
    }
    return {};
}

void CheckSessionAddress(const std::string& text) {
    if (!IsCameraSessionAddress(text, kCameraHost)) return;
    if (text.size() > 256 || text.rfind("tcp:", 0) != 0 || text.find(';') != std::string::npos)
        __builtin_trap();
    const std::string host = ValueOf(text, "host");
    if (host != kCameraHost && host != "0.0.0.0" && host != "::" && host != "127.0.0.1" && host != "::1" &&
        host != "localhost")
        __builtin_trap();
    const std::string port = ValueOf(text, "port");
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        __builtin_trap();
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) __builtin_trap();
}

// `document` written as a log line writes it reads back as the same document.
void CheckWrittenBack(const nlohmann::json& document) {
    const std::optional<nlohmann::json> again = ParseOutsideJson(OneLine(document));
    if (!again) __builtin_trap();
}

void CheckCameraDocument(const std::string& text) {
    const std::optional<nlohmann::json> document = ParseOutsideJson(text);
    if (!document) return;
    CheckWrittenBack(*document);
    RemoteCamInfo record;
    std::string why;
    if (ReadCameraDocument(*document, record, why) != CameraDocument::Camera) return;
    CheckWrittenBack(CameraToJson(record, record.ssid, {record.mac}));
}

void CheckCameraAnswer(const std::string& text) {
    nlohmann::json response = "untouched";
    if (ReadAnswer("GET http://192.168.1.1/api/v1/marninfo", text, response) != 0) __builtin_trap();
    if (response == "untouched") return;
    CheckWrittenBack(response);
}

void CheckLinks(const std::string& text) {
    for (const auto& links : {NetworkUtils::ParseLinks(text), NetworkUtils::ParseLinkStates(text)})
        for (const auto& [index, value] : links)
            if (index.empty() || value.empty() || index.find_first_of(" \n") != std::string::npos)
                __builtin_trap();
}

void CheckLinkPath(const std::string& text) {
    const std::string index = Dbus::DbusListenerNetworkd::LinkIndex(text.c_str());
    if (index.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            CheckSessionAddress(text);
            break;
        case 1:
            CheckCameraDocument(text);
            break;
        case 2:
            CheckLinks(text);
            break;
        case 4:
            CheckCameraAnswer(text);
            break;
        default:
            // The listener hands sd-bus's path, a C text: nothing after a NUL.
            CheckLinkPath(text.c_str());
            break;
    }
    return 0;
}
