#pragma once
// What nearly every test includes. Qt Test's headers cost each program about
// three seconds to parse; the JSON library is left out because reading it
// here cost every program more than a second, while few tests use it.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
