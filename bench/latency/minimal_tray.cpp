// The smallest tray app with a menu, the baseline of the click-to-panel latency run: a tray icon whose
// left or right click pops up a menu of ten actions at the pointer, as a desktop's own tray menus do.

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap square(22, 22);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.fillRect(3, 3, 16, 16, QColor(40, 90, 200));
    }
    QMenu menu;
    for (int i = 1; i <= 10; ++i)
        menu.addAction(QStringLiteral("Model number %1").arg(i));
    QSystemTrayIcon tray{QIcon(square)};
    QObject::connect(&tray, &QSystemTrayIcon::activated, &menu, [&menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            menu.popup(QCursor::pos());
    });
    tray.show();
    return app.exec();
}
