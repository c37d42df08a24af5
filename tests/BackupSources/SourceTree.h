#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

// Builds folder trees for the source tests: files with given sizes, sparse
// files, links. Paths are relative to the tree's root.
class SourceTree {
public:
    explicit SourceTree(QString root) : m_root(std::move(root)) { QDir().mkpath(m_root); }

    const QString& root() const { return m_root; }
    QString path(const QString& relative) const { return m_root + u'/' + relative; }

    void file(const QString& relative, qint64 size = 10) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile f(path(relative));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(size, 'x'));
    }
    // A file of `size` bytes that occupies (almost) nothing on disk.
    void sparse(const QString& relative, qint64 size) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile f(path(relative));
        if (f.open(QIODevice::WriteOnly))
            f.resize(size);
    }
    void folder(const QString& relative) const { QDir().mkpath(path(relative)); }
    void link(const QString& target, const QString& relative) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile::link(target, path(relative));
    }

private:
    QString m_root;
};
