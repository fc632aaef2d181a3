#pragma once

// The administrators' list of server nodes (platform order, local search by
// name or owner, running/stopped switch, deletion) and the form that
// creates or edits a node. List failures show as one alert.

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

#include "PTTInfra/Services/PttApiAdminModels.h"
#include "Veltrano/Admin/AdminBase.h"

namespace ptt::adminui {

class AdminOperations;

class ServerNodeEditForm : public AdminForm {
    Q_OBJECT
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
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    explicit ServerNodeEditForm(AdminOperations& operations, QObject* parent = nullptr);

    void openAdd();
    // The node's values; absent texts as empty fields.
    void openEdit(const PttServerNode& node);
    Q_INVOKABLE void save();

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
    bool isValid() const;
    bool canSave() const { return isValid() && !isLoading(); }

protected:
    void clearFields() override;

private:
    AdminOperations& operations_;
    std::optional<PttServerNode> editing_;
    QString name_;
    int64_t serverType_ = 1;
    QString ipAddr_;
    QString dnsName_;
    QString udpPort_;
    QString note_;
};

class ServerNodeListModel : public AdminListModel {
    Q_OBJECT
    // errorMessage is the text of the "错误" alert; empty while none shows.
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

    QString body() const override;
    bool showDeleteAlert() const { return showDeleteAlert_; }
    QString deleteMessage() const;
    ServerNodeEditForm* form() const { return form_; }

    const QList<PttServerNode>& nodes() const { return nodes_; }

protected:
    std::vector<int> filteredRows() const override;

private:
    const PttServerNode* find(qint64 nodeId) const;

    AdminOperations& operations_;
    ServerNodeEditForm* form_;
    QList<PttServerNode> nodes_;
    bool showDeleteAlert_ = false;
    std::optional<PttServerNode> nodeToDelete_;
};

}  // namespace ptt::adminui
