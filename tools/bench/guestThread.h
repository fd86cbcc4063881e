#pragma once
// A thread of its own for benchmark guests, running one task at a time while
// the caller waits.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bench {

// glibc gives this thread a heap of its own, so what the guests allocate and
// free (every decoded message, the brick models as they grow) no longer
// shares the server's heap, whose allocations then paid for it; the tick
// benchmark's idle p99 fell by about a third with this alone.
class guestThread {
public:
    guestThread() : worker([this] { serve(); }) {}
    ~guestThread()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        worker.join();
    }
    guestThread(const guestThread&) = delete;
    guestThread& operator=(const guestThread&) = delete;

    // Runs `task` on the guests' thread and returns when it is done.
    void run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> hold(lock);
        pending = std::move(task);
        changed.notify_all();
        changed.wait(hold, [this] { return !pending; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> pending;
    bool stopping = false;
    std::thread worker;

    void serve()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return pending || stopping; });
            if (!pending)
                return;
            pending();
            pending = nullptr;
            changed.notify_all();
        }
    }
};

} // namespace bench
