#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// Which store a record describes (hub search results also use huggingFace).
enum class Source : quint8 { lmStudio, huggingFace, ollama };

// The store's name as people know it: "LM Studio", "Hugging Face", "Ollama".
QString storeName(Source source);

// The identity of one model as parsed from its folder name or hub id. A plain value, immutable after
// construction: the fields are read through accessors of the same names, so lists of models can still
// be sorted and assigned as wholes. The three derived fields (familyTag, displayName, typeLabel) are
// computed together by the name rules of NameParser. Construction never fails; it lists the model
// folder only when neither the name nor the tags tell the file format.
//
// A folder found on disk has two forms of its path: fullPath, decoded for display (bytes that are not
// valid UTF-8 read as U+FFFD, so two folders can show the same text), and nativePath, the file
// system's exact bytes, which is what measuring, listing and trashing the folder must use. The
// scanners give both; other callers give fullPath only and nativePath is then its encoded form. For a
// model of Ollama's store both name its manifest file (its key is read from that path).
class ParsedModel {
public:
    // folderFormat, when given, tells the format of the model folder instead of a walk of it (for a
    // caller that walked it already).
    ParsedModel(const QString& publisher, const QString& repo, const QString& fullPath, Source source,
                const std::optional<QStringList>& tags = std::nullopt, const QByteArray& nativePath = {},
                const std::function<std::optional<QString>()>& folderFormat = {});

    const QString& publisher() const { return publisherValue; }   // as found, case preserved
    const QString& repo() const { return repoValue; }   // as found, case preserved
    const QString& familyTag() const { return familyTagValue; }   // lowercase, never empty
    const QString& displayName() const { return displayNameValue; }   // may be empty
    // "GGUF Q4_K_M", "MLX 4bit", "safetensors", "Q8_0", …; none when neither format nor quantisation is known
    const std::optional<QString>& typeLabel() const { return typeLabelValue; }
    const QString& fullPath() const { return fullPathValue; }   // the model folder; empty for hub search results
    const QByteArray& nativePath() const { return nativePathValue; }   // the same folder as the file system names it
    Source source() const { return sourceValue; }

    friend bool operator==(const ParsedModel&, const ParsedModel&) = default;

private:
    QString publisherValue;
    QString repoValue;
    QString familyTagValue;
    QString displayNameValue;
    std::optional<QString> typeLabelValue;
    QString fullPathValue;
    QByteArray nativePathValue;
    Source sourceValue;
};
