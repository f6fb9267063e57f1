// How the hub's refusals reach the user: its error codes and messages read into words, the token that
// was refused named by where it came from and then left out, and a hub switched off by the user.

#include "hub/HubErrorText.h"
#include "hub/HubOffline.h"
#include "hub/HubToken.h"
#include "hub/HuggingFaceAPI.h"

#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

template <typename Outcome, typename Call> std::optional<Outcome> await(Call* call)
{
    auto delivered = std::make_shared<std::optional<Outcome>>();
    QObject::connect(call, &Call::finished, call, [delivered](const Outcome& outcome) { *delivered = outcome; });
    if (!QTest::qWaitFor([&] { return delivered->has_value(); }, 5000))
        call->cancel();
    return *delivered;
}

// The hub's answer to a request with a token it no longer accepts (expired, revoked), on any path.
TestResponse invalidCredentials()
{
    return TestResponse::json(R"({"error":"Invalid credentials in Authorization header"})", 401)
        .withHeader("X-Error-Message", "Invalid credentials in Authorization header");
}

const QString repo = QStringLiteral("acme/Corvid-8B");

}   // namespace

class TestHubErrors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(server.listen());
        qputenv("HF_ENDPOINT", server.url(QStringLiteral("/")).toEncoded());
        qputenv("HF_HOME", QFile::encodeName(home.path()));
        for (const char* name :
             {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HF_TOKEN_PATH", "HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE"})
            qunsetenv(name);
    }
    void init() { server.clearLog(); }

    // The documented refusals of the hub, each as it arrives (status, code, message, token or not).
    void refusalsInTheUsersWords_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("tokenSent");
        QTest::addColumn<bool>("file");   // a file transfer, else an API call
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("text");   // what the user reads; a prefix when it ends in "…"

        const QString tokenFile = home.filePath(QStringLiteral("token"));
        const QString page = server.url(QStringLiteral("/")).toString() + repo;
        const QByteArray gatedAnonymous = "Access to model acme/Corvid-8B is restricted. You must have access to it "
                                          "and be authenticated to access it. Please log in.";
        const QByteArray gatedNotListed = "Access to model acme/Corvid-8B is restricted and you are not in the "
                                          "authorized list. Visit https://huggingface.co/acme/Corvid-8B to ask for "
                                          "access.";
        QTest::newRow("unknown or private, anonymous: 401 without a code")
            << 401 << QByteArray() << QByteArray() << false << false << int(HubRefusal::notFoundOrPrivate)
            << QStringLiteral("Hugging Face has no public model “acme/Corvid-8B”: it does not exist, or it is "
                              "private. For a private model, put an access token of its account in HF_TOKEN or in "
                              "the file %1.")
                   .arg(tokenFile);
        QTest::newRow("unknown with a valid token: 404 RepoNotFound")
            << 404 << QByteArray("RepoNotFound") << QByteArray("Repository not found") << true << false
            << int(HubRefusal::repoNotFound)
            << QStringLiteral("Hugging Face has no model “acme/Corvid-8B” that the account of your access token can "
                              "see.");
        QTest::newRow("RepoNotFound on a 401")
            << 401 << QByteArray("RepoNotFound") << QByteArray() << false << true << int(HubRefusal::repoNotFound)
            << QStringLiteral("Hugging Face has no model “acme/Corvid-8B”.");
        QTest::newRow("gated, anonymous: 401 GatedRepo")
            << 401 << QByteArray("GatedRepo") << gatedAnonymous << false << true << int(HubRefusal::gatedNeedsToken)
            << QStringLiteral("Model requires HuggingFace authentication. Accept its licence on %1 while logged in, "
                              "then put an access token of that account in HF_TOKEN or in the file %2 and download "
                              "it again. Larkspan found no token in either.")
                   .arg(page, tokenFile);
        QTest::newRow("gated, token without access: 403 GatedRepo")
            << 403 << QByteArray("GatedRepo") << gatedNotListed << true << true << int(HubRefusal::gatedNotGranted)
            << QStringLiteral("Access to this model is restricted: accept its licence on %1 while logged in to the "
                              "account of your HuggingFace token, then download it again. Larkspan sent the token "
                              "from HF_TOKEN.")
                   .arg(page);
        QTest::newRow("disabled: 403 with the message")
            << 403 << QByteArray() << QByteArray("Access to this resource is disabled.") << false << true
            << int(HubRefusal::disabled)
            << QStringLiteral("Hugging Face has disabled “acme/Corvid-8B”: it cannot be downloaded.");
        QTest::newRow("missing file: 404 EntryNotFound")
            << 404 << QByteArray("EntryNotFound") << QByteArray("Entry not found") << false << true
            << int(HubRefusal::entryNotFound) << QStringLiteral("Model file not found.");
        QTest::newRow("missing revision: 404 RevisionNotFound")
            << 404 << QByteArray("RevisionNotFound") << QByteArray("Invalid rev id: nope") << false << false
            << int(HubRefusal::revisionNotFound)
            << QStringLiteral("Hugging Face has no such revision of “acme/Corvid-8B”.");
        QTest::newRow("refused token: 401 Invalid credentials")
            << 401 << QByteArray() << QByteArray(invalidCredentialsMessage) << true << true
            << int(HubRefusal::tokenRefused)
            << QStringLiteral("Hugging Face refused the access token in HF_TOKEN — it may have expired. Log in "
                              "again, or remove it.");
        QTest::newRow("the same message without a token is no token refusal")
            << 401 << QByteArray() << QByteArray(invalidCredentialsMessage) << false << false
            << int(HubRefusal::notFoundOrPrivate) << QStringLiteral("Hugging Face has no public model …");
        QTest::newRow("server error, API")
            << 500 << QByteArray() << QByteArray() << false << false << int(HubRefusal::otherStatus)
            << QStringLiteral("HuggingFace returned HTTP 500.");
        QTest::newRow("gone, file") << 410 << QByteArray() << QByteArray() << false << true
                                    << int(HubRefusal::otherStatus) << QStringLiteral("HTTP 410");
        QTest::newRow("404 without a code, file")
            << 404 << QByteArray() << QByteArray() << false << true << int(HubRefusal::otherStatus)
            << QStringLiteral("Model file not found.");
    }
    void refusalsInTheUsersWords()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, message);
        QFETCH(bool, tokenSent);
        QFETCH(bool, file);
        QFETCH(int, refusal);
        QFETCH(QString, text);
        const ScopedEnvironment environment{
            {"HF_TOKEN", tokenSent ? std::optional<QByteArray>("hf_errors_table") : std::nullopt}};
        const HubErrorAnswer answer{status, code, message, tokenSent};
        QCOMPARE(int(classifyHubAnswer(answer)), refusal);
        const QString shown =
            hubErrorText(answer, {file ? HubErrorContext::Request::file : HubErrorContext::Request::api, repo});
        if (text.endsWith(QStringLiteral("…")))
            QVERIFY2(shown.startsWith(text.chopped(1)), qPrintable(shown));
        else
            QCOMPARE(shown, text);
        QVERIFY(!shown.contains(QStringLiteral("hf_errors_table")));
    }

    // The hub's own order: HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then the token file.
    void tokenIsReadWhereTheHubsClientsReadIt_data()
    {
        QTest::addColumn<QByteArray>("hfToken");
        QTest::addColumn<QByteArray>("legacyToken");
        QTest::addColumn<QByteArray>("fileToken");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("origin");   // "file": the token file's path
        QTest::newRow("HF_TOKEN") << QByteArray("hf_a") << QByteArray() << QByteArray("hf_f") << QByteArray("hf_a")
                                  << "HF_TOKEN";
        QTest::newRow("HUGGING_FACE_HUB_TOKEN") << QByteArray() << QByteArray("hf_b") << QByteArray("hf_f")
                                                << QByteArray("hf_b") << "HUGGING_FACE_HUB_TOKEN";
        QTest::newRow("HF_TOKEN before HUGGING_FACE_HUB_TOKEN")
            << QByteArray("hf_a") << QByteArray("hf_b") << QByteArray() << QByteArray("hf_a") << "HF_TOKEN";
        QTest::newRow("blank HF_TOKEN counts as unset")
            << QByteArray("  ") << QByteArray("hf_b") << QByteArray() << QByteArray("hf_b") << "HUGGING_FACE_HUB_TOKEN";
        QTest::newRow("the file last") << QByteArray() << QByteArray() << QByteArray("hf_f\n") << QByteArray("hf_f")
                                       << "file";
    }
    void tokenIsReadWhereTheHubsClientsReadIt()
    {
        QFETCH(QByteArray, hfToken);
        QFETCH(QByteArray, legacyToken);
        QFETCH(QByteArray, fileToken);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("token"));
        if (!fileToken.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileToken);
        }
        const ScopedEnvironment environment{
            {"HF_TOKEN", hfToken.isEmpty() ? std::nullopt : std::optional(hfToken)},
            {"HUGGING_FACE_HUB_TOKEN", legacyToken.isEmpty() ? std::nullopt : std::optional(legacyToken)},
            {"HF_TOKEN_PATH", QFile::encodeName(path)},
        };
        const std::optional<HubTokenFound> found = findHubToken();
        QVERIFY(found);
        QTEST(found->token, "token");
        QFETCH(QString, origin);
        QCOMPARE(found->origin, origin == QLatin1String("file") ? path : origin);
        QCOMPARE(found->fromFile, origin == QLatin1String("file"));
    }

    // A stale token (the hub refuses it on every request, public ones included): the search is asked
    // again without it and succeeds, and later requests leave it out. A private repository then tells
    // the user the token was refused, naming where it came from.
    void staleTokenIsDroppedAndNamed()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("token"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("hf_expired_oauth\n");
        }
        const ScopedEnvironment environment{{"HF_TOKEN_PATH", QFile::encodeName(path)}};
        const auto refuseTokens = [](const TestResponse& otherwise) {
            return [otherwise](const TestRequest& request) {
                return request.headers.contains("authorization") ? invalidCredentials() : otherwise;
            };
        };
        server.route(QStringLiteral("/api/models"), refuseTokens(TestResponse::json(R"([{"id":"acme/Corvid-8B"}])")));
        server.route(QStringLiteral("/api/models/acme/Private-1B"),
                     refuseTokens(TestResponse::json(R"({"error":"Invalid username or password."})", 401)));

        const std::optional<SearchOutcome> search = await<SearchOutcome>(HuggingFaceAPI::searchModels({}, 30));
        QVERIFY(search && search->ok());
        QCOMPARE(search->value().value(0).id, repo);
        QList<TestRequest> seen = server.requests();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].header("authorization"), QByteArray("Bearer hf_expired_oauth"));
        QVERIFY(!seen[1].headers.contains("authorization"));
        QVERIFY(isHubTokenRefused());

        server.clearLog();
        const std::optional<DetailOutcome> detail =
            await<DetailOutcome>(HuggingFaceAPI::fetchModelDetail(QStringLiteral("acme/Private-1B")));
        QVERIFY(detail && !detail->ok());
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(!server.requests().value(0).headers.contains("authorization"));
        QCOMPARE(detail->error().descriptionFor(QStringLiteral("acme/Private-1B")),
                 QStringLiteral("Hugging Face refused the access token in %1 — it may have expired. Log in again, "
                                "or remove it.")
                     .arg(path));

        // After logging in again the new token is sent.
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("hf_fresh_oauth\n");
        }
        QVERIFY(!isHubTokenRefused());
        server.clearLog();
        QVERIFY(await<SearchOutcome>(HuggingFaceAPI::searchModels({}, 30)));
        QCOMPARE(server.requests().value(0).header("authorization"), QByteArray("Bearer hf_fresh_oauth"));
    }

    // HF_HUB_OFFLINE: not one request, and the failure says why.
    void offlineSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("offline");
        QTest::newRow("1") << QByteArray("HF_HUB_OFFLINE") << QByteArray("1") << true;
        QTest::newRow("true") << QByteArray("HF_HUB_OFFLINE") << QByteArray("True") << true;
        QTest::newRow("TRANSFORMERS_OFFLINE") << QByteArray("TRANSFORMERS_OFFLINE") << QByteArray("yes") << true;
        QTest::newRow("0") << QByteArray("HF_HUB_OFFLINE") << QByteArray("0") << false;
    }
    void offlineSendsNothing()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(bool, offline);
        server.routeJson(QStringLiteral("/api/models"), "[]");
        server.route(QStringLiteral("/avatar.png"), [](const TestRequest&) { return TestResponse::text("x"); });
        const ScopedEnvironment environment{{variable.constData(), value}};
        QCOMPARE(isHubOffline(), offline);
        const std::optional<SearchOutcome> search = await<SearchOutcome>(HuggingFaceAPI::searchModels({}, 30));
        QVERIFY(search);
        QCOMPARE(search->ok(), !offline);
        const std::optional<OwnerOutcome> owner =
            await<OwnerOutcome>(HuggingFaceAPI::fetchOwner(QStringLiteral("acme")));
        QVERIFY(owner);
        QVERIFY(await<QImage>(HuggingFaceAPI::fetchAvatarImage(server.url(QStringLiteral("/avatar.png")))));
        if (offline) {
            QCOMPARE(search->error().description(), hubOfflineMessage);
            QCOMPARE(owner->error().description(), hubOfflineMessage);
            QCOMPARE(server.requestLog(), QStringList());
        } else {
            QVERIFY(!server.requestLog().isEmpty());
        }
    }

private:
    QTemporaryDir home;
    TestHttpServer server;
};

QTEST_GUILESS_MAIN(TestHubErrors)
#include "test_hub_errors.moc"
