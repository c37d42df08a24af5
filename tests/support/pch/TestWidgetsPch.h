#pragma once
// The tests of pages: the shared test header with the widgets they drive.
#include "TestPch.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
