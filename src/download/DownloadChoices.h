#pragma once

#include "hub/HFRepoFiles.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// One way to download part of a repository: a set of its files under a label.
struct DownloadChoice {
    enum class Kind : quint8 {
        gguf,   // one quantisation of a GGUF model (all its split parts), with the vision projector
        safetensors,   // the .safetensors weights
        pytorch,   // the pickled PyTorch weights (.bin, .pth, .pt)
        allFiles,   // the whole repository
    };

    Kind kind = Kind::allFiles;
    // "Q4_K_M", "IQ4_XS", "BF16" (the quantisation of a GGUF file name; the file's own name when it names
    // none), "safetensors", "PyTorch .bin" (or "PyTorch .pth" when no .bin is among them), "All files".
    QString label;
    // Every file to fetch, repository paths in the hub's order.
    QStringList files;
    // The files that are the model itself, in the hub's order: the GGUF parts and the projector, the
    // .safetensors files and their index, the PyTorch files and their index; empty for All files. The
    // LM Studio destination takes only these: LM Studio loads model files and reads nothing else.
    QStringList weightFiles;
    // The sums of the hub's sizes of files and of weightFiles; absent when the hub gave no size for one
    // of them.
    std::optional<qint64> size;
    std::optional<qint64> weightSize;

    friend bool operator==(const DownloadChoice&, const DownloadChoice&) = default;
};

// The choices a repository offers, from its file list with sizes (HuggingFaceAPI::fetchRepoFiles).
//
// Every file falls in one class, decided by its path (names compared case-insensitively):
// - GGUF weights (*.gguf): one choice per quantisation label of the file name, read by the catalogue's
//   name parser from the name's "-" and "." separated parts (the last part that names one wins; an
//   "IQ…" part is read as "I" + the parser's Q label). The "-00001-of-00003" suffix of split files is
//   dropped first, so the parts of one split file form one choice; so do the same quantisation's files
//   in different folders. A GGUF file whose name names no quantisation is a choice of its own (with
//   its other parts), labelled with that name.
// - Vision projectors (mmproj*.gguf): one goes with every GGUF choice (the F16 one when there are
//   several, else the smallest); the others are in All files only.
// - safetensors weights (*.safetensors, *.safetensors.index.json) and PyTorch weights (*.bin, *.pth,
//   *.pt and their *.index.json): one choice per format, gathering the format's files from every
//   folder, so weights of an original/ folder join their format's choice.
// - Files only All files takes: weights of other formats (ONNX, TensorFlow, Flax, Core ML, GGML, …),
//   everything in a trainer's checkpoint-* folder, imatrix files (data for quantising, not for
//   running), and any other file over smallFileLimit (no tokenizer comes near it).
// - Companion files: the rest (README, config.json, tokenizer files, chat template, licence, images,
//   training_args.bin, …). A companion in a subfolder that holds weights, or below one, belongs with
//   the weights of the nearest such folder (original/params.json goes with original/consolidated.00.pth,
//   onnx/config.json only into All files); every other companion, the root's included, goes with every
//   choice.
//
// Order: the GGUF choices by size (smallest first; unknown sizes last), then safetensors, PyTorch and
// All files. All files is left out when another choice already holds every file, so a repository
// with only one real choice yields just that one; a repository without weights yields All files
// alone, and one without files yields nothing.
//
// The default: the GGUF choice Q4_K_M when present; else the smallest GGUF choice above Q3, that is
// whose label names 4 bits or more (Q4_0, IQ4_XS, Q5_K_M, Q6_K, Q8_0, F16, BF16, F32); else the
// smallest choice (the first of equal ones).
//
// File names are not checked here: a download checks every name it is given before writing anything.
// A plain value, pure and thread-safe.
class DownloadChoices {
public:
    // The size above which a file that is not a known weight is no companion but a payload.
    static constexpr qint64 smallFileLimit = 50'000'000;

    explicit DownloadChoices(const QList<HFRepoFiles::File>& files);

    const QList<DownloadChoice>& choices() const { return list; }
    // The index of the default choice in choices(); -1 when there is none.
    int defaultIndex() const { return defaultChoice; }

    // The bits per weight a quantisation label names: Q4_K_M → 4, IQ3_XXS → 3, F16 and BF16 → 16,
    // F32 → 32, 8bit → 8, INT4 → 4; none for anything else.
    static std::optional<int> bitsOfLabel(const QString& label);

private:
    QList<DownloadChoice> list;
    int defaultChoice = -1;
};
