#include "support/ScopedEnvironment.h"

#include "catalogue/StoreRoots.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestStoreRoots : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hubCacheRootFollowsTheHubsOwnOrder_data();
    void hubCacheRootFollowsTheHubsOwnOrder();
    void lmStudioRootFollowsLMStudiosOwnFiles_data();
    void lmStudioRootFollowsLMStudiosOwnFiles();
    // Has no partner ending in _data, so Qt Test runs it once; the other tests run once for each
    // row of theirs.
    void lmStudioFilesThatAreNotFilesAreSkipped();
    void ollamaRootFollowsOllamasOrder_data();
    void ollamaRootFollowsOllamasOrder();
};

namespace {

// A file of the fixture: its text with "<home>" standing for the test's home folder, or one of the
// damaged forms below.
// "elsèwhere" in Latin-1: a decoder that guessed would find the folder of that name.
const QByteArray notUtf8 = "<home>/els\xe8where\n";
// A marker, not the file's text: fileBytes() replaces it whole, so the row itself need not hold a
// megabyte.
const QByteArray huge = "<huge>";

QByteArray fileBytes(QByteArray text, const QString& home)
{
    // Sound JSON naming a folder that exists in the row using it, followed by 1,048,576 spaces,
    // which JSON allows. If the size were not checked, this setting would be followed, so the
    // fallback shows that it is.
    if (text == huge)
        return QByteArray("{\"downloadsFolder\": \"") + home.toUtf8() + "/elsewhere/models\"}" +
               QByteArray(1024 * 1024, ' ');
    // The replacement works on bytes, so the lone byte E8 in a damaged text reaches the file
    // unchanged. Going through QString would have repaired or replaced it.
    return text.replace("<home>", home.toUtf8());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too. The QFile closes on return, so the bytes are in the
    // file before the resolver opens it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}   // namespace

void TestStoreRoots::lmStudioRootFollowsLMStudiosOwnFiles_data()
{
    // The pointer file's bytes and settings.json's ("-": no such file; settings.json lives in the home the
    // pointer names, or .lmstudio), the folders that exist ("name->target" a link), and the models folder
    // expected.
    QTest::addColumn<QByteArray>("pointer");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");

    const QByteArray none = "-";
    const QStringList lm{".lmstudio/models"};
    const QStringList moved{"elsewhere/models", ".lmstudio/models"};
    const QString fallback = "<home>/.lmstudio/models";
    QTest::newRow("nothing at all: the default, not created") << none << none << QStringList() << fallback;
    QTest::newRow("default folder") << none << none << lm << fallback;
    QTest::newRow("pointer names the home")
        << QByteArray("<home>/elsewhere\n") << none << QStringList{"elsewhere/models"} << "<home>/elsewhere/models";
    QTest::newRow("pointer: first line only, spaces trimmed")
        << QByteArray("  <home>/elsewhere  \r\n/somewhere/else\n") << none << QStringList{"elsewhere/models"}
        << "<home>/elsewhere/models";
    QTest::newRow("pointer to a missing folder") << QByteArray("<home>/gone\n") << none << lm << fallback;
    QTest::newRow("pointer relative") << QByteArray("elsewhere\n") << none << moved << fallback;
    QTest::newRow("pointer to the root") << QByteArray("/\n") << none << lm << fallback;
    QTest::newRow("pointer empty") << QByteArray("") << none << lm << fallback;
    QTest::newRow("pointer not UTF-8") << notUtf8 << none << QStringList{"elsèwhere/models", ".lmstudio/models"}
                                       << fallback;
    QTest::newRow("settings choose a folder")
        << none << QByteArray(R"({"downloadsFolder": "<home>/elsewhere/models", "other": 1})") << moved
        << "<home>/elsewhere/models";
    QTest::newRow("settings: tilde is the home folder")
        << none << QByteArray(R"({"downloadsFolder": "~/elsewhere/models"})") << moved << "<home>/elsewhere/models";
    QTest::newRow("settings name a missing folder")
        << none << QByteArray(R"({"downloadsFolder": "<home>/gone"})") << lm << fallback;
    QTest::newRow("settings: empty string") << none << QByteArray(R"({"downloadsFolder": ""})") << moved << fallback;
    QTest::newRow("settings: not a string") << none << QByteArray(R"({"downloadsFolder": 7})") << moved << fallback;
    QTest::newRow("settings: the root") << none << QByteArray(R"({"downloadsFolder": "/"})") << moved << fallback;
    QTest::newRow("settings: relative") << none << QByteArray(R"({"downloadsFolder": "elsewhere/models"})") << moved
                                        << fallback;
    QTest::newRow("settings not JSON") << none << QByteArray("downloadsFolder=<home>/elsewhere/models") << moved
                                       << fallback;
    QTest::newRow("settings: a JSON array")
        << none << QByteArray(R"(["<home>/elsewhere/models"])") << moved << fallback;
    QTest::newRow("settings not UTF-8") << none << QByteArray("{\"downloadsFolder\": \"<home>/els\xe8where\"}")
                                        << QStringList{"elsèwhere", ".lmstudio/models"} << fallback;
    QTest::newRow("settings larger than 1 MiB") << none << huge << moved << fallback;
    QTest::newRow("pointer and settings together")
        << QByteArray("<home>/lmhome\n") << QByteArray(R"({"downloadsFolder": "<home>/elsewhere/models"})")
        << QStringList{"lmhome", "elsewhere/models"} << "<home>/elsewhere/models";
    // Hostile values: whatever names the file system's root, or a Qt resource, leaves the default.
    const QString up = QStringLiteral("/..").repeated(32);
    QTest::newRow("settings: /..") << none << QByteArray(R"({"downloadsFolder": "/.."})") << moved << fallback;
    QTest::newRow("settings: up from the home to the root")
        << none << QByteArray(R"({"downloadsFolder": "<home>)") + up.toUtf8() + R"("})" << moved << fallback;
    QTest::newRow("settings: ~ and up to the root")
        << none << QByteArray(R"({"downloadsFolder": "~)") + up.toUtf8() + R"("})" << moved << fallback;
    QTest::newRow("settings: a link to the root") << none << QByteArray(R"({"downloadsFolder": "<home>/root"})")
                                                  << QStringList{".lmstudio/models", "root->/"} << fallback;
    QTest::newRow("settings: a resource path")
        << none << QByteArray(R"({"downloadsFolder": ":"})") << moved << fallback;
    QTest::newRow("settings: a resource folder")
        << none << QByteArray(R"({"downloadsFolder": ":/qt-project.org"})") << moved << fallback;
    QTest::newRow("settings: a link, resolved to its folder")
        << none << QByteArray(R"({"downloadsFolder": "<home>/link"})")
        << QStringList{".lmstudio/models", "elsewhere/models", "link->elsewhere/models"} << "<home>/elsewhere/models";
    QTest::newRow("settings: dots inside the home, resolved")
        << none << QByteArray(R"({"downloadsFolder": "<home>/elsewhere/../elsewhere/./models"})") << moved
        << "<home>/elsewhere/models";
    QTest::newRow("pointer: /..") << QByteArray("/..\n") << none << lm << fallback;
    QTest::newRow("pointer: a link to the root")
        << QByteArray("<home>/root\n") << none << QStringList{".lmstudio/models", "root->/"} << fallback;
    QTest::newRow("pointer: a resource path") << QByteArray(":\n") << none << lm << fallback;
    QTest::newRow("pointer: a link, resolved to its folder")
        << QByteArray("<home>/link\n") << none << QStringList{"elsewhere/models", "link->elsewhere"}
        << "<home>/elsewhere/models";
    QTest::newRow("older folder when the default is missing")
        << none << none << QStringList{".cache/lm-studio/models"} << "<home>/.cache/lm-studio/models";
    QTest::newRow("older folder when the chosen one is missing")
        << none << QByteArray(R"({"downloadsFolder": "<home>/gone"})")
        << QStringList{".lmstudio", ".cache/lm-studio/models"} << "<home>/.cache/lm-studio/models";
    QTest::newRow("default before the older folder")
        << none << none << QStringList{".lmstudio/models", ".cache/lm-studio/models"} << fallback;
}

void TestStoreRoots::lmStudioRootFollowsLMStudiosOwnFiles()
{
    QFETCH(QByteArray, pointer);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const ScopedEnvironment environment{{"HOME", home.path().toUtf8()}};
    for (const QString& folder : std::as_const(folders)) {
        if (const qsizetype arrow = folder.indexOf(QLatin1String("->")); arrow > 0) {
            const QString target = folder.mid(arrow + 2);
            const QString link = home.filePath(folder.left(arrow));
            QVERIFY(
                ::symlink(
                    QFile::encodeName(target.startsWith(QLatin1Char('/')) ? target : home.filePath(target)).constData(),
                    QFile::encodeName(link).constData()) == 0);
        } else {
            QVERIFY(QDir(home.path()).mkpath(folder));
        }
    }
    QString lmHome = home.path() + QStringLiteral("/.lmstudio");
    if (pointer != "-") {
        QVERIFY(writeFile(home.filePath(QStringLiteral(".lmstudio-home-pointer")), fileBytes(pointer, home.path())));
        if (folders.contains(QStringLiteral("lmhome")))
            lmHome = home.filePath(QStringLiteral("lmhome"));
    }
    if (settings != "-") {
        QVERIFY(QDir().mkpath(lmHome));
        QVERIFY(writeFile(lmHome + QStringLiteral("/settings.json"), fileBytes(settings, home.path())));
    }
    QCOMPARE(lmStudioRoot(), QString(expected).replace(QLatin1String("<home>"), home.path()));
}

// A pipe where the pointer or settings file should be (nobody writes to it) is passed over at once: the
// root is resolved on the main thread too, which must never wait on it.
void TestStoreRoots::lmStudioFilesThatAreNotFilesAreSkipped()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const ScopedEnvironment environment{{"HOME", home.path().toUtf8()}};
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".lmstudio/models")));
    const QStringList pipes{home.filePath(QStringLiteral(".lmstudio-home-pointer")),
                            home.filePath(QStringLiteral(".lmstudio/settings.json"))};
    // Opening a pipe for reading normally blocks until some process opens it for writing, and here
    // none does, so a plain open would hang.
    for (const QString& pipe : pipes)
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);

    QString root;
    // The lambda writes root on the other thread. It may be read, and may go out of scope, only
    // after that thread has ended.
    QThread* resolving = QThread::create([&root] { root = lmStudioRoot(); });
    resolving->start();
    const bool ended = resolving->wait(5000);
    if (!ended) {
        // Let a reader stuck on a pipe go: a writer that opens and closes each pipe gives it the end.
        for (int round = 0; round < 10 && !resolving->isFinished(); ++round) {
            // A stuck reader let go of the first pipe may run straight into the second, hence the
            // rounds: up to 10 with 200 ms each, about 2 seconds.
            for (const QString& pipe : pipes) {
                // With O_NONBLOCK, opening the write end fails at once when nobody is reading, so
                // this thread cannot get stuck in its turn. The negative result then just means
                // there is no reader to free.
                const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            }
            resolving->wait(200);
        }
        // No limit here: deleting a QThread that is still running ends the program, and the lambda
        // still refers to root.
        resolving->wait();
    }
    delete resolving;
    // Checked only after the thread is joined and deleted, because a failed check returns from the
    // function at once.
    QVERIFY2(ended, "resolving LM Studio's folder waited on a pipe");
    QCOMPARE(root, home.filePath(QStringLiteral(".lmstudio/models")));
}

