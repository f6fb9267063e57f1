/*
 * Builds DownloadChoices from hand-written file lists and checks the choices that come out, with
 * no network or disk involved. Each data row gives a list of files, the expected text of every
 * choice in order and the label of the default. The helpers at the top make the list entries and
 * turn a choice back into one line of text, so that label, sizes, files and weight marks are
 * compared together. Two smaller tests check the kind given to each choice and the number of bits
 * read from a label.
 */
#include "download/DownloadChoices.h"

#include <QtTest>

using Files = QList<HFRepoFiles::File>;

namespace {

// A file as the hub lists it with blobs=true: small files kept in Git carry only a size, large ones an
// LFS record as well.
HFRepoFiles::File file(const QString& path, qint64 size)
{
    // Every entry gets the same blob id, and every large one the same LFS hash, so the expected
    // choices can tell files apart by path and size alone.
    HFRepoFiles::File entry{path, size, QStringLiteral("0b4e7c1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c"), std::nullopt};
    // The limit decides only whether an LFS record is present; the size itself is set either way.
    // The comparison is strict and in bytes: tokenizer.json with 9,100,000 gets no record, a shard
    // of 9,900,000,000 does, and the record repeats the same size.
    if (size > 10'000'000)
        entry.lfs = HFRepoFiles::LfsInfo{
            QStringLiteral("7fe3b1a2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f"), size};
    return entry;
}

// A file as a hub that ignores blobs=true lists it: the name only.
HFRepoFiles::File unsized(const QString& path)
{
    // The size is an empty optional here and not 0. The difference shows in the expected text,
    // where sums over such entries read "?" while a choice without weights reads "0".
    return {path, std::nullopt, std::nullopt, std::nullopt};
}

// Keeps an unknown sum apart from a known one of zero: an empty optional becomes "?", a value of 0
// becomes "0". The rows rely on both, as in "All files ?/0".
QString sizeText(const std::optional<qint64>& bytes)
{
    return bytes ? QString::number(*bytes) : QStringLiteral("?");
}

// "label size/weightSize: file file …", the choice's weight files starred, in the choice's order.
QString describe(const DownloadChoice& choice)
{
    // The text is led by choice.files, so a reordered, missing or additional file changes it. A
    // name held in weightFiles but absent from files would leave no trace here.
    QStringList files;
    for (const QString& name : choice.files)
        files.append(choice.weightFiles.contains(name) ? QLatin1Char('*') + name : name);
    // The four values go into one arg() call, which fills all places in a single pass. With
    // chained calls, a "%2" inside a label or file name would be taken for a place still to be
    // filled.
    return QStringLiteral("%1 %2/%3: %4")
        .arg(choice.label, sizeText(choice.size), sizeText(choice.weightSize), files.join(QLatin1Char(' ')));
}

}   // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data at the end. A new
// case for grouping() or bitsOfLabel() is therefore one more row, while ggufChoicesAreGGUFOnly()
// has no table and runs once.
class TestDownloadChoices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grouping_data();
    void grouping();
    void ggufChoicesAreGGUFOnly();
    void bitsOfLabel_data();
    void bitsOfLabel();
};

