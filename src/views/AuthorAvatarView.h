#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// The 18-point round badge of a hub publisher. Until an avatar image arrives it shows the publisher's
// initial in white on a colour picked from the name (so a publisher always gets the same colour);
// after showAvatar with an image it shows the image, cut to the circle. There is no way back.
class AuthorAvatarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 18;

    explicit AuthorAvatarView(const QString& publisher, QWidget* parent = nullptr);

    // The owner's image and full name, when known. No image keeps the initial; the tooltip becomes the
    // trimmed full name, or stays the publisher when that is empty.
    void showAvatar(const std::optional<QImage>& image, const std::optional<QString>& fullName);

    const QString& publisher() const { return publisherName; }
    // The first character of the publisher upper-cased, "?" for an empty publisher.
    const QString& initialText() const { return initial; }
    bool isShowingImage() const { return !image.isNull(); }

    // Sum of the name's code points, wrapping on 64-bit overflow.
    static qint64 scalarSum(const QString& name);
    // |scalarSum| mod 8: the index into the fallback palette.
    static int paletteIndex(const QString& name);
    static QColor paletteColor(const QString& name);

    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString publisherName;
    QString initial;
    QImage image;
};