void TestStoreRoots::ollamaRootFollowsOllamasOrder_data()
{
    // OLLAMA_MODELS ("-": unset), whether ~/.ollama/models exists, and the root expected.
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("ownStore");
    QTest::addColumn<QString>("expected");
    const QString system = "/usr/share/ollama/.ollama/models";
    // The test never creates /srv/ollama while the user's own store exists, so the variable is
    // taken at its word without a look at the disk.
    QTest::newRow("variable wins") << "/srv/ollama" << true << "/srv/ollama";
    QTest::newRow("variable with tilde") << "~/models" << false << "<home>/models";
    QTest::newRow("empty variable is unset") << "" << true << "<home>/.ollama/models";
    QTest::newRow("the user's own store") << "-" << true << "<home>/.ollama/models";
    // With no variable and no store in the home, the fixed system path is the last resort. The row
    // does not create it either.
    QTest::newRow("the system service's store") << "-" << false << system;
}

void TestStoreRoots::ollamaRootFollowsOllamasOrder()
{
    QFETCH(QString, variable);
    QFETCH(bool, ownStore);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // "-" becomes an empty Value, which unsets the variable, while "" sets it to an empty text.
    // The two rows keep those cases apart, though both lead to the same answer.
    const ScopedEnvironment environment{
        {"HOME", home.path().toUtf8()},
        {"OLLAMA_MODELS", variable == QLatin1String("-") ? ScopedEnvironment::Value() : variable.toUtf8()}};
    if (ownStore)
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".ollama/models")));
    QCOMPARE(ollamaRoot(), QString(expected).replace(QLatin1String("<home>"), home.path()));
}

