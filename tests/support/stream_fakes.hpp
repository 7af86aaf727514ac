// Scripted streams for tests: a reader that plays back a list of results and
// a writer that records what it was handed and answers from a script.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "stream.hpp"

namespace testsupport {

/// One scripted read: the bytes it delivers and the error beside them.
struct ScriptedRead {
  std::string data;
  errors::Error error;
  /// The count the read reports; below 0 means data.size(). A broken reader
  /// claims more than it delivered.
  std::int64_t claimed = -1;
};

class ScriptedReader : public stream::Reader {
 public:
  explicit ScriptedReader(std::vector<ScriptedRead> script) : script_(script.begin(), script.end()) {}
  stream::IoResult Read(std::span<std::byte> buffer) override {
    ++reads;
    if (script_.empty()) return {0, errors::EndOfStream()};
    ScriptedRead next = script_.front();
    script_.pop_front();
    std::memcpy(buffer.data(), next.data.data(), next.data.size());
    bufferSizes.push_back(buffer.size());
    return {next.claimed >= 0 ? next.claimed : static_cast<std::int64_t>(next.data.size()), next.error};
  }
  int reads = 0;
  std::vector<std::size_t> bufferSizes;

 private:
  std::deque<ScriptedRead> script_;
};

/// Records every write; `answer` may change what a write reports.
class RecordingWriter : public stream::Writer {
 public:
  stream::IoResult Write(std::span<const std::byte> data) override {
    std::string chunk(reinterpret_cast<const char*>(data.data()), data.size());
    writes.push_back(chunk);
    if (answer) return answer(chunk);
    return {static_cast<std::int64_t>(data.size()), errors::Error()};
  }
  std::string All() const {
    std::string all;
    for (const std::string& chunk : writes) all += chunk;
    return all;
  }
  std::vector<std::string> writes;
  std::function<stream::IoResult(const std::string&)> answer;
};

}  // namespace testsupport
