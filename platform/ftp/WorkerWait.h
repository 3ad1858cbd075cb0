#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

// The caller's side of a request whose work runs on a thread of its own (libcurl's or
// libssh2's): until the worker sets `done` (under `mutex`, then notifying `finished`), this
// thread raises the notifications (`deliver`) and then calls `idle`, every `intervalMs`.
// Throws what `deliver` or `idle` threw; the caller must then stop its worker and join it
// before anything the worker uses goes away.
void RaiseUntilDone(std::mutex& mutex, std::condition_variable& finished, const bool& done,
                    int intervalMs, const std::function<void()>& deliver,
                    const std::function<void()>& idle);
