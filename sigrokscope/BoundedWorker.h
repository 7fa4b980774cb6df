#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

// A send on a connection that the device has dropped raises SIGPIPE, whose
// default action ends the process. The threads that talk to the device block
// it, and take any that is pending before they end; the process's own
// disposition, which is the program's, stays as it is.
void BlockSigpipe();
void TakePendingSigpipe();

// Runs work() on a thread of its own that talks to the device. The caller
// waits for the result as long as its bound allows, and may leave the thread
// to finish alone.
template <typename Result, typename Work> std::future<Result> OnWorker(Work work)
{
    std::promise<Result> promise;
    std::future<Result> result = promise.get_future();
    std::thread([work = std::move(work), promise = std::move(promise)]() mutable {
        BlockSigpipe();
        try {
            Result value = work();
            TakePendingSigpipe();
            promise.set_value(std::move(value));
        } catch (...) {
            TakePendingSigpipe();
            promise.set_exception(std::current_exception());
        }
    }).detach();
    return result;
}

// "1234 ms"
std::string Milliseconds(std::chrono::steady_clock::duration duration);
