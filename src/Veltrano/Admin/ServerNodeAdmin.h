#pragma once

// The administrators' list of server nodes (platform order, local search by
// name or owner, running/stopped switch, deletion) and the form that
// creates or edits a node. List failures show as one alert.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

#include "PTTInfra/Services/PttApiAdminModels.h"

namespace ptt::adminui {

class AdminOperations;

class ServerNodeEditForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // The picker row of the chosen type; -1 for a stored type outside it.
    Q_PROPERTY(int serverTypeRow READ serverTypeRow WRITE setServerTypeRow NOTIFY changed)
    Q_PROPERTY(QVariantList serverTypes READ serverTypeOptions CONSTANT)
    Q_PROPERTY(QString ipAddr READ ipAddr WRITE setIpAddr NOTIFY changed)
    Q_PROPERTY(QString dnsName READ dnsName WRITE setDnsName NOTIFY changed)
    Q_PROPERTY(QString udpPort READ udpPort WRITE setUdpPort NOTIFY changed)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    explicit ServerNodeEditForm(AdminOperations& operations, QObject* parent = nullptr);

    void openAdd();
    void openEdit(const PttServerNode& node);
    Q_INVOKABLE void close();
    Q_INVOKABLE void save();

    bool isOpen() const { return isOpen_; }
    bool isEditing() const { return editing_.has_value(); }
    QString title() const;
    const QString& name() const { return name_; }
    void setName(const QString& v) { set(name_, v); }
    int64_t serverType() const { return serverType_; }
    int serverTypeRow() const;
    void setServerTypeRow(int row);
    QVariantList serverTypeOptions() const;
    const QString& ipAddr() const { return ipAddr_; }
    void setIpAddr(const QString& v) { set(ipAddr_, v); }
    const QString& dnsName() const { return dnsName_; }
    void setDnsName(const QString& v) { set(dnsName_, v); }
    const QString& udpPort() const { return udpPort_; }
    void setUdpPort(const QString& v) { set(udpPort_, v); }
    const QString& note() const { return note_; }
    void setNote(const QString& v) { set(note_, v); }
    bool isLoading() const { return isLoading_; }
    QString errorMessage() const { return error_.value_or(QString()); }
    bool isValid() const;
    bool canSave() const { return isValid() && !isLoading_; }

signals:
    void changed();
    void saved();

private:
    void set(QString& field, const QString& value);
    void reset();

    AdminOperations& operations_;
    bool isOpen_ = false;
    int session_ = 0;
    std::optional<PttServerNode> editing_;
    QString name_;
    int64_t serverType_ = 1;
    QString ipAddr_;
    QString dnsName_;
    QString udpPort_;
    QString note_;
    bool isLoading_ = false;
    std::optional<QString> error_;
};

class ServerNodeListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    // "loading", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY stateChanged)
    // The text of the "错误" alert; empty while none is shown.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool showDeleteAlert READ showDeleteAlert NOTIFY stateChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY stateChanged)
    Q_PROPERTY(ptt::adminui::ServerNodeEditForm* form READ form CONSTANT)

public:
    enum Role {
        NodeIdRole = Qt::UserRole + 1,
        NameRole,
        StatusTextRole,
        RunningRole,
        AddressLineRole,
        OwnerRole,
    };

    explicit ServerNodeListModel(AdminOperations& operations, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void show();
    Q_INVOKABLE void load();
    // Asks the platform to swap running and stopped; the card shows the new
    // state once the list has loaded again.
    Q_INVOKABLE void toggleStatus(qint64 nodeId);
    Q_INVOKABLE void askDelete(qint64 nodeId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void openAdd();
    Q_INVOKABLE void openEdit(qint64 nodeId);

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    bool isLoading() const { return isLoading_; }
    QString body() const;
    QString errorMessage() const { return error_.value_or(QString()); }
    bool showDeleteAlert() const { return showDeleteAlert_; }
    QString deleteMessage() const;
    ServerNodeEditForm* form() const { return form_; }

    const QList<PttServerNode>& nodes() const { return nodes_; }
    QList<PttServerNode> shownNodes() const;

signals:
    void searchTextChanged();
    void stateChanged();

private:
    const PttServerNode* find(qint64 nodeId) const;
    void refilter();
    void fail(const QString& text);

    AdminOperations& operations_;
    ServerNodeEditForm* form_;
    QList<PttServerNode> nodes_;
    std::vector<int> rows_;
    QString searchText_;
    bool isLoading_ = false;
    std::optional<QString> error_;
    bool showDeleteAlert_ = false;
    std::optional<PttServerNode> nodeToDelete_;
    int visit_ = 0;
};

}  // namespace ptt::adminui
