// One served connection: the reader loop, the worker pool, the keep-alive
// pinger and the single writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lineio.h"
#include "protocol.h"
#include "registry.h"

namespace mcp::detail {

class Session {
public:
  // toolList and promptList are the answers to tools/list and prompts/list.
  Session(const Server::Registry& reg, const Options& opts, nlohmann::json toolList, nlohmann::json promptList,
          const ctx::Context& parent, int in, int out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves until end of input (returns) or a failure (throws).
  void run();

  struct PingState {
    std::mutex mu;
    std::condition_variable cv;
    int64_t pending = 0;  // the id of the unanswered ping; 0 for none
    bool closed = false;
  };

private:
  using json = nlohmann::json;

  void handleLine(const std::string& line);
  void handleRequest(const json& id, const std::string& method, const json& params);
  void handleNotification(const std::string& method, const json& params);
  void handleResponse(const json& id);

  Reply initialize(const json& params);

  // Runs work on the pool under a context that notifications/cancelled can
  // end; the reply is dropped when that happens.
  void dispatch(const json& id, std::function<Reply(const ctx::Context&)> work);
  void workerLoop();
  void keepAliveLoop();
  // Cancels what runs and joins every thread; safe to call twice.
  void shutdown();
  // At end of input: waits for the calls already read to end and for their
  // answers to be written (see Options::endOfInputWrite).
  void finishCalls();

  void send(const json& msg);
  // send, unless the output cannot take the message before deadline; false
  // then.
  bool sendBy(const json& msg, std::chrono::steady_clock::time_point deadline);
  // The writer is done; a line not written whole breaks the output.
  void endWrite(bool whole);
  void reply(const json& id, const Reply& r);
  void sendError(const json& id, int code, const std::string& message);

  // Ends the session with err (the first failure wins).
  void fail(errs::Error err);
  void log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs = {});

  const Server::Registry& reg_;
  const Options& opts_;
  ctx::Context parent_;
  ctx::Context root_;
  // The keep-alive's: ends with root_, and at end of input, since no answer
  // to a ping can arrive after it.
  ctx::Context alive_;
  int out_;
  std::shared_ptr<WakePipe> wake_;
  ctx::Registration wakeReg_;
  LineReader reader_;

  json toolList_;
  json promptList_;
  bool initialized_ = false;  // reader thread only

  // One line is written at a time. The writer is marked by a flag under a
  // plain mutex rather than by holding a timed mutex for the write: a
  // timed mutex's deadline lock is a call race checkers do not see.
  std::mutex writeMu_;
  std::condition_variable writeCv_;
  bool writing_ = false;
  bool writeBroken_ = false;

  std::mutex failMu_;
  errs::Error failure_;

  CallTable calls_;

  // Calls queued whose work has not ended, and those not yet answered (or
  // dropped); finishCalls waits on them.
  std::mutex drainMu_;
  std::condition_variable drainCv_;
  size_t working_ = 0, unanswered_ = 0;
  ctx::Registration drainReg_;

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  size_t idle_ = 0;  // workers waiting for a task
  std::vector<std::thread> workers_;

  std::thread keepAlive_;
  std::shared_ptr<PingState> pings_;
  ctx::Registration pingReg_;
  int64_t nextPingId_ = 1;
};

}  // namespace mcp::detail
