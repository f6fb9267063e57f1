#pragma once

// Internal to the download library.

#include <QString>
#include <QtGlobal>

#include <optional>

// Whether a download fits on the disk that receives it, asked before anything is transferred.
//
// A download needs its bytes plus a margin, so that finishing it never leaves the file system full:
// 1% of the bytes or 100 MB, whichever is larger (the margin covers the state files, the snapshot's
// links, and what other programs write meanwhile; 1% keeps it in proportion for downloads of hundreds
// of gigabytes). The callers pass the bytes still to transfer (what already sits in the cache needs no
// room again). Main thread or any other: these only read.

inline constexpr qint64 freeSpaceMinimumMargin = 100'000'000;

// max(1% of neededBytes rounded up, freeSpaceMinimumMargin); negative counts count as 0.
qint64 freeSpaceMargin(qint64 neededBytes);

// None when availableBytes holds neededBytes plus the margin; else the message for the user, which
// says how much is needed and how much is free in the byte formatter's units.
std::optional<QString> freeSpaceShortage(qint64 neededBytes, qint64 availableBytes);

// The folder whose file system a destination lands on: the destination (made absolute) when it
// exists, else its nearest existing ancestor ("/" at worst), so a folder a download will create
// is measured on the disk it will be created on.
QString nearestExistingFolder(const QString& destination);

// freeSpaceShortage for the bytes available to this user on the file system of destination's
// nearest existing folder. None also when the file system cannot be measured: the transfer's own
// write errors still stop a download that runs out of room.
std::optional<QString> freeSpaceShortageAt(const QString& destination, qint64 neededBytes);
