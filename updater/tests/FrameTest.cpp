// The process frame's pieces in one process: the main-thread dispatcher and the task pool.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestSupport.h"
#include "uikit/PaintManagerUI.h"
#include "updater/BackgroundThreads.h"
#include "updater/MainThreadDispatcher.h"
#include "updater/ThreadPool.h"

namespace {

using testing_support::PollUntil;
using testing_support::PumpUntil;

TEST(MainThreadDispatcher, PostWithoutWindowReturnsZeroAndNeverRuns) {
    MainThreadDispatcher dispatcher;
    bool dropped = false;
    EXPECT_EQ(0u, dispatcher.Post([&] { dropped = true; }));

    ASSERT_TRUE(dispatcher.Create(GetModuleHandleW(nullptr)));
    bool later = false;
    EXPECT_NE(0u, dispatcher.Post([&] { later = true; }));
    ASSERT_TRUE(PumpUntil([&] { return later; }));
    EXPECT_FALSE(dropped) << "a callable posted before the window existed ran";
}

TEST(MainThreadDispatcher, PostsFromManyThreadsRunOnceEachOnTheMainThread) {
    MainThreadDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.Create(GetModuleHandleW(nullptr)));
    const DWORD mainThread = GetCurrentThreadId();
    const int kThreads = 6, kPostsEach = 40, kTotal = kThreads * kPostsEach;

    std::mutex mutex;
    std::vector<uint32_t> ids;
    std::map<int, int> runs;         // post number -> times run
    std::set<DWORD> threadsThatRan;  // only touched on the main thread
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPostsEach; ++i) {
                const int number = t * kPostsEach + i;
                uint32_t id = dispatcher.Post([&, number] {
                    ++runs[number];
                    threadsThatRan.insert(GetCurrentThreadId());
                });
                std::lock_guard<std::mutex> lock(mutex);
                ids.push_back(id);
            }
        });
    }
    for (auto& poster : posters) poster.join();

    ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(runs.size()) == kTotal; }))
        << runs.size() << " of " << kTotal << " callables ran";
    // One more round trip through the queue: no callable may run a second time meanwhile.
    bool sentinel = false;
    dispatcher.Post([&] { sentinel = true; });
    ASSERT_TRUE(PumpUntil([&] { return sentinel; }));

    for (const auto& run : runs) EXPECT_EQ(1, run.second) << "post " << run.first;
    EXPECT_EQ(std::set<DWORD>{mainThread}, threadsThatRan);
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    EXPECT_EQ(ids.size(), distinct.size()) << "two posts got the same id";
    EXPECT_EQ(0u, distinct.count(0u));
}

TEST(MainThreadDispatcher, CallableThatPostsAgainRunsBoth) {
    MainThreadDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.Create(GetModuleHandleW(nullptr)));
    uint32_t innerId = 0;
    bool innerRan = false;
    dispatcher.Post([&] { innerId = dispatcher.Post([&] { innerRan = true; }); });
    ASSERT_TRUE(PumpUntil([&] { return innerRan; }));
    EXPECT_NE(0u, innerId);
}

TEST(MainThreadDispatcher, IdCounterSkipsZeroWhenItWraps) {
    MainThreadDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.Create(GetModuleHandleW(nullptr)));
    dispatcher.SetNextIdForTest(0xFFFFFFFFu);
    int ran = 0;
    EXPECT_EQ(0xFFFFFFFFu, dispatcher.Post([&] { ++ran; }));
    EXPECT_EQ(1u, dispatcher.Post([&] { ++ran; }));
    EXPECT_EQ(2u, dispatcher.Post([&] { ++ran; }));
    ASSERT_TRUE(PumpUntil([&] { return ran == 3; })) << ran << " of 3 ran";
}

TEST(MainThreadDispatcher, ThrowingCallableDoesNotStopLaterOnes) {
    MainThreadDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.Create(GetModuleHandleW(nullptr)));
    bool later = false;
    dispatcher.Post([] { throw 7; });
    dispatcher.Post([&] { later = true; });
    ASSERT_TRUE(PumpUntil([&] { return later; }));
}

TEST(MainThreadDispatcher, RequestExitFromPoolThreadEndsMessageLoop) {
    MainThreadDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.Create(GetModuleHandleW(nullptr)));
    CommonFunc::ThreadPool pool;

    // If the exit request were lost the loop would never return: a watchdog ends it instead
    // and the test fails on its answer.
    testing_support::LoopWatchdog watchdog(GetCurrentThreadId(), 10000);
    pool.Schedule([&] { dispatcher.RequestExit(); });
    CPaintManagerUI::MessageLoop();
    EXPECT_FALSE(watchdog.Stop()) << "RequestExit from a pool thread did not end the loop";
}

