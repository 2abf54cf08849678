#pragma once
// The worker pool of the passes: chunks of records are worked on in parallel
// and their results taken strictly in order on the calling thread.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace quivant {

// Starts a thread that runs `body` and returns it, or throws when no thread
// can be started (std::thread throws std::system_error). The pool starts its
// threads through one of these, so that a test can make starts fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// A thread running `body`, started by `start`, or nothing if it cannot be
// started (std::system_error, std::bad_alloc, or a thread not joinable).
[[nodiscard]] std::optional<std::thread> start_thread(const ThreadStarter& start, std::function<void()> body);

// A fixed set of worker threads. With size 1 there are no threads at all:
// every task runs on the calling thread, inside the call that needs it, so a
// run with one thread is fully sequential.
//
// The threads are started once, by the constructor, and wait for work between
// calls, so a call costs no thread creation. ordered() and parallel_for() are
// made from one thread at a time and are not reentrant: calling either from a
// task of the same pool throws std::logic_error.
class WorkerPool {
 public:
  // `threads` >= 1 (0 is taken as 1). Starts threads - 1 workers: the calling
  // thread does its share of the work while it waits. A thread that cannot
  // be started (std::system_error or std::bad_alloc from the start, or a
  // thread that is not joinable) makes the pool smaller: no further start is
  // tried, and size() counts the workers started and the caller, down to a
  // sequential pool of 1. Results are the same for every size. Any other
  // exception from a start joins the workers already started and is rethrown.
  explicit WorkerPool(unsigned threads);
  // The same, with the threads started by `start_thread` (called on this
  // thread, and on the thread that constructs a BackgroundTask of the pool).
  WorkerPool(unsigned threads, ThreadStarter start_thread);
  ~WorkerPool();  // joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How the pool starts its threads, for a thread of its own beside them.
  const ThreadStarter& thread_starter() const { return start_thread_; }
  // The number of threads that work during a call, the calling thread
  // included: the threads asked for, less those that could not be started.
  [[nodiscard]] unsigned size() const;

  // Runs produce(i) for every i in [0, count) on the workers (and the calling
  // thread), at most `window` of them started ahead of the consumer, and
  // consume(i) on the calling thread for i = 0, 1, 2 ... strictly in order,
  // each as soon as produce(i) has finished. produce may run in any order and
  // concurrently; consume never runs concurrently with another consume.
  // produce(i) happens-before consume(i).
  //
  // The window is exact: produce(i + window) starts only after consume(i) has
  // returned, so `window` buffers used in turn (i % window) are never shared
  // by two calls. While the caller waits for produce(i) it runs further
  // produce calls itself; consume(i) can then follow produce(i) by up to the
  // length of one produce call.
  //
  // If produce(i) throws, consume runs for every j < i, then the exception
  // of the lowest failing i is rethrown on the calling thread (and no consume
  // runs for i or later). If consume(i) throws, no further consume runs, the
  // started produce calls are waited for, and that exception is rethrown.
  // Nothing is left running when the call returns or throws.
  // window == 0 means 2 * size().
  void ordered(std::size_t count, const std::function<void(std::size_t)>& produce,
               const std::function<void(std::size_t)>& consume, std::size_t window = 0);

  // Runs task(i) for every i in [0, count) across the pool and returns when all
  // are done; the exception of the lowest failing i, if any, is rethrown after all
  // started tasks have finished. Once a task has failed no further task starts.
  void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  // The completion of one produce call of ordered(), kept in a ring of
  // `window` slots: slot i % window belongs to index i from the moment
  // produce(i) may start until consume(i) is reached.
  struct Slot {
    bool done = false;
    std::exception_ptr error;
  };

  // The call in progress. Every field is guarded by mutex_.
  struct Job {
    bool active = false;
    bool in_order = false;  // ordered() rather than parallel_for()
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t next = 0;       // the next index to start
    std::size_t limit = 0;      // indices below this may start
    std::size_t running = 0;    // started and not yet finished
    std::size_t fail_at = 0;    // the lowest failed index, or the count
    std::exception_ptr failure;  // parallel_for: the error of fail_at
    std::size_t awaited = 0;    // ordered: the index the caller waits for
    bool caller_waiting = false;
    std::vector<Slot> slots;
  };

  void work();
  [[nodiscard]] bool startable() const;
  // Starts job_.next with the lock held; runs it unlocked and records its end.
  void run_next(std::unique_lock<std::mutex>& lock);
  void finish(std::size_t index, std::exception_ptr error);
  // Stops new starts and waits until nothing is running; ends the job.
  void drain(std::unique_lock<std::mutex>& lock);
  void begin(bool in_order, const std::function<void(std::size_t)>& task, std::size_t count,
             std::size_t limit, std::size_t slots);
  void wait_for(std::unique_lock<std::mutex>& lock, std::size_t index);
  void allow_up_to(std::size_t limit);

