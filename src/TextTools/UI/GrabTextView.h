/*
 * Declares a page widget that works on a GrabTextDocument owned elsewhere. The public actions act
 * on that document or the clipboard, and the private refresh() carries the document's state back
 * to the widgets. Most of the remaining accessors expose single widgets for inspection.
 */
#pragma once
#include <QWidget>

class GrabTextDocument;
class QLabel;
class QPlainTextEdit;
class QORButton;
class QORDropZone;
class QORLabel;
class QORSegmentBar;
class QProgressBar;
class QStackedWidget;

// The Grab Text page: drop, paste or choose a screenshot or photo, watch it
// being read, and edit, copy or clear the recognised text.
class GrabTextView : public QWidget {
    Q_OBJECT
public:
    explicit GrabTextView(GrabTextDocument& document, QWidget* parent = nullptr);

    void openImagePanel();
    void useClipboardImage();
    void copyAll();
    bool isDropTargeted() const { return m_dropTargeted; }

    // For tests and screenshots.
    QPlainTextEdit* editor() const { return m_editor; }
    QORLabel* outcomeLabel() const { return m_outcome; }
    QORLabel* summaryLabel() const { return m_summary; }
    QWidget* readingRow() const { return m_reading; }
    QORDropZone* dropZone() const { return m_dropZone; }
    QORSegmentBar* layoutPicker() const { return m_layoutPicker; }
    QORLabel* hint() const { return m_hint; }
    QWidget* preview() const { return m_preview; }
    QORLabel* previewName() const { return m_previewName; }
    // Replaces the file dialog set by the constructor; returning no path means nothing gets
    // loaded.
    void setChooseImage(std::function<std::optional<QString>(QWidget*)> choose) { m_chooseImage = std::move(choose); }

protected:
    // Receives the events of the input card, on which build() installs this object as a filter.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void setDropTargeted(bool targeted);

    // Held by reference and not owned, so the document must outlive the page.
    GrabTextDocument& m_document;
    bool m_dropTargeted = false;
    std::function<std::optional<QString>(QWidget*)> m_chooseImage;

    QWidget* m_inputCard = nullptr;
    QORDropZone* m_dropZone = nullptr;
    QWidget* m_preview = nullptr;
    QLabel* m_previewImage = nullptr;
    QORLabel* m_previewName = nullptr;
    QWidget* m_reading = nullptr;
    QORLabel* m_outcome = nullptr;
    QWidget* m_outcomeRow = nullptr;
    QORLabel* m_hint = nullptr;
    QWidget* m_textArea = nullptr;
    QWidget* m_textFiller = nullptr;
    QORSegmentBar* m_layoutPicker = nullptr;
    QORLabel* m_layoutCaption = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QORLabel* m_summary = nullptr;
    // Cache key of the image last given to the preview, compared in refresh() to skip setting the
    // same one again.
    qint64 m_shownImageKey = -1;
};