TEST(ThreadPool, FirstScheduleStartsFourAndGrowsWhenAllAreBusy) {
    CommonFunc::ThreadPool pool;
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    auto blocker = [&] {
        ++started;
        PollUntil([&] { return release.load(); }, 20000);
    };
    // expected size after each Schedule: grows to running + waiting + 4 once every worker is
    // spoken for. Each blocked task needs a thread of its own, and gets one.
    const size_t expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 12};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        EXPECT_TRUE(pool.Schedule(blocker));
        EXPECT_EQ(expected[i], pool.ThreadCount()) << "after schedule " << i + 1;
    }
    EXPECT_TRUE(PollUntil([&] { return started.load() == 9; }, 5000)) << started.load() << " of 9 started";
    EXPECT_EQ(9u, pool.ActiveCount());
    EXPECT_EQ(9u, pool.StartedCount());
    release = true;
    EXPECT_TRUE(PollUntil([&] { return pool.ActiveCount() == 0; }, 5000));
    // Idle threads are reused: one more task neither grows the pool nor starts a thread.
    pool.Schedule([] {});
    EXPECT_EQ(12u, pool.ThreadCount());
    EXPECT_EQ(9u, pool.StartedCount());
}

// A thread is started only for a task that no started worker is free to take: tasks that never
// overlap share one, however many run.
TEST(ThreadPool, TasksThatNeverOverlapShareOneThread) {
    CommonFunc::ThreadPool pool;
    std::set<DWORD> threads;
    for (int i = 0; i < 6; ++i) {
        std::atomic<bool> done{false};
        pool.Schedule([&] {
            threads.insert(GetCurrentThreadId());
            done = true;
        });
        ASSERT_TRUE(PollUntil([&] { return done.load(); }, 5000)) << "task " << i;
        // Back among the free workers before the next task comes.
        ASSERT_TRUE(PollUntil([&] { return pool.ActiveCount() == 0; }, 5000));
    }
    EXPECT_EQ(1u, threads.size());
    EXPECT_EQ(1u, pool.StartedCount());
    EXPECT_EQ(4u, pool.ThreadCount());
}

TEST(ThreadPool, TasksRunOffTheCallersThreadAndSurviveThrowingTasks) {
    CommonFunc::ThreadPool pool;
    const DWORD caller = GetCurrentThreadId();
    std::atomic<int> done{0};
    std::atomic<bool> onCaller{false};
    pool.Schedule([] { throw std::runtime_error("task failure"); });
    for (int i = 0; i < 20; ++i) {
        pool.Schedule([&] {
            if (GetCurrentThreadId() == caller) onCaller = true;
            ++done;
        });
    }
    ASSERT_TRUE(PollUntil([&] { return done.load() == 20; }, 5000)) << done.load() << " of 20 ran";
    EXPECT_FALSE(onCaller);
}

TEST(ThreadPool, StopWithinWaitsForTheRunningTaskThenJoinsEveryWorker) {
    // name, how long the running task still takes (ms), the stop's bound (ms), expected answer
    struct Row {
        const char* name;
        DWORD taskMs;
        unsigned boundMs;
        bool stopped;
    };
    const Row rows[] = {
        {"task ends within the bound", 200, 20000, true},
        {"task outlives the bound", 3000, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CommonFunc::ThreadPool pool;
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        pool.Schedule([&] {
            started = true;
            Sleep(row.taskMs);
            finished = true;
        });
        ASSERT_TRUE(PollUntil([&] { return started.load(); }, 5000));
        EXPECT_EQ(row.stopped, pool.StopWithin(row.boundMs));
        if (row.stopped) {
            EXPECT_TRUE(finished.load()) << "stopped while the task still ran";
            EXPECT_EQ(0u, pool.StartedCount()) << "workers not joined";
        } else {
            EXPECT_FALSE(finished.load());
            EXPECT_EQ(1u, pool.StartedCount());
        }
        // Nothing starts once the pool stops, whatever the answer was.
        std::atomic<bool> late{false};
        EXPECT_FALSE(pool.Schedule([&] { late = true; }));
        EXPECT_TRUE(PollUntil([&] { return finished.load(); }, 10000));
        Sleep(50);
        EXPECT_FALSE(late.load());
    }
}

TEST(BackgroundThreads, WaitAllAnswersWhetherEveryStartedThreadHasEnded) {
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    HANDLE blockerThread = nullptr;
    ASSERT_TRUE(BackgroundThreads::Start([&] { ++ran; }));
    ASSERT_TRUE(BackgroundThreads::Start([&] {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &blockerThread,
                        SYNCHRONIZE, FALSE, 0);
        ++ran;
        PollUntil([&] { return release.load(); }, 20000);
    }));
    ASSERT_TRUE(BackgroundThreads::Start([] { throw std::runtime_error("task failure"); }));
    ASSERT_TRUE(PollUntil([&] { return ran.load() == 2; }, 5000));
    EXPECT_FALSE(BackgroundThreads::WaitAll(100)) << "a blocked thread counted as ended";
    release = true;
    EXPECT_TRUE(BackgroundThreads::WaitAll(10000));
    // True means ended, not only returned from its task: the thread's own handle is signalled.
    ASSERT_NE(nullptr, blockerThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(blockerThread, 0));
    CloseHandle(blockerThread);
    EXPECT_TRUE(BackgroundThreads::WaitAll(0)) << "nothing left to wait for";
}

}  // namespace