  ThreadStarter start_thread_;
  unsigned size_ = 1;
  std::mutex mutex_;
  std::condition_variable work_ready_;   // workers: something may start, or shut down
  std::condition_variable caller_wake_;  // caller: its awaited slot finished, or all did
  bool shutting_down_ = false;
  unsigned idle_ = 0;  // workers waiting on work_ready_
  Job job_;
  std::vector<std::thread> workers_;
};

// A task run on a thread of its own, beside the workers, each time it is
// asked for; asks made while it runs are folded into one more run. It is for
// work that waits long and must not hold up a pass, such as making the
// records written so far durable. Unthreaded (a sequential run) there is
// no such thread and asks are ignored: the task must be a hint that the run
// can do without. finish() makes a run asked for and waits for it, then
// stops the thread; the destructor, if finish() was not called, waits only
// for a run under way. An exception from the task is kept, and finish()
// raises the first one: the destructor, which must not throw, drops it.
//
// If the thread cannot be started, the asks are folded into one run at the
// end instead, made by finish() (or by the destructor, on its own thread),
// so that the pass is not held up and its work is still done. Not when the
// destructor runs because an exception leaves the owner's scope: a run that
// is stopping needs no more of the hint.
class BackgroundTask {
 public:
  // With `threaded` false (a sequential run) there is no thread and asks
  // are ignored; `start` starts the thread (as a pool's threads are).
  BackgroundTask(bool threaded, const ThreadStarter& start, std::function<void()> task);
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void ask();
  // Makes a run asked for but not yet made (where there is no thread, the
  // one at the end), waits for it, stops the thread, and raises the first
  // exception a run threw.
  void finish();

 private:
  void loop();
  // Stops the thread, after a run asked for if `drain`; true if the run at
  // the end (without a thread) is still to be made.
  bool stop(bool drain);

  std::function<void()> task_;
  std::mutex mutex_;
  std::condition_variable asked_;
  bool pending_ = false;
  bool stopping_ = false;
  bool at_end_ = false;  // no thread: a run asked for is made at the end
  bool finished_ = false;
  bool draining_ = false;  // stopping after the run asked for
  std::exception_ptr failure_;  // the first exception of a run
  int exceptions_at_start_ = 0;  // std::uncaught_exceptions() at construction
  std::thread thread_;  // last: started once the rest is ready
};

// Steps that must run one after the other, in index order, for indices
// that become ready on several threads in any order: the thread that makes
// the next index due ready runs its step, and then the step of every later
// index made ready meanwhile, while the other threads go on at once. So a
// pass's writes to one file can run in order on the pool's threads, beside
// the thread that takes the pass's results in order. Indices are at most
// `window` apart: index i + window is made ready only after wait(i) has
// returned (as ordered() with that window gives, when produce(i) makes i
// ready and consume(i) waits for it).
class InOrderLane {
 public:
  InOrderLane(std::size_t window, std::function<void(std::size_t)> step);
  InOrderLane(const InOrderLane&) = delete;
  InOrderLane& operator=(const InOrderLane&) = delete;

  // Index i is ready for its step.
  void ready(std::size_t i);
  // Waits until step(i) has run; rethrows what it threw. Where produce(i)
  // of an ordered() call ends with ready(i) and consume(i) calls wait(i),
  // it never blocks: see driver/walk_concurrency.hpp.
  void wait(std::size_t i);

 private:
  struct Slot {
    bool ready = false;
    std::exception_ptr error;
  };
  std::function<void(std::size_t)> step_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Slot> slots_;  // index i in slot i % window
  std::size_t next_ = 0;     // the first index whose step has not run
  bool running_ = false;     // a thread is running steps
};

// The number of threads a run uses: `override_text` (the text of the
// QUIVANT_THREADS environment variable, or empty/nullopt when unset) if it is a
// whole number >= 1 (capped at kMaxThreads), else `cpus` (the CPUs this process
// may run on) capped at kMaxThreads; never 0. Invalid text ("", "0", "abc", "-3",
// "4x", " 4") falls back to the CPU count.
//
// The cap: every thread keeps a chunk of about a thousand records in flight,
// and the results are taken in order by one thread, which also does the
// writing; beyond a few dozen threads that one thread and the disk set the
// pace, and more threads only cost memory and start-up. 64 covers the largest
// ordinary machines and keeps a mistyped QUIVANT_THREADS=1000 harmless.
inline constexpr unsigned kMaxThreads = 64;
[[nodiscard]] unsigned thread_count(std::optional<std::string_view> override_text, unsigned cpus);

}  // namespace quivant
