/*
 * Takes input from push() into a queue that one thread, run(), empties into the terminal piece by
 * piece. The mutex guards the queue, the byte counts and the flags, but is not held during a
 * console write, so push() can return while a write is blocked. After each write run() takes the
 * lock again to learn whether it was closed or its piece dropped meanwhile.
 */
#include "harness_term/input_writer.h"

#include <utility>

#include "core/log.h"

namespace orv {
namespace {

// Whole mebibytes are named as such: 4194304 reads "4 MiB", 1000 reads "1000 bytes".
std::string refusal(size_t limit) {
  constexpr size_t kMiB = 1024 * 1024;
  const std::string amount =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return "input refused: it would make more than " + amount + " wait for the terminal's program to read it";
}

}  // namespace

InputWriter::InputWriter(TermInput& input, std::shared_ptr<RecentInput> typed, size_t limit)
    : input_(input), typed_(std::move(typed)), limit_(limit) {
  thread_ = std::thread([this] { run(); });
}

InputWriter::~InputWriter() { close(); }

Status InputWriter::push(std::string_view bytes) {
  if (typed_) typed_->note();
  const size_t interrupt = bytes.rfind(kInterruptByte);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return ok_status();
    if (failure_) return Error{*std::exchange(failure_, std::nullopt)};
    if (interrupt != std::string_view::npos) {
      bytes.remove_prefix(interrupt);
      // Checked before the queue is cleared, so a refused interrupt leaves the waiting input in
      // place.
      if (bytes.size() > limit_) return Error{refusal(limit_)};
      queue_.clear();
      queued_ = 0;
      dropped_ = in_flight_ > 0;
      in_flight_ = 0;
      interrupt_ = true;
    } else {
      if (bytes.empty()) return ok_status();
      // The piece being written counts too: with a limit of 10, 4 queued and 3 in flight, at most
      // 3 more bytes fit.
      if (bytes.size() > limit_ - queued_ - in_flight_) return Error{refusal(limit_)};
    }
    queue_.emplace_back(bytes);
    queued_ += bytes.size();
  }
  wanted_.notify_one();
  // A write waiting behind the dropped input gives way to the interrupt.
  if (interrupt != std::string_view::npos) input_.wake();
  return ok_status();
}

void InputWriter::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_ && !thread_.joinable()) return;
    closed_ = true;
    queue_.clear();
    queued_ = 0;
    in_flight_ = 0;
  }
  wanted_.notify_one();
  // Comes after closed_ is set, so a writer woken from its write finds the flag and returns;
  // otherwise the join could wait on the console.
  input_.wake();
  if (thread_.joinable()) thread_.join();
}

size_t InputWriter::waiting() const {
  std::lock_guard lock(mutex_);
  return queued_ + in_flight_;
}

void InputWriter::run() {
  for (;;) {
    std::string piece;
    bool interrupt = false;
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      piece = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= piece.size();
      in_flight_ = piece.size();
      dropped_ = false;
      interrupt = std::exchange(interrupt_, false);
    }
    if (interrupt) input_.discard_unread();
    std::string_view rest = piece;
    while (!rest.empty()) {
      auto written = input_.write_some(rest);
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (dropped_) break;  // an interrupt came; what it dropped is not counted any more
      if (!written) {
        log::warn("terminal", "writing to the terminal failed, ", queued_ + in_flight_,
                  " bytes of input dropped: ", written.error());
        // Kept for the next push() to report, since the one that queued these bytes has already
        // returned.
        failure_ = written.error();
        queue_.clear();
        queued_ = 0;
        in_flight_ = 0;
        interrupt_ = false;
        break;
      }
      // A write may take only part of the piece; the loop offers the remainder again.
      rest.remove_prefix(*written);
      in_flight_ -= *written;
    }
  }
}

}  // namespace orv
