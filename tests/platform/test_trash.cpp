/*
 * Moves real files and folders to the trash and checks the result on disk: the item under files/,
 * its record under info/ and the place it left. Before each case, init builds a temporary root and
 * points HOME and XDG_DATA_HOME into it, so the home trash lies inside that root; cleanup waits
 * for background work and then deletes it. Most cases call the blocking moveToTrashNow, while the
 * cases about threads and lifetime use moveToTrash with a context object and a callback. Two cases
 * need a second file system at /dev/shm and are skipped where it cannot be used.
 */
#include "platform/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Compares the number of bytes written with the size asked for, so a short write counts as
// failure. The file is closed when the function returns.
bool makeFile(const QString& path, const QByteArray& contents = "weights")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Creates missing parent folders too, and succeeds if the folder already exists. The single small
// file inside shows later that the contents moved along with the folder.
bool makeModelFolder(const QString& path)
{
    return QDir().mkpath(path) && makeFile(path + QStringLiteral("/model.gguf"));
}

// A file that cannot be opened reads as empty, so a missing file shows up in the callers as a
// mismatch in contents.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString& folder)
{
    // Hidden and System are included so that dot folders and broken links are seen as well. The
    // result is sorted by name, which the list comparisons rely on, and a folder that does not
    // exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The bytes of the file at path, named by the file system's bytes (QFile would re-encode the name).
QByteArray readNative(const QByteArray& path)
{
    // Stream buffer iterators take the bytes as they are, without skipping white space, so
    // newlines in the info file survive. A missing file gives an empty array.
    std::ifstream file(path.toStdString(), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
}

// The trash folder an item on /dev/shm (a separate RAM file system on Linux) gets, or empty when
// there is no such second writable file system, or when it already has a trash that a test must not
// touch.
QString secondMountTrash()
{
    // Different device numbers mean that a plain rename between the temporary folder and /dev/shm
    // is impossible, which is the situation the mount tests need. If both report the same device,
    // the result is empty and those tests are skipped.
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(QDir::tempPath()).constData(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        return {};
    const QString mountTrash = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
    if (QFileInfo::exists(mountTrash) || QFileInfo::exists(QStringLiteral("/dev/shm/.Trash")))
        return {};
    return mountTrash;
}

// The exact info file for an item trashed between `before` and `after` from `encodedPath`.
void verifyInfoText(const QByteArray& info, const QByteArray& encodedPath, const QDateTime& before,
                    const QDateTime& after)
{
    // Path is captured up to the next newline and DeletionDate must follow at once, so a raw
    // newline inside the path would break the match.
    static const QRegularExpression form(QStringLiteral(
        "^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n$"));
    const auto match = form.match(QString::fromUtf8(info));
    // A failing check returns from this helper alone. The failure is recorded for the test, but
    // the caller carries on with its next line.
    QVERIFY2(match.hasMatch(), info.constData());
    QCOMPARE(match.captured(1).toUtf8(), encodedPath);
    const QDateTime deleted = QDateTime::fromString(match.captured(2), Qt::ISODate);
    QVERIFY(deleted.isValid());
    // The file stores whole seconds, so the lower limit is cut down to one. A move started at
    // 12:00:05.700 is recorded as 12:00:05, which would otherwise look earlier than its own start.
    QVERIFY(deleted >= before.addMSecs(-before.time().msec()));
    QVERIFY(deleted <= after);
}

// For names that survive Qt's conversion to text and back. A name that is not UTF-8 has to go
// through readNative and verifyInfoText.
void verifyInfo(const QString& infoFile, const QByteArray& encodedPath, const QDateTime& before, const QDateTime& after)
{
    verifyInfoText(readAll(infoFile), encodedPath, before, after);
}

}   // namespace

class TestTrash : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that init can make a new folder for each case and cleanup can delete it
    // at a fixed moment.
    std::unique_ptr<QTemporaryDir> root;
    QString home;
    // Nothing creates this folder beforehand, so a case that trashes into it also shows that
    // missing parent folders are made.
    QString dataHome;

    // Holds only while XDG_DATA_HOME is set to dataHome. The case that unsets the variable builds
    // its expected path from home.
    QString homeTrash() const { return dataHome + QStringLiteral("/Trash"); }
    // The temporary root with every byte outside [A-Za-z0-9/._-] encoded would differ from the
    // plain path: the expected Path values below rely on the root being plain.
    QByteArray encodedRoot() const { return QFile::encodeName(root->path()); }

private Q_SLOTS:
    // Qt Test calls this before each case and also before each data row, so rows cannot meet each
    // other's files in the trash.
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9/._-]+$")).match(root->path()).hasMatch());
        home = root->filePath(QStringLiteral("home"));
        dataHome = root->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(home));
        // Both variables are redirected because the trash location depends on either one: the data
        // folder when it is set, the home folder when it is not. The user's own trash stays out of
        // the test.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    }

    void cleanup()
    {
        // A move still running on a pool thread would work inside the folder that the next line
        // deletes, so the pool has to be idle first.
        QThreadPool::globalInstance()->waitForDone();
        root.reset();
    }

    void movesItemWithEncodedPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QByteArray>("encodedName");

        // Encoding works on UTF-8 bytes: the accented letter is C3 A9 and becomes %C3%A9, a space
        // becomes %20 and the percent sign itself %25.
        QTest::newRow("folder with space, percent and accent")
            << QStringLiteral("Corvid 8B 100% Q4 é") << true << QByteArray("Corvid%208B%20100%25%20Q4%20%C3%A9");
        QTest::newRow("plain file") << QStringLiteral("weights.gguf") << false << QByteArray("weights.gguf");
        QTest::newRow("characters with meaning in URLs")
            << QStringLiteral("a#b?c&d=e+f") << false << QByteArray("a%23b%3Fc%26d%3De%2Bf");
        // The info file has one key per line, so a newline left as it is would cut the path short
        // and turn the rest into a line of its own.
        QTest::newRow("newline in the name") << QStringLiteral("two\nlines") << true << QByteArray("two%0Alines");
        QTest::newRow("non-Latin script") << QStringLiteral("模型") << true << QByteArray("%E6%A8%A1%E5%9E%8B");
    }

    void movesItemWithEncodedPath()
    {
        QFETCH(QString, name);
        QFETCH(bool, isFolder);
        QFETCH(QByteArray, encodedName);

        const QString store = root->filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(store));
        const QString item = store + QLatin1Char('/') + name;
        QVERIFY(isFolder ? makeModelFolder(item) : makeFile(item));

        // The two clock readings enclose the move, and verifyInfo requires the recorded date to
        // fall between them.
        const QDateTime before = QDateTime::currentDateTime();
        QString trashed;
        const auto error = moveToTrashNow(item, &trashed);
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(!error, qPrintable(error.value_or(QString())));

        QVERIFY(!QFileInfo::exists(item));
        const QString inTrash = homeTrash() + QStringLiteral("/files/") + name;
        // The optional second argument receives the item's final place in the trash, which may
        // differ from its old name after a clash.
        QCOMPARE(trashed, inTrash);
        if (isFolder)
            QCOMPARE(readAll(inTrash + QStringLiteral("/model.gguf")), QByteArray("weights"));
        else
            QCOMPARE(readAll(inTrash), QByteArray("weights"));
        // The info file carries the plain name, while the Path inside it is percent-encoded. The
        // list must hold exactly this one entry.
        QCOMPARE(entries(homeTrash() + QStringLiteral("/info")), QStringList{name + QStringLiteral(".trashinfo")});
        verifyInfo(homeTrash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"),
                   encodedRoot() + "/store/" + encodedName, before, after);
    }

    void nameClashesGetUniqueNames()
    {
        // Three models of one name from three folders, plus a stray leftover in files/ that has no
        // info file: none may overwrite another.
        QVERIFY(QDir().mkpath(homeTrash() + QStringLiteral("/files/Model.3")));
        QStringList originals;
        for (const char* folder : {"one", "two", "three"}) {
            const QString item = root->filePath(QString::fromLatin1(folder) + QStringLiteral("/Model"));
            QVERIFY(makeModelFolder(item));
            // Each folder's name is written into its copy, so the checks below can tell which
            // original ended up under which name.
            QVERIFY(makeFile(item + QStringLiteral("/origin"), folder));
            originals << item;
        }
        const QDateTime before = QDateTime::currentDateTime();
        for (const QString& item : originals) {
            const auto error = moveToTrashNow(item);
            QVERIFY2(!error, qPrintable(error.value_or(QString())));
        }
        const QDateTime after = QDateTime::currentDateTime();

        const QString files = homeTrash() + QStringLiteral("/files/");
        const QString info = homeTrash() + QStringLiteral("/info/");
        // The first item keeps its name and the second becomes Model.2. The third finds Model.3
        // taken by the leftover, although that has no info file, and moves on to Model.4.
        QCOMPARE(entries(files), (QStringList{"Model", "Model.2", "Model.3", "Model.4"}));
        // Sorted by name, the digit in Model.2 comes before the t of trashinfo, which is why the
        // unnumbered file is last.
        QCOMPARE(entries(info), (QStringList{"Model.2.trashinfo", "Model.4.trashinfo", "Model.trashinfo"}));
        QCOMPARE(readAll(files + QStringLiteral("Model/origin")), QByteArray("one"));
        QCOMPARE(readAll(files + QStringLiteral("Model.2/origin")), QByteArray("two"));
        QCOMPARE(readAll(files + QStringLiteral("Model.4/origin")), QByteArray("three"));
        // The leftover is still empty, so no item was moved into it or merged with it.
        QVERIFY(entries(files + QStringLiteral("Model.3")).isEmpty());
        verifyInfo(info + QStringLiteral("Model.trashinfo"), encodedRoot() + "/one/Model", before, after);
        verifyInfo(info + QStringLiteral("Model.2.trashinfo"), encodedRoot() + "/two/Model", before, after);
        verifyInfo(info + QStringLiteral("Model.4.trashinfo"), encodedRoot() + "/three/Model", before, after);
    }

    void nameThatIsNotUtf8IsTrashedNotItsTwin()
    {
        // x<FF> decodes to the same text as its twin x<U+FFFD>: the Trash must move the item named
        // by the bytes, and record those bytes percent-encoded.
        const QByteArray store = QFile::encodeName(root->filePath(QStringLiteral("store")));
        QVERIFY(QDir().mkpath(QFile::decodeName(store)));
        // From here on this item is addressed by bytes and system calls. Going through QString
        // would turn FF into U+FFFD and silently address the twin.
        const QByteArray item = store + "/x\xff";
        const QByteArray twin = store + "/x\xef\xbf\xbd";
        QVERIFY(::mkdir(item.constData(), 0755) == 0);
        // Covers an early return from a failed check. After a successful move the folder is gone
        // and this call merely fails.
        const auto removeItem = qScopeGuard([&item] { ::rmdir(item.constData()); });
        QVERIFY(::mkdir(twin.constData(), 0755) == 0);
        // The marker makes the twin recognisable later, and also means that a plain rmdir could
        // not remove it.
        QVERIFY(makeFile(QFile::decodeName(twin) + QStringLiteral("/origin"), "twin"));

        QObject context;
        // Two layers: the outer one tells whether the callback has run, the inner one holds the
        // error, if there was one. A single optional could not tell success from no answer yet.
        std::optional<std::optional<QString>> result;
        const QDateTime before = QDateTime::currentDateTime();
        // Passes the name as bytes, where other cases pass a QString; that is how the FF reaches
        // the move unchanged.
        moveToTrash(item, &context, [&result](std::optional<QString> error) { result = error; });
        QTRY_VERIFY(result.has_value());
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(!*result, qPrintable(result->value_or(QString())));

        struct stat info {};
        // -1 means that the byte name no longer exists in the old place. The twin is checked
        // separately on the next line, as both would look the same through Qt.
        QCOMPARE(::lstat(item.constData(), &info), -1);
        QCOMPARE(readAll(QFile::decodeName(twin) + QStringLiteral("/origin")), QByteArray("twin"));
        const QByteArray trash = QFile::encodeName(homeTrash());
        const QByteArray trashed = trash + "/files/x\xff";
        const QByteArray infoFile = trash + "/info/x\xff.trashinfo";
        // QTemporaryDir cannot remove names that are not UTF-8 either.
        const auto removeTrashed = qScopeGuard([&] {
            ::rmdir(trashed.constData());
            ::unlink(infoFile.constData());
        });
        QCOMPARE(::lstat(trashed.constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        // The byte is recorded as %FF, so the original name can be restored exactly. Encoding the
        // decoded text would have given %EF%BF%BD, the twin's name.
        verifyInfoText(readNative(infoFile), encodedRoot() + "/store/x%FF", before, after);
    }

    void missingItemFailsWithoutInfoFile()
    {
        // The folder around the item does not exist either. The message must still name the item
        // and say that it is missing.
        const QString item = root->filePath(QStringLiteral("store/Gone Model"));
        const auto error = moveToTrashNow(item);
        QVERIFY(error.has_value());
        QVERIFY2(error->contains(QStringLiteral("Gone Model")), qPrintable(*error));
        QVERIFY2(error->contains(QStringLiteral("doesn't exist")), qPrintable(*error));
        // Holds whether or not the trash folders were created, because a missing folder also lists
        // as empty. What matters is that no record is left for an item that was not moved.
        QVERIFY(entries(homeTrash() + QStringLiteral("/info")).isEmpty());
        QVERIFY(entries(homeTrash() + QStringLiteral("/files")).isEmpty());
    }

    void symbolicLinkIsTrashedNotItsTarget()
    {
        const QString target = root->filePath(QStringLiteral("real"));
        QVERIFY(makeModelFolder(target));
        const QString link = root->filePath(QStringLiteral("store/Linked Model"));
        QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("store"))));
        QVERIFY(QFile::link(target, link));

        QVERIFY(!moveToTrashNow(link));
        // Asks about the link itself. The target still exists, and its contents are checked next
        // to show that the move did not follow the link.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(readAll(target + QStringLiteral("/model.gguf")), QByteArray("weights"));
        const QFileInfo trashed(homeTrash() + QStringLiteral("/files/Linked Model"));
        QVERIFY(trashed.isSymLink());
        // The link was made with an absolute target, so it points to the same folder from its new
        // place in the trash.
        QCOMPARE(trashed.symLinkTarget(), target);
    }

    void missingDataFolderIsCreatedPrivately()
    {
        // No XDG_DATA_HOME and no ~/.local/share: the home trash goes to ~/.local/share/Trash,
        // created for the user alone, and nothing lands in the working directory.
        qunsetenv("XDG_DATA_HOME");
        const QString item = home + QStringLiteral("/Model");
        QVERIFY(makeModelFolder(item));
        // Listed before and after, since a path built from an empty variable would be relative and
        // would create its folders right here.
        const QString workingDirectory = QDir::currentPath();
        const QStringList before = entries(workingDirectory);

        QVERIFY(!moveToTrashNow(item));

        const QString trash = home + QStringLiteral("/.local/share/Trash");
        QCOMPARE(readAll(trash + QStringLiteral("/files/Model/model.gguf")), QByteArray("weights"));
        QVERIFY(QFileInfo::exists(trash + QStringLiteral("/info/Model.trashinfo")));
        for (const QString& folder :
             QStringList{trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            // The mask keeps the permission bits and drops the file type that st_mode also
            // carries. 0700 gives access to the owner and to nobody else.
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
        }
        QCOMPARE(entries(workingDirectory), before);
    }

    void itemOnAnotherMountUsesThatMountsTrash()
    {
        // /dev/shm is a separate RAM file system on Linux; the item must go to its own .Trash-$UID,
        // never be copied into the home trash.
        const QString mountTrash = secondMountTrash();
        if (mountTrash.isEmpty())
            QSKIP("no second writable file system without a trash of its own");

        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/larkspan-trash-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        const QString item = elsewhere.filePath(QStringLiteral("Remote Model"));
        QVERIFY(makeModelFolder(item));
        // Set up before the move, so the mount's trash is removed even if a later check fails. It
        // deletes the whole folder, which is acceptable because secondMountTrash reported that
        // none existed before.
        const auto removeMountTrash = qScopeGuard([&] { QDir(mountTrash).removeRecursively(); });
        QString trashed;
        const auto error = moveToTrashNow(item, &trashed);
        const QByteArray info = readAll(mountTrash + QStringLiteral("/info/Remote Model.trashinfo"));
        const QByteArray contents = readAll(mountTrash + QStringLiteral("/files/Remote Model/model.gguf"));
        struct stat trashInfo {};
        const bool statted = ::stat(QFile::encodeName(mountTrash).constData(), &trashInfo) == 0;

        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(trashed, mountTrash + QStringLiteral("/files/Remote Model"));
        QCOMPARE(contents, QByteArray("weights"));
        QVERIFY(statted);
        QCOMPARE(trashInfo.st_mode & 0777, mode_t(0700));
        // The newlines on both sides make this a match of the full line. Path is absolute here
        // too, even though the trash lies on the same mount as the item.
        QVERIFY(info.contains(QByteArray("\nPath=" + QFile::encodeName(elsewhere.path()) + "/Remote%20Model\n")));
        // The home trash was not even created, so nothing was copied across file systems.
        QVERIFY(!QFileInfo::exists(homeTrash()));
    }

    void itemReachedThroughALinkedFolderUsesTheTargetMountsTrash()
    {
        // A large hub cache is often kept on a data disk, with ~/.cache/huggingface a link to it. The
        // item lives on the data disk: its trash is that disk's top-level one, not a folder inside
        // the link (which no file manager looks at), and Path names where the item really was.
        const QString mountTrash = secondMountTrash();
        if (mountTrash.isEmpty())
            QSKIP("no second writable file system without a trash of its own");

        QTemporaryDir disk(QStringLiteral("/dev/shm/larkspan-disk-XXXXXX"));
        QVERIFY(disk.isValid());
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.cache")));
        QVERIFY(QFile::link(disk.path(), home + QStringLiteral("/.cache/huggingface")));
        const QString item = home + QStringLiteral("/.cache/huggingface/hub/models--acme--Corvid");
        // The path runs through the link, so the folder and its file are really created on
        // /dev/shm.
        QVERIFY(makeModelFolder(item));
        const auto removeMountTrash = qScopeGuard([&] { QDir(mountTrash).removeRecursively(); });
        QString trashed;
        const auto error = moveToTrashNow(item, &trashed);

        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(trashed, mountTrash + QStringLiteral("/files/models--acme--Corvid"));
        QCOMPARE(readAll(trashed + QStringLiteral("/model.gguf")), QByteArray("weights"));
        QVERIFY(!QFileInfo::exists(item));
        // Hidden entries are listed too, so a trash folder placed at the link's target would
        // appear next to hub.
        QCOMPARE(entries(disk.path()), QStringList{"hub"});
        QCOMPARE(entries(disk.filePath(QStringLiteral("hub"))), QStringList());
        const QByteArray info = readAll(mountTrash + QStringLiteral("/info/models--acme--Corvid.trashinfo"));
        // The recorded path starts with the disk's own folder and not with the link under home, so
        // it remains correct if the link is later changed or removed.
        QVERIFY2(info.contains(QByteArray("\nPath=" + QFile::encodeName(disk.path()) + "/hub/models--acme--Corvid\n")),
                 info.constData());
        QVERIFY(!QFileInfo::exists(homeTrash()));
    }

    void resultArrivesOnMainThread()
    {
        const QString item = root->filePath(QStringLiteral("Model"));
        QVERIFY(makeModelFolder(item));
        QObject context;
        bool called = false;
        // Starts with a value, so the later check for an empty result passes only if the callback
        // has really stored a success.
        std::optional<QString> result = QStringLiteral("not called");
        QThread* thread = nullptr;
        moveToTrash(item, &context, [&](std::optional<QString> error) {
            called = true;
            result = error;
            thread = QThread::currentThread();
        });
        QVERIFY(!called);   // never synchronously
        QTRY_VERIFY(called);
        QVERIFY(!result);
        // The application object lives in the main thread, so its thread is the one to compare
        // with. The move itself may run elsewhere; the answer has to come back here.
        QCOMPARE(thread, QCoreApplication::instance()->thread());
        QVERIFY(QFileInfo::exists(homeTrash() + QStringLiteral("/files/Model")));
    }

    void errorArrivesOnMainThread()
    {
        QObject context;
        std::optional<QString> result;
        bool called = false;
        moveToTrash(root->filePath(QStringLiteral("absent")), &context, [&](std::optional<QString> error) {
            called = true;
            result = error;
        });
        // The wait runs the event loop, through which the error reaches the callback in the same
        // way as a success does.
        QTRY_VERIFY(called);
        QVERIFY(result.has_value());
        QVERIFY(result->contains(QStringLiteral("doesn't exist")));
    }

    void nothingIsCalledOnceContextIsGone()
    {
        const QString item = root->filePath(QStringLiteral("Model"));
        QVERIFY(makeModelFolder(item));
        // A plain pointer, so that the context can be deleted at an exact point: after the move
        // was requested and before its answer could be delivered.
        auto* context = new QObject;
        bool called = false;
        moveToTrash(item, context, [&called](std::optional<QString>) { called = true; });
        delete context;
        // The worker has to finish first. Its answer, if it queued one, would then be delivered by
        // the event passes below, and the flag would show it.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!called);
        // The move itself still happened: only the answer is dropped.
        QVERIFY(QFileInfo::exists(homeTrash() + QStringLiteral("/files/Model")));
    }
};

// The variant without a GUI is enough: the queued answers need an event loop, but nothing here
// opens a window.
QTEST_GUILESS_MAIN(TestTrash)
#include "test_trash.moc"
