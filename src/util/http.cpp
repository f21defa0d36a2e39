/*
 * Performs one blocking HTTP or HTTPS exchange per call over libcurl and hands the answer to the
 * caller's handlers piece by piece. A request is vetted first; an Exchange then sets options,
 * method and headers, runs the multi loop and turns the end state into an Outcome or an Error.
 * Libcurl's callbacks feed a Transfer, which keeps the response head, the byte counts, the time
 * marks and the first reason our side had to stop. A Session lends its connection cache to
 * successive sends through a share handle.
 */
#include "util/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>

#include "util/text.h"

namespace ormalux::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Setting bit 0x20 folds 'A' (0x41) to 'a' (0x61), so one range test covers both letter cases.
bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Tab and bytes from 0x80 up pass. CR and LF do not, so a value cannot start a new line in the
// request.
bool is_clean_header_value(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// reads as many bytes of b as a has.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x | 0x20 : x) == (y >= 'A' && y <= 'Z' ? y | 0x20 : y);
           });
}

// Gives the first reason not to send the request, or nullopt, before any connection is tried.
std::optional<Error> refusal(const Request& r) {
    auto refuse = [](std::string message) { return Error{ErrorKind::InvalidRequest, std::move(message)}; };
    if (!is_token(r.method)) return refuse("invalid request method");
    if (r.url.empty()) return refuse("empty URL");
    for (char ch : r.url) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) return refuse("URL holds a blank or control byte");
    }
    size_t sep = r.url.find("://");
    // A URL without "://" leaves the scheme empty, which matches neither name and is refused;
    // "HTTPS" passes, as case is ignored.
    std::string_view scheme = sep == std::string::npos ? std::string_view() : std::string_view(r.url).substr(0, sep);
    if (!iequals(scheme, "http") && !iequals(scheme, "https")) return refuse("only http and https URLs are allowed");
    for (const auto& [name, value] : r.headers) {
        if (!is_token(name)) return refuse("invalid header name");
        if (!is_clean_header_value(value)) return refuse("header " + name + " holds a control byte");
    }
    return std::nullopt;
}

// Libcurl needs its global setup before its other calls. Both Session and send_through come
// through here, and the flag lets threads arrive together with one of them doing the work.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one exchange, shared by the libcurl callbacks and the loop. It refers to the request
// and handlers without copying them, so both must outlive it. Early ends are kept apart: abort for
// our own limits, stopped_by_handler for a handler that returned false, handler_exception for one
// that threw.
struct Transfer {
    const Request& req;
    const Handlers& handlers;
    SteadyClock::time_point start = SteadyClock::now();
    SteadyClock::time_point last_activity = start;
    curl_off_t last_upload = 0;

    ResponseHead head;
    bool head_done = false;
    uint64_t head_bytes = 0;
    uint64_t body_bytes = 0;

    std::optional<Error> abort;  // why our side ended the transfer
    bool stopped_by_handler = false;
    std::exception_ptr handler_exception;

    Transfer(const Request& r, const Handlers& h) : req(r), handlers(h) {}

    void fail(ErrorKind kind, std::string message) {
        // The first reason stays; a later failure while the transfer winds down does not replace
        // it.
        if (!abort) abort = Error{kind, std::move(message)};
    }

    // Checks the limits that depend on time or on the other thread; true when
    // the transfer must end.
    bool check_limits(SteadyClock::time_point now) {
        using std::chrono::milliseconds;
        // Cancellation is tested before the total limit, and that before the idle limit, so one
        // reason is given when several hold. A limit of zero is switched off.
        if (req.cancel.stop_requested())
            fail(ErrorKind::Cancelled, "request cancelled");
        else if (req.total_timeout.count() > 0 && now - start >= req.total_timeout)
            fail(ErrorKind::TotalTimeout,
                 "no complete answer within " + std::to_string(req.total_timeout.count()) + " ms");
        else if (req.idle_timeout.count() > 0 && now - last_activity >= req.idle_timeout)
            fail(ErrorKind::IdleTimeout, "no data for " + std::to_string(req.idle_timeout.count()) + " ms");
        return abort.has_value();
    }

    // How long the loop may sleep before a time limit needs another look.
    int poll_budget_ms(SteadyClock::time_point now) const {
        // With 250 ms left of the total limit and 400 ms of the idle one, the result is 250; with
        // neither near, 1000. Rounding up avoids waking just short of a deadline, and the floor of
        // 1 covers a deadline already past.
        auto budget = std::chrono::milliseconds(1000);
        auto left = [&](SteadyClock::time_point deadline) {
            return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        };
        if (req.total_timeout.count() > 0) budget = std::min(budget, left(start + req.total_timeout));
        if (req.idle_timeout.count() > 0) budget = std::min(budget, left(last_activity + req.idle_timeout));
        return static_cast<int>(std::max<int64_t>(1, budget.count()));
    }

