#pragma once
#include "Backup/Model/BackupProvider.h"

#include <QSet>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The provider catalogue as a searchable grid of tiles, grouped by how an
// account is connected. The owner keeps the selection: it sets it here and
// hears every choice through selectedProviderIDChanged.
class BackupProviderPicker : public QWidget {
    Q_OBJECT
public:
    using Groups = std::vector<std::pair<BackupProvider::Authentication, std::vector<BackupProvider>>>;

    explicit BackupProviderPicker(QWidget* parent = nullptr);

    std::optional<QString> selectedProviderID() const { return m_selected; }
    void setSelectedProviderID(const std::optional<QString>& id);

    QString query() const;
    void setQuery(const QString& query);

    // The groups shown for a query; with `backends`, only the providers the
    // installed rclone can connect.
    static Groups filteredGroups(const QString& query, const std::optional<QSet<QString>>& backends = std::nullopt);
    Groups filteredGroups() const;

    // The count on the extra tile of the server group: 69 minus the catalogue's size, at least 0.
    static int moreCount();

Q_SIGNALS:
    void selectedProviderIDChanged(const QString& id);

private:
    void rebuild();
    void addUnavailableNote();

    std::optional<QString> m_selected;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
};
