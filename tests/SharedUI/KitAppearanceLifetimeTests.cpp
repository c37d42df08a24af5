// The appearance state is looked up from anywhere, also while the
// application object is torn down and after: it must outlive it.
#include "SharedUI/QORAppearance.h"
#include "SharedUI/QORDynamicColor.h"

#include <QApplication>
#include <QColor>

#include <cstdio>

int main(int argc, char** argv)
{
    bool destroyed = false;
    // Set inside the block and read after it, since every check below runs once the application
    // object is gone.
    QORAppearanceState* state = nullptr;
    {
        QApplication app(argc, argv);
        state = &QORAppearanceState::instance();
        // No context object is given, so only the end of the state itself can drop this
        // connection. The flag lives outside the block because the lambda holds a reference to it.
        QObject::connect(state, &QObject::destroyed, [&destroyed] { destroyed = true; });
        state->setOverride(QORColorScheme::dark);
    }
    // Tested before anything goes through state: if the object had been destroyed, the pointer
    // would dangle.
    if (destroyed) {
        std::fputs("FAIL: the appearance state was destroyed with the application\n", stderr);
        return 1;
    }
    if (&QORAppearanceState::instance() != state || state->colorScheme() != QORColorScheme::dark) {
        std::fputs("FAIL: the appearance state changed after the application was gone\n", stderr);
        return 1;
    }
    state->setOverride(QORColorScheme::light);
    const QORDynamicColor text(QColor(Qt::black), QColor(Qt::white));
    if (QORAppearanceState::instance().colorScheme() != QORColorScheme::light || text.color() != QColor(Qt::black)) {
        std::fputs("FAIL: the appearance state can't be changed after the application is gone\n", stderr);
        return 1;
    }
    std::puts("PASS");
    return 0;
}
