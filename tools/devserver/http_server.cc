// SPDX-License-Identifier: MIT
#include "devserver/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devserver/answer_writer.h"
#include "devserver/answers_in_flight.h"
#include "devserver/body_reader.h"
#include "devserver/connection_owner.h"
#include "devserver/deadline_policy.h"
#include "devserver/head_reader.h"
#include "devserver/http_head.h"
#include "devserver/log.h"
#include "devserver/off_loop_worker.h"
#include "devserver/request_log.h"
#include "devserver/service_call.h"
#include "devserver/session_phases.h"
#include "devserver/terminate_on_throw.h"
#include "digest/cpus.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections past the limit whose 503 has been written and that still
// linger, reading what the client sends so that the close resets nothing,
// at most; more are closed at once after their 503.
constexpr unsigned kMostLingering = 64;
// The longest a stop waits for the answers handed to the loops before it
// to be written.
constexpr auto kStopFlush = std::chrono::milliseconds(500);
// What is read and dropped of a connection past the limit before its 503.
constexpr size_t kRefusalDrop = size_t{64} * 1024;

// The whole answer to a connection past the limit.
const std::string& busyAnswer() {
  static const std::string bytes = [] {
    HttpAnswer busy = jsonError(503, "busy", "too many connections; try again later");
    busy.headers.emplace_back("Retry-After", "1");
    return wholeAnswer(busy, "close");
  }();
  return bytes;
}

// The server's threads, each running an io_context of its own: a
// connection stays on the context it was accepted into, so that its steps
// never wait for another thread's and the contexts share no scheduler.
std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < count; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  return contexts;
}

// More loops than the CPUs the process may run on (taskset, cpusets)
// would only take turns on them.
unsigned threadCount(const HttpLimits& limits) {
  if (limits.threads != 0) return limits.threads;
  return std::min(8u, readCpus().usable);
}

}  // namespace

struct HttpServer::State {
  State(HttpHandler& handler, const HttpLimits& limits)
      : handler(handler),
        limits(limits),
        loops(threadCount(limits)),
        heads(limits.headBudget),
        budget(limits.bodyBudget, limits.smallBudget),
        answers(loops),
        contexts(makeContexts(loops)),
        acceptor(*contexts[0]),
        pause(*contexts[0]) {
    for (auto& context : contexts) busy.push_back(asio::make_work_guard(*context));
  }

  void acceptNext();
  void onAccepted(const error_code& error, tcp::socket socket);
  void refuse(tcp::socket socket);
  // The count of answers of the loop that runs `executor`.
  AnswersInFlight::Count& answersOf(const asio::any_io_executor& executor);

  HttpHandler& handler;
  const HttpLimits limits;
  const unsigned loops;
  HeadBudget heads;
  BodyBudget budget;
  std::atomic<unsigned> connections{0};
  std::atomic<unsigned> lingering{0};  // refused, still read from
  AnswersInFlight answers;             // outlives every session
  // Accepting runs on the first context only.
  Clock::time_point pauseLogged{};
  size_t nextContext = 0;
  // Destroyed first, in reverse: the acceptor, then the contexts with
  // every session in them; the sessions use what is above.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::vector<std::thread> threads;
  OffLoopWorker worker;  // stopped once the loops ended
};

namespace {

// The refusals a session makes itself.
HttpAnswer headsBusy() {
  HttpAnswer busy =
      jsonError(503, "busy", "too many request heads are being read; try again later");
  busy.headers.emplace_back("Retry-After", "1");
  return busy;
}

HttpAnswer bodiesBusy(const HttpLimits& limits) {
  HttpAnswer busy =
      jsonError(503, "busy", "too many request bodies are being read; try again later");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.bodyDeadline);
  busy.headers.emplace_back("Retry-After", std::to_string(std::max<long long>(
                                               1, static_cast<long long>(seconds.count()))));
  return busy;
}

// The refusal of a body this server does not read.
std::optional<HttpAnswer> refuseBody(const RequestHead& head, const HttpLimits& limits) {
  if (head.chunked) return jsonError(411, "length required", "a body needs a Content-Length");
  if (head.contentLength > limits.maxBody)
    return jsonError(413, "too large", "the request body is too large");
  return std::nullopt;
}

std::string remoteOf(const tcp::socket& socket) {
  error_code ignored;
  tcp::endpoint peer = socket.remote_endpoint(ignored);
  return ignored ? "-" : peer.address().to_string(ignored);
}

// The request a session serves, as its head told, and how many it served
// before on the connection.
struct Exchange {
  HttpRequest request;
  bool http11 = true;
  bool keepAlive = false;
  bool isHead = false;
  bool close = true;  // after the answer being written
  unsigned served = 0;

