#include "platform/DBusMenuExporter.h"

#include <QRegularExpression>
#include <QTest>

// What a tray host shows of a label it received, read the way each kind of host reads it.
namespace {

// libdbusmenu's rule (KDE Plasma, waybar): "_x" shows x (a mnemonic), "__" shows one underscore.
QString shownByMnemonicHost(const QString& label)
{
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('_') && i + 1 < label.size())
            ++i;
        shown += label.at(i);
    }
    return shown;
}

// GNOME Shell's AppIndicator extension: label.replace(/_([^_])/, '$1'), the first match only.
QString shownByGnomeExtension(const QString& label)
{
    QString shown = label;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("_([^_])")).match(shown);
    if (match.hasMatch())
        shown.replace(match.capturedStart(), match.capturedLength(), match.captured(1));
    return shown;
}

}   // namespace

class DBusMenuLabelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyHostShowsTheTextAsQtHasIt_data()
    {
        QTest::addColumn<QString>("qtText");
        QTest::addColumn<QString>("shown");
        QTest::newRow("quantisation") << QStringLiteral("Corvid 3B — GGUF Q4_K_M, 2.1 GB")
                                      << QStringLiteral("Corvid 3B — GGUF Q4_K_M, 2.1 GB");
        QTest::newRow("leading underscores") << QStringLiteral("__init__") << QStringLiteral("__init__");
        QTest::newRow("trailing underscore") << QStringLiteral("model_") << QStringLiteral("model_");
        QTest::newRow("no underscore") << QStringLiteral("Quit Larkspan") << QStringLiteral("Quit Larkspan");
        QTest::newRow("Qt's literal ampersand") << QStringLiteral("Copy && Paste") << QStringLiteral("Copy & Paste");
        QTest::newRow("Qt's mnemonic") << QStringLiteral("&Quit") << QStringLiteral("Quit");
    }
    void everyHostShowsTheTextAsQtHasIt()
    {
        QFETCH(QString, qtText);
        QFETCH(QString, shown);
        QCOMPARE(shownByMnemonicHost(dbusMenuLabel(qtText, MenuLabelReading::mnemonics)), shown);
        QCOMPARE(shownByGnomeExtension(dbusMenuLabel(qtText, MenuLabelReading::firstMnemonicOnly)), shown);
    }

    void theSessionNamesItsHost_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<MenuLabelReading>("reading");
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << MenuLabelReading::firstMnemonicOnly;
        QTest::newRow("Ubuntu's GNOME") << QStringLiteral("ubuntu:GNOME") << MenuLabelReading::firstMnemonicOnly;
        QTest::newRow("KDE") << QStringLiteral("KDE") << MenuLabelReading::mnemonics;
        QTest::newRow("sway") << QStringLiteral("sway") << MenuLabelReading::mnemonics;
        QTest::newRow("unset") << QString() << MenuLabelReading::mnemonics;
    }
    void theSessionNamesItsHost()
    {
        QFETCH(QString, desktop);
        QFETCH(MenuLabelReading, reading);
        const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
        if (desktop.isNull())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        const MenuLabelReading found = sessionMenuLabelReading();
        qputenv("XDG_CURRENT_DESKTOP", before);
        QCOMPARE(found, reading);
    }
};

QTEST_GUILESS_MAIN(DBusMenuLabelTest)
#include "test_dbus_menu_label.moc"
