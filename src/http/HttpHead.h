#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

// The status and header fields of one HTTP/1.x answer, as read off the connection.
struct HttpHead {
    int status = 0;
    int minorVersion = 1;   // HTTP/1.0 or HTTP/1.1
    QList<QPair<QByteArray, QByteArray>> fields;   // names as sent, values without surrounding blanks, in order

    bool has(QByteArrayView name) const;
    // The field's value, case-insensitive by name; several fields of one name are joined with ", ", as
    // HTTP allows for list-valued fields. Empty when there is none.
    QByteArray value(QByteArrayView name) const;
    void remove(QByteArrayView name);
};

// True when text may stand as a field's value (or a reason phrase): no control character but the tab,
// so nothing in it can end a line and start another.
bool isFieldValue(QByteArrayView text);

// Parses a head without its closing blank line: "HTTP/1.1 200 OK\r\nName: value\r\n...". Nothing for a
// status line that is not HTTP/1.x with a three-digit status, a field without a name, a name with
// blanks or controls, or a value with a control character other than a tab (a smuggled line break
// among them); folded (obsolete) continuation lines are refused too.
std::optional<HttpHead> parseHttpHead(QByteArrayView head);
