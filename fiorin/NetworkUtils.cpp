/*
 * Wraps the network daemon's user-bus calls and properties, tests IPv4 addresses and parses
 * networkctl's link list. The property reads log which step failed and pass back the result of
 * that step. The link helpers split each output line into fields at blanks; ParseLinks takes the
 * first two fields and ParseLinkStates takes the first and fourth. ListOutput turns a failed or
 * timed-out run into empty text, so a parse of it gives an empty map.
 */
#include "NetworkUtils.h"

#include <arpa/inet.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/CommandRunner.h"
#include "base/FloodLog.h"
#include "base/Log.h"

namespace NetworkUtils {

namespace {

// A text property read step by step, each failing step logged with the caller: the open, the
// get and the read. The result is that of the failing step, else the read's.
int32_t ReadText(const clients::Property<std::string>& row, const char* caller, std::string& value) {
    // Set only when the callback runs; if it never runs, the failure came before the get, and it
    // is logged as the bus open.
    bool reached = false;
    int r = clients::ReadProperty(row, nullptr, [&](sd_bus_message* reply, int got) {
        reached = true;
        if (got < 0) {
            FLOOD_LOG(LOG_ERR, "%s: sd_bus_get_property failed", caller);
            return got;
        }
        std::string text;
        // A null reply reads as 0 bytes, so the value stays as it was and 0 is returned.
        int read = reply ? Korrin::ReadAll(reply, text) : 0;
        if (read < 0) {
            FLOOD_LOG(LOG_ERR, "%s: sd_bus_message_read failed", caller);
            return read;
        }
        // The value is replaced only when something was read; on 0 the caller's string keeps its
        // old contents.
        if (read > 0) value = std::move(text);
        return read;
    });
    if (!reached) FLOOD_LOG(LOG_ERR, "%s: sd_bus_open_user failed", caller);
    return r;
}

}  // namespace

int32_t ChangeMode(const std::string& mode) {
    return clients::Call(NETWORK_METHOD_CHANGE_MODE, mode);
}

int32_t Connect(const std::string& ssid, const std::string& password, int32_t& result, uint64_t boundUsec) {
    auto row = NETWORK_METHOD_CONNECT;
    // A copy of the descriptor carries the caller's bound, so the shared constant is left
    // unchanged.
    row.timeoutUsec = boundUsec;
    result = clients::Call(row, ssid, password);
    return result;
}

int32_t GetMode(std::string& mode, int32_t& result) {
    result = ReadText(NETWORK_PROP_MODE, __PRETTY_FUNCTION__, mode);
    return result;
}

int32_t GetSSID(std::string& ssid, int32_t& result) {
    result = ReadText(NETWORK_PROP_SSID, __PRETTY_FUNCTION__, ssid);
    return result;
}

int32_t GetIPAddress(std::string& address) {
    return clients::ReadProperty(NETWORK_PROP_IP_ADDRESS, nullptr, [&](sd_bus_message* reply, int got) {
        if (got < 0) {
            FLOOD_LOG(LOG_ERR, "Failed to call getProperty: GetIPAddress");
            return got;
        }
        std::string text;
        int read = reply ? Korrin::ReadAll(reply, text) : 0;
        // Unlike ReadText, 0 is also a failure here: the address is set only after a read of at
        // least 1.
        if (read < 1) {
            FLOOD_LOG(LOG_ERR, "Failed to read message: GetIPAddress");
            return read;
        }
        address = std::move(text);
        return read;
    });
}

int32_t GetWiFiConnectedClients(uint32_t& count) {
    return clients::Get(NETWORK_PROP_CONNECTED_CLIENTS, count, __PRETTY_FUNCTION__);
}

bool IsValidIp(const std::string& address) {
    in_addr parsed{};
    // inet_pton returns 1 only for a full dotted IPv4 form, so text such as "1.2.3" or an IPv6
    // address fails here.
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && address != "0.0.0.0";
}

namespace {

std::vector<std::vector<std::string>> Fields(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::string field;
        for (char c : line) {
            // Only the space character separates fields; runs of spaces give no empty fields, and
            // a tab stays inside a field.
            if (c == ' ') {
                if (!field.empty()) fields.push_back(std::move(field));
                field.clear();
            } else {
                field += c;
            }
        }
        if (!field.empty()) fields.push_back(std::move(field));
        // An empty line gives an empty row, which the parsers skip because it has too few fields.
        rows.push_back(std::move(fields));
    }
    return rows;
}

std::string RunNetworkctlList() {
    base::RunOptions options;
    options.out = base::Output::Capture;
    // networkctl answers from systemd-networkd over D-Bus; a stuck networkd must not hold the loop.
    options.timeout = base::kLoopToolBound;
    return ListOutput(base::RunCommand(kListLinksCommand, options));
}

}  // namespace

const std::vector<std::string> kListLinksCommand = {"networkctl", "list", "--no-pager", "--no-legend"};

std::string ListOutput(const base::CommandResult& result) {
    // Any other status returns the captured text as it is, including when the exit code is
    // non-zero.
    if (result.status.kind == base::ExitStatus::Kind::Failed || result.status.timedOut) {
        FLOOD_LOG(LOG_ERR, "%s: networkctl %s", "ListLinks", result.status.Describe().c_str());
        return {};
    }
    return result.out;
}

std::map<std::string, std::string> ParseLinks(const std::string& output) {
    std::map<std::string, std::string> links;
    for (const auto& fields : Fields(output))
        if (fields.size() >= 2) links[fields[0]] = fields[1];
    return links;
}

std::map<std::string, std::string> ParseLinkStates(const std::string& output) {
    std::map<std::string, std::string> states;
    for (const auto& fields : Fields(output))
        if (fields.size() >= 4) states[fields[0]] = fields[3];
    return states;
}

std::map<std::string, std::string> ListLinkStates() {
    return ParseLinkStates(RunNetworkctlList());
}

std::map<std::string, std::string> ListLinks() {
    return ParseLinks(RunNetworkctlList());
}

}  // namespace NetworkUtils
