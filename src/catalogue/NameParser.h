#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The rules that turn a publisher, a repository name and (optionally) hub tags or the model folder into
// the derived fields of ParsedModel. Text rules are Unicode's (see TextRules.h): a "character" is a
// grapheme cluster, case mapping is full and locale-independent, patterns match the whole token.
// All functions are thread-safe.

struct ParsedNames {
    QString familyTag;
    QString displayName;
    std::optional<QString> typeLabel;
};

// The whole construction, in its fixed order of steps. nativePath is the model folder as the file
// system names it (empty when there is none). When neither the name nor the tags tell the format, it
// is read from the folder: by folderFormat when given (a caller that walked the folder already), else
// by formatFromFolder.
ParsedNames parseModelNames(const QString& publisher, const QString& repo, const QByteArray& nativePath,
                            const std::optional<QStringList>& tags,
                            const std::function<std::optional<QString>()>& folderFormat = {});

// "GGUF" when publisher + " " + repo lowercased contains "gguf", else "MLX" for "mlx", else none.
std::optional<QString> formatFromName(const QString& publisher, const QString& repo);
// "GGUF" or "MLX" when the whole token names that format (case-insensitive), else none.
std::optional<QString> formatOfToken(const QString& token);
// A quantisation label (4bit, Q4_K_M, BF16, INT4) when the whole token is one, else none.
std::optional<QString> quantLabel(const QString& token);
// "GGUF", "MLX" or "safetensors" from a hub tag list (case-insensitive), else none.
std::optional<QString> formatFromTags(const QStringList& tags);
// Looks at no more than this many entries of a model folder.
inline constexpr int formatFolderEntryLimit = 400;
// "GGUF" at the first .gguf entry, else "safetensors" when a .safetensors entry was seen, else none.
// Walks the folder depth-first, skipping hidden entries and never following links to folders; an
// empty path, a missing or unreadable folder gives none. The QByteArray form takes the file system's
// bytes; the QString form encodes its path first.
std::optional<QString> formatFromFolder(const QByteArray& nativePath);
std::optional<QString> formatFromFolder(const QString& path);
// formatFromFolder's rule for a walk that is already under way: it is shown the entries' names in the
// order the walk meets them.
class FolderFormatReader {
public:
    // Takes the next entry's name; false once the format is settled or enough entries were seen.
    bool see(const char* name);
    std::optional<QString> format() const;

private:
    int seen = 0;
    bool sawSafetensors = false;
    std::optional<QString> found;
};
// Borealis2.5 → Borealis, 2.5; Owl3 → Owl, 3; Xy2 and R1 stay whole (a prefix of fewer than 3 characters).
QStringList splitAtFirstDigit(const QString& token);
// instruct → Instruct, 8b → 8B, it → IT, DeepMoss unchanged, owl.cpp → Owl.
QString prettifyToken(const QString& token);
// The leading run of letters, lowercased, without a .cpp suffix; "model" when there is none.
QString familyTagFor(const QString& token);
// format + " " + quant, or whichever is present, or none.
std::optional<QString> typeLabelFor(const std::optional<QString>& format, const std::optional<QString>& quant);
