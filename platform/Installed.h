#pragma once
// A function the application installs for the whole process (a window factory, a colour resolver):
// set and read under a lock; a reader calls its own copy, outside the lock.

#include <mutex>
#include <utility>

namespace trx {

template <class F> class TInstalledFunction {
public:
    void Set(F Fn) {
        std::lock_guard<std::mutex> G(FLock);
        FFn = std::move(Fn);
    }
    F Get() const {
        std::lock_guard<std::mutex> G(FLock);
        return FFn;
    }

private:
    mutable std::mutex FLock;
    F FFn;
};

} // namespace trx
