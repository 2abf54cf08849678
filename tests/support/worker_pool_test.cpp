#include "support/chunks.hpp"
#include "support/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quivant::testing {
namespace {

using namespace std::chrono_literals;

// Counts the produce calls in progress and the highest index ever started.
struct Activity {
  std::atomic<int> running{0};
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> highest{0};

  void enter(std::size_t i) {
    ++running;
    ++started;
    std::size_t seen = highest.load();
    while (i > seen && !highest.compare_exchange_weak(seen, i)) {
    }
  }
  void leave() { --running; }
};

// Lets `n` threads meet; gives up after a timeout so that a pool that does
// not run them at once fails the test instead of hanging it.
class Meeting {
 public:
  explicit Meeting(int n) : n_(n) {}

  [[nodiscard]] bool arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_here_.notify_all();
    return all_here_.wait_for(lock, 20s, [&] { return arrived_ >= n_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  int n_;
  int arrived_ = 0;
};

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(WorkerPool, SizeCountsTheCallingThreadAndTakesZeroAsOne) {
  EXPECT_EQ(WorkerPool(0).size(), 1U);
  EXPECT_EQ(WorkerPool(1).size(), 1U);
  EXPECT_EQ(WorkerPool(5).size(), 5U);
}

// Results go through `window` buffers used in turn, as the passes use them:
// a produce call that started too early would overwrite a buffer before its
// consume read it (and ThreadSanitizer would see the race).
TEST(WorkerPool, OrderedConsumesEveryResultInOrderWithinTheWindow) {
  for (const unsigned threads : {1U, 2U, 8U}) {
    WorkerPool pool(threads);
    for (const std::size_t window : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{257}}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, window " << window << ", count " << count);
        const std::size_t ring = window == 0 ? 2 * std::size_t{threads} : window;
        std::vector<std::size_t> buffers(ring);
        std::vector<int> produced(count, 0);
        std::vector<std::size_t> consumed;
        std::atomic<std::size_t> consumes_returned{0};
        std::atomic<bool> outside_window{false};
        pool.ordered(
            count,
            [&](std::size_t i) {
              if (i >= ring && consumes_returned.load() < i - ring + 1) outside_window = true;
              if (i % 7 == 0) std::this_thread::sleep_for(50us);
              buffers[i % ring] = i * 3 + 1;
              ++produced[i];
            },
            [&](std::size_t i) {
              EXPECT_EQ(buffers[i % ring], i * 3 + 1);
              consumed.push_back(i);
              ++consumes_returned;
            },
            window);
        std::vector<std::size_t> expected(count);
        for (std::size_t i = 0; i < count; ++i) expected[i] = i;
        EXPECT_EQ(consumed, expected);
        EXPECT_EQ(produced, std::vector<int>(count, 1));
        EXPECT_FALSE(outside_window.load());
      }
    }
  }
}

TEST(WorkerPool, SizeOneRunsEverythingOnTheCallingThreadInTurn) {
  WorkerPool pool(1);
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> events;
  bool elsewhere = false;
  pool.ordered(
      3,
      [&](std::size_t i) {
        elsewhere |= std::this_thread::get_id() != caller;
        events.push_back("p" + std::to_string(i));
      },
      [&](std::size_t i) {
        elsewhere |= std::this_thread::get_id() != caller;
        events.push_back("c" + std::to_string(i));
      },
      8);
  pool.parallel_for(3, [&](std::size_t i) {
    elsewhere |= std::this_thread::get_id() != caller;
    events.push_back("t" + std::to_string(i));
  });
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(events, (std::vector<std::string>{"p0", "c0", "p1", "c1", "p2", "c2", "t0", "t1", "t2"}));
}

// Every thread of the pool, the calling thread included, must be inside a
// produce (or task) call at the same time for the first `size` indices to
// get past the meeting.
TEST(WorkerPool, AllThreadsWorkAtOnceTheCallerIncluded) {
  for (const unsigned threads : {2U, 8U}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    const auto caller = std::this_thread::get_id();
    for (const bool in_order : {true, false}) {
      Meeting meeting(static_cast<int>(threads));
      std::mutex mutex;
      std::set<std::thread::id> ids;
      std::atomic<bool> met{true};
      const auto work = [&](std::size_t i) {
        {
          const std::lock_guard lock(mutex);
          ids.insert(std::this_thread::get_id());
        }
        if (i < threads && !meeting.arrive()) met = false;
      };
      if (in_order) {
        pool.ordered(4 * threads, work, [](std::size_t) {});
      } else {
        pool.parallel_for(4 * threads, work);
      }
      EXPECT_TRUE(met.load()) << (in_order ? "ordered" : "parallel_for");
      EXPECT_EQ(ids.size(), threads);
      EXPECT_EQ(ids.count(caller), 1U);
    }
  }
}

// Index 3 fails late, index 7 at once: the lowest failing index decides,
// whichever fails first.
struct ProduceFailure {
  unsigned threads;
  std::size_t count;
  std::vector<std::size_t> failing;  // the first fails after a delay
  std::size_t expected;              // the index whose error is rethrown
};

const ProduceFailure kProduceFailures[] = {
    {1, 10, {3, 7}, 3}, {2, 10, {3, 7}, 3}, {8, 10, {3, 7}, 3}, {8, 40, {3, 7}, 3},
    {8, 10, {0}, 0},    {2, 10, {9}, 9},    {8, 1, {0}, 0},     {8, 100, {50, 51, 52}, 50},
};

TEST(WorkerPool, OrderedRethrowsTheLowestFailingProduceAfterConsumingTheEarlierOnes) {
  for (const auto& c : kProduceFailures) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, count " << c.count << ", expected " << c.expected);
    WorkerPool pool(c.threads);
    Activity activity;
    std::vector<std::size_t> consumed;
    std::exception_ptr error;
    try {
      pool.ordered(
          c.count,
          [&](std::size_t i) {
            activity.enter(i);
            const bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
            if (fails && i == c.failing.front()) std::this_thread::sleep_for(20ms);
            activity.leave();
            if (fails) throw std::runtime_error(std::to_string(i));
          },
          [&](std::size_t i) { consumed.push_back(i); }, 16);
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(message_of(error), std::to_string(c.expected));
    std::vector<std::size_t> expected(c.expected);
    for (std::size_t i = 0; i < c.expected; ++i) expected[i] = i;
    EXPECT_EQ(consumed, expected);
    EXPECT_EQ(activity.running.load(), 0);

    // The pool is fit for the next call.
    std::size_t after = 0;
    pool.ordered(5, [](std::size_t) {}, [&](std::size_t i) { after += i; });
    EXPECT_EQ(after, 10U);
  }
}

TEST(WorkerPool, ThrowingConsumeStopsConsumingAndWaitsForStartedProduces) {
  for (const unsigned threads : {1U, 2U, 8U}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    constexpr std::size_t kWindow = 4;
    Activity activity;
    std::vector<std::size_t> consumed;
    try {
      pool.ordered(
          100,
          [&](std::size_t i) {
            activity.enter(i);
            std::this_thread::sleep_for(200us);
            activity.leave();
          },
          [&](std::size_t i) {
            consumed.push_back(i);
            if (i == 4) throw std::out_of_range("consume 4");
          },
          kWindow);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "consume 4");
    }
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(activity.running.load(), 0);
    // consume(4) never returned, so nothing past 3 + window may have started.
    EXPECT_LT(activity.highest.load(), 4 + kWindow);
  }
}

