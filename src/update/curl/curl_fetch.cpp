// The HTTPS module "zabrel-curl.so": fetches one address with libcurl under the program's limits. It is loaded on
// demand (base/plugin.hpp), so that starting the program never pays for libcurl's loading. Every
// limit is enforced here in the callbacks, because the library's own file-size limit does not
// hold for a chunked answer and its time-outs do not tell "no byte for a while" from "slow".
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "update/fetch_module.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    const zabrel_fetch_request* request = nullptr;
    zabrel_fetch_result* result = nullptr;
    CURL* curl = nullptr;
    std::uint64_t got = 0;
    Clock::time_point start, last;
    int failed = ZABREL_FETCH_OK;  // set by a callback that stopped the transfer
};

void set_error(zabrel_fetch_result* result, std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof result->error - 1);
    std::memcpy(result->error, text.data(), n);
    result->error[n] = '\0';
}

bool starts_with_ci(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A missing or unreadable length counts as none announced.
std::uint64_t read_length(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty() || value.size() > 19) return 0;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Called once per header line. At the blank line that ends the final header the status and the
// announced length are judged, before a byte of the body is taken.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    t->last = Clock::now();
    const std::string_view line(data, length);
    if (starts_with_ci(line, "http/")) t->result->announced = 0;  // a new header block
    if (starts_with_ci(line, "content-length:")) t->result->announced = read_length(line.substr(15));
    if (line != "\r\n" && line != "\n") return length;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->result->status = status;
    if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
    t->result->headers_done = 1;
    if (is_redirect(status)) t->failed = ZABREL_FETCH_REDIRECT;
    else if (status < 200 || status > 299) t->failed = ZABREL_FETCH_STATUS;
    else if (t->result->announced > t->request->limit) t->failed = ZABREL_FETCH_TOO_LARGE;
    return t->failed == ZABREL_FETCH_OK ? length : 0;
}

bool asked_to_stop(Transfer* t) {
    if (t->request->stop && t->request->stop(t->request->context)) {
        t->failed = ZABREL_FETCH_CANCELLED;
        return true;
    }
    return false;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    t->last = Clock::now();
    if (asked_to_stop(t)) return 0;
    t->got += length;
    if (t->got > t->request->limit) {
        t->failed = ZABREL_FETCH_TOO_LARGE;
        return 0;
    }
    if (t->request->sink(t->request->context, data, length) != 0) {
        t->failed = ZABREL_FETCH_SINK;
        return 0;
    }
    if (t->request->progress) t->request->progress(t->request->context, t->got, t->result->announced);
    return length;
}

// libcurl calls this often while bytes flow and about once a second while none do, which is
// what the idle time-out, the deadline and the stop test need.
int on_tick(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(context);
    const auto now = Clock::now();
    if (asked_to_stop(t)) return 1;
    const auto since = [&](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
    };
    if (t->request->deadline_ms > 0 && since(t->start) >= t->request->deadline_ms) {
        t->failed = ZABREL_FETCH_DEADLINE;
        return 1;
    }
    if (t->request->idle_timeout_ms > 0 && since(t->last) >= t->request->idle_timeout_ms) {
        t->failed = ZABREL_FETCH_IDLE;
        return 1;
    }
    return 0;
}

bool certificate_failure(CURLcode code, const char* text) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        case CURLE_SSL_CONNECT_ERROR:
            // A verification failure may arrive wrapped in a handshake error.
            return std::strstr(text, "certificate") != nullptr || std::strstr(text, "verify") != nullptr;
        default:
            return false;
    }
}

void run(const zabrel_fetch_request* request, zabrel_fetch_result* result) {
    const std::string_view url(request->url ? request->url : "");
    if (!starts_with_ci(url, "http://") && !starts_with_ci(url, "https://")) {
        result->outcome = ZABREL_FETCH_BAD_ADDRESS;
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result->outcome = ZABREL_FETCH_CONNECT;
        set_error(result, "curl_easy_init failed");
        return;
    }
    curl_slist* headers = nullptr;
    for (std::size_t i = 0; i < request->header_count; ++i) headers = curl_slist_append(headers, request->headers[i]);
    char error_text[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.request = request;
    t.result = result;
    t.curl = curl;
    t.start = t.last = Clock::now();

    curl_easy_setopt(curl, CURLOPT_URL, request->url);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request->ca_file) {
        // The program's own roots alone: the system's certificate folder must not add to them.
        curl_easy_setopt(curl, CURLOPT_CAINFO, request->ca_file);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request->piece));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request->connect_timeout_ms);
    // A backstop only: the deadline is kept by on_tick, which can tell it from the idle time-out.
    if (request->deadline_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request->deadline_ms + 5000);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(curl);
    result->code = static_cast<int>(code);
    const char* text = error_text[0] ? error_text : curl_easy_strerror(code);
    if (t.failed != ZABREL_FETCH_OK) {
        result->outcome = t.failed;
    } else if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        result->status = status;
        result->outcome = is_redirect(status)                ? ZABREL_FETCH_REDIRECT
                          : (status < 200 || status > 299)   ? ZABREL_FETCH_STATUS
                                                             : ZABREL_FETCH_OK;
    } else if (code == CURLE_OPERATION_TIMEDOUT && request->deadline_ms > 0 &&
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.start).count() >=
                   request->deadline_ms) {
        result->outcome = ZABREL_FETCH_DEADLINE;
    } else if (certificate_failure(code, text)) {
        result->outcome = ZABREL_FETCH_CERTIFICATE;
    } else {
        result->outcome = result->headers_done ? ZABREL_FETCH_READ : ZABREL_FETCH_CONNECT;
    }
    if (result->outcome != ZABREL_FETCH_OK) set_error(result, text);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

void fetch(const zabrel_fetch_request* request, zabrel_fetch_result* result) {
    *result = zabrel_fetch_result{};
    // Nothing may cross back as an exception: a failure inside becomes a connection failure.
    try {
        run(request, result);
    } catch (const std::exception& error) {
        result->outcome = ZABREL_FETCH_CONNECT;
        set_error(result, error.what());
    } catch (...) {
        result->outcome = ZABREL_FETCH_CONNECT;
        set_error(result, "unknown failure");
    }
}

const zabrel_fetch_table TABLE = {ZABREL_FETCH_ABI, fetch};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zabrel_curl_module(int version) {
    // Called once, under the loader's lock, before any fetch: libcurl's global set-up is not
    // safe to run on two threads at once.
    if (version != ZABREL_FETCH_ABI) return nullptr;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &TABLE;
}
