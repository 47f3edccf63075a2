/*
 * Cuts a byte stream into lines, however the chunks fall: line_ carries an unfinished line from
 * one feed to the next, and dropping_ remembers that its rest is to be skipped.
 */
#include "launch/output.h"

void LineSplitter::emitLine(const Emit& emit) {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  emit(line_);
  line_.clear();
}

void LineSplitter::feed(std::string_view chunk, const Emit& emit) {
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    std::string_view part = chunk.substr(0, nl);
    if (!dropping_) {
      // With a limit of 8 and "hello" held, " world" exceeds the room of 3, so "hello wo" is sent.
      size_t room = limit_ - line_.size();
      if (part.size() > room) {
        // Over the limit: send the cut line now and drop the rest of it.
        line_.append(part.substr(0, room));
        emit(line_);
        line_.clear();
        dropping_ = true;
      } else {
        line_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    if (dropping_)
      dropping_ = false;
    else
      emitLine(emit);
    chunk.remove_prefix(nl + 1);
  }
}

void LineSplitter::finish(const Emit& emit) {
  if (!dropping_ && !line_.empty()) emitLine(emit);
  line_.clear();
  dropping_ = false;
}