    // Returning the line's full length lets the transfer go on; returning 0 makes libcurl end it
    // with CURLE_WRITE_ERROR.
    size_t on_header_line(std::string_view line) {
        last_activity = SteadyClock::now();
        head_bytes += line.size();
        if (head_done) return line.size();  // trailers of a chunked body
        // The count is not reset at a new status line, so interim heads and the final one share a
        // single limit.
        if (head_bytes > req.max_head_bytes) {
            fail(ErrorKind::TooLarge, "response head larger than " + std::to_string(req.max_head_bytes) + " bytes");
            return 0;
        }
        size_t n = line.size();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line: an interim 1xx head may come before the final one.
            head = ResponseHead{};
            size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                // From "HTTP/1.1 404 Not Found" the rest is "404 Not Found": three digits give
                // 404, and the text from offset 4 gives the reason. A bare "200" leaves the reason
                // empty.
                std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), head.status);
                if (rest.size() > 4) head.reason = std::string(rest.substr(4));
            }
            return n;
        }
        if (line.empty()) {
            // The blank line after an interim head ends nothing: on_head is not called, and the
            // next status line starts afresh.
            if (head.status >= 100 && head.status < 200) return n;
            head_done = true;
            return finish_head() ? n : 0;
        }
        // A line that begins with a blank continues the header before it and is joined to that
        // value by one space.
        if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
            head.headers.back().second += ' ';
            head.headers.back().second += trim_spaces_and_tabs(line);
            return n;
        }
        size_t colon = line.find(':');
        // A line without a colon is passed over and does not fail the exchange.
        if (colon == std::string_view::npos) return n;
        head.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_spaces_and_tabs(line.substr(colon + 1))));
        return n;
    }

    // Runs when the final head is complete, before any body byte, so an answer that declares too
    // much is dropped without downloading it. With a limit of 1000, a declared 1000 passes and
    // 1001 fails.
    bool finish_head() {
        if (req.max_body_bytes > 0) {
            if (auto cl = head.header("Content-Length")) {
                uint64_t declared = 0;
                auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), declared);
                // A length that is not a number, or overflows, is let through here; on_body still
                // counts what really arrives.
                if (ec == std::errc() && declared > req.max_body_bytes) {
                    fail(ErrorKind::TooLarge, "declared body of " + *cl + " bytes is larger than " +
                                                  std::to_string(req.max_body_bytes) + " bytes");
                    return false;
                }
            }
        }
        if (!handlers.on_head) return true;
        return call_handler([&] { return handlers.on_head(head); });
    }

    size_t on_body(std::string_view piece) {
        last_activity = SteadyClock::now();
        body_bytes += piece.size();
        // The piece that crosses the limit is counted but not handed over. With a limit of 10 and
        // two pieces of 6 bytes, the handler sees the first and the error reports 12 body bytes.
        if (req.max_body_bytes > 0 && body_bytes > req.max_body_bytes) {
            fail(ErrorKind::TooLarge, "body larger than " + std::to_string(req.max_body_bytes) + " bytes");
            return 0;
        }
        if (!handlers.on_body) return piece.size();
        return call_handler([&] { return handlers.on_body(piece); }) ? piece.size() : 0;
    }

    template <class F>
    bool call_handler(F&& f) {
        // An exception must not unwind through libcurl's C frames, so it is kept here and thrown
        // again by outcome() once the loop has ended.
        try {
            if (f()) return true;
            stopped_by_handler = true;
        } catch (...) {
            handler_exception = std::current_exception();
        }
        return false;
    }
};

size_t header_cb(char* data, size_t size, size_t nmemb, void* user) {
    // Libcurl's data has no terminating zero; its length is size * nmemb.
    return static_cast<Transfer*>(user)->on_header_line(std::string_view(data, size * nmemb));
}

size_t write_cb(char* data, size_t size, size_t nmemb, void* user) {
    return static_cast<Transfer*>(user)->on_body(std::string_view(data, size * nmemb));
}

int xferinfo_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = SteadyClock::now();
    // Bytes sent count as activity too. Without this, a long upload that gets no answer yet would
    // run into the idle limit.
    if (ulnow > t->last_upload) {
        t->last_upload = ulnow;
        t->last_activity = now;
    }
    // A non-zero return makes libcurl abort; outcome() then reports the reason stored in the
    // Transfer, not libcurl's code.
    return t->check_limits(now) ? 1 : 0;
}

