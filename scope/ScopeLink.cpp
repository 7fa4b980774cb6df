#include "ScopeLink.h"

#include "FaultGuard.h"
#include "QuorvalImports.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {
// Static storage: every slot is zero until the library writes it.
TCaptureRecord record;

void (*keepCallerAlive)() = nullptr;

// The one thread that calls the library. It starts at the first call and is
// never ended, as the library is never unloaded: an object destroyed at the
// end of the process would have to wait for a call that may still be
// waiting for its device.
class LibraryThread {
public:
    static LibraryThread& Get()
    {
        static auto* const thread = new LibraryThread; // NOLINT(cppcoreguidelines-owning-memory)
        return *thread;
    }

    void Run(const std::function<void()>& call)
    {
        std::unique_lock hold(lock);
        if (job != nullptr)
            throw std::runtime_error("The scope link library is still busy with the last call.");
        job = &call;
        failure = nullptr;
        wake.notify_one();
        while (!done.wait_for(hold, std::chrono::milliseconds(10), [this] { return job == nullptr; })) {
            if (keepCallerAlive == nullptr)
                continue;
            hold.unlock();
            keepCallerAlive();
            hold.lock();
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    LibraryThread()
    {
        std::thread([this] { Serve(); }).detach();
    }

    void Serve()
    {
        std::unique_lock hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return job != nullptr; });
            hold.unlock();
            std::exception_ptr thrown;
            try {
                (*job)();
            } catch (...) {
                thrown = std::current_exception();
            }
            hold.lock();
            failure = thrown;
            job = nullptr;
            done.notify_one();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void()>* job = nullptr; // the call under way
    std::exception_ptr failure;                 // what it threw
};

void OnLibraryThread(const std::function<void()>& call)
{
    LibraryThread::Get().Run(call);
}
} // namespace

const TCaptureRecord& ScopeLink::CaptureRecord = record;

// Each operation is one call of its export, under the fault guard: a fault
// inside the library comes out as ScopeLink::LibraryFault, and the record
// keeps whatever the library wrote before it.

void ScopeLink::WhileWaiting(void (*keepAlive)())
{
    keepCallerAlive = keepAlive;
}

void ScopeLink::ReadCh1()
{
    OnLibraryThread([] { CallGuarded([] { ::ReadCh1(&record.SampleRate); }); });
}

void ScopeLink::ReadCh2()
{
    OnLibraryThread([] { CallGuarded([] { ::ReadCh2(&record.SampleRate); }); });
}

bool ScopeLink::DataReady()
{
    std::uint8_t answer = 0;
    OnLibraryThread([&answer] { answer = CallGuarded([] { return ::DataReady(); }); });
    // Only the one result byte counts, and any non-zero value means ready.
    return answer != 0;
}