void TestStoreRoots::hubCacheRootFollowsTheHubsOwnOrder_data()
{
    // Values of HF_HUB_CACHE, HUGGINGFACE_HUB_CACHE, HF_HOME, XDG_CACHE_HOME ("-": unset), and the
    // expected roots of the cache and of the hub's home; "<home>" is the test's home folder.
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("hfHome");

    const QString h = QStringLiteral("<home>/.cache/huggingface");
    QTest::newRow("nothing set") << QStringList{"-", "-", "-", "-"} << h + "/hub" << h;
    // The two answers are found separately: the cache folder comes from HF_HUB_CACHE, yet the
    // hub's home still comes from HF_HOME.
    QTest::newRow("all set: HF_HUB_CACHE wins") << QStringList{"/a/hub", "/b/hub", "/c", "/d"} << "/a/hub"
                                                << "/c";
    QTest::newRow("legacy HUGGINGFACE_HUB_CACHE before HF_HOME") << QStringList{"-", "/b/hub", "/c", "/d"} << "/b/hub"
                                                                 << "/c";
    QTest::newRow("HF_HOME before XDG_CACHE_HOME") << QStringList{"-", "-", "/c", "/d"} << "/c/hub"
                                                   << "/c";
    // Two levels are added below this variable, "huggingface" for the home and "hub" for the
    // cache, whereas HF_HOME gets only "hub".
    QTest::newRow("XDG_CACHE_HOME alone") << QStringList{"-", "-", "-", "/d"} << "/d/huggingface/hub"
                                          << "/d/huggingface";
    QTest::newRow("empty values count as unset") << QStringList{"", "", "", ""} << h + "/hub" << h;
    // An empty value does not stop the search; the next variable in the order is asked.
    QTest::newRow("empty HF_HUB_CACHE falls through") << QStringList{"", "/b/hub", "-", "-"} << "/b/hub" << h;
    QTest::newRow("tilde is the home folder") << QStringList{"-", "-", "~/hf", "-"} << "<home>/hf/hub"
                                              << "<home>/hf";
    // "/a/./cache//" becomes "/a/cache", so the same folder has one spelling. The home is not
    // affected by the cache variable.
    QTest::newRow("trailing slash and dots cleaned") << QStringList{"/a/./cache//", "-", "-", "-"} << "/a/cache" << h;
}

void TestStoreRoots::hubCacheRootFollowsTheHubsOwnOrder()
{
    QFETCH(QStringList, variables);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Index 0 to 3 follows the order of the columns' list. All four variables are set or unset in
    // each row, so values from the tester's shell cannot leak in.
    const auto value = [&](int index) -> ScopedEnvironment::Value {
        if (variables.at(index) == QLatin1String("-"))
            return std::nullopt;
        return variables.at(index).toUtf8();
    };
    const ScopedEnvironment environment{{"HOME", home.path().toUtf8()},
                                        {"HF_HUB_CACHE", value(0)},
                                        {"HUGGINGFACE_HUB_CACHE", value(1)},
                                        {"HF_HOME", value(2)},
                                        {"XDG_CACHE_HOME", value(3)}};
    const auto expanded = [&](QString path) { return path.replace(QLatin1String("<home>"), home.path()); };
    QFETCH(QString, cache);
    QCOMPARE(hubCacheRootFromEnvironment(), expanded(cache));
    QFETCH(QString, hfHome);
    QCOMPARE(huggingFaceHome(), expanded(hfHome));
}

QTEST_GUILESS_MAIN(TestStoreRoots)
#include "test_store_roots.moc"
