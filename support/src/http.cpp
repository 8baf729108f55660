/*
 * Performs HTTP GETs through libcurl's multi-socket interface, driven by asio. Each transfer gets
 * a Driver holding one easy handle in its own multi handle: libcurl's socket and timer wishes
 * become one-shot asio waits on a strand, and its header and body callbacks feed a head handler
 * and a chunk handler, either of which can stop the transfer with an Error. transfer() runs a
 * Driver as an awaitable whose cancellation aborts it; get() gathers the body up to max_body, and
 * stream() passes each piece to the caller. URLs inside libcurl's messages are passed through
 * redact, and append_query_pair adds a form-encoded pair to a URL.
 */
#include "quillon/support/http.hpp"

#include <curl/curl.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

namespace quillon::http {
namespace {

using Clock = std::chrono::steady_clock;
using HeadHandler = std::function<std::optional<Error>(const Head&)>;
using ChunkHandler = std::function<std::optional<Error>(std::span<const char>)>;

// libcurl's global set-up runs once per process, before the first handle is made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII-only helpers, so results do not depend on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Equal lengths and equal bytes after ASCII lower-casing.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Replaces every URL inside a message by its redacted form.
std::string redact_urls(std::string_view text) {
  auto is_scheme_char = [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; };
  auto ends_url = [](char c) { return is_space(c) || c == '\'' || c == '"' || c == '<' || c == '>'; };
  std::string out;
  std::size_t pos = 0;
  for (std::size_t mark; (mark = text.find("://", pos)) != std::string_view::npos;) {
    std::size_t begin = mark, end = mark + 3;
    while (begin > pos && is_scheme_char(text[begin - 1])) --begin;
    while (end < text.size() && !ends_url(text[end])) ++end;
    out.append(text.substr(pos, begin - pos));
    out += redact(text.substr(begin, end - begin));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool is_https(std::string_view url) { return url.size() >= 8 && iequals(url.substr(0, 8), "https://"); }

// One transfer: an easy handle in a multi handle of its own, driven on a
// strand by socket readiness and timers. It lives in a shared_ptr held by the
// handlers it has outstanding; finish() ends it exactly once.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  using Done = std::function<void()>;

  // Both timers are bound to the strand, so their handlers run serialized with the socket waits
  // and the posted begin and abort.
  Driver(const asio::any_io_executor& executor, const Request& request, HeadHandler on_head, ChunkHandler on_chunk)
      : strand_(asio::make_strand(executor)),
        request_(request),
        on_head_(std::move(on_head)),
        on_chunk_(std::move(on_chunk)),
        curl_timer_(strand_),
        chunk_timer_(strand_) {}
  // Also when the runtime drops the handlers of a transfer that never ended.
  ~Driver() { release_curl(); }

  const Strand& strand() const { return strand_; }
  Result<void, Error>& result() { return result_; }

  // Runs `done` on the strand once the transfer has ended.
  void start(Done done) {
    done_ = std::move(done);
    // All libcurl calls happen on the strand; the captured pointer keeps the Driver alive until
    // begin runs.
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
  }
  // Posted like start; since finish returns at once on a second call, an abort after the end does
  // nothing.
  void abort() {
    asio::post(strand_, [self = shared_from_this()] {
      self->finish(fail(Error{ErrorKind::Aborted, "the transfer was aborted"}));
    });
  }

 private:
  // Shared between the map and pending wait handlers; removed tells handlers that fire after
  // libcurl dropped the socket to do nothing, and reading and writing mark a wait outstanding in
  // that direction.
  struct Watch {
    std::unique_ptr<SocketWatch> socket;
    int what = 0;  // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
    bool reading = false;
    bool writing = false;
    bool removed = false;
  };

  void begin() {
    // An abort posted before begin already finished the transfer.
    if (finished_) return;
    if (auto failure = set_up()) return finish(fail(std::move(*failure)));
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
      return finish(fail(Error{ErrorKind::Transport, "failed to start the transfer"}));
    }
    // Tells release_curl that the easy handle must be taken out of the multi handle.
    added_ = true;
  }

  std::optional<Error> set_up() {
    if (!request_.watch_socket) return Error{ErrorKind::Transport, "the request has no socket watcher"};
    global_init();
    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) return Error{ErrorKind::Transport, "failed to create an HTTP client"};
    for (const auto& [name, value] : request_.headers) {
      // A CR or LF in a name or value would let one entry add further header lines, so the whole
      // request is refused.
      if ((name + value).find_first_of("\r\n") != std::string::npos) {
        return Error{ErrorKind::Transport, "invalid request header: " + name};
      }
      // On failure headers_ still owns the list built so far and frees it with the Driver.
      curl_slist* grown = curl_slist_append(headers_.get(), (name + ": " + value).c_str());
      if (!grown) return Error{ErrorKind::Transport, "out of memory"};
      (void)headers_.release();  // the list grew in place, or began as `grown`
      headers_.reset(grown);
    }
    CURLM* m = multi_.get();
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    // The raw pointer is safe to hand over because libcurl calls back only from inside the
    // Driver's own multi calls, which stop at release_curl.
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, this);

