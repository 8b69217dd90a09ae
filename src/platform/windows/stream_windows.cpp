// Byte streams on Windows (core/stream.h). An anonymous pipe cannot be
// waited on with a deadline, so pipes are named pipes opened for overlapped
// I/O: a read is started into the stream's own buffer and waited for on its
// event (WaitForSingleObject, or WaitForMultipleObjects for two streams). A
// read still in flight when a wait gives up stays in flight for the next
// call, so nothing read is ever lost; closing cancels it (CancelIoEx).
#include "platform/windows/stream_windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "core/os.h"
#include "core/os_error.h"

namespace orv {
namespace {

constexpr DWORD kBufferBytes = 64 * 1024;

std::error_code win_error(DWORD e = ::GetLastError()) { return {static_cast<int>(e), os_category()}; }

// The errors that mean the other end has closed: the end of a stream.
bool is_end(DWORD e) { return e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF || e == ERROR_PIPE_NOT_CONNECTED; }

bool passed(Deadline deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

// A wait's time-out for a deadline: INFINITE for none, 0 once it has passed,
// else the milliseconds left rounded up, so a wait never ends early.
DWORD wait_ms(Deadline deadline) {
  if (!deadline) return INFINITE;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

struct Stream::State {
  win::Handle handle;
  bool overlapped = false;
  // The read in flight (reading), or what the last one brought: bytes in
  // buffer[begin, end), the end of the stream, or an error not reported yet.
  win::Handle read_event;
  OVERLAPPED read_op{};
  bool reading = false;
  std::unique_ptr<char[]> buffer;
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;
  std::error_code error{};
  win::Handle write_event;

  ~State() { cancel_read(); }

  bool has_something() const { return end > begin || at_end || error; }

  // Starts a read into the buffer; its outcome comes with collect().
  void start_read() {
    if (!buffer) buffer = std::make_unique<char[]>(kBufferBytes);
    if (!read_event) read_event = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!read_event) {
      error = win_error();
      return;
    }
    ::ResetEvent(read_event.get());
    read_op = OVERLAPPED{};
    read_op.hEvent = read_event.get();
    begin = end = 0;
    if (::ReadFile(handle.get(), buffer.get(), kBufferBytes, nullptr, &read_op) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      reading = true;
      return;
    }
    const DWORD e = ::GetLastError();
    if (is_end(e)) {
      at_end = true;
    } else {
      error = win_error(e);
    }
  }

  // Takes the outcome of the read in flight once it has completed; false
  // while it is still under way.
  bool collect() {
    DWORD got = 0;
    if (::GetOverlappedResult(handle.get(), &read_op, &got, FALSE)) {
      reading = false;
      begin = 0;
      end = got;  // 0: an empty write at the other end, which is no end
      return true;
    }
    const DWORD e = ::GetLastError();
    if (e == ERROR_IO_INCOMPLETE) return false;
    reading = false;
    if (is_end(e)) {
      at_end = true;
    } else {
      error = win_error(e);
    }
    return true;
  }

  void cancel_read() {
    if (!reading) return;
    ::CancelIoEx(handle.get(), &read_op);
    DWORD got = 0;
    // Waits for the cancel (or the completion that came first): the system
    // writes into buffer and read_op until then.
    ::GetOverlappedResult(handle.get(), &read_op, &got, TRUE);
    reading = false;
  }

  // What is there for into, without waiting; nothing when a read must wait.
  std::optional<ReadResult> take(std::span<char> into) {
    if (end > begin) {
      const size_t n = std::min(into.size(), end - begin);
      std::memcpy(into.data(), buffer.get() + begin, n);
      begin += n;
      return ReadResult{Status::Data, n};
    }
    if (at_end) return ReadResult{Status::End};
    if (error) return ReadResult{Status::Failed, 0, std::exchange(error, {})};
    return std::nullopt;
  }
};

Stream::Stream() = default;
Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

Stream::ReadResult Stream::read(std::span<char> into, Deadline deadline) {
  if (!state_) return {Status::Failed, 0, std::make_error_code(std::errc::bad_file_descriptor)};
  if (into.empty()) return {Status::Failed, 0, std::make_error_code(std::errc::invalid_argument)};
  State& s = *state_;
  if (!s.overlapped) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
    if (::ReadFile(s.handle.get(), into.data(), chunk, &got, nullptr)) {
      return got > 0 ? ReadResult{Status::Data, got} : ReadResult{Status::End};
    }
    const DWORD e = ::GetLastError();
    if (is_end(e)) return {Status::End};
    return {Status::Failed, 0, win_error(e)};
  }
  for (;;) {
    if (auto taken = s.take(into)) return *taken;
    if (!s.reading) {
      s.start_read();
      continue;
    }
    const DWORD waited = ::WaitForSingleObject(s.read_event.get(), wait_ms(deadline));
    if (waited == WAIT_OBJECT_0) {
      s.collect();
      continue;
    }
    if (waited == WAIT_TIMEOUT) {
      if (passed(deadline)) return {Status::TimedOut};
      continue;
    }
    return {Status::Failed, 0, win_error()};
  }
}

std::error_code Stream::write_all(std::string_view bytes) {
  if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
  State& s = *state_;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (s.overlapped) {
      if (!s.write_event) s.write_event = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!s.write_event) return win_error();
      OVERLAPPED op{};
      op.hEvent = s.write_event.get();
      ::ResetEvent(op.hEvent);
      if (!::WriteFile(s.handle.get(), bytes.data(), chunk, nullptr, &op) && ::GetLastError() != ERROR_IO_PENDING) {
        return win_error();
      }
      // Waits while the reader is behind: the write completes once the pipe
      // has taken all of it.
      if (!::GetOverlappedResult(s.handle.get(), &op, &written, TRUE)) return win_error();
    } else if (!::WriteFile(s.handle.get(), bytes.data(), chunk, &written, nullptr)) {
      return win_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::error_code Stream::close() {
  if (!state_) return {};
  state_->cancel_read();
  const HANDLE handle = state_->handle.release();
  state_.reset();
  if (!::CloseHandle(handle)) return win_error();
  return {};
}

namespace {

// A name no other pipe has: this process, a counter and random bytes.
std::wstring new_pipe_name() {
  static std::atomic<unsigned> counter{0};
  unsigned long long random = 0;
  (void)os::random_bytes(std::as_writable_bytes(std::span(&random, 1)));
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\orvane-%lu-%u-%016llx", ::GetCurrentProcessId(), counter++, random);
  return win::to_wide(name);
}

}  // namespace

Result<Pipe> make_pipe() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::wstring name = new_pipe_name();
    // The reading end is the pipe's server, the writing end its only client;
    // both overlapped, neither inherited, no client from another machine.
    win::Handle read_end(
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                           kBufferBytes, kBufferBytes, 0, nullptr));
    if (!read_end) {
      // Another pipe took the name between the two calls: try another one.
      if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY) continue;
      return Error{os_error_text()};
    }
    win::Handle write_end(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!write_end) return Error{os_error_text()};
    return Pipe{win::stream_of(std::move(read_end), true), win::stream_of(std::move(write_end), true)};
  }
  return Error{os_error_text(ERROR_PIPE_BUSY)};
}

