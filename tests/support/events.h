/*
 * Subscribes to /api/events on a reader thread, cuts the byte stream into blocks at blank lines,
 * and appends each parsed block to a vector guarded by a mutex. The constructor returns once an
 * event is stored, the request has ended or ten seconds have passed, so a test builds the log
 * first and then triggers what it wants to observe. Queries work on copies taken under the lock.
 */
#pragma once
// Collects the launcher's event stream in the background for assertions.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace testsupport {

struct Event {
  std::string name;
  Json data;
};

class EventLog {
 public:
  // Returns once the stream is open (its "ready" event has arrived), or after
  // a bounded wait when the launcher does not answer.
  explicit EventLog(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(120, 0);
    // Started in the body, not the initializer list, because mu_, cv_ and events_ are declared
    // after th_ and must exist before the thread uses them.
    th_ = std::thread([this] {
      std::string buf;
      client_.Get("/api/events", [&](const char* data, size_t n) {
        buf.append(data, n);
        // A chunk may hold part of an event or several: from "event: a\n\nev" the first block is
        // taken and "ev" stays in buf for the next chunk.
        for (size_t end; (end = buf.find("\n\n")) != std::string::npos;) {
          std::string block = buf.substr(0, end);
          buf.erase(0, end + 2);
          Event e;
          size_t pos = 0;
          while (pos < block.size()) {
            size_t nl = block.find('\n', pos);
            std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) e.data = Json::parse(line.substr(6), nullptr, false);
            if (nl == std::string::npos) break;
            pos = nl + 1;
          }
          std::lock_guard lk(mu_);
          events_.push_back(std::move(e));
          cv_.notify_all();
        }
        return !stop_;
      });
      std::lock_guard lk(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return ended_ || !events_.empty(); });
  }
  ~EventLog() {
    // Set before the socket closes, so a chunk arriving in between makes the receiver return false
    // and end the request.
    stop_ = true;
    client_.stop();  // closes the socket, so the reader returns at once
    th_.join();
  }
  std::vector<Event> named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> gameLines() const {
    std::vector<std::string> out;
    for (const auto& e : named("log"))
      if (e.data.is_object() && e.data.value("source", "") == "game") out.push_back(e.data.value("line", ""));
    return out;
  }
  // Waits (bounded) until pred holds over the events.
  bool waitFor(const std::function<bool()>& pred, int seconds = 60) const {
    // Twenty polls a second, so the default 60 gives 1200. mu_ is not held while pred runs, so
    // pred may call named or gameLines.
    for (int i = 0; i < seconds * 20; i++) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }

 private:
  httplib::Client client_;
  std::thread th_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::vector<Event> events_;
};

}  // namespace testsupport
