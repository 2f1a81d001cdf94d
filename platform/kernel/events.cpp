/*
 * Implements events as heap objects whose address is the handle, all guarded by one table's lock
 * and condition. CreateEventW makes an event or finds a named one, SetEvent wakes the waiters, and
 * each waiter tests its own handles again under the lock. CloseHandle drops one reference and
 * frees the event with the last, so every successful create needs its own close.
 */
#include "platform/kernel/events.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

struct Event {
    bool manualReset = false;
    bool signalled = false;
    // The creator's own; each further CreateEventW on the same name adds one.
    int references = 1;
    std::u16string name;
};

// One lock and one condition for every event: waits on several events need both anyway,
// and the program holds only a handful of events.
struct EventTable {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::u16string, Event*> named;
};

EventTable& table() {
    static EventTable* t = new EventTable;  // never destroyed: handles may outlive statics
    return *t;
}

Event* asEvent(HANDLE h) { return static_cast<Event*>(h); }

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    EventTable& t = table();
    std::lock_guard lock(t.mutex);
    // An empty name counts as none, so such events are never shared.
    if (name != nullptr && *name != u'\0') {
        auto it = t.named.find(name);
        if (it != t.named.end()) {
            // The existing event keeps its reset mode and state; this call's arguments for them go
            // unused.
            ++it->second->references;
            return it->second;
        }
    }
    Event* e = new (std::nothrow) Event;
    if (e == nullptr) return nullptr;
    e->manualReset = manualReset != FALSE;
    e->signalled = initialState != FALSE;
    if (name != nullptr && *name != u'\0') {
        e->name = name;
        t.named.emplace(e->name, e);
    }
    return e;
}

BOOL SetEvent(HANDLE h) {
    if (h == nullptr) return FALSE;
    EventTable& t = table();
    {
        std::lock_guard lock(t.mutex);
        asEvent(h)->signalled = true;
    }
    // All waiters share the condition, so waking just one could pick a thread waiting for another
    // event.
    t.changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    if (h == nullptr) return FALSE;
    std::lock_guard lock(table().mutex);
    asEvent(h)->signalled = false;
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll != FALSE)
        return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i)
        if (handles[i] == nullptr) return WAIT_FAILED;

    EventTable& t = table();
    std::unique_lock lock(t.mutex);
    // Runs with the lock held, so testing and resetting are one step and a set auto-reset event
    // releases one waiter.
    auto takeSignalled = [&]() -> DWORD {
        for (DWORD i = 0; i < count; ++i) {
            Event* e = asEvent(handles[i]);
            if (e->signalled) {
                if (!e->manualReset) e->signalled = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        return WAIT_TIMEOUT;
    };
    DWORD r = takeSignalled();
    if (r != WAIT_TIMEOUT || ms == 0) return r;
    if (ms == INFINITE) {
        // The predicate consumes the event it finds, so its result must be kept in r.
        t.changed.wait(lock, [&] { return (r = takeSignalled()) != WAIT_TIMEOUT; });
        return r;
    }
    // A fixed deadline: wake-ups for other events don't lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    t.changed.wait_until(lock, deadline, [&] { return (r = takeSignalled()) != WAIT_TIMEOUT; });
    return r;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

BOOL CloseHandle(HANDLE h) {
    if (h == nullptr) return FALSE;
    EventTable& t = table();
    std::lock_guard lock(t.mutex);
    Event* e = asEvent(h);
    if (--e->references > 0) return TRUE;
    // Unlisted before deletion, so a later create with this name starts afresh.
    if (!e->name.empty()) t.named.erase(e->name);
    delete e;
    return TRUE;
}