// Sizes in the rows are chosen so that the sums can be checked by eye: weights end in long runs of
// zeros and the companions fill the low digits. When a row's file list changes, both sums of each
// choice holding that file and the "All files" total have to be worked out again.
void TestDownloadChoices::grouping_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("choices");   // describe() of each choice, in order
    // A plain string literal streamed into a row is stored as a QString, which is why the labels
    // can be written without a conversion.
    QTest::addColumn<QString>("defaultChoice");   // the default's label; empty: no choice at all

    // The hub's order is Q8_0, Q2_K, f16, Q4_K_M, while the expected choices go from small to
    // large and write f16 as F16. Each total adds the 1,600 and 5,000 bytes of the two companions
    // to the weights: 3,180,000,000 becomes 3,180,006,600. "All files" comes last, stars nothing
    // and has a weight size of 0.
    QTest::newRow("one file per quantisation")
        << Files{file(".gitattributes", 1'600), file("README.md", 5'000), file("corvid-8b.Q8_0.gguf", 8'540'000'000),
                 file("corvid-8b.Q2_K.gguf", 3'180'000'000), file("corvid-8b.f16.gguf", 16'070'000'000),
                 file("corvid-8b.Q4_K_M.gguf", 4'920'000'000)}
        << QStringList{
               "Q2_K 3180006600/3180000000: .gitattributes README.md *corvid-8b.Q2_K.gguf",
               "Q4_K_M 4920006600/4920000000: .gitattributes README.md *corvid-8b.Q4_K_M.gguf",
               "Q8_0 8540006600/8540000000: .gitattributes README.md *corvid-8b.Q8_0.gguf",
               "F16 16070006600/16070000000: .gitattributes README.md *corvid-8b.f16.gguf",
               "All files 32710006600/0: .gitattributes README.md corvid-8b.Q8_0.gguf corvid-8b.Q2_K.gguf "
               "corvid-8b.f16.gguf corvid-8b.Q4_K_M.gguf",
           }
        << "Q4_K_M";

    // The parts of a split file are one choice, in their folder or not; an i-quant is a quantisation.
    QTest::newRow("split files in folders")
        << Files{file("README.md", 9'000), file("Wren-70B-Instruct-IQ2_XS.gguf", 21'100'000'000),
                 file("Q4_K_M/Wren-70B-Instruct-Q4_K_M-00001-of-00002.gguf", 39'800'000'000),
                 file("Q4_K_M/Wren-70B-Instruct-Q4_K_M-00002-of-00002.gguf", 2'700'000'000),
                 file("Q8_0/Wren-70B-Instruct-Q8_0-00001-of-00002.gguf", 39'900'000'000),
                 file("Q8_0/Wren-70B-Instruct-Q8_0-00002-of-00002.gguf", 35'100'000'000)}
        << QStringList{
               "IQ2_XS 21100009000/21100000000: README.md *Wren-70B-Instruct-IQ2_XS.gguf",
               "Q4_K_M 42500009000/42500000000: README.md *Q4_K_M/Wren-70B-Instruct-Q4_K_M-00001-of-00002.gguf "
               "*Q4_K_M/Wren-70B-Instruct-Q4_K_M-00002-of-00002.gguf",
               "Q8_0 75000009000/75000000000: README.md *Q8_0/Wren-70B-Instruct-Q8_0-00001-of-00002.gguf "
               "*Q8_0/Wren-70B-Instruct-Q8_0-00002-of-00002.gguf",
               "All files 138600009000/0: README.md Wren-70B-Instruct-IQ2_XS.gguf "
               "Q4_K_M/Wren-70B-Instruct-Q4_K_M-00001-of-00002.gguf Q4_K_M/Wren-70B-Instruct-Q4_K_M-00002-of-00002.gguf "
               "Q8_0/Wren-70B-Instruct-Q8_0-00001-of-00002.gguf Q8_0/Wren-70B-Instruct-Q8_0-00002-of-00002.gguf",
           }
        << "Q4_K_M";

    // One projector (the F16 one) goes with every quantisation; the others only into All files.
    QTest::newRow("vision projector")
        << Files{file("README.md", 4'000), file("Finch-VL-7B-Q6_K.gguf", 6'250'000'000),
                 file("mmproj-Finch-VL-7B-f32.gguf", 2'700'000'000), file("Finch-VL-7B-Q4_K_M.gguf", 4'680'000'000),
                 file("mmproj-Finch-VL-7B-f16.gguf", 1'350'000'000)}
        << QStringList{
               "Q4_K_M 6030004000/6030000000: README.md *Finch-VL-7B-Q4_K_M.gguf *mmproj-Finch-VL-7B-f16.gguf",
               "Q6_K 7600004000/7600000000: README.md *Finch-VL-7B-Q6_K.gguf *mmproj-Finch-VL-7B-f16.gguf",
               "All files 14980004000/0: README.md Finch-VL-7B-Q6_K.gguf mmproj-Finch-VL-7B-f32.gguf "
               "Finch-VL-7B-Q4_K_M.gguf mmproj-Finch-VL-7B-f16.gguf",
           }
        << "Q4_K_M";
    // BF16 does not count as F16 here, so size decides: 720,000,000 beats 1,350,000,000 and
    // mmproj-Q8_0.gguf goes with both models. For Q5_K_M that gives 5,400,000,000 + 720,000,000 =
    // 6,120,000,000. The projector stands before the model in that choice because files keep the
    // order of the repository's list.
    QTest::newRow("projector without an F16: the smallest")
        << Files{file("Finch-Q8_0.gguf", 8'100'000'000), file("mmproj-BF16.gguf", 1'350'000'000),
                 file("mmproj-Q8_0.gguf", 720'000'000), file("Finch-Q5_K_M.gguf", 5'400'000'000)}
        << QStringList{
               "Q5_K_M 6120000000/6120000000: *mmproj-Q8_0.gguf *Finch-Q5_K_M.gguf",
               "Q8_0 8820000000/8820000000: *Finch-Q8_0.gguf *mmproj-Q8_0.gguf",
               "All files 15570000000/0: Finch-Q8_0.gguf mmproj-BF16.gguf mmproj-Q8_0.gguf Finch-Q5_K_M.gguf",
           }
        << "Q5_K_M";

    // Q3_K_L is smaller than IQ4_XS (3.82 against 3.91 billion bytes) and still loses the default
    // to it, because size is compared only among the choices above three bits.
    QTest::newRow("no Q4_K_M: the smallest above Q3")
        << Files{file("heron-7b-Q2_K.gguf", 2'720'000'000), file("heron-7b-Q3_K_L.gguf", 3'820'000'000),
                 file("heron-7b-Q5_K_M.gguf", 5'130'000'000), file("heron-7b-IQ4_XS.gguf", 3'910'000'000),
                 file("heron-7b-Q8_0.gguf", 7'700'000'000)}
        << QStringList{"Q2_K 2720000000/2720000000: *heron-7b-Q2_K.gguf",
                       "Q3_K_L 3820000000/3820000000: *heron-7b-Q3_K_L.gguf",
                       "IQ4_XS 3910000000/3910000000: *heron-7b-IQ4_XS.gguf",
                       "Q5_K_M 5130000000/5130000000: *heron-7b-Q5_K_M.gguf",
                       "Q8_0 7700000000/7700000000: *heron-7b-Q8_0.gguf",
                       "All files 23280000000/0: heron-7b-Q2_K.gguf heron-7b-Q3_K_L.gguf heron-7b-Q5_K_M.gguf "
                       "heron-7b-IQ4_XS.gguf heron-7b-Q8_0.gguf"}
        << "IQ4_XS";
    // Being unquantised does not rule a choice out as the default: BF16 at 2.2 billion bytes is
    // taken over the much smaller Q3_K_M, and over F32 because that is larger.
    QTest::newRow("only full precision above Q3")
        << Files{file("tiny-Q3_K_M.gguf", 700'000'000), file("tiny-BF16.gguf", 2'200'000'000),
                 file("tiny-F32.gguf", 4'400'000'000)}
        << QStringList{"Q3_K_M 700000000/700000000: *tiny-Q3_K_M.gguf", "BF16 2200000000/2200000000: *tiny-BF16.gguf",
                       "F32 4400000000/4400000000: *tiny-F32.gguf",
                       "All files 7300000000/0: tiny-Q3_K_M.gguf tiny-BF16.gguf tiny-F32.gguf"}
        << "BF16";
    // With three bits at most on offer, the default falls back to the smallest of all, Q2_K with
    // 5.43 billion bytes. It stands second in the input, so picking the first listed file would
    // fail the row.
    QTest::newRow("nothing above Q3: the smallest")
        << Files{file("owl-13b.Q3_K_M.gguf", 6'340'000'000), file("owl-13b.Q2_K.gguf", 5'430'000'000)}
        << QStringList{"Q2_K 5430000000/5430000000: *owl-13b.Q2_K.gguf",
                       "Q3_K_M 6340000000/6340000000: *owl-13b.Q3_K_M.gguf",
                       "All files 11770000000/0: owl-13b.Q3_K_M.gguf owl-13b.Q2_K.gguf"}
        << "Q2_K";

    // "All files" is missing because the one choice already holds all three files: 1,650,000,000 +
    // 1,500 + 3,000 = 1,650,004,500. A single choice that leaves a file out still gets "All files"
    // beside it, as the checkpoint folder row shows. The lower-case q8_0 comes out as the label
    // Q8_0.
    QTest::newRow("one GGUF file: that choice alone")
        << Files{file(".gitattributes", 1'500), file("README.md", 3'000), file("kestrel-1.5b-q8_0.gguf", 1'650'000'000)}
        << QStringList{"Q8_0 1650004500/1650000000: .gitattributes README.md *kestrel-1.5b-q8_0.gguf"} << "Q8_0";
    // Without a quantisation the name is the label; the parts of a split file still form one choice.
    QTest::newRow("GGUF names without a quantisation")
        << Files{file("README.md", 3'000), file("ggml-model.gguf", 1'100'000'000),
                 file("ggml-model-large-00001-of-00002.gguf", 2'000'000'000),
                 file("ggml-model-large-00002-of-00002.gguf", 900'000'000)}
        << QStringList{"ggml-model 1100003000/1100000000: README.md *ggml-model.gguf",
                       "ggml-model-large 2900003000/2900000000: README.md *ggml-model-large-00001-of-00002.gguf "
                       "*ggml-model-large-00002-of-00002.gguf",
                       "All files 4000003000/0: README.md ggml-model.gguf ggml-model-large-00001-of-00002.gguf "
                       "ggml-model-large-00002-of-00002.gguf"}
        << "ggml-model";
    // Data for quantising is no model to run.
    QTest::newRow("imatrix only in All files")
        << Files{file("README.md", 3'000), file("imatrix.dat", 4'900'000), file("corvid-8B.imatrix.gguf", 5'100'000),
                 file("corvid-8B-Q4_K_M.gguf", 4'920'000'000), file("corvid-8B-Q6_K.gguf", 6'600'000'000)}
        << QStringList{"Q4_K_M 4920003000/4920000000: README.md *corvid-8B-Q4_K_M.gguf",
                       "Q6_K 6600003000/6600000000: README.md *corvid-8B-Q6_K.gguf",
                       "All files 11530003000/0: README.md imatrix.dat corvid-8B.imatrix.gguf corvid-8B-Q4_K_M.gguf "
                       "corvid-8B-Q6_K.gguf"}
        << "Q4_K_M";

    // Each index file belongs to the weights of its own format, so it is starred and counted with
    // them: 9,900,000,000 + 4,600,000,000 + 24,000 = 14,500,024,000. The four shared companions
    // add 9,155,700 bytes to either choice. Neither choice may carry the index of the other, since
    // it names shards that would not be there.
    QTest::newRow("safetensors beside PyTorch .bin")
        << Files{file("README.md", 5'000), file("config.json", 700), file("model-00001-of-00002.safetensors", 9'900'000'000),
                 file("model-00002-of-00002.safetensors", 4'600'000'000), file("model.safetensors.index.json", 24'000),
                 file("pytorch_model-00001-of-00002.bin", 9'950'000'000),
                 file("pytorch_model-00002-of-00002.bin", 4'610'000'000), file("pytorch_model.bin.index.json", 23'000),
                 file("tokenizer.json", 9'100'000), file("tokenizer_config.json", 50'000)}
        << QStringList{
               "safetensors 14509179700/14500024000: README.md config.json *model-00001-of-00002.safetensors "
               "*model-00002-of-00002.safetensors *model.safetensors.index.json tokenizer.json tokenizer_config.json",
               "PyTorch .bin 14569178700/14560023000: README.md config.json *pytorch_model-00001-of-00002.bin "
               "*pytorch_model-00002-of-00002.bin *pytorch_model.bin.index.json tokenizer.json tokenizer_config.json",
               "All files 29069202700/0: README.md config.json model-00001-of-00002.safetensors "
               "model-00002-of-00002.safetensors model.safetensors.index.json pytorch_model-00001-of-00002.bin "
               "pytorch_model-00002-of-00002.bin pytorch_model.bin.index.json tokenizer.json tokenizer_config.json",
           }
        << "safetensors";

    // The original/ folder is a checkpoint of its own: its weights and their companions form the PyTorch
    // choice, and none of it rides along with the safetensors.
    QTest::newRow("original folder")
        << Files{file("config.json", 800), file("model-00001-of-00002.safetensors", 4'980'000'000),
                 file("model-00002-of-00002.safetensors", 3'050'000'000), file("original/consolidated.00.pth", 8'030'000'000),
                 file("original/params.json", 200), file("original/tokenizer.model", 2'180'000),
                 file("tokenizer.json", 9'080'000)}
        << QStringList{
               "safetensors 8039080800/8030000000: config.json *model-00001-of-00002.safetensors "
               "*model-00002-of-00002.safetensors tokenizer.json",
               "PyTorch .pth 8041261000/8030000000: config.json *original/consolidated.00.pth original/params.json "
               "original/tokenizer.model tokenizer.json",
               "All files 16071261000/0: config.json model-00001-of-00002.safetensors model-00002-of-00002.safetensors "
               "original/consolidated.00.pth original/params.json original/tokenizer.model tokenizer.json",
           }
        << "safetensors";

    // The trainer's arguments are no weights: a single safetensors file stays the only choice.
    QTest::newRow("safetensors with the trainer's arguments")
        << Files{file("README.md", 5'000), file("config.json", 700), file("model.safetensors", 990'000'000),
                 file("training_args.bin", 5'300)}
        << QStringList{"safetensors 990011000/990000000: README.md config.json *model.safetensors training_args.bin"}
        << "safetensors";
    // The file in checkpoint-500/ has the same base name and size as the one at the top. It must
    // neither be starred nor added: the choice stays at 990,000,000 bytes of weights, and the
    // second copy shows up only in the total of 3,960,003,700.
    QTest::newRow("trainer checkpoint folder only in All files")
        << Files{file("config.json", 700), file("model.safetensors", 990'000'000),
                 file("checkpoint-500/model.safetensors", 990'000'000),
                 file("checkpoint-500/optimizer.pt", 1'980'000'000), file("checkpoint-500/trainer_state.json", 3'000)}
        << QStringList{"safetensors 990000700/990000000: config.json *model.safetensors",
                       "All files 3960003700/0: config.json model.safetensors checkpoint-500/model.safetensors "
                       "checkpoint-500/optimizer.pt checkpoint-500/trainer_state.json"}
        << "safetensors";
    // Weights of formats that no choice offers, and the companions of their folder, stay in All files.
    QTest::newRow("other formats")
        << Files{file("config.json", 700),
                 file("model.safetensors", 548'000'000),
                 file("pytorch_model.bin", 548'100'000),
                 file("tf_model.h5", 498'000'000),
                 file("flax_model.msgpack", 498'000'000),
                 file("rust_model.ot", 703'000'000),
                 file("onnx/config.json", 900),
                 file("onnx/decoder_model.onnx", 653'000'000)}
        << QStringList{"safetensors 548000700/548000000: config.json *model.safetensors",
                       "PyTorch .bin 548100700/548100000: config.json *pytorch_model.bin",
                       "All files 3448101600/0: config.json model.safetensors pytorch_model.bin tf_model.h5 "
                       "flax_model.msgpack rust_model.ot onnx/config.json onnx/decoder_model.onnx"}
        << "safetensors";
    // Size separates the two files that are neither weights nor configuration: the picture of
    // 420,000 bytes goes along with the model (4,920,000,000 + 3,000 + 420,000), the results of
    // 800,000,000 bytes do not.
    QTest::newRow("large other file only in All files")
        << Files{file("README.md", 3'000), file("corvid-Q4_K_M.gguf", 4'920'000'000),
                 file("eval/results.jsonl", 800'000'000), file("assets/benchmark.png", 420'000)}
        << QStringList{"Q4_K_M 4920423000/4920000000: README.md *corvid-Q4_K_M.gguf assets/benchmark.png",
                       "All files 5720423000/0: README.md corvid-Q4_K_M.gguf eval/results.jsonl assets/benchmark.png"}
        << "Q4_K_M";

    // A companion in a folder of weights and a projector goes with both, and counts once.
    QTest::newRow("companion beside weights and projector")
        << Files{file("sub/model-Q4_K_M.gguf", 100), file("sub/mmproj-F16.gguf", 10), file("sub/README.md", 1)}
        << QStringList{"Q4_K_M 111/110: *sub/model-Q4_K_M.gguf *sub/mmproj-F16.gguf sub/README.md"} << "Q4_K_M";
    // A GGUF file whose name is nothing but its extension or its split suffix names no choice.
    QTest::newRow("GGUF files without a name")
        << Files{file("README.md", 10), file("model-Q4_K_M.gguf", 100), file("onnx/.gguf", 20),
                 file("-00001-of-00002.gguf", 30), file("-00002-of-00002.gguf", 30)}
        << QStringList{"Q4_K_M 110/100: README.md *model-Q4_K_M.gguf",
                       "All files 190/0: README.md model-Q4_K_M.gguf onnx/.gguf -00001-of-00002.gguf "
                       "-00002-of-00002.gguf"}
        << "Q4_K_M";

    // With no weights at all, "All files" is the only choice and thus the default as well, with
    // 1,500 + 3,000 + 700 = 5,200 bytes.
    QTest::newRow("only configuration files")
        << Files{file(".gitattributes", 1'500), file("README.md", 3'000), file("config.json", 700)}
        << QStringList{"All files 5200/0: .gitattributes README.md config.json"} << "All files";
    // No files means no choices, not an empty "All files". The empty default label stands for a
    // negative defaultIndex().
    QTest::newRow("empty repository") << Files{} << QStringList{} << QString();
    // Sizes unknown: the sums are unknown, the GGUF choices come by label, and Q4_K_M is still the default.
    QTest::newRow("names without sizes") << Files{unsized("README.md"), unsized("corvid-Q8_0.gguf"),
                                                  unsized("corvid-Q4_K_M.gguf")}
                                         << QStringList{"Q4_K_M ?/?: README.md *corvid-Q4_K_M.gguf",
                                                        "Q8_0 ?/?: README.md *corvid-Q8_0.gguf",
                                                        "All files ?/0: README.md corvid-Q8_0.gguf corvid-Q4_K_M.gguf"}
                                         << "Q4_K_M";
}

// Runs once per row. The choices are compared before the default, because QCOMPARE leaves the
// function at the first mismatch, and a wrong list explains a wrong default better than the other
// way round.
void TestDownloadChoices::grouping()
{
    QFETCH(Files, files);
    QFETCH(QStringList, choices);
    QFETCH(QString, defaultChoice);

    const DownloadChoices grouped(files);
    QStringList seen;
    for (const DownloadChoice& choice : grouped.choices())
        seen.append(describe(choice));
    QCOMPARE(seen, choices);
    // The index is tested before at() is called, since at() must not be given a negative index. An
    // index of -1 becomes the empty string that the row for an empty repository expects.
    QCOMPARE(grouped.defaultIndex() >= 0 ? grouped.choices().at(grouped.defaultIndex()).label : QString(),
             defaultChoice);
}

// Only GGUF choices offer the LM Studio destination; the kinds tell them apart, whatever the labels.
void TestDownloadChoices::ggufChoicesAreGGUFOnly()
{
    // The list mixes both ways a GGUF choice gets its label, a quantisation and a bare file name,
    // with weights of another format. "ggml-model" contains no hint of GGUF, so its kind cannot be
    // derived from the label.
    const DownloadChoices grouped(Files{file("README.md", 3'000), file("corvid-Q4_K_M.gguf", 4'920'000'000),
                                        file("model.safetensors", 16'000'000'000),
                                        file("ggml-model.gguf", 900'000'000)});
    QList<DownloadChoice::Kind> kinds;
    QStringList labels;
    for (const DownloadChoice& choice : grouped.choices()) {
        kinds.append(choice.kind);
        labels.append(choice.label);
    }
    // Labels are compared first so that the positions in the list of kinds are known to belong to
    // the expected choices. The GGUF choices come by size, 0.9 before 4.92 billion bytes, followed
    // by safetensors and "All files". The brackets around the lists are needed: the preprocessor
    // would otherwise split the macro's arguments at the commas inside the braces.
    QCOMPARE(labels, (QStringList{"ggml-model", "Q4_K_M", "safetensors", "All files"}));
    QCOMPARE(kinds, (QList<DownloadChoice::Kind>{DownloadChoice::Kind::gguf, DownloadChoice::Kind::gguf,
                                                 DownloadChoice::Kind::safetensors, DownloadChoice::Kind::allFiles}));
}

// A label without a bit count has to yield an empty optional. Zero would be a number, and would
// rank below every real quantisation if compared.
void TestDownloadChoices::bitsOfLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<std::optional<int>>("bits");

    QTest::newRow("K quant") << "Q4_K_M" << std::optional(4);
    QTest::newRow("legacy quant") << "Q8_0" << std::optional(8);
    // The label holds four numbers; the one directly after the Q counts, and the rest must not
    // change it.
    QTest::newRow("repacked quant") << "Q4_0_4_4" << std::optional(4);
    QTest::newRow("i-quant") << "IQ3_XXS" << std::optional(3);
    QTest::newRow("half precision") << "F16" << std::optional(16);
    QTest::newRow("brain float") << "BF16" << std::optional(16);
    QTest::newRow("single precision") << "F32" << std::optional(32);
    // Here the number stands in front of the word, while in the rows above it follows the letters.
    QTest::newRow("MLX bits") << "8bit" << std::optional(8);
    QTest::newRow("integer quant") << "INT4" << std::optional(4);
    QTest::newRow("format") << "safetensors" << std::optional<int>();
    // Starts with Q and contains digits, but other letters stand between them, so neither the 2
    // nor the 7 may be read as bits.
    QTest::newRow("name starting with Q") << "Qwen2.5-7B" << std::optional<int>();
    QTest::newRow("bare Q") << "Q" << std::optional<int>();
}

void TestDownloadChoices::bitsOfLabel()
{
    QFETCH(QString, label);
    QFETCH(std::optional<int>, bits);

    // Optionals compare equal when both are empty or both hold the same number, so this line
    // covers the rows with and without a result.
    QCOMPARE(DownloadChoices::bitsOfLabel(label), bits);
}

// Makes a main() with a QCoreApplication, so the test needs no display. The .moc file has to be
// included after the class because Q_OBJECT is used in a source file rather than a header.
QTEST_GUILESS_MAIN(TestDownloadChoices)
#include "test_download_choices.moc"
