#pragma once
#include <QWidget>

class ImageBatch;
class QHBoxLayout;
class QORLabel;
class ImagePreviewCanvas;

// The selected image: its preview as it will stand (turned and mirrored),
// its name, old and new size with the output name, and old and estimated
// file size with a badge per change.
class ImageSelectionView : public QWidget {
    Q_OBJECT
public:
    ImageSelectionView(ImageBatch& batch, int minPreviewHeight, QWidget* parent = nullptr);

    void refresh();

    // For tests.
    QString nameText() const;
    QString sizesText() const;
    QString bytesText() const;
    QStringList badges() const;
    bool hasPreview() const;
    QWidget* previewCanvas() const;
    QWidget* estimateLabel() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    ImageBatch& m_batch;
    ImagePreviewCanvas* m_canvas;
    QWidget* m_lines;
    QORLabel* m_name;
    QORLabel* m_original;
    QORLabel* m_target;
    QORLabel* m_output;
    QORLabel* m_sourceBytes;
    QORLabel* m_estimate;
    QHBoxLayout* m_badgeRow;
    QList<QWidget*> m_badges;
    QString m_fullName;
    QString m_fullOutput;
};
