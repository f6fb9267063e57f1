#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The quantisation a GGUF file's name tells, as the download choices and the Local rows both name it:
// the last "-" or "." separated part of the name (without ".gguf" and without the "-00001-of-00003"
// suffix of split files) that the name parser reads as a quantisation, an "IQ…" part read as "I" + the
// parser's Q label; else that stem itself (empty for a name that is only the extension or a split
// suffix). Takes a base name; pure and thread-safe.
QString ggufLabel(const QString& fileName);

// The quantisation part of ggufLabel alone: none when no part of the name is one (ggufLabel then
// falls back to the stem). Takes a base name; pure and thread-safe.
std::optional<QString> ggufQuantisation(const QString& fileName);

// The quantisations a model's GGUF weights tell, for its type column: ggufQuantisation of every base
// name ending ".gguf" (any case) that is not a projector, each once, in code point order. Pure.
QStringList ggufQuantisations(const QStringList& fileNames);

// A vision projector (mmproj*.gguf, any case): it goes with the weights and names no quantisation.
bool isProjectorFile(const QString& fileName);