    CURL* h = easy_.get();
    // request_ is the Driver's own copy, so the string outlives the easy handle.
    curl_easy_setopt(h, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // A redirect may carry the query (and its token) along: never to plain http from https.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request_.url) ? "https" : "http,https");
    // The whole transfer, redirects included, must end within total_timeout.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.total_timeout.count()));
    // Keeps libcurl from using signals for its time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Heads of a proxy's CONNECT reply never reach on_header, where they would pass for the
    // response's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl writes a detail text here on failure; outcome appends it to the message.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Driver::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Driver::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (request_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request_.ca_file->c_str());
    return std::nullopt;
  }

  // ---- libcurl's wishes: which sockets to watch, when to call back

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    // Returning -1 makes the multi call fail; act then reports failure_ instead of libcurl's code.
    auto& self = *static_cast<Driver*>(user);
    if (what == CURL_POLL_REMOVE) {
      self.unwatch(fd);
      return 0;
    }
    // operator[] makes an empty entry for a new descriptor; it is erased again if no watcher can
    // be made, so the map holds no null entries.
    auto& watch = self.watches_[fd];
    if (!watch) {
      auto socket = self.request_.watch_socket(self.strand_, static_cast<std::uintptr_t>(fd));
      if (!socket) {
        self.watches_.erase(fd);
        self.failure_ = Error{ErrorKind::Transport, "cannot watch a socket: " + socket.error().message()};
        return -1;
      }
      watch = std::make_shared<Watch>();
      watch->socket = std::move(*socket);
    }
    // The new wish replaces the old, and arm starts waits only for directions that have none
    // outstanding.
    watch->what = what;
    self.arm(fd, watch);
    return 0;
  }