TEST(WorkerPool, ParallelForRunsEveryIndexOnce) {
  for (const unsigned threads : {1U, 2U, 8U}) {
    WorkerPool pool(threads);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, count " << count);
      std::vector<std::atomic<int>> runs(count);
      pool.parallel_for(count, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
    }
  }
}

TEST(WorkerPool, ParallelForRethrowsTheLowestFailureAfterTheStartedTasks) {
  for (const unsigned threads : {1U, 2U, 8U}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    Activity activity;
    std::exception_ptr error;
    try {
      pool.parallel_for(20, [&](std::size_t i) {
        activity.enter(i);
        if (i == 3) std::this_thread::sleep_for(20ms);
        activity.leave();
        if (i == 3 || i == 7) throw std::runtime_error(std::to_string(i));
      });
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(message_of(error), "3");
    EXPECT_EQ(activity.running.load(), 0);
    // On one thread the tasks run in turn, so nothing starts after index 3.
    if (threads == 1) {
      EXPECT_EQ(activity.started.load(), 4U);
    }
  }
}

TEST(WorkerPool, ACallFromInsideATaskOfThePoolIsRefused) {
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    EXPECT_THROW(pool.ordered(
                     3, [&](std::size_t) { pool.parallel_for(1, [](std::size_t) {}); }, [](std::size_t) {}),
                 std::logic_error);
    EXPECT_THROW(pool.parallel_for(3, [&](std::size_t) { pool.ordered(1, [](std::size_t) {}, [](std::size_t) {}); }),
                 std::logic_error);
  }
}

