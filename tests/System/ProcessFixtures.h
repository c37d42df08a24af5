#pragma once
#include <QDir>
#include <QFile>
#include <QString>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// Real processes with chosen executable names: copies of sleep, each named
// as given ("Edit Helper (GPU)"), started from a private folder and ended
// when the fixture goes.
class NamedProcesses {
public:
    QProcess* start(const QString& name)
    {
        const QString copy = m_dir.filePath(name);
        if (!QFile::exists(copy)) {
            const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
            if (sleep.isEmpty() || !QFile::copy(sleep, copy))
                return nullptr;
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        auto process = std::make_unique<QProcess>();
        process->start(copy, {QStringLiteral("300")});
        if (!process->waitForStarted(10000))
            return nullptr;
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }
    ~NamedProcesses()
    {
        for (auto& p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// A /proc tree laid out as the kernel does, for the sampler.
class FakeProc {
public:
    QString root() const { return m_dir.path(); }
    void add(int pid, const QString& comm, uint uid, quint64 utime, quint64 stime, quint64 start, qint64 rssKiB,
             const QByteArray& cmdline, const QString& exe = {}, quint64 flags = 0x00400100)
    {
        const QString dir = m_dir.filePath(QStringLiteral("proc/%1").arg(pid));
        QDir().mkpath(dir);
        // Fields 3 … 22 after the name: state ppid pgrp session tty tpgid flags
        // minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
        // threads itrealvalue starttime.
        write(dir + "/stat", QStringLiteral("%1 (%2) S 1 1 1 0 -1 %6 0 0 0 0 %3 %4 0 0 20 0 1 0 %5 1000 100\n")
                                 .arg(pid).arg(comm).arg(utime).arg(stime).arg(start).arg(flags).toUtf8());
        QByteArray status = "Name:\t" + comm.toUtf8() + "\nUid:\t" + QByteArray::number(uid) + "\t" +
                            QByteArray::number(uid) + "\t0\t0\n";
        if (rssKiB >= 0)
            status += "VmRSS:\t  " + QByteArray::number(rssKiB) + " kB\n";
        write(dir + "/status", status);
        write(dir + "/cmdline", cmdline);
        QFile::remove(dir + "/exe");
        if (!exe.isEmpty())
            QFile::link(exe, dir + "/exe");
    }
    void remove(int pid) { QDir(m_dir.filePath(QStringLiteral("proc/%1").arg(pid))).removeRecursively(); }

private:
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
};