  // Takes the request of `head`, which came from `remote`.
  void take(RequestHead& head, const std::string& remote) {
    request = std::move(head.request);
    request.remoteAddress = remote;
    http11 = head.http11;
    keepAlive = head.keepAlive;
    isHead = request.method == "HEAD";
  }
  // Whether the connection closes after the answer, `asked` or not: past
  // its last request, or not kept alive.
  bool closesAfter(bool asked, unsigned most) const {
    return asked || !keepAlive || served + 1 >= most;
  }
  // The answer is written: on to the next request.
  void next() {
    ++served;
    request = HttpRequest();
  }
};

// One connection, from its accept to its close: it sequences the phases
// over its head reader, body reader, call of the service and answer
// writer, entering each phase with the deadline the policy gives it.
// Every step runs on the connection's thread, the one that runs the
// socket's io_context (its executor), so no strand is needed; the state is
// the session's own.
class Session : public std::enable_shared_from_this<Session>,
                public HeadReader::Owner,
                public BodyReader::Owner,
                public ServiceCall::Owner,
                public AnswerWriter::Owner {
 public:
  Session(HttpServer::State& server, tcp::socket socket, bool overLimit)
      : server_(server),
        limits_(server.limits),
        socket_(std::move(socket)),
        phases_(socket_.get_executor(), limits_, writer_),
        head_(socket_, server.heads, limits_.maxHeadBytes),
        body_(socket_, server.budget),
        service_(server.handler, socket_.get_executor()),
        writer_(socket_, &server.answersOf(socket_.get_executor())),
        log_(remoteOf(socket_)),
        overLimit_(overLimit) {
    ++(overLimit_ ? server_.lingering : server_.connections);
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
  }
  ~Session() {
    body_.release();
    head_.drop();
    --(overLimit_ ? server_.lingering : server_.connections);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    if (overLimit_) return drain();  // its 503 was written at the accept
    phases_.enterHead(shared_from_this());
    head_.read(shared_from_this());
  }

  bool closed() const override { return phases_.phase() == Phase::kClosed; }
  void broken() override { closeNow(); }

  // The phase's deadline came.
  void phaseOver() {
    switch (phases_.phase()) {
      case Phase::kHead:
        log_.cut("head not read in time");
        return closeNow();
      case Phase::kHeadBudgetWait:  // no room came before the head's deadline
        head_.stopWaiting();
        log_.open("-", "-");
        exchange_.isHead = false;
        return startAnswer(headsBusy(), true);
      case Phase::kBody:
        log_.cut("body not read in time");
        return closeNow();
      case Phase::kBudgetWait:
        if (phases_.bodyInTime()) return body_.read(shared_from_this());
        return startAnswer(bodiesBusy(limits_), true);
      case Phase::kHandler:
        // The commit that holds it began: its outcome is the answer.
        if (exchange_.request.claim != nullptr && !exchange_.request.claim->expire()) {
          phases_.enter(Phase::kOutcomeWait, shared_from_this());
          return;
        }
        service_.drop();  // a late reply is thrown away
        return startAnswer(jsonError(503, "unavailable", "the request was not answered in time"),
                           true);
      case Phase::kOutcomeWait:
        // Stored or not, no one knows yet: no answer is better than a
        // wrong one.
        service_.drop();
        log_.cut("the outcome of its commit not known in time");
        return closeNow();
      case Phase::kAnswer:
        answerInTime();
        return;
      case Phase::kIdle:
      case Phase::kDrain:
      case Phase::kClosed:
        return closeNow();
    }
  }

 private:
  void headStarted() override {
    if (phases_.phase() == Phase::kIdle) phases_.enterHead(shared_from_this());
  }
  // Waits for room in the budget, woken when some is given back.
  void headHeldBack() override { phases_.enter(Phase::kHeadBudgetWait, shared_from_this()); }
  void headBudgetFreed() override {
    if (phases_.phase() != Phase::kHeadBudgetWait) return;
    phases_.enter(Phase::kHead, shared_from_this());
    head_.read(shared_from_this());
  }

  // Answers from the head where it can, else reads the body.
  void headRead(HeadVerdict verdict) override {
    log_.open(verdict.method, verdict.head ? verdict.head->request.path : verdict.target);
    if (!verdict.head) return startAnswer(std::move(verdict.refusal), true);
    RequestHead& head = *verdict.head;
    exchange_.take(head, log_.remote());
    // Answered from the head: the body, if any, is never read.
    std::optional<HttpAnswer> early = service_.answerHead(exchange_.request);
    if (!early) early = refuseBody(head, limits_);
    if (early) return startAnswer(std::move(*early), true);
    size_t expected = static_cast<size_t>(head.contentLength);
    if (expected == 0) return callService();
    phases_.enterBody(expected, shared_from_this());
    body_.begin(head_.buffered(), exchange_.request.body, expected, head.expectContinue,
                shared_from_this());
  }

  void bodyRead() override { callService(); }
  void bodyAwaited(bool arrived) override {
    if (arrived || phases_.phase() != Phase::kBody) phases_.enter(Phase::kBody, shared_from_this());
  }
  // Asks again soon; the body's deadline still holds.
  void bodyHeldBack() override { phases_.enter(Phase::kBudgetWait, shared_from_this()); }

  void callService() {
    exchange_.request.deadline = phases_.enter(Phase::kHandler, shared_from_this());
    service_.call(exchange_.request, shared_from_this());
  }
  void serviceAnswered(HttpAnswer answer, bool failed) override {
    startAnswer(std::move(answer), failed);
  }

  void startAnswer(HttpAnswer answer, bool close) {
    log_.answered(answer.status);
    close = exchange_.closesAfter(close, limits_.maxRequestsPerConnection);
    exchange_.close = writer_.begin(std::move(answer), close, exchange_.http11, exchange_.isHead);
    writer_.write(shared_from_this());
  }

  // Cuts the answer, or sets its deadline anew.  The peer takes what the
  // system holds with no write to show it, so the deadline looks again
  // when it comes.
  bool answerInTime() override {
    AnswerCut cut = phases_.answerCut();
    if (cut == AnswerCut::kNone) {
      phases_.enter(Phase::kAnswer, shared_from_this());
      return true;
    }
    log_.cut(cut == AnswerCut::kIdle ? "answer not taken in time" : "answer taken too slowly");
    // Reset: what the system still holds of the answer is dropped, not
    // sent on to the slow peer after the close.
    resetOnClose(socket_.native_handle());
    closeNow();
    return false;
  }

  void answerWritten() override {
    log_.close(true);
    body_.release();
    writer_.clear();
    if (exchange_.close) return drain();
    exchange_.next();
    if (head_.buffered().empty()) {
      head_.shrink();
      phases_.enter(Phase::kIdle, shared_from_this());
    } else {
      phases_.enterHead(shared_from_this());
    }
    head_.read(shared_from_this());
  }

  // The answer is out: the sending side is closed, and what the client
  // still sends is read and dropped for a while, so that the answer is
  // not lost to a reset over unread bytes.
  void drain() {
    exchange_.request = HttpRequest();
    head_.drop();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    phases_.enter(Phase::kDrain, shared_from_this());
    dropUntilEnd(socket_, shared_from_this());
  }

  void closeNow() {
    if (phases_.phase() == Phase::kClosed) return;
    log_.close(false);
    phases_.close();
    error_code ignored;
    socket_.close(ignored);
    writer_.clear();
    body_.release();
    head_.drop();
  }

  HttpServer::State& server_;
  const HttpLimits& limits_;
  tcp::socket socket_;
  SessionPhases phases_;
  HeadReader head_;
  BodyReader body_;
  ServiceCall service_;
  AnswerWriter writer_;
  RequestLog log_;
  const bool overLimit_;
  Exchange exchange_;
};

}  // namespace

