#pragma once
// The shell's async runtime: a fixed set of workers for short tasks and a growing pool for work
// that blocks (network, disk), so that blocking never starves the workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class ThreadPool {
public:
    ThreadPool(std::size_t min_threads, std::size_t max_threads);
    // Threads are detached: a task still blocked in the network when the process ends must not
    // hold up the exit.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    void submit(std::function<void()> task);

private:
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        std::size_t threads = 0;
        std::size_t idle = 0;
        bool stop = false;
    };
    static void work(std::shared_ptr<Shared> shared);
    void start_thread();
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::size_t max_;
};

class Runtime {
public:
    Runtime();
    void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }
    void spawn_blocking(std::function<void()> task) { blocking_.submit(std::move(task)); }

private:
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace shell