// Many short calls and many pools: the hand-over between calls and the
// shutdown of idle and just-woken workers.
TEST(WorkerPool, ManyCallsAndManyPools) {
  WorkerPool pool(4);
  for (int call = 0; call < 300; ++call) {
    std::size_t sum = 0;
    pool.ordered(9, [](std::size_t) {}, [&](std::size_t i) { sum += i; }, 2);
    ASSERT_EQ(sum, 36U) << "call " << call;
  }
  for (int round = 0; round < 50; ++round) {
    WorkerPool brief(3);
    std::atomic<int> runs{0};
    brief.parallel_for(static_cast<std::size_t>(round % 4), [&](std::size_t) { ++runs; });
    ASSERT_EQ(runs.load(), round % 4);
  }
}

// How a start is made to fail: as std::thread fails when the system has no
// thread or no memory for its stack to give, or with a thread that was
// never started.
enum class Refusal { no_threads, no_memory, empty };

std::thread refuse(Refusal how) {
  switch (how) {
    case Refusal::no_threads:
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    case Refusal::no_memory:
      throw std::bad_alloc();
    case Refusal::empty:
      break;
  }
  return {};
}

// Starts real threads, except that the starts numbered in `refused` (from 1)
// fail; counts the starts tried. Called only on the test's own thread.
struct FailingStarts {
  std::set<int> refused;
  Refusal how = Refusal::no_threads;
  int tried = 0;

  ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (refused.count(++tried) != 0) return refuse(how);
      return std::thread(std::move(body));
    };
  }
};

// What a pool does with three produce/consume pairs and three tasks, and
// whether any of it ran on another thread than the caller.
std::vector<std::string> events_of(WorkerPool& pool, bool& elsewhere) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> events;
  const auto note = [&](const char* what, std::size_t i) {
    elsewhere |= std::this_thread::get_id() != caller;
    events.push_back(what + std::to_string(i));
  };
  pool.ordered(
      3, [&](std::size_t i) { note("p", i); }, [&](std::size_t i) { note("c", i); }, 8);
  pool.parallel_for(3, [&](std::size_t i) { note("t", i); });
  return events;
}

// No thread can be started: the pool is a sequential one, every call runs
// on the caller in turn exactly as with a pool of one, and nothing more is
// tried after the first refusal, a BackgroundTask of the pool included.
TEST(WorkerPool, APoolWhoseEveryStartFailsIsSequential) {
  for (const Refusal how : {Refusal::no_threads, Refusal::no_memory, Refusal::empty}) {
    SCOPED_TRACE(static_cast<int>(how));
    FailingStarts starts;
    for (int n = 1; n <= 8; ++n) starts.refused.insert(n);
    starts.how = how;
    WorkerPool pool(8, starts.starter());
    EXPECT_EQ(pool.size(), 1U);
    EXPECT_EQ(starts.tried, 1);

    bool elsewhere = false;
    const auto events = events_of(pool, elsewhere);
    WorkerPool one(1);
    bool one_elsewhere = false;
    EXPECT_EQ(events, events_of(one, one_elsewhere));
    EXPECT_EQ(events, (std::vector<std::string>{"p0", "c0", "p1", "c1", "p2", "c2", "t0", "t1", "t2"}));
    EXPECT_FALSE(elsewhere);

    std::atomic<int> runs{0};
    {
      BackgroundTask task(pool.size() > 1, pool.thread_starter(), [&] { ++runs; });
      task.ask();
    }
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(starts.tried, 1);
  }
}