AnswersInFlight::Count& HttpServer::State::answersOf(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  for (size_t i = 0; i < contexts.size(); ++i)
    if (contexts[i].get() == &context) return answers.of(i);
  return answers.of(0);
}

void HttpServer::State::acceptNext() {
  asio::io_context& context = *contexts[nextContext++ % contexts.size()];
  acceptor.async_accept(context, [this](const error_code& error, tcp::socket socket) {
    onAccepted(error, std::move(socket));
  });
}

void HttpServer::State::onAccepted(const error_code& error, tcp::socket socket) {
  if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (error) {
    int code = error.value();
    if (error.category() == boost::system::system_category() &&
        (code == EMFILE || code == ENFILE)) {
      // No descriptor left: accepting again at once would only fail again.
      if (Clock::now() - pauseLogged > std::chrono::seconds(1)) {
        pauseLogged = Clock::now();
        logLine("http: no descriptor left for a connection; accepting paused");
      }
      pause.expires_after(kAcceptPause);
      pause.async_wait([this](const error_code& waited) {
        if (!waited) acceptNext();
      });
      return;
    }
    return acceptNext();  // a connection gone before it was taken
  }
  if (connections.load() >= limits.maxConnections)
    refuse(std::move(socket));
  else
    std::make_shared<Session>(*this, std::move(socket), false)->start();
  acceptNext();
}

