#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

// The plain HTTP exchanges the loaded-model probes have with servers on this machine, on the program's
// one HTTP client: no proxy, no name lookup, no redirect, the loopback interface only, the whole
// exchange bounded by a deadline and its body by a size.

using ProbeClock = std::chrono::steady_clock;

// A server on the loopback interface: 127.0.0.1 or ::1, and a port.
struct LoopbackAddress {
    quint16 port = 0;
    bool ipv6 = false;
};

// One GET of path, run on the calling thread's own event loop. The body of the reply whatever its
// status (at most largestBody bytes), or none when the exchange failed, the body was larger or it did
// not finish before the deadline, so a server that never stops sending cannot hold the caller.
std::optional<QByteArray> loopbackGet(const LoopbackAddress& address, const char* path, ProbeClock::time_point deadline,
                                      qsizetype largestBody);

// Calls ask(giveUp) on a thread of its own and waits for its answer until giveUp = now + wait; an answer
// that comes later is dropped, and so is one when no thread can be had. Blocks the calling thread for at
// most `wait`, whatever ask does.
QSet<QString> askWithin(std::chrono::milliseconds wait,
                        const std::function<QSet<QString>(ProbeClock::time_point giveUp)>& ask);
