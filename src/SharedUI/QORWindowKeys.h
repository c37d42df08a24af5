#pragma once
#include <functional>

class QWidget;

// The keys every secondary window answers (Help, Settings, Legal, About):
// Escape and Ctrl+W close it, Ctrl+Q quits the application through `quit`
// (no Ctrl+Q when it is empty).
namespace QORWindowKeys {
void install(QWidget* window, std::function<void()> quit = {});
} // namespace QORWindowKeys
