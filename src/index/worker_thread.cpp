#include "index/worker_thread.h"

#include <cstddef>

#if defined(__GLIBC__)
#include <sys/mman.h>
#endif

namespace orvel::index {

namespace {

// Address space set aside for a new thread's first allocations: its blocks of
// thread_local data and what malloc sets up for it. Mapped and unmapped
// directly, for memory that malloc frees may stay in its arena, out of reach
// of a new thread's. (Elsewhere than glibc a thread's storage is set up when
// it is created, or the runtime survives its failure: no room is needed.)
class Room {
public:
#if defined(__GLIBC__)
    static constexpr std::size_t kSize = std::size_t{1} << 20;  // far more than they take
    Room() : at_(mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~Room() { give_back(); }
    explicit operator bool() const { return at_ != MAP_FAILED; }
    void give_back() {
        if (at_ != MAP_FAILED) munmap(at_, kSize);
        at_ = MAP_FAILED;
    }

private:
    void* at_;
#else
    explicit operator bool() const { return true; }
    void give_back() {}
#endif
};

}  // namespace

bool WorkerThread::start(void (*call)(void*), void* job) {
    Room room;
    if (!room) return false;
    try {
        thread_ = std::thread([this, call, job] { run(call, job); });
    } catch (...) {  // no thread to be had (std::system_error), or no memory for its state
        return false;
    }
    room.give_back();
    std::unique_lock lock(mutex_);
    stage_ = Stage::room_given_back;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stage_ == Stage::ready; });
    return true;
}

void WorkerThread::run(void (*call)(void*), void* job) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stage_ == Stage::room_given_back; });
        // Reaches the runtime's per-thread exception state (and with it the
        // module's storage, when the runtime is linked into it), now that the
        // room is free for it. (Kept, for the function is declared pure: a
        // result left unused may go uncalled.)
        [[maybe_unused]] volatile int uncaught = std::uncaught_exceptions();
        stage_ = Stage::ready;
        changed_.notify_all();
    }
    try {
        call(job);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

std::exception_ptr WorkerThread::wait() {
    if (thread_.joinable()) thread_.join();
    return failure_;
}

}  // namespace orvel::index
