#pragma once
#include <QWidget>

// The Home page until the home page with attention items and resume targets
// is part of the build: a short welcome with the way to find a tool.
class HomePlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit HomePlaceholderView(QWidget* parent = nullptr);
};
