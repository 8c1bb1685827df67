#include "updater/ThreadPool.h"

#include <chrono>

namespace CommonFunc {

ThreadPool& ThreadPool::Instance() {
    static ThreadPool* instance = new ThreadPool();
    return *instance;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

bool ThreadPool::Schedule(Task task) {
    {
        std::lock_guard<std::mutex> schedule(scheduleMutex_);
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stopping_) return false;
        const size_t busy = active_ + queue_.size();
        if (size_ <= busy) size_ = busy + 4;
        queue_.push_back(std::move(task));
        // Every waiting task has a free worker to take it, or the pool is at its size. A worker
        // counts as free from its start, so one still starting is not doubled.
        if (free_ < queue_.size() && workers_.size() < size_) {
            workers_.emplace_back(&ThreadPool::WorkerLoop, this);
            ++free_;
        }
    }
    wake_.notify_one();
    return true;
}

bool ThreadPool::StopWithin(unsigned timeoutMs) {
    std::vector<std::thread> workers;
    {
        std::unique_lock<std::mutex> lock(queueMutex_);
        const bool idle = idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [this] { return active_ == 0 && queue_.empty(); });
        stopping_ = true;
        queue_.clear();
        if (!idle) return false;
        workers.swap(workers_);
        size_ = 0;
    }
    wake_.notify_all();
    for (auto& worker : workers) worker.join();
    return true;
}

size_t ThreadPool::ThreadCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return size_;
}

size_t ThreadPool::StartedCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return workers_.size();
}

size_t ThreadPool::ActiveCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return active_;
}

size_t ThreadPool::PendingCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.size();
}

void ThreadPool::WorkerLoop() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // Taking the task and counting it active happen together, so running + waiting
        // always equals the tasks scheduled and not yet finished.
        Task task = std::move(queue_.front());
        queue_.pop_front();
        --free_;
        ++active_;
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
        lock.lock();
        ++free_;
        if (--active_ == 0) idle_.notify_all();
    }
}

}  // namespace CommonFunc
