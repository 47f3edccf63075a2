#pragma once
// The launcher's log, error queue and event fan-out. They exist before the
// App: until publishLogTarget() is called, lines only reach the module ring.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/strings.h"

// One queued message: an event (name + JSON text) or a plain log line
// (name empty, data = the line).
struct StreamMessage {
  std::string name;
  std::string data;
};

// A subscriber's queue. Senders never wait: a full queue drops the message.
class Subscriber {
 public:
  static constexpr size_t kCapacity = 512;
  bool offer(StreamMessage m);
  // Waits up to timeoutMs for a message. Returns false on timeout or close;
  // closed() tells which.
  bool pop(StreamMessage& out, int timeoutMs);
  void close();
  bool closed() const;
  uint64_t dropped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<StreamMessage> q_;
  bool closed_ = false;
  uint64_t dropped_ = 0;
};

// The size at which the log file is set aside as tovra.log.1 (the older
// ones move up to tovra.log.3, the oldest is dropped) and a new one started.
inline constexpr uint64_t kLogRotateBytes = uint64_t(8) << 20;

// Makes the log write to dataDir/tovra.log and deliver to subscribers.
void publishLogTarget(const std::string& dataDir, uint64_t rotateBytes = kLogRotateBytes);

// printf-style log line: module ring, log file, subscribers.
void logf(const char* fmt, ...) TOVRA_PRINTF(1, 2);
// logf for a line that a client can cause as often as it likes (a refusal,
// a failed request): one line per key every 10 s, counting the ones held
// back and naming their number in the next line written. key is one of the
// caller's own words, never outside input.
void logRepeated(const std::string& key, const char* fmt, ...) TOVRA_PRINTF(2, 3);

// Lets one of a run of repeats through per interval and counts the others.
class RepeatGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RepeatGate(Clock::duration every) : every_(every) {}
  // Whether a repeat at now goes through; when it does, *skipped is the
  // count of those held back since the last one that did.
  bool pass(Clock::time_point now, uint64_t* skipped);

 private:
  Clock::duration every_;
  Clock::time_point last_{};
  bool written_ = false;
  uint64_t held_ = 0;
};

// Launcher ring and subscribers, no file.
void addLog(const std::string& message);
std::string logLine(const std::string& message);
// Sends event name with value encoded once as compact JSON.
void broadcast(const std::string& name, const Json& value);
// Launcher ring followed by the module ring.
std::vector<std::string> logs();
std::vector<std::string> moduleLogs();

std::shared_ptr<Subscriber> subscribe();
void unsubscribe(const std::shared_ptr<Subscriber>& s);

// Queues an error for the page (at most 200) and logs "错误：<text>".
void pushErr(const std::string& text);
void pushErr(const Error& e);
// Takes every queued error; nullopt when none.
std::optional<std::vector<std::string>> popErrors();

// Secrets registered here are masked in every log line, whoever logs them.
void registerSecret(const std::string& secret);
void forgetSecret(const std::string& secret);

// Test hook: forget everything (rings, errors, subscribers, file target).
void resetLogForTests();