// Reached only after outcome() has ruled out our own aborts. Codes not listed become Other.
ErrorKind classify(CURLcode code, long os_errno) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ErrorKind::ResolveFailed;
        case CURLE_COULDNT_CONNECT:
            // Libcurl has one code for every failed connect, so the OS error tells a refused port
            // from, say, an unreachable network.
            return os_errno == ECONNREFUSED ? ErrorKind::ConnectRefused : ErrorKind::ConnectFailed;
        // Only the connect phase carries a libcurl time limit; the others are ours.
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::ConnectTimeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return ErrorKind::Tls;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return ErrorKind::ConnectionLost;
        // libcurl reports a malformed chunked body as a receive error too;
        // only a real socket failure leaves an OS error behind.
        case CURLE_RECV_ERROR:
            return os_errno != 0 ? ErrorKind::ConnectionLost : ErrorKind::Protocol;
        // The scheme was checked before the call, so an unsupported protocol
        // here is a reply libcurl refuses (an HTTP/0.9 answer, for one).
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_BAD_CONTENT_ENCODING:
            return ErrorKind::Protocol;
        case CURLE_URL_MALFORMAT:
            return ErrorKind::InvalidRequest;
        case CURLE_FILESIZE_EXCEEDED:
            return ErrorKind::TooLarge;
        default:
            return ErrorKind::Other;
    }
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Declared ahead because the public send functions stand before its definition.
Result<Outcome, Error> send_through(const Request& req, const Handlers& handlers, CURLSH* share);

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace

// Of repeated headers the first one wins; the others are found only by walking the list.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// Judged by kind alone: a total or idle timeout counts even when it struck after the head had
// arrived, which the error's got_response tells.
bool is_unreachable(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::ResolveFailed:
        case ErrorKind::ConnectRefused:
        case ErrorKind::ConnectFailed:
        case ErrorKind::ConnectTimeout:
        case ErrorKind::IdleTimeout:
        case ErrorKind::TotalTimeout:
            return true;
        default:
            return false;
    }
}

Session::Session() {
    global_init();
    CURLSH* share = curl_share_init();
    // No lock functions are set on the share, so sends through one Session must not overlap in
    // different threads. If the share could not be made, null is kept and sends run without the
    // common connection cache.
    if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    share_ = share;
}

Session::~Session() {
    // Libcurl does not free a share that a handle still uses, so the Session must outlive every
    // send made with it.
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

Result<Outcome, Error> send(const Request& req, const Handlers& handlers) {
    // With no share, the connection belongs to this exchange's own handles and closes with them.
    return send_through(req, handlers, nullptr);
}

Result<Outcome, Error> send(const Request& req, const Handlers& handlers, Session& session) {
    return send_through(req, handlers, static_cast<CURLSH*>(session.handle()));
}

namespace {

// One exchange's libcurl handles and what they point into (the error text,
// the header list, the transfer's state), set up and run in steps.
class Exchange {
public:
    // Libcurl is given the addresses of errbuf_ and t_, so an Exchange must stay where it was
    // built until its transfer is over.
    Exchange(const Request& req, const Handlers& handlers)
        : req_(req), easy_(curl_easy_init()), multi_(curl_multi_init()), t_(req, handlers) {}

    bool has_handles() const { return easy_ && multi_; }
    void set_options(CURLSH* share);
    void set_method();
    // False when libcurl could not take a header line.
    bool set_headers();
    // Runs until the exchange is done, our side has ended it, or a limit is passed.
    void perform();
    Result<Outcome, Error> outcome();

private:
    bool add_header(const std::string& line);
    Err<Error> failed(Error error) const;

    const Request& req_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    Transfer t_;
    char errbuf_[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> header_list_;
    CURLcode result_ = CURLE_OK;
    long os_errno_ = 0;
};

void Exchange::set_options(CURLSH* share) {
    CURL* e = easy_.get();
    if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_URL, req_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect is handed to the caller as an ordinary answer with its 3xx status.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (!req_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, req_.ca_file.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT answer must not pass for the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t_);
    // Libcurl calls xferinfo_cb only with progress switched on, and upload activity is noted
    // there.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t_);
    // Zero leaves libcurl's default connect limit of 300 seconds in force; it does not mean an
    // endless wait.
    if (req_.connect_timeout.count() > 0) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req_.connect_timeout.count()));
    }
}

void Exchange::set_method() {
    CURL* e = easy_.get();
    // HEAD needs this option: with a mere change of method name, libcurl would wait for the body
    // that Content-Length announces.
    if (req_.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req_.method == "GET" && req_.body.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (!req_.body.empty() || req_.method == "POST") {
            // Libcurl keeps this pointer without copying, so the request's body must stay
            // unchanged until the transfer ends. The explicit size lets the body hold zero bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, req_.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
        }
        // Only the name is replaced: a PUT with a body runs as a POST under another name, a DELETE
        // without one as a GET.
        if (req_.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    }
}

bool Exchange::add_header(const std::string& line) {
    curl_slist* l = curl_slist_append(header_list_.get(), line.c_str());
    if (l) {
        // Append returns the head of the same list, or null with the old list intact. The old
        // pointer is released first, because reset() alone would free the list that l points to.
        header_list_.release();
        header_list_.reset(l);
    }
    return l != nullptr;
}

bool Exchange::set_headers() {
    for (const auto& [name, value] : req_.headers) {
        // An empty value yields "Name:", which libcurl takes as an order to leave that header out.
        // The two lines added below rely on the same rule.
        if (!add_header(name + ":" + (value.empty() ? "" : " " + value))) return false;
    }
    // No "Expect: 100-continue" pause before large bodies, and no form content
    // type that the caller did not choose.
    if (!has_header(req_.headers, "Expect")) add_header("Expect:");
    if (!req_.body.empty() && !has_header(req_.headers, "Content-Type")) add_header("Content-Type:");
    // The list is not copied either, so header_list_ holds it for as long as the transfer runs.
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, header_list_.get());
    return true;
}

