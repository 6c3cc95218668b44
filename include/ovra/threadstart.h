#ifndef OVRA_THREADSTART_H
#define OVRA_THREADSTART_H

// Starting a worker thread where the system may refuse one (a process or address-space limit):
// the work then goes on with the threads there are.

#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ovra {

// Starts a thread running body and appends it to pool. Returns false, pool and body's effects
// unchanged, when the thread cannot be made (std::thread's std::system_error when the system
// refuses another thread, std::bad_alloc when there is no memory for it); the threads already
// in pool go on. Any other exception passes through.
template <class Body>
bool startThread(std::vector<std::thread>& pool, Body&& body) {
    try {
        pool.emplace_back(std::forward<Body>(body));
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace ovra

#endif
