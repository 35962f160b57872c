// The program's side of update traffic: one GET through the HTTPS module, its outcome turned
// into the update failures the writer reads.
#include <atomic>
#include <exception>
#include <system_error>

#include "base/plugin.hpp"
#include "base/utf8.hpp"
#include "update/feed.hpp"
#include "update/fetch_module.h"

namespace zabrel::update {

namespace {

// Runs one GET through the loaded transfer module and turns its outcome into the body of the
// answer or an exception. fetch fills a request whose context is a Receiver on its own stack, and
// sink, progress and stop get that Receiver back during the transfer. An exception in one of these
// callbacks is kept there and thrown again once the module has returned. The closing flag is
// shared by all fetches and makes stop ask for the end of each.
std::atomic<bool> closing{false};

const zabrel_fetch_table& module() { return plugin::load_table<zabrel_fetch_table>("curl", ZABREL_FETCH_ABI); }

struct Receiver {
    const Fetch* how = nullptr;
    std::string body;
    std::exception_ptr failure;  // a callback of ours that failed; the transfer stops at once
};

// The module calls this through a plain function pointer, so exceptions are caught here and do not
// pass through its code. A failed append, for want of memory for example, is stored, and 1 is
// returned.
int sink(void* context, const char* data, std::size_t size) {
    auto* r = static_cast<Receiver*>(context);
    if (r->failure) return 1;
    try {
        r->body.append(data, size);
        return 0;
    } catch (...) {
        r->failure = std::current_exception();
        return 1;
    }
}

void progress(void* context, std::uint64_t got, std::uint64_t announced) {
    auto* r = static_cast<Receiver*>(context);
    if (r->failure || !r->how->progress) return;
    try {
        r->how->progress(got, announced);
    } catch (...) {
        // This callback returns nothing and so cannot end the transfer itself; the next call of
        // stop or sink sees the stored failure and returns 1.
        r->failure = std::current_exception();
    }
}

int stop(void* context) {
    auto* r = static_cast<Receiver*>(context);
    // The shared flag is tested before the caller's own stop, so closing the program also reaches
    // a fetch that was given no stop function.
    if (r->failure || closing.load()) return 1;
    try {
        return r->how->stop && r->how->stop() ? 1 : 0;
    } catch (...) {
        r->failure = std::current_exception();
        return 1;
    }
}

// The library's text of a failure, in the writer's words where the cause is a common one.
std::string cause(const zabrel_fetch_result& result) {
    switch (result.code) {
        case 5: return "не найден прокси-сервер";
        case 6: return "не найден адрес сервера";
        case 7: return "сервер не принимает соединения";
        case 18: return "ответ пришёл не весь";
        case 28: return "истекло время ожидания";
        case 35: return "не удалось установить защищённое соединение";
        case 52: return "сервер ничего не ответил";
        case 55:
        case 56: return "соединение прервано";
        default: return utf8::repair(result.error);
    }
}

std::string seconds(std::chrono::milliseconds time) {
    // Part seconds are dropped, but the text does not fall to zero: 20000 ms gives 20, 1500 ms
    // gives 1 and 400 ms also gives 1.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return std::to_string(whole > 0 ? whole : 1) + " с";
}

}  // namespace

void stop_all() { closing.store(true); }

bool stopping() { return closing.load(); }

namespace testing {
void resume_after_stop() { closing.store(false); }
}  // namespace testing

std::string fetch(const Source& source, const std::string& url, const Fetch& how) {
    const std::string lower = utf8::to_lower(url.substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        throw fail("server", "Адрес обновлений должен начинаться с http:// или https://");
    std::vector<const char*> headers = {"User-Agent: Zabrel"};
    if (how.fresh) {
        headers.push_back("Cache-Control: no-cache");
        headers.push_back("Pragma: no-cache");
    }
    // When the program's own roots cannot be read, the system's default trust applies.
    std::string roots;
    std::error_code ec;
    if (source.roots && std::filesystem::is_regular_file(*source.roots, ec)) roots = source.roots->string();

    Receiver receiver;
    receiver.how = &how;
    // The request holds bare pointers into url, headers, roots and receiver, so all four must
    // outlive the module's call.
    zabrel_fetch_request request{};
    request.url = url.c_str();
    request.headers = headers.data();
    request.header_count = headers.size();
    request.ca_file = roots.empty() ? nullptr : roots.c_str();
    request.limit = how.limit;
    request.connect_timeout_ms = static_cast<long>(source.limits.timeout.count());
    request.idle_timeout_ms = static_cast<long>(source.limits.timeout.count());
    request.deadline_ms = how.deadline ? static_cast<long>(source.limits.deadline.count()) : 0;
    request.piece = CHUNK;
    request.context = &receiver;
    request.sink = sink;
    request.progress = progress;
    request.stop = stop;
    zabrel_fetch_result result{};
    module().fetch(&request, &result);
    // This comes before the outcome is read, so that the caller gets the callback's own exception
    // and not a general failure of the transfer.
    if (receiver.failure) std::rethrow_exception(receiver.failure);

    const auto unreachable = [](const std::string& why) {
        return fail("network", "Не получилось связаться с сервером обновлений: " + why);
    };
    switch (result.outcome) {
        case ZABREL_FETCH_OK: return std::move(receiver.body);
        case ZABREL_FETCH_BAD_ADDRESS: throw fail("server", "Адрес обновлений должен начинаться с http:// или https://");
        case ZABREL_FETCH_STATUS:
            // The status travels with the failure because read_envelope takes a 404 to mean that
            // there is no envelope.
            throw UpdateFailure("Сервер обновлений ответил " + std::to_string(result.status), "server", false,
                                static_cast<int>(result.status));
        case ZABREL_FETCH_REDIRECT: throw fail("server", "Сервер обновлений уводит запрос на другой адрес");
        case ZABREL_FETCH_TOO_LARGE: throw fail("server", "Ответ сервера обновлений слишком велик");
        case ZABREL_FETCH_CANCELLED: throw fail("cancelled", "Скачивание отменено");
        case ZABREL_FETCH_CERTIFICATE: throw fail("trust", "Не удалось проверить подлинность сервера обновлений");
        case ZABREL_FETCH_IDLE: {
            const std::string why = "сервер молчит дольше " + seconds(source.limits.timeout);
            // Once the headers have arrived, the silence is reported as a broken connection;
            // before that, as a server that could not be reached.
            if (result.headers_done) throw fail("network", "Связь оборвалась: " + why);
            throw unreachable(why);
        }
        case ZABREL_FETCH_DEADLINE:
            throw unreachable("истекло время ожидания (" + seconds(source.limits.deadline) + ")");
        case ZABREL_FETCH_READ: throw fail("network", "Связь оборвалась: " + cause(result));
        // sink returns 1 only with a failure stored, and that was thrown again above, so arriving
        // here breaks this rule and raises a plain Error.
        case ZABREL_FETCH_SINK: throw Error("the fetch stopped without a reason");
        default: throw unreachable(cause(result));
    }
}

}  // namespace zabrel::update
