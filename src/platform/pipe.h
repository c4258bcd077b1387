#pragma once
// The receiver's ends of the pipes to a child process. Every wait on them
// also watches a stop request, so a silent or stuck child never holds up a
// stop.

#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "kit/result.h"

namespace tidewell::platform {

// The reading end of a pipe (a child's standard output or error).
class PipeReader {
 public:
  // Takes ownership of both descriptors: the pipe's end and the one that
  // wakes its waits on a stop.
  PipeReader(int descriptor, int wake);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Reads what is there, up to `buffer.size()` bytes, waiting until
  // something arrives. 0 means the writing side is closed and nothing is
  // left. No value: `stop` was requested first. A failure is the system's
  // description of the error.
  Result<std::optional<std::size_t>> read(std::span<char> buffer, std::stop_token stop);

 private:
  int fd_;
  int wake_;
};

// The writing end of a pipe (a child's standard input).
class PipeWriter {
 public:
  // Takes ownership of both descriptors: the pipe's end and the one that
  // wakes its waits on a stop.
  PipeWriter(int descriptor, int wake);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Writes all of `bytes`, waiting while the pipe is full. False: `stop` was
  // requested before everything was written; a stop requested before the call
  // writes nothing at all, so a message that must still go out after a stop
  // needs a token of its own. A failure (the reader has gone: "Broken pipe")
  // is the system's description of the error.
  Result<bool> write_all(std::string_view bytes, std::stop_token stop);

 private:
  int fd_;
  int wake_;
};

}  // namespace tidewell::platform
