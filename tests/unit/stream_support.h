// Reading a test's streams.
#pragma once

#include <string>

#include "core/stream.h"

namespace orv::test {

// Everything the stream gives until its end (or an error).
inline std::string read_to_end(Stream& stream) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const auto read = stream.read(buffer);
    if (read.status != Stream::Status::Data) return all;
    all.append(buffer, read.size);
  }
}

}  // namespace orv::test