// Past the limit every connection gets its 503 at once, for a few system
// calls and no memory: what the client sent so far is read and dropped
// (so that the close resets nothing), and the answer, far less than a
// fresh socket's buffer, is written without waiting.  The first
// kMostLingering at a time then read what more comes for drainTime; the
// others are closed now, so a flood holds no descriptor.
void HttpServer::State::refuse(tcp::socket socket) {
  error_code ignored;
  tcp::endpoint peer = socket.remote_endpoint(ignored);
  std::string remote = ignored ? "-" : peer.address().to_string(ignored);
  socket.non_blocking(true, ignored);
  char dropped[16 * 1024];
  for (size_t read = 0; read < kRefusalDrop;) {
    error_code error;
    size_t n = socket.read_some(asio::buffer(dropped), error);
    if (error || n == 0) break;
    read += n;
  }
  const std::string& busy = busyAnswer();
  asio::write(socket, asio::buffer(busy), ignored);
  logLine(escapeForLog(remote) + " - - 503");
  if (lingering.load() < kMostLingering) {
    std::make_shared<Session>(*this, std::move(socket), true)->start();
    return;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

size_t mostWatchableDescriptors() {
#if defined(BOOST_ASIO_HAS_EPOLL) || defined(BOOST_ASIO_HAS_KQUEUE) || \
    defined(BOOST_ASIO_HAS_DEV_POLL) || defined(BOOST_ASIO_HAS_IOCP)
  return SIZE_MAX;
#else
  return FD_SETSIZE;
#endif
}

namespace {
// The event loop a server thread runs; none on any other thread.
thread_local asio::io_context* tServerContext = nullptr;
thread_local OffLoopWorker* tServerWorker = nullptr;  // its server's
}  // namespace

HttpServer::HttpServer(HttpHandler& handler, const HttpLimits& limits, int listener)
    : state_(std::make_unique<State>(handler, limits)) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  error_code error;
  state_->acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listener, error);
  if (error) throw std::runtime_error("cannot start the HTTP server: " + error.message());
  state_->acceptNext();
  for (auto& context : state_->contexts)
    state_->threads.emplace_back([io = context.get(), worker = &state_->worker] {
      tServerContext = io;
      tServerWorker = worker;
      // A loop's lines are written together once it ran what was ready.
      LogGathering gathering([io] { asio::post(*io, flushGatheredLog); });
      io->run();
    });
}

bool HttpServer::afterPendingEvents(std::function<void()> work) {
  if (tServerContext == nullptr) return false;
  asio::post(*tServerContext, std::move(work));
  return true;
}

bool HttpServer::offLoop(std::function<void()> work, std::function<void()> then) {
  if (tServerContext == nullptr) return false;
  // What `work` holds goes on the worker; `then`, which may hold a
  // session, on the loop alone.
  tServerWorker->post(
      [context = tServerContext, work = std::move(work), then = std::move(then)]() mutable {
        work();
        work = nullptr;
        asio::post(*context, std::move(then));
      });
  return true;
}

namespace {

// Lets each loop run what was handed to it before now, until `deadline`
// at most: the answers the store gave as it stopped start their writes.
void runWhatIsPending(std::vector<std::unique_ptr<asio::io_context>>& contexts,
                      Clock::time_point deadline) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    size_t left = 0;
  };
  auto pending = std::make_shared<Pending>();
  pending->left = contexts.size();
  for (auto& context : contexts)
    asio::post(*context, [pending] {
      std::lock_guard<std::mutex> lock(pending->mutex);
      if (--pending->left == 0) pending->done.notify_all();
    });
  std::unique_lock<std::mutex> lock(pending->mutex);
  pending->done.wait_until(lock, deadline, [&] { return pending->left == 0; });
}

}  // namespace

HttpServer::~HttpServer() {
  terminateOnThrow([this] {
    asio::post(*state_->contexts[0], [this] {
      error_code ignored;
      state_->acceptor.close(ignored);
      state_->pause.cancel();
    });
    // The work handed off the loops goes on to its answers, and the
    // answers begun are written out, within the same bound.
    const Clock::time_point deadline = Clock::now() + kStopFlush;
    state_->worker.awaitIdle(deadline);
    runWhatIsPending(state_->contexts, deadline);
    state_->answers.awaitNone(deadline);
    for (auto& context : state_->contexts) context->stop();
    for (std::thread& thread : state_->threads) thread.join();
    state_->worker.stop();  // what it still holds goes before the loops' contexts
  });
}
