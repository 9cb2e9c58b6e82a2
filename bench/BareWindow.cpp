// The start-up anchor: a bare Qt application showing one frameless 400x38 window, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.resize(400, 38);
    window.show();
    return QApplication::exec();
}
