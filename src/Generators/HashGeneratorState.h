#pragma once
#include <QObject>
#include <QString>

// The hash generator's one field: the text being hashed. Main thread only.
class HashGeneratorState : public QObject {
    Q_OBJECT
public:
    explicit HashGeneratorState(QObject* parent = nullptr) : QObject(parent) {}
    QString input() const { return m_input; }
    void setInput(const QString& input)
    {
        if (input == m_input)
            return;
        m_input = input;
        Q_EMIT inputChanged();
    }

Q_SIGNALS:
    void inputChanged();

private:
    QString m_input;
};