  // Stops watching before libcurl closes the socket (it tells us first), so
  // that the reactor never holds a descriptor number that may be reused.
  void unwatch(curl_socket_t fd) {
    const auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    // Marked before erasing, so handlers still holding the Watch see it as gone.
    it->second->removed = true;
    it->second->socket->release();
    watches_.erase(it);
  }

  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    if (watch->removed || finished_) return;
    if (watch->what & CURL_POLL_IN) wait(fd, watch, SocketWatch::Ready::Read);
    if (watch->what & CURL_POLL_OUT) wait(fd, watch, SocketWatch::Ready::Write);
  }

  // At most one wait per direction is outstanding.
  void wait(curl_socket_t fd, const std::shared_ptr<Watch>& watch, SocketWatch::Ready type) {
    const bool read = type == SocketWatch::Ready::Read;
    bool& pending = read ? watch->reading : watch->writing;
    if (pending) return;
    pending = true;
    // The handler keeps both the Driver and the Watch alive; the flag is cleared before acting so
    // that arm may start the next wait, and a failed or cancelled wait does nothing more.
    watch->socket->async_wait(type, [self = shared_from_this(), fd, watch, read](std::error_code error) {
      (read ? watch->reading : watch->writing) = false;
      if (!error) self->ready(fd, watch, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    });
  }

  void ready(curl_socket_t fd, const std::shared_ptr<Watch>& watch, int event) {
    if (watch->removed || finished_) return;
    // asio waits are one-shot while libcurl's wish lasts until it reports again, so the socket is
    // armed anew after each action.
    act(fd, event);
    arm(fd, watch);
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<Driver*>(user);
    // A negative time-out means libcurl wants no timer.
    if (self.finished_ || timeout_ms < 0) {
      self.curl_timer_.cancel();
      return 0;
    }
    // libcurl must not be called back from inside this callback: the timer runs
    // it from the strand's queue, also for a time-out of zero.
    self.curl_timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self.curl_timer_.async_wait([self = self.shared_from_this()](std::error_code error) {
      // CURL_SOCKET_TIMEOUT with no event tells libcurl that its time-out elapsed.
      if (!error) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void act(curl_socket_t fd, int event) {
    if (finished_) return;
    int running = 0;
    const CURLMcode code = curl_multi_socket_action(multi_.get(), fd, event, &running);
    if (code != CURLM_OK) {
      // A failure_ set by on_socket is the cause of the multi call's failure, so it is preferred.
      return finish(fail(failure_ ? std::move(*failure_) : Error{ErrorKind::Transport, curl_multi_strerror(code)}));
    }
    int queued = 0;
    // The multi handle holds only this transfer, so its first DONE message ends it.
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) return finish(outcome(message->data.result));
    }
  }

  // ---- what arrives

  bool deliver_head() {
    // Set first, so that on_header treats later lines as trailers; last_bytes_ starts the chunk
    // time-out at the head.
    head_done_ = true;
    last_bytes_ = Clock::now();
    // With a Transfer-Encoding the declared length does not measure the body.
    if (chunked_) head_.content_length.reset();
    // A non-empty failure_ stops the transfer: the libcurl callbacks then return 0 and outcome
    // reports it.
    failure_ = on_head_(head_);
    if (!failure_) watch_chunks();
    return !failure_;
  }

  // Sees the heads of every response (redirects and interim ones included)
  // and delivers the final one.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    // libcurl passes one header line per call, line ending included, which trim removes.
    auto& t = *static_cast<Driver*>(user);
    std::size_t len = size * count;
    if (t.head_done_) return len;  // trailers
    std::string_view line = trim(std::string_view(data, len));
    // A status line starts a new response, so what the previous head set is dropped; "HTTP/1.1 302
    // Found" gives status 302.
    if (line.substr(0, 5) == "HTTP/") {
      t.head_ = Head{};
      t.has_location_ = false;
      t.chunked_ = false;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::from_chars(line.data() + space + 1, line.data() + line.size(), t.head_.status);
      }
      return len;
    }
    if (line.empty()) {
      // A 1xx head (100 Continue) and a 3xx head with a Location that libcurl follows are skipped;
      // a 304 without Location is delivered as final.
      bool interim = t.head_.status < 200;
      bool followed = t.head_.status >= 300 && t.head_.status < 400 && t.has_location_;
      if (interim || followed) return len;
      // Returning less than len makes libcurl abort the transfer.
      return t.deliver_head() ? len : 0;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // Only a value that is all digits and fits in 64 bits counts: "12abc", "" or "-1" leave no
      // length at all.
      if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
        t.head_.content_length = n;
      else
        t.head_.content_length.reset();
    } else if (iequals(name, "content-type")) {
      t.head_.content_type = std::string(value);
    } else if (iequals(name, "location")) {
      t.has_location_ = true;
    } else if (iequals(name, "transfer-encoding")) {
      // Any Transfer-Encoding value counts, not only "chunked".
      t.chunked_ = true;
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Driver*>(user);
    std::size_t len = size * count;
    // The head is delivered first if on_header has not done so.
    if (!t.head_done_ && !t.deliver_head()) return 0;
    t.last_bytes_ = Clock::now();
    t.failure_ = t.on_chunk_(std::span<const char>(data, len));
    // Returning 0 aborts the transfer; outcome then reports failure_.
    return t.failure_ ? 0 : len;
  }

  // The wait for the next body bytes, from the head on: one timer that is
  // moved on only when it fires, not for every piece.
  void watch_chunks() {
    if (!request_.chunk_timeout) return;
    // If bytes came in since the wait began, the timer is moved on from them: with 30 s, a head at
    // 0 s and bytes at 20 s, it fires at 30 s, sees 10 s elapsed and waits until 50 s.
    chunk_timer_.expires_at(last_bytes_ + *request_.chunk_timeout);
    chunk_timer_.async_wait([self = shared_from_this()](std::error_code error) {
      if (error || self->finished_) return;
      if (Clock::now() - self->last_bytes_ >= *self->request_.chunk_timeout) {
        return self->finish(fail(Error{ErrorKind::ChunkTimeout, "deadline has elapsed"}));
      }
      self->watch_chunks();
    });
  }

  // ---- the end

  Result<void, Error> outcome(CURLcode rc) {
    // A callback's refusal surfaces from libcurl as a write error, so its own reason is given
    // instead.
    if (failure_) return fail(std::move(*failure_));
    if (rc == CURLE_OK) {
      // A successful transfer has always given its head to on_head_, even if no head-ending line
      // or body arrived.
      if (!head_done_ && !deliver_head()) return fail(std::move(*failure_));
      return {};
    }
    // A redirect refused by CURLOPT_REDIR_PROTOCOLS_STR ends as an unsupported protocol.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && is_https(request_.url) && redirected_to_plain_http()) {
      return fail(Error{ErrorKind::Transport, "refused a redirect from https to http"});
    }
    std::string message = curl_easy_strerror(rc);
    // The detail is added only when it says more than libcurl's generic text.
    if (std::string_view detail = trim(errbuf_); !detail.empty() && detail != message) {
      message += ": " + std::string(detail);
    }
    ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Transport;
    // The message may quote URLs; redact_urls strips their credentials, query and fragment.
    return fail(Error{kind, redact_urls(message)});
  }

  // After a refused redirect, the effective URL is the refused one.
  bool redirected_to_plain_http() const {
    char* url = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
    const std::string_view text = url != nullptr ? url : "";
    return text.size() >= 5 && iequals(text.substr(0, 5), "http:");
  }

  void finish(Result<void, Error> result) {
    // Only the first result counts; later finishes, such as an abort racing the end, are ignored.
    if (finished_) return;
    result_ = std::move(result);
    release_curl();
    curl_timer_.cancel();
    // Cancelled timer waits complete with an error, and their handlers do nothing.
    chunk_timer_.cancel();
    // done_ is cleared before it runs, so it runs at most once, and last, after all state is
    // settled.
    if (done_) std::exchange(done_, nullptr)();
  }

  // libcurl's callbacks see finished_ from here on and start nothing new.
  void release_curl() {
    finished_ = true;
    // Both may still report sockets to unwatch.
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    added_ = false;
    // curl_multi_cleanup runs here; the easy handle and the header list stay until the Driver is
    // destroyed.
    multi_.reset();
    while (!watches_.empty()) unwatch(watches_.begin()->first);
  }

  Strand strand_;
  Request request_;
  HeadHandler on_head_;
  ChunkHandler on_chunk_;
  asio::steady_timer curl_timer_;
  asio::steady_timer chunk_timer_;
  // Declared so that the easy handle goes before the headers it points at.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, &curl_slist_free_all};
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{nullptr, &curl_multi_cleanup};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{nullptr, &curl_easy_cleanup};
  char errbuf_[CURL_ERROR_SIZE] = {};
  bool added_ = false;
  // By descriptor; an entry exists from libcurl's first wish for a socket until it is removed.
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;

  Head head_;
  bool has_location_ = false;
  bool chunked_ = false;
  bool head_done_ = false;  // the final response's head was delivered
  // When the head or the latest body bytes arrived; watch_chunks measures from it.
  Clock::time_point last_bytes_;
  std::optional<Error> failure_;  // why a callback stopped the transfer

  bool finished_ = false;
  Result<void, Error> result_;
  Done done_;
};

