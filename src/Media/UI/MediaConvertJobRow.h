#pragma once
#include <optional>
#include "Media/MediaConvertModel.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QORButton;
class QORLabel;

// One listed file: status icon, name, detail line and the controls of its state.
class MediaConvertJobRow : public QWidget {
    Q_OBJECT
public:
    explicit MediaConvertJobRow(const QUuid& id, QWidget* parent = nullptr);
    void update(const MediaConvertModel::Job& job, bool converting);
    void updateProgress(double fraction);

    QORLabel* detailLabel() const { return m_detail; }
    QORLabel* percentLabel() const { return m_percent; }
    QORButton* cancelButton() const { return m_cancel; }
    QORButton* revealButton() const { return m_reveal; }
    QORButton* removeButton() const { return m_remove; }

protected:
    void changeEvent(QEvent* event) override;

Q_SIGNALS:
    void cancelRequested(const QUuid& id);
    void removeRequested(const QUuid& id);
    void revealRequested(const QString& path);

private:
    // What the row shows now; an unchanged job is not laid out again.
    std::optional<MediaConvertModel::Job> m_shown;
    bool m_shownConverting = false;
    QUuid m_id;
    QString m_output;
    QString m_fileName;
    QString m_iconKey;
    QLabel* m_icon;
    QORLabel* m_name;
    QORLabel* m_detail;
    QORButton* m_cancel;
    QORButton* m_reveal;
    QORButton* m_remove;
    QProgressBar* m_bar;
    QORLabel* m_percent;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
