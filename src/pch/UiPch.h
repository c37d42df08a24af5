#pragma once
#include "CorePch.h"
#include <QColor>
#include <QPainter>
#include <QWidget>
#include <QLabel>
#include <QBoxLayout>
#include <QPushButton>