// Starts the driver and completes on the awaiting coroutine's executor;
// the operation's cancellation aborts the transfer.
template <class Token>
auto async_run(std::shared_ptr<Driver> driver, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [](auto handler, std::shared_ptr<Driver> driver) {
        // A weak pointer, so the cancellation slot never keeps a finished Driver alive.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Driver>(driver)](asio::cancellation_type) {
            if (auto alive = weak.lock()) alive->abort();
          });
        }
        // Tracked work keeps the handler's executor from running out of work while the transfer is
        // under way; the strand serves when the handler has no executor of its own.
        auto executor = asio::prefer(asio::get_associated_executor(handler, driver->strand()),
                                     asio::execution::outstanding_work.tracked);
        // The handler may be move-only while Done, a std::function, must be copyable.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // The handler is posted to its own executor rather than invoked on the strand.
        driver->start([shared, executor] { asio::post(executor, [shared] { (*shared)(); }); });
      },
      token, std::move(driver));
}

asio::awaitable<Result<void, Error>> transfer(const Request& request, HeadHandler on_head, ChunkHandler on_chunk) {
  const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  // A coroutine already cancelled starts no transfer at all.
  if (cancelled != asio::cancellation_type::none) co_return fail(Error{ErrorKind::Aborted, "the transfer was aborted"});
  auto driver =
      std::make_shared<Driver>(co_await asio::this_coro::executor, request, std::move(on_head), std::move(on_chunk));
  co_await async_run(driver, asio::use_awaitable);
  co_return std::move(driver->result());
}

}  // namespace