void Exchange::perform() {
    CURL* e = easy_.get();
    CURLM* m = multi_.get();
    curl_multi_add_handle(m, e);
    {
        // Wakes the poll below as soon as another thread cancels.
        std::stop_callback wake(req_.cancel, [m] { curl_multi_wakeup(m); });
        // The callback lives only in this block: its destructor waits for a wakeup under way in
        // another thread, so none can reach the multi handle later.
        int running = 1;
        for (;;) {
            CURLMcode mc = curl_multi_perform(m, &running);
            if (mc != CURLM_OK) {
                t_.fail(ErrorKind::Other, curl_multi_strerror(mc));
                break;
            }
            // Callbacks may have set abort during the call above. Completion is tested before the
            // limits, so a transfer that ends just as its time runs out still counts as finished.
            if (t_.abort || running == 0) break;
            auto now = SteadyClock::now();
            if (t_.check_limits(now)) break;
            // A wakeup sent before the poll begins makes it return at once, so a cancellation
            // between the check and the sleep is not lost.
            curl_multi_poll(m, nullptr, 0, t_.poll_budget_ms(now), nullptr);
        }
        int queued = 0;
        // After an early break there may be no finished message, and result_ stays CURLE_OK;
        // outcome() must therefore look at abort first.
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE) result_ = msg->data.result;
        }
    }
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno_);
    curl_multi_remove_handle(m, e);
}

Err<Error> Exchange::failed(Error error) const {
    error.got_response = t_.head_done;
    // An interim head alone gives no status: until the final head is complete, the error carries
    // 0.
    error.status = t_.head_done ? t_.head.status : 0;
    error.body_bytes = t_.body_bytes;
    return Err{std::move(error)};
}

// Call once, after perform(), as it moves the stored state out. The order matters: a handler's
// exception comes first, then our own reason, and only then libcurl's result, which would merely
// show the consequence of either.
Result<Outcome, Error> Exchange::outcome() {
    if (t_.handler_exception) std::rethrow_exception(t_.handler_exception);
    if (t_.abort) return failed(std::move(*t_.abort));
    // A handler that returns false makes its callback return 0, which libcurl reports as a write
    // error. That pair is a wanted stop and yields an Outcome; with another code it is still a
    // failure.
    if (result_ != CURLE_OK && !(t_.stopped_by_handler && result_ == CURLE_WRITE_ERROR)) {
        // The error buffer holds the more exact text but may be empty, and then the code's general
        // description serves.
        std::string message = errbuf_[0] ? errbuf_ : curl_easy_strerror(result_);
        return failed(Error{classify(result_, os_errno_), std::move(message)});
    }
    return Outcome{std::move(t_.head), t_.body_bytes, t_.stopped_by_handler};
}

Result<Outcome, Error> send_through(const Request& req, const Handlers& handlers, CURLSH* share) {
    if (auto refused = refusal(req)) return Err{std::move(*refused)};
    // A request cancelled beforehand opens no connection and calls no handler.
    if (req.cancel.stop_requested()) return Err{Error{ErrorKind::Cancelled, "request cancelled"}};
    global_init();

    Exchange exchange(req, handlers);
    if (!exchange.has_handles()) return Err{Error{ErrorKind::Other, "libcurl could not be initialised"}};
    exchange.set_options(share);
    exchange.set_method();
    if (!exchange.set_headers()) return Err{Error{ErrorKind::Other, "out of memory building headers"}};
    exchange.perform();
    return exchange.outcome();
}

}  // namespace

// Collects the whole body in memory, bounded only by max_body_bytes, where zero means no bound. An
// answer such as 404 is a Response, not an error; after a failure the part already received is
// dropped.
Result<Response, Error> fetch(const Request& request) {
    Response response;
    auto r = send(request, {.on_body = [&](std::string_view piece) {
                      response.body.append(piece);
                      return true;
                  }});
    if (!r) return Err{r.take_error()};
    response.head = std::move(r->head);
    return response;
}

}  // namespace ormalux::http
