#include "core/executor.h"

namespace orv {

TaskPool::TaskPool(size_t max_threads) : max_threads_(max_threads) {}

// Idle workers end at once; busy ones finish their task and end. Nobody waits
// for them: quitting must not hang on a turn that still runs.
TaskPool::~TaskPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queue.clear();
  }
  shared_->cv.notify_all();
}

void TaskPool::submit(std::function<void()> task) {
  bool grow = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    grow = shared_->idle < shared_->queue.size() && shared_->threads < max_threads_;
    if (grow) ++shared_->threads;
  }
  if (grow) std::thread(worker, shared_).detach();
  shared_->cv.notify_one();
}

void TaskPool::worker(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->cv.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (shared->stopping) break;
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --shared->threads;
}

}  // namespace orv
