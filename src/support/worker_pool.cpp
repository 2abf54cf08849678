#include "support/worker_pool.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quivant {

namespace {

constexpr std::size_t kNobody = std::numeric_limits<std::size_t>::max();

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

WorkerPool::WorkerPool(unsigned threads) : WorkerPool(threads, start_std_thread) {}

WorkerPool::WorkerPool(unsigned threads, ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {
  const std::size_t wanted = std::max(threads, 1U);
  workers_.reserve(wanted - 1);
  try {
    while (workers_.size() + 1 < wanted) {
      std::optional<std::thread> worker = quivant::start_thread(start_thread_, [this] { work(); });
      // The system is out of threads (or of memory for their stacks): the
      // pool makes do with those it has, the caller at least.
      if (!worker) break;
      workers_.push_back(std::move(*worker));  // reserved: cannot throw
    }
  } catch (...) {
    {
      const std::lock_guard lock(mutex_);
      shutting_down_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
  // The workers never read size_: it is set once they are known.
  size_ = static_cast<unsigned>(workers_.size()) + 1;
}

std::optional<std::thread> start_thread(const ThreadStarter& start, std::function<void()> body) {
  try {
    std::thread thread = start(std::move(body));
    if (thread.joinable()) return thread;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

unsigned WorkerPool::size() const { return size_; }

// A worker takes the next index whenever one may start and sleeps otherwise;
// the lock is held except while a task runs.
void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (!shutting_down_) {
    if (startable()) {
      run_next(lock);
      continue;
    }
    ++idle_;
    work_ready_.wait(lock);
    --idle_;
  }
}

bool WorkerPool::startable() const { return job_.active && job_.next < job_.limit; }

void WorkerPool::run_next(std::unique_lock<std::mutex>& lock) {
  const std::size_t index = job_.next++;
  ++job_.running;
  const auto* const task = job_.task;
  lock.unlock();
  std::exception_ptr error;
  try {
    (*task)(index);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  finish(index, std::move(error));
}

void WorkerPool::finish(std::size_t index, std::exception_ptr error) {
  --job_.running;
  if (error && index < job_.fail_at) {
    // Indices are started in increasing order, so everything below the
    // failure has already started: stopping the starts here loses nothing
    // that could still be consumed or reported.
    job_.fail_at = index;
    job_.limit = std::min(job_.limit, index);
    if (!job_.in_order) job_.failure = error;
  }
  if (job_.in_order) {
    Slot& slot = job_.slots[index % job_.slots.size()];
    slot.done = true;
    slot.error = std::move(error);
  }
  // Only the end the caller waits for wakes it: other completions would cost
  // it a wake-up for nothing.
  if (job_.caller_waiting && (index == job_.awaited || job_.running == 0)) caller_wake_.notify_one();
}

void WorkerPool::begin(bool in_order, const std::function<void(std::size_t)>& task, std::size_t count,
                       std::size_t limit, std::size_t slots) {
  if (job_.active) throw std::logic_error("WorkerPool: a call is already in progress");
  job_.active = true;
  job_.in_order = in_order;
  job_.task = &task;
  job_.next = 0;
  job_.limit = 0;
  job_.running = 0;
  job_.fail_at = count;
  job_.failure = nullptr;
  job_.awaited = kNobody;
  job_.caller_waiting = false;
  job_.slots.assign(slots, Slot{});
  allow_up_to(std::min(limit, count));
}

// Raises the start limit (never past a failure) and wakes as many workers as
// there are new indices, if any worker sleeps.
void WorkerPool::allow_up_to(std::size_t limit) {
  const std::size_t raised = std::min(limit, job_.fail_at);
  if (raised <= job_.limit) return;
  const std::size_t added = raised - job_.limit;
  job_.limit = raised;
  if (idle_ == 0) return;
  if (added == 1) {
    work_ready_.notify_one();
  } else {
    work_ready_.notify_all();
  }
}

// The caller works on further indices while produce(index) runs elsewhere,
// and sleeps only when nothing may start.
void WorkerPool::wait_for(std::unique_lock<std::mutex>& lock, std::size_t index) {
  const Slot& slot = job_.slots[index % job_.slots.size()];
  while (!slot.done) {
    if (startable()) {
      run_next(lock);
      continue;
    }
    job_.awaited = index;
    job_.caller_waiting = true;
    caller_wake_.wait(lock);
    job_.caller_waiting = false;
  }
}

void WorkerPool::drain(std::unique_lock<std::mutex>& lock) {
  job_.limit = 0;
  job_.awaited = kNobody;
  while (job_.running > 0) {
    job_.caller_waiting = true;
    caller_wake_.wait(lock);
    job_.caller_waiting = false;
  }
  job_.active = false;
  job_.task = nullptr;
}

void WorkerPool::ordered(std::size_t count, const std::function<void(std::size_t)>& produce,
                         const std::function<void(std::size_t)>& consume, std::size_t window) {
  if (count == 0) return;
  const std::size_t ahead = std::min(count, window == 0 ? std::size_t{2} * size_ : window);
  std::unique_lock lock(mutex_);
  begin(true, produce, count, ahead, ahead);
  for (std::size_t i = 0; i < count; ++i) {
    wait_for(lock, i);
    Slot& slot = job_.slots[i % ahead];
    slot.done = false;
    if (const std::exception_ptr error = std::exchange(slot.error, nullptr)) {
      drain(lock);
      std::rethrow_exception(error);
    }
    lock.unlock();
    try {
      consume(i);
    } catch (...) {
      lock.lock();
      drain(lock);
      throw;
    }
    lock.lock();
    // consume(i) has returned: its slot may now serve i + ahead.
    allow_up_to(i + 1 + ahead);
  }
  // Every slot was reached, so every produce call has finished.
  drain(lock);
}

void WorkerPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  std::unique_lock lock(mutex_);
  begin(false, task, count, count, 0);
  while (startable()) run_next(lock);
  drain(lock);
  if (const std::exception_ptr error = std::exchange(job_.failure, nullptr)) {
    lock.unlock();
    std::rethrow_exception(error);
  }
}

BackgroundTask::BackgroundTask(bool threaded, const ThreadStarter& start, std::function<void()> task)
    : task_(std::move(task)), exceptions_at_start_(std::uncaught_exceptions()) {
  if (!threaded) return;
  if (std::optional<std::thread> thread = start_thread(start, [this] { loop(); })) {
    thread_ = std::move(*thread);
  } else {
    at_end_ = true;
  }
}

bool BackgroundTask::stop(bool drain) {
  bool run_now = false;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    draining_ = drain;
    run_now = at_end_ && pending_ && !finished_;
    finished_ = true;
  }
  asked_.notify_one();
  if (thread_.joinable()) thread_.join();
  return run_now;
}

void BackgroundTask::finish() {
  if (stop(true)) {
    try {
      task_();
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
}

BackgroundTask::~BackgroundTask() {
  // Not when an exception leaves the owner's scope: a run that is stopping
  // needs no more of the hint.
  const bool leaving = std::uncaught_exceptions() > exceptions_at_start_;
  if (stop(false) && !leaving) {
    try {
      task_();
    } catch (...) {
      // Nowhere to go from a destructor: finish() is the way to hear of it.
    }
  }
}

void BackgroundTask::ask() {
  // at_end_ and thread_ are set by the constructor and not changed before
  // the destructor, so they may be read on any thread.
  if (!thread_.joinable() && !at_end_) return;
  {
    const std::lock_guard lock(mutex_);
    pending_ = true;
  }
  if (!at_end_) asked_.notify_one();
}

void BackgroundTask::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return pending_ || stopping_; });
    // finish() waits for a run asked for; the destructor only for one under way.
    if (stopping_ && !(draining_ && pending_)) return;
    pending_ = false;
    lock.unlock();
    std::exception_ptr failure;
    try {
      task_();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
  }
}

InOrderLane::InOrderLane(std::size_t window, std::function<void(std::size_t)> step)
    : step_(std::move(step)), slots_(std::max<std::size_t>(window, 1)) {}

void InOrderLane::ready(std::size_t i) {
  std::unique_lock lock(mutex_);
  slots_[i % slots_.size()].ready = true;
  if (running_) return;
  running_ = true;
  // Slot next_ % size holds index next_ when ready: no later index can be
  // made ready in it before wait(next_) has returned.
  while (slots_[next_ % slots_.size()].ready) {
    const std::size_t index = next_;
    lock.unlock();
    std::exception_ptr error;
    try {
      step_(index);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    Slot& slot = slots_[index % slots_.size()];
    slot.ready = false;
    slot.error = std::move(error);
    ++next_;
    done_.notify_all();
  }
  running_ = false;
}

void InOrderLane::wait(std::size_t i) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return next_ > i; });
  if (std::exception_ptr error = std::exchange(slots_[i % slots_.size()].error, nullptr)) {
    lock.unlock();
    std::rethrow_exception(error);
  }
}

namespace {

// The value of QUIVANT_THREADS if it is a whole number >= 1, capped.
std::optional<unsigned> requested_threads(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  const char* const first = text->data();
  const char* const last = first + text->size();
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (end != last) return std::nullopt;
  if (error == std::errc::result_out_of_range) return kMaxThreads;
  if (error != std::errc{} || value == 0) return std::nullopt;
  return static_cast<unsigned>(std::min<unsigned long long>(value, kMaxThreads));
}

}  // namespace

unsigned thread_count(std::optional<std::string_view> override_text, unsigned cpus) {
  if (const auto requested = requested_threads(override_text)) return *requested;
  return std::clamp(cpus, 1U, kMaxThreads);
}

}  // namespace quivant
