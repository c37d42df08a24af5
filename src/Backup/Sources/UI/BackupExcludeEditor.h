#pragma once
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;
class QPushButton;
class QWidget;

// The sheet in which the user edits the shared "What to skip" list: free
// text, newer default rules offered in a banner, defaults restored, the file
// shown in the file manager, and load and save problems reported in place.
class BackupExcludeEditor : public QDialog {
    Q_OBJECT
public:
    BackupExcludeEditor(std::function<void()> onSaved, std::function<void()> onClose, QWidget* parent = nullptr);

    // Runs when the sheet first appears; callable directly. The list is read
    // and written on a worker: `loading()` and `saving()` tell when.
    void load();
    void save();
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    void addNewerDefaults();
    void restoreDefaults();
    void revealInFolder();

    QString text() const;
    void setText(const QString& text);
    const QString& original() const { return m_original; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    const std::optional<QString>& saveError() const { return m_saveError; }

    // "2 newer default rules aren't in your list", or nothing when none is missing.
    static std::optional<QString> bannerHeadline(const QStringList& missing);
    // The first six missing rules, ", and N more" beyond them.
    static QString bannerList(const QStringList& missing);

    QPushButton* saveButton() const { return m_save; }
    // For tests: the banner's headline as shown, empty when hidden.
    QString shownBanner() const;

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::function<void()> m_onSaved;
    std::function<void()> m_onClose;
    QString m_original;
    std::optional<QString> m_loadError;
    std::optional<QString> m_saveError;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_saving = false;

    QVBoxLayout* m_middle;
    QWidget* m_banner = nullptr;
    QWidget* m_errorBox = nullptr;
    QPlainTextEdit* m_editor;
    QPushButton* m_save;
    QPushButton* m_restore;
    QString m_bannerHeadline;
};