// The k-th start fails: the pool has the k - 1 workers started before it
// and the caller, all of them at work at once, and the results are those of
// any pool.
TEST(WorkerPool, APoolWhoseKthStartFailsWorksWithTheThreadsItHas) {
  constexpr unsigned kAsked = 6;
  for (int k = 1; k < static_cast<int>(kAsked); ++k) {
    const auto how = static_cast<Refusal>(k % 3);
    SCOPED_TRACE(::testing::Message() << "start " << k << " fails, refusal " << static_cast<int>(how));
    FailingStarts starts;
    starts.refused = {k};
    starts.how = how;
    WorkerPool pool(kAsked, starts.starter());
    const unsigned size = static_cast<unsigned>(k);
    ASSERT_EQ(pool.size(), size);
    EXPECT_EQ(starts.tried, k);

    const auto caller = std::this_thread::get_id();
    Meeting meeting(static_cast<int>(size));
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::atomic<bool> met{true};
    constexpr std::size_t kCount = 200;
    std::vector<std::size_t> results(kCount), consumed;
    pool.ordered(
        kCount,
        [&](std::size_t i) {
          {
            const std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
          }
          if (i < size && !meeting.arrive()) met = false;
          results[i] = i * i;
        },
        [&](std::size_t i) { consumed.push_back(results[i]); });
    EXPECT_TRUE(met.load());
    EXPECT_EQ(ids.size(), size);
    EXPECT_EQ(ids.count(caller), 1U);
    ASSERT_EQ(consumed.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(consumed[i], i * i);
  }
}

// A start that fails otherwise than for want of threads is not taken for
// a smaller pool: the workers already started are joined and it goes on.
TEST(WorkerPool, AnyOtherFailureOfAStartJoinsTheWorkersAndIsRethrown) {
  std::atomic<int> alive{0};
  int tried = 0;
  const ThreadStarter starter = [&](std::function<void()> body) {
    if (++tried == 3) throw std::invalid_argument("start 3");
    ++alive;
    return std::thread([&alive, body = std::move(body)] {
      body();
      --alive;
    });
  };
  EXPECT_THROW(WorkerPool(8, starter), std::invalid_argument);
  EXPECT_EQ(tried, 3);
  EXPECT_EQ(alive.load(), 0);
}

// A BackgroundTask whose thread cannot be started beside a pool of several
// threads still does its work: the asks, made on any thread, are folded
// into one run by the destructor, on the destroying thread. Without an ask,
// or when an exception is leaving, it does not run; a failing run is
// dropped as on the task's own thread.
TEST(BackgroundTask, WhoseThreadCannotStartRunsOnceAtTheEnd) {
  for (const Refusal how : {Refusal::no_threads, Refusal::no_memory, Refusal::empty}) {
    SCOPED_TRACE(static_cast<int>(how));
    FailingStarts starts;
    for (int n = 4; n <= 10; ++n) starts.refused.insert(n);  // the pool's workers start, no task's
    starts.how = how;
    WorkerPool pool(4, starts.starter());
    ASSERT_EQ(pool.size(), 4U);

    std::atomic<int> runs{0};
    std::thread::id runner;
    {
      BackgroundTask task(pool.size() > 1, pool.thread_starter(), [&] {
        runner = std::this_thread::get_id();
        ++runs;
      });
      EXPECT_EQ(starts.tried, 4);
      pool.parallel_for(50, [&](std::size_t) { task.ask(); });
      EXPECT_EQ(runs.load(), 0);  // not during the pass
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(runner, std::this_thread::get_id());

    { BackgroundTask unasked(pool.size() > 1, pool.thread_starter(), [&] { ++runs; }); }
    EXPECT_EQ(runs.load(), 1);

    try {
      BackgroundTask stopping(pool.size() > 1, pool.thread_starter(), [&] { ++runs; });
      stopping.ask();
      throw std::runtime_error("the pass stops");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs.load(), 1);

    {
      BackgroundTask failing(pool.size() > 1, pool.thread_starter(), [&] {
        ++runs;
        throw std::runtime_error("the hint fails");
      });
      failing.ask();
    }
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(starts.tried, 7);
  }
}

struct ThreadCountCase {
  std::optional<std::string_view> text;
  unsigned cpus;
  unsigned expected;
};

// The steps of an InOrderLane run one at a time in index order, whatever
// the order and the threads in which the indices become ready, as ordered()
// hands them in: produce(i) makes i ready, consume(i) waits for its step.
// A step's exception reaches the wait for that index only.
TEST(InOrderLane, StepsRunInIndexOrderOneAtATimeAndAFailureStaysWithItsIndex) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    WorkerPool pool(threads);
    constexpr std::size_t kCount = 400;
    std::vector<std::size_t> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::set<std::thread::id> runners;
    InOrderLane lane(chunks_in_flight(pool), [&](std::size_t i) {
      if (++inside != 1) overlapped = true;
      order.push_back(i);
      runners.insert(std::this_thread::get_id());
      --inside;
      if (i == 123) throw std::runtime_error("step 123");
    });
    std::vector<std::string> failures;
    pool.ordered(
        kCount,
        [&](std::size_t i) {
          // Uneven work, so that the indices become ready out of order.
          std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 200));
          lane.ready(i);
        },
        [&](std::size_t i) {
          try {
            lane.wait(i);
          } catch (const std::runtime_error& e) {
            failures.push_back(std::to_string(i) + ": " + e.what());
          }
        },
        chunks_in_flight(pool));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(failures, std::vector<std::string>{"123: step 123"});
    if (threads == 1) {
      EXPECT_EQ(runners.size(), 1u);
    }
  }
}

