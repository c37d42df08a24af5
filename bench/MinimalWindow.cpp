// The bare program the start-up lines compare against: a Qt widgets
// application showing one empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1180, 760);
    window.show();
    return app.exec();
}
