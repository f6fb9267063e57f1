#pragma once

#include "catalogue/FileIdentity.h"

#include <QByteArray>

#include <functional>
#include <optional>

// The SHA-256 (64 lowercase hex digits) of the regular file at path, read once from start to end in
// large sequential blocks. None when the file cannot be opened or read, is not the version `expected`
// names (it was replaced, resized or rewritten since it was looked at), changes while it is read, or
// `stop` answers true between blocks. Never follows a link at path itself and never blocks on a FIFO.
// Runs on the caller's thread, which should not be the UI thread: a large file takes seconds.
std::optional<QByteArray> fileSha256(const QByteArray& path, const FileIdentity& expected,
                                     const std::function<bool()>& stop = {});