// A BackgroundTask runs on a thread of its own, folds the asks made while it
// runs into one more run, and is waited for by its destructor; with a pool
// of one thread it never runs.
TEST(BackgroundTask, RunsBesideTheCallerFoldsAsksAndIsWaitedFor) {
  {
    WorkerPool pool(4);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> runs{0};
    std::atomic<bool> started{false};
    std::thread::id runner;  // under m
    {
      BackgroundTask task(pool.size() > 1, pool.thread_starter(), [&] {
        std::unique_lock lock(m);
        runner = std::this_thread::get_id();
        started = true;
        cv.wait_for(lock, 20s, [&] { return release; });
        ++runs;
      });
      task.ask();  // the first run starts and waits
      while (!started) std::this_thread::sleep_for(1ms);
      for (int i = 0; i < 5; ++i) task.ask();  // folded into one more run
      {
        const std::lock_guard lock(m);
        release = true;
      }
      cv.notify_all();
      while (runs < 2) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(runs, 2);
    const std::lock_guard lock(m);
    EXPECT_NE(runner, std::this_thread::get_id());
  }
  {
    WorkerPool sequential(1);
    std::atomic<int> runs{0};
    {
      BackgroundTask task(sequential.size() > 1, sequential.thread_starter(), [&] { ++runs; });
      task.ask();
    }
    EXPECT_EQ(runs, 0);
  }
}

TEST(ThreadCount, TakesAWholeNumberOverrideElseTheCpusCapped) {
  const ThreadCountCase cases[] = {
      {"1", 12, 1},
      {"8", 2, 8},
      {"64", 2, kMaxThreads},
      {"1000", 2, kMaxThreads},
      {"99999999999999999999999", 2, kMaxThreads},
      {"0", 6, 6},
      {"", 6, 6},
      {"abc", 6, 6},
      {"-2", 6, 6},
      {"+2", 6, 6},
      {"4x", 6, 6},
      {" 4", 6, 6},
      {"4 ", 6, 6},
      {std::nullopt, 6, 6},
      {std::nullopt, 0, 1},
      {"0", 0, 1},
      {std::nullopt, 200, kMaxThreads},
  };
  for (const auto& c : cases) {
    std::string text = "unset";
    if (c.text) text.assign(1, '"').append(*c.text).append(1, '"');
    EXPECT_EQ(thread_count(c.text, c.cpus), c.expected) << "text " << text << ", cpus " << c.cpus;
  }
}

}  // namespace
}  // namespace quivant::testing

namespace quivant {
namespace {

// A run of the task that throws is not lost: finish() raises it, with a
// thread of its own and without (the run at the end).
TEST(BackgroundTaskFailure, FinishRaisesWhatARunThrew) {
  for (const unsigned threads : {4u, 1u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    BackgroundTask task(pool.size() > 1, pool.thread_starter(), [] { throw std::runtime_error("No space left on device"); });
    task.ask();
    if (threads == 1) {
      EXPECT_NO_THROW(task.finish());  // a pool of one asks nothing of its task
    } else {
      EXPECT_THROW(task.finish(), std::runtime_error);
    }
  }
}

}  // namespace
}  // namespace quivant
