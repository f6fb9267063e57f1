// The terminal side of the binary: which arguments are its own, what each prints and with which
// exit status, without a display.

#include "support/FixtureHome.h"

#include "app/CommandLine.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Stays null until main() points it at its own FixtureHome, which outlives the whole test run.
FixtureHome* fixture = nullptr;

struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the command line inside the test process, with two memory buffers in place of the
// terminal's streams, so a test can check that text went to the right one. The arguments exclude
// the program name, and each call parses them afresh.
Outcome run(const QStringList& arguments)
{
    QBuffer out;
    QBuffer err;
    // A QBuffer takes no writes until it is opened.
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const int status = CommandLine(arguments).run(out, err);
    return {status, out.data(), err.data()};
}

}   // namespace

// Lets the enum be stored in a QVariant, which is how a data column carries it from parsing_data()
// to parsing(). The macro belongs at global scope.
Q_DECLARE_METATYPE(CommandLine::Action)

class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so no case sees
    // models added by an earlier one.
    void init() { fixture->clearStores(); }
    // Runs after a failed check too, so the plain file that listStatus() puts in place of a store
    // folder never stays. Where there is no such file, the removal fails harmlessly.
    void cleanup() { QFile::remove(fixture->lmStudioModels()); }

    // Which arguments make a terminal answer, which one; every usage error is explained on standard
    // error, with nothing on standard output, and exits 2.
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        using A = CommandLine::Action;
        QTest::newRow("none: the tray") << QStringList() << A::runTray;
        QTest::newRow("Qt's own options: the tray") << QStringList{"-platform", "xcb"} << A::runTray;
        QTest::newRow("--list") << QStringList{"--list"} << A::list;
        // The order of the two options does not matter, but --json only modifies --list: alone or
        // beside --version it is a usage error.
        QTest::newRow("--list --json") << QStringList{"--list", "--json"} << A::list;
        QTest::newRow("--json --list") << QStringList{"--json", "--list"} << A::list;
        QTest::newRow("--version") << QStringList{"--version"} << A::version;
        QTest::newRow("-v") << QStringList{"-v"} << A::version;
        QTest::newRow("--help") << QStringList{"--help"} << A::help;
        QTest::newRow("-h") << QStringList{"-h"} << A::help;
        QTest::newRow("unknown option") << QStringList{"--lsit"} << A::usageError;
        QTest::newRow("--json alone") << QStringList{"--json"} << A::usageError;
        QTest::newRow("--json with --version") << QStringList{"--version", "--json"} << A::usageError;
        QTest::newRow("-- alone") << QStringList{"--"} << A::usageError;
        QTest::newRow("two actions") << QStringList{"--list", "--version"} << A::usageError;
        QTest::newRow("an argument after --list") << QStringList{"--list", "models"} << A::usageError;
        // The same two Qt arguments that start the tray on their own are refused once --list joins
        // them.
        QTest::newRow("a Qt option with ours") << QStringList{"-platform", "xcb", "--list"} << A::usageError;
    }
    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QCOMPARE(CommandLine(arguments).action(), action);
        // Only the usage error rows are run; for the others the chosen action is the whole check.
        if (action == CommandLine::Action::usageError) {
            const Outcome outcome = run(arguments);
            QCOMPARE(outcome.status, 2);
            QCOMPARE(outcome.out, QByteArray());
            // The suffix begins with a full stop, so every explanation must be a finished sentence
            // before the hint.
            QVERIFY2(outcome.err.startsWith("larkspan: ") && outcome.err.endsWith(".\nTry 'larkspan --help'.\n"),
                     outcome.err);
        }
    }

    // What each action prints where, and its exit status.
    void answers()
    {
        Outcome outcome = run({"--version"});
        QCOMPARE(outcome.status, 0);
        // Adjacent literals are joined at compile time, so LARKSPAN_VERSION must expand to a
        // string literal.
        QCOMPARE(outcome.out, QByteArray("larkspan " LARKSPAN_VERSION "\n"));
        QCOMPARE(outcome.err, QByteArray());

        outcome = run({"--help"});
        QCOMPARE(outcome.status, 0);
        QVERIFY(outcome.out.startsWith("Usage: larkspan [--list [--json] | --version | --help]\n"));
        QCOMPARE(outcome.err, QByteArray());

        outcome = run({"--lsit"});
        QCOMPARE(outcome.status, 2);
        QCOMPARE(outcome.out, QByteArray());
        // The option is reported without its leading dashes: --lsit becomes 'lsit'.
        QCOMPARE(outcome.err, QByteArray("larkspan: Unknown option 'lsit'.\nTry 'larkspan --help'.\n"));
    }

    // --list exits 0 with the models; when a store cannot be read it still lists the others on
    // standard output, says why on standard error and exits 1.
    void listStatus()
    {
        fixture->addHubRepo("meta/Llama-3-8B", {{"model.safetensors", "b1", 5000}});
        for (const QStringList& arguments : {QStringList{"--list", "--json"}, QStringList{"--json", "--list"}}) {
            const Outcome outcome = run(arguments);
            QCOMPARE(outcome.status, 0);
            QCOMPARE(outcome.err, QByteArray());
            // Output that is not JSON parses to a null document, whose models array is empty, so
            // the comparison fails with 0 against 1.
            QCOMPARE(QJsonDocument::fromJson(outcome.out).object().value("models").toArray().size(), 1);
        }

        // Creates only the parent folder, leaving the last path component free for the file
        // written next.
        QVERIFY(QDir().mkpath(QFileInfo(fixture->lmStudioModels()).path()));
        // A regular file where a folder belongs makes listing it fail with "Not a directory".
        QVERIFY(FixtureHome::writeSparseFile(fixture->lmStudioModels(), 10));
        const Outcome outcome = run({"--list"});
        QCOMPARE(outcome.status, 1);
        QCOMPARE(outcome.err, QStringLiteral("larkspan: cannot read the LM Studio store at %1: Not a directory\n")
                                  .arg(fixture->lmStudioModels())
                                  .toUtf8());
        // Two newlines are the header and the one Hub model; the unreadable store adds no line
        // here.
        QCOMPARE(outcome.out.count('\n'), 2);
        QVERIFY2(outcome.out.contains("meta/llama-3-8b"), outcome.out);
    }
};

int main(int argc, char** argv)
{
    // The store roots follow HOME, which must point at the fixture before anything reads them.
    FixtureHome home;
    // Must come before qExec, because init() dereferences the pointer.
    fixture = &home;
    QCoreApplication app(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_command_line.moc"
