#pragma once

#include <QString>

class TextRowView;

// The text rows the controller adds to the menu panel.

// A one-line info row ("No models", "Loading…", an error): 12 points, tertiary label colour.
TextRowView* makeInfoRow(const QString& text, int width);
// The Explore title: the text in capitals, 10 points semibold, secondary label colour, letter-spaced.
TextRowView* makeExploreTitleRow(const QString& text, int width);
