// wexo-screenshot FILE.png: saves what the primary screen shows now (the headless demo's camera).

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: wexo-screenshot FILE.png\n";
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(arguments[1], "PNG")) {
        QTextStream(stderr) << "wexo-screenshot: cannot save " << arguments[1] << '\n';
        return 1;
    }
    return 0;
}
