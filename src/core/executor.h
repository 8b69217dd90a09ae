// How work moves between threads.
//
// The UI thread runs the event loop, every window operation and every sync
// command. Worker threads run async commands. A worker that needs the UI posts
// an owned closure; the UI thread never waits on a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orv {

// A queue of closures that one thread (the UI thread) runs in order.
class UiExecutor {
 public:
  virtual ~UiExecutor() = default;
  // Any thread. The closure runs later on the UI thread, after the current event.
  virtual void post(std::function<void()> fn) = 0;
  // Any thread.
  virtual bool on_ui_thread() const = 0;
};

// Runs fn on the UI thread and waits for its value. Worker threads only: on the
// UI thread it runs fn directly.
template <class F>
auto run_on_ui(UiExecutor& ui, F fn) -> decltype(fn()) {
  using T = decltype(fn());
  if (ui.on_ui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto future = task->get_future();
  ui.post([task] { (*task)(); });
  return future.get();
}

// A pool of worker threads for async commands. Async commands may block for
// minutes (a conversational turn, a version probe), so the pool grows a thread
// whenever every worker is busy instead of queueing behind them.
class TaskPool {
 public:
  explicit TaskPool(size_t max_threads = 64);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Any thread.
  void submit(std::function<void()> task);

 private:
  // Shared with the workers, so that a worker still running a long task when
  // the pool goes away (the program quits mid-turn) never touches freed memory.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  size_t max_threads_;
};

}  // namespace orv
