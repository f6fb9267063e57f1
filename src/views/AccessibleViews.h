#pragma once

#include <QAccessible>

class QObject;

// What a screen reader finds in the menu panel. Qt's defaults make every row a nameless filler whose
// labels, pages and scroll-area plumbing come out as more fillers, and leave popup windows (the panel,
// the list of download choices) out of the application's children. The interfaces registered here
// expose instead one tree a reader can walk: the application lists its open popups; the panel holds
// the tab switcher, the search field, the list of rows and the command rows; the list holds the rows
// (never the rules between them), each named the way a person reads it, with its actions and its
// buttons, which name their state and what they act on.
//
// Call once, right after the QApplication exists and before anything asks for an accessible
// interface: Qt keeps the first interface made for an object. Main thread only.
void installViewAccessibility();

// Tells a screen reader about `event` on `object` (Qt passes it on only while a reader listens). Meant
// for changes a reader must hear of, at the pace of the user's own actions.
void tellScreenReader(QObject* object, QAccessible::Event event);
// Tells a screen reader that the states in `changed` (checked, expanded, …) of `object` changed.
void tellScreenReaderState(QObject* object, const QAccessible::State& changed);
