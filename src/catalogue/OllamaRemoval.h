#pragma once

#include "catalogue/OllamaHost.h"

#include <QObject>
#include <QPointer>
#include <QString>

class HttpConnectionPool;
class HttpFetch;
struct HttpResult;

// Asks Ollama's server to remove one of its models: DELETE /api/delete with {"model": "<key>"}. Ollama
// removes the manifest and any blob no other model uses; Larkspan never touches Ollama's files itself.
// Only a server on this machine is asked (OllamaHost::loopback): the rows show this disk's store.
//
// Reports finished exactly once, on the thread that created it (an event loop must run), and never after
// cancel(): removed on 200; notReachable when nothing answers (nothing listening, no whole answer
// within five seconds, a server on another machine); refused for any other answer, with Ollama's own
// "error" text when it gave one. No redirect is followed (the request would carry the removal to
// another server): a 3xx is refused too. At most 64 KiB of the answer is read; a longer one is
// refused. Deletes itself after reporting or cancelling.
class OllamaRemoval : public QObject {
    Q_OBJECT
public:
    enum class Outcome { removed, notReachable, refused };

    // Starts at once.
    OllamaRemoval(const QString& key, const OllamaHost& server, QObject* parent = nullptr);

    void cancel();

Q_SIGNALS:
    void finished(OllamaRemoval::Outcome outcome, const QString& message);

private:
    void report(Outcome outcome, const QString& message);
    void onAnswer(const HttpResult& result);

    HttpConnectionPool* connections;
    HttpFetch* request = nullptr;
    bool done = false;
};
