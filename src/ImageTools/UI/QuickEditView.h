#pragma once
#include "App/PageCommands.h"
#include "ImageTools/QuickEditCanvas.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QORButton;
class QORLabel;
class QScrollArea;
class QuickEditCanvasView;
class QuickEditDocument;

// "Resize Canvas": a new width and height without scaling.
class ResizeCanvasSheet : public QDialog {
    Q_OBJECT
public:
    // `onApply` returns the sentence to show when it refuses the size.
    ResizeCanvasSheet(PixelSize current, std::function<std::optional<QString>(PixelSize)> onApply,
                      QWidget* parent = nullptr);

    QLineEdit* widthField() const { return m_width; }
    QLineEdit* heightField() const { return m_height; }
    QString refusal() const;
    void apply();

private:
    std::function<std::optional<QString>(PixelSize)> m_onApply;
    QLineEdit* m_width;
    QLineEdit* m_height;
    QORLabel* m_refusal;
};

// The Quick Edit page: open an image, select a rectangle, move, cut, copy,
// paste, delete or crop it, resize the canvas, undo, zoom and save.
class QuickEditView : public QWidget {
    Q_OBJECT
public:
    struct Panels {
        std::function<std::optional<QString>(QWidget* parent)> openImage;
        std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)> saveImageAs;
        std::function<void(QWidget* parent, const QString& message)> showError;
        // Shows the sheet; the default runs it window-modal.
        std::function<void(ResizeCanvasSheet* sheet)> showResizeSheet;
    };

    explicit QuickEditView(std::shared_ptr<QuickEditDocument> document, QWidget* parent = nullptr);
    ~QuickEditView() override;

    QuickEditDocument& document() const { return *m_document; }
    void setPanels(Panels panels) { m_panels = std::move(panels); }

    void openImage();
    void save();
    void saveAs();
    void showResizeSheet();
    void fit();

    // For tests and the screenshot.
    QString statusText() const;
    QString zoomText() const;
    // The busy note while an edit is being made; empty otherwise.
    QString workingText() const;
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QORButton* button(const QString& title) const;
    QuickEditCanvasView* canvasView() const { return m_canvasView; }
    QScrollArea* scrollArea() const { return m_scroll; }
    bool isDropTargeted() const { return m_dropTargeted; }

    // False while the page shows only how to begin (nothing opened or edited yet).
    bool hasPicture() const;

private:
    void build();
    void refresh();
    void showError(const QString& message);
    void setDropTargeted(bool targeted);

    std::shared_ptr<QuickEditDocument> m_document;
    Panels m_panels;
    PageCommandsModifier m_commands;
    std::optional<QString> m_errorMessage;
    bool m_dropTargeted = false;

    QList<QORButton*> m_buttons;
    QWidget* m_area = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_emptyState = nullptr;
    QuickEditCanvasView* m_canvasView = nullptr;
    QORLabel* m_zoom = nullptr;
    QORLabel* m_name = nullptr;
    QORLabel* m_historyNotice = nullptr;
    QORLabel* m_working = nullptr;
    QORLabel* m_size = nullptr;
};
