#pragma once
#include <QWidget>

class PasswordGeneratorState;
class QCheckBox;
class QLabel;
class QORButton;
class QORLabel;
class QSlider;

// The Password Generator page: length, character sets, strength, Generate
// and a Copy that marks the clipboard content as a secret.
class PasswordGeneratorView : public QWidget {
    Q_OBJECT
public:
    explicit PasswordGeneratorView(PasswordGeneratorState& state, QWidget* parent = nullptr);

    QString strengthText() const;
    QString shownPassword() const;
    // Puts the password on the clipboard marked concealed (never captured by clipboard histories).
    void copyPassword();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    PasswordGeneratorState& m_state;
    QORLabel* m_lengthLabel;
    QSlider* m_slider;
    QList<QCheckBox*> m_boxes;
    QORLabel* m_strength;
    QORButton* m_generate;
    QLabel* m_password;
    QORButton* m_copy;
    bool m_didCopy = false;
};
