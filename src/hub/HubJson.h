#pragma once

#include "hub/HFModelDetail.h"
#include "hub/HFModelSummary.h"
#include "hub/HFOwner.h"
#include "hub/HFRepoFiles.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// Strict decoders of the hub's JSON answers. A missing or null optional field becomes absent; a
// missing or null required field, a value of another JSON type, or an integer that is not whole or
// does not fit in a signed 64-bit integer fails the whole record, and a list fails when any element
// fails. Keys are matched as spelled; other keys are ignored. On failure the result is empty and
// *error (when given) names the offending place, e.g. "siblings[2].rfilename: expected a string".

std::optional<HFModelSummary> decodeModelSummary(const QJsonValue& value, QString* error = nullptr);
std::optional<QList<HFModelSummary>> decodeModelSummaries(const QJsonValue& value, QString* error = nullptr);
std::optional<HFModelDetail> decodeModelDetail(const QJsonValue& value, QString* error = nullptr);
std::optional<HFOwner> decodeOwner(const QJsonValue& value, QString* error = nullptr);
// Stricter than decodeModelDetail where the file list is the point: "siblings" is required, and a byte
// count (a sibling's "size", "lfs.size") must not be negative. "lfs", when present, needs its "sha256"
// and "size".
std::optional<HFRepoFiles> decodeRepoFiles(const QJsonValue& value, QString* error = nullptr);

// One page of a tree listing (/api/models/<id>/tree/<rev>?recursive=true): an array of entries
// {"type", "path", "oid", "size", "lfs": {"oid", "size", "pointerSize"}, "xetHash"}. Files only, in the
// hub's order; folders are left out. "type" and "path" are required; a file's "lfs.oid" is the
// SHA-256 of its content.
std::optional<QList<HFRepoFiles::File>> decodeRepoTree(const QJsonValue& value, QString* error = nullptr);

// Reads a response body as one JSON document (an object or an array). Fails with the parser's message.
std::optional<QJsonValue> parseJsonBody(const QByteArray& body, QString* error = nullptr);