asio::awaitable<Result<Response, Error>> get(Request request) {
  Response response;
  auto too_large = [&] {
    return Error{ErrorKind::TooLarge, "response body is larger than " + std::to_string(request.max_body) + " bytes"};
  };
  auto result = co_await transfer(
      request,
      [&](const Head& head) -> std::optional<Error> {
        response.head = head;
        if (head.content_length) {
          // A declared length over max_body fails before any body arrives.
          if (*head.content_length > request.max_body) return too_large();
          response.body.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return std::nullopt;
      },
      [&](std::span<const char> chunk) -> std::optional<Error> {
        // Compared with the room left, so body.size() + chunk.size() cannot overflow: with
        // max_body 10 and 8 bytes held, a 3-byte chunk fails since 3 > 2.
        if (chunk.size() > request.max_body - response.body.size()) return too_large();
        response.body.append(chunk.data(), chunk.size());
        return std::nullopt;
      });
  if (!result) co_return fail(std::move(result).error());
  co_return response;
}

asio::awaitable<Result<void, Error>> stream(Request request, std::function<Status(const Head&)> on_head,
                                            std::function<Status(std::span<const char>)> on_chunk) {
  // A Status error becomes a Callback error, which stops the transfer.
  auto as_failure = [](Status status) -> std::optional<Error> {
    if (status) return std::nullopt;
    return Error{ErrorKind::Callback, std::move(status).error()};
  };
  // The lambdas capture by reference, which holds because transfer is awaited within this frame.
  co_return co_await transfer(
      request, [&](const Head& head) { return as_failure(on_head(head)); },
      [&](std::span<const char> chunk) { return as_failure(on_chunk(chunk)); });
}

std::string redact(std::string_view url) {
  std::size_t authority = url.find("://");
  std::string out;
  if (authority != std::string_view::npos) {
    authority += 3;
    std::size_t authority_end = url.find_first_of("/?#\\", authority);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    out.append(url.substr(0, authority));
    if (at != std::string_view::npos) url.remove_prefix(authority + at + 1);
    else url.remove_prefix(authority);
  }
  out.append(url.substr(0, url.find_first_of("?#")));
  return out;
}

Result<std::string> append_query_pair(std::string_view url, std::string_view key, std::string_view value) {
  {
    // The parse only checks the URL; the result is built from the text itself.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return fail(std::string("out of memory"));
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0);
    if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  // Form encoding: letters, digits and "*-._" stay, space becomes '+', any other byte becomes %XX
  // in upper case, so "a b&c" gives "a+b%26c".
  auto encode = [](std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if (is_alnum(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  std::size_t hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
  std::string out(base);
  std::size_t question = base.find('?');
  if (question == std::string_view::npos)
    out += '?';
  else if (question + 1 < base.size())
    out += '&';
  encode(out, key);
  out += '=';
  encode(out, value);
  out.append(fragment);
  return out;
}

}  // namespace quillon::http
