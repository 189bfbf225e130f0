// Threads that share out a job's work, and may fail doing it, safely.
//
// glibc sets up a thread's storage for the thread_local data of a module
// loaded with dlopen (this module, and the C++ runtime's per-thread exception
// state, which every throw and catch reaches: the runtime is linked into the
// module or loaded with it) on the thread's first use of it, allocating it
// then, and ends the process when that allocation fails. A worker that first
// throws because memory ran out would do just that. So a worker reaches that
// state at its start, while the thread starting it waits with room set aside
// for it and gives the room back just before; when no thread or no room can be
// had, the caller does the work alone. (The module itself keeps no
// thread_local data, so that the threads of its callers need none either.)
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace orvel::index {

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { wait(); }

    // Starts a thread that runs job(), which must outlive it; false when no
    // thread could be had (nothing runs then).
    template <class Job>
    bool start(Job& job) {
        return start([](void* at) { (*static_cast<Job*>(at))(); }, const_cast<void*>(static_cast<const void*>(&job)));
    }
    bool started() const { return thread_.joinable(); }
    // Waits for the job to end; what it threw, if anything.
    std::exception_ptr wait();

private:
    enum class Stage { starting, room_given_back, ready };
    bool start(void (*call)(void*), void* job);
    void run(void (*call)(void*), void* job);

    std::thread thread_;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Stage stage_ = Stage::starting;
};

// Runs first() on this thread and second() on a worker at once, and returns
// true once both have ended, rethrowing what either threw; false, having run
// neither, when no worker could be had.
template <class First, class Second>
bool run_on_two_threads(First&& first, Second&& second) {
    WorkerThread worker;
    if (!worker.start(second)) return false;
    std::exception_ptr own_failure;
    try {
        first();
    } catch (...) {
        own_failure = std::current_exception();
    }
    const std::exception_ptr worker_failure = worker.wait();
    if (own_failure) std::rethrow_exception(own_failure);
    if (worker_failure) std::rethrow_exception(worker_failure);
    return true;
}

}  // namespace orvel::index
