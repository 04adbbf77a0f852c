/*
 * Makes blocking libcurl requests to the remote camera and turns a good answer into JSON.
 * HttpRequest clamps its time to the caller's deadline and builds the handle with headers and
 * body. It then asks CameraAnswers whether the camera's host and port may be tried, performs the
 * transfer and notes whether it timed out. Code and length are checked before ReadAnswer parses
 * the body, while the write callback collects the answer and cuts it off past kMaxAnswerBytes.
 */
#include "HttpRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "CameraAnswers.h"
#include "ConnectionCodes.h"
#include "OutsideJson.h"
#include "base/FloodLog.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace {

constexpr const char* kDefaultCameraAddress = "192.168.1.1";

// "host:port" of an http URL: the camera it goes to.
std::string Authority(const std::string& url) {
    constexpr const char* kScheme = "http://";
    const size_t start = url.rfind(kScheme, 0) == 0 ? std::char_traits<char>::length(kScheme) : 0;
    return url.substr(start, url.find_first_of("/?#", start) - start);
}

struct Answer {
    std::string data;
    bool tooLarge = false;
};

size_t HttpWriteCallback(char* data, size_t size, size_t count, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    const size_t n = size * count;
    // The check comes before the append, so data never grows past kMaxAnswerBytes, and tooLarge
    // lets HttpRequest tell this ending from other failures.
    if (answer->data.size() + n > kMaxAnswerBytes) {
        answer->tooLarge = true;
        return 0;  // libcurl ends the transfer
    }
    // An allocation failure also returns 0 rather than letting the exception cross into libcurl's
    // C code.
    try {
        answer->data.append(data, n);
    } catch (const std::bad_alloc&) {
        FLOOD_LOG(LOG_ERR, "not enough memory (realloc returned NULL)");
        return 0;
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Appends `header` to `list`; false when libcurl could not.
bool AddHeader(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& header) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) return false;
    // curl_slist_append returns the head of the grown list, which still holds the old nodes;
    // releasing first keeps reset from freeing them.
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace

CameraDeadline CameraDeadlineFromNow() {
    return std::chrono::steady_clock::now() + kCameraRequestBound;
}

int32_t HttpGlobalInit() {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 0 : -1;
}

const std::string& CameraAddress() {
    static const std::string address = [] {
        const char* value = std::getenv("VELMORA_CAMERA_ADDRESS");
        return std::string(value && *value ? value : kDefaultCameraAddress);
    }();
    return address;
}

std::string CameraHost() {
    const std::string& address = CameraAddress();
    return address.substr(0, address.rfind(':') == std::string::npos ? address.size() : address.rfind(':'));
}

std::string CameraUrl(const std::string& path) {
    return "http://" + CameraAddress() + path;
}

int32_t HttpRequest(const std::string& method, const std::string& url, nlohmann::json& response,
                    const nlohmann::json* body, CameraDeadline deadline) {
    const std::string label = method + " " + url;
    const auto now = std::chrono::steady_clock::now();
    if (deadline == CameraDeadline{}) deadline = now + kCameraRequestBound;
    // The time allowed is the smaller of one bound and what is left to the deadline: 1200 ms left
    // gives 1200, 5000 ms left gives 3000; the connect limit is further capped at
    // kCameraConnectSeconds.
    const long boundMs = static_cast<long>(
        std::min<std::chrono::milliseconds>(
            kCameraRequestBound, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now))
            .count());
    if (boundMs <= 0) {
        FLOOD_LOG(LOG_ERR, "%s: Request failed", label.c_str());
        FLOOD_LOG(LOG_ERR, "%s: no time left for it in this event", "HttpRequest");
        return -1;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return -1;
    CURL* handle = curl.get();
    Answer answer;
    std::string text;  // the POST body; lives until the transfer is done
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // A failed header append is only remembered here and checked once the body's header has been
    // added too.
    bool ok = AddHeader(headers, "cache-control: no-cache");

    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(boundMs, kCameraConnectSeconds * 1000));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, boundMs);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    if (method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (body) {
            text = OneLine(*body);
            ok = ok && AddHeader(headers, "Content-Type: application/json");
        }
        // The size is given, so libcurl sends exactly the text and sets Content-Length from it.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, text.c_str());
    }
    if (!ok) {
        FLOOD_LOG(LOG_ERR, "%s: Request failed", label.c_str());
        return -1;
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, HttpWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);

    const std::string camera = Authority(url);
    CameraAnswers& answers = CameraAnswers::Shared();
    // A camera that CameraAnswers holds as not answering fails at once, with no transfer.
    if (!answers.MayAsk(camera)) {
        FLOOD_LOG(LOG_ERR, "%s: Request failed", label.c_str());
        return -1;
    }
    const CURLcode performed = curl_easy_perform(handle);
    // Only a timeout counts as the camera not answering; a refused connection or a bad answer
    // still notes that it answered.
    answers.Note(camera, performed != CURLE_OPERATION_TIMEDOUT);
    if (performed != CURLE_OK) {
        if (answer.tooLarge)
            FLOOD_LOG(LOG_ERR, "%s: answer longer than %zu bytes, dropped", label.c_str(), kMaxAnswerBytes);
        FLOOD_LOG(LOG_ERR, "%s: Request failed", label.c_str());
        return -1;
    }
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    FLOOD_LOG(LOG_INFO, "%s: Response code: %ld", label.c_str(), code);
    // An answer of two bytes or fewer, such as {}, is rejected along with any code but 200.
    if (code != 200 || answer.data.size() <= 2) {
        FLOOD_LOG(LOG_ERR, "%s: Unsuccessful response: code: %ld len: %zu", label.c_str(), code,
                  answer.data.size());
        return -1;
    }
    return ReadAnswer(label, answer.data, response);
}

int32_t ReadAnswer(const std::string& label, const std::string& body, nlohmann::json& response) {
    std::string why;
    // `why` receives the parser's reason, which is clipped before logging so a long body cannot
    // make a long line.
    std::optional<nlohmann::json> parsed = ParseOutsideJson(body, &why);
    if (!parsed) {
        FLOOD_LOG(LOG_ERR, "%s: Failed to parse JSON: %s", label.c_str(), base::Clipped(why).c_str());
        return 0;
    }
    response = std::move(*parsed);
    FLOOD_LOG(LOG_DEBUG, "%s: Response body: %s", label.c_str(), base::Clipped(OneLine(response)).c_str());
    return 0;
}