namespace win {

Result<ChildPipe> make_child_pipe(ChildEnd child_end) {
  const bool child_reads = child_end == ChildEnd::Reads;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::wstring name = new_pipe_name();
    // Ours is the pipe's server, overlapped and not inherited; the child's is
    // its only client, inheritable and blocking, as a child's standard handle
    // is expected to be.
    win::Handle ours(::CreateNamedPipeW(name.c_str(),
                                        (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                            FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                        kBufferBytes, kBufferBytes, 0, nullptr));
    if (!ours) {
      if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY) continue;
      return Error{os_error_text()};
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::Handle theirs(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE,
                                     0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!theirs) return Error{os_error_text()};
    return ChildPipe{win::stream_of(std::move(ours), true), std::move(theirs)};
  }
  return Error{os_error_text(ERROR_PIPE_BUSY)};
}

}  // namespace win

Readable wait_readable(Stream& first, Stream& second, Deadline deadline) {
  Stream::State* states[2] = {first.state(), second.state()};
  Readable out;
  for (;;) {
    // What is there already, or comes with a read started now, or cannot be
    // waited for.
    for (int i = 0; i < 2; ++i) {
      Stream::State* s = states[i];
      if (s == nullptr) continue;
      if (s->overlapped && !s->has_something() && !s->reading) s->start_read();
      if (!s->overlapped || s->has_something()) (i == 0 ? out.first : out.second) = true;
    }
    if (out.any()) return out;

    HANDLE events[2];
    Stream::State* waiting[2];
    DWORD count = 0;
    for (Stream::State* s : states) {
      if (s == nullptr || !s->reading) continue;
      waiting[count] = s;
      events[count++] = s->read_event.get();
    }
    if (count == 0) return out;
    const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, wait_ms(deadline));
    if (waited == WAIT_TIMEOUT) {
      if (passed(deadline)) return out;
      continue;
    }
    if (waited >= WAIT_OBJECT_0 + count) {
      out.error = win_error();
      return out;
    }
    // The one that woke the wait, and the other when it has completed too.
    for (DWORD i = 0; i < count; ++i) {
      if (::WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0) waiting[i]->collect();
    }
  }
}

namespace win {

Stream stream_of(Handle handle, bool overlapped) {
  if (!handle) return Stream();
  auto state = std::make_unique<Stream::State>();
  state->handle = std::move(handle);
  state->overlapped = overlapped;
  return Stream(std::move(state));
}

HANDLE handle_of(const Stream& stream) { return stream.state() ? stream.state()->handle.get() : INVALID_HANDLE_VALUE; }

}  // namespace win
}  // namespace orv
