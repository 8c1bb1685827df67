#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace CommonFunc {

// A FIFO task pool. Created with size 0; `Schedule` grows it: when the size is no greater than
// the tasks running plus the tasks waiting, the size becomes running + waiting + 4 (so the first
// task makes it four). A worker thread is started only when a task waits and no started worker
// is free to take it, up to the size, so a pool that never runs two tasks at once has one
// thread: each start costs the process a thread's creation and, at its end, a join.
//
// Threads: `Schedule` and the counters may be called from any thread; tasks run on the workers,
// never on the caller's thread. `Schedule` does not block beyond taking two short locks and
// starting at most one thread.
// Failure: an exception escaping a task is caught and dropped at the worker's entry; the worker
// goes on with the next task.
// Ownership: the process-wide pool (`Instance`) is never destroyed; the process's end stops it
// with StopWithin, which joins its workers once they are idle. Destroying any other pool waits
// for the tasks already running, drops the waiting ones and joins its workers.
class ThreadPool {
public:
    using Task = std::function<void()>;

    static ThreadPool& Instance();

    ThreadPool() = default;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Enqueues the task; after StopWithin began, drops it and answers false.
    bool Schedule(Task task);

    // Waits at most timeoutMs until no task runs or waits, then ends and joins the workers and
    // answers true. False when a task still ran at the deadline: the workers are then left as
    // they are (and no new task starts). Any thread but a worker.
    bool StopWithin(unsigned timeoutMs);

    // The pool's size by the growth rule above (0 again once StopWithin has joined the workers).
    size_t ThreadCount();
    // Worker threads started and not yet joined; never more than ThreadCount.
    size_t StartedCount();
    size_t ActiveCount();
    size_t PendingCount();

private:
    void WorkerLoop();

    std::mutex scheduleMutex_;  // serialises Schedule; taken before queueMutex_
    std::mutex queueMutex_;     // guards queue_, size_, free_, active_, stopping_ and workers_
    std::condition_variable wake_;
    std::condition_variable idle_;  // signalled when the last running task ends
    std::deque<Task> queue_;
    std::vector<std::thread> workers_;  // the started workers
    size_t size_ = 0;                   // by the growth rule; workers_ never outgrows it
    size_t free_ = 0;                   // started workers not running a task (waiting or starting)
    size_t active_ = 0;
    bool stopping_ = false;  // no task starts any more; set by the destructor or StopWithin
};

}  // namespace CommonFunc
