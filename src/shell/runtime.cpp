/*
 * Runs tasks on detached threads that share one mutex-guarded block with the pool through
 * shared_ptr, so the block outlives the pool. A thread is added when queued tasks outnumber idle
 * threads, up to the cap; destruction sets stop, and waking threads exit without running what is
 * still queued.
 */
#include "shell/runtime.h"

#include <algorithm>
#include <thread>

namespace shell {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads) : max_(max_threads) {
    for (std::size_t i = 0; i < min_threads; ++i) start_thread();
}

ThreadPool::~ThreadPool() {
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
    shared_->cv.notify_all();
}

// Counted only once it runs: a thread that cannot be started (the system's limit reached) takes no place.
void ThreadPool::start_thread() {
    std::thread(work, shared_).detach();
    ++shared_->threads;
}

void ThreadPool::submit(std::function<void()> task) {
    std::lock_guard lock(shared_->mu);
    shared_->queue.push_back(std::move(task));
    // With one idle thread and two queued tasks, another thread starts if threads is below max_.
    if (shared_->idle < shared_->queue.size() && shared_->threads < max_) start_thread();
    shared_->cv.notify_one();
}

void ThreadPool::work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mu);
    for (;;) {
        ++shared->idle;
        shared->cv.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
        --shared->idle;
        if (shared->stop) return;
        auto task = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

// Workers are fixed at max(2, core count), which is also 2 when the count is unknown (0).
Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency()), std::max(2u, std::thread::hardware_concurrency())),
      blocking_(0, 64) {}

}  // namespace shell
