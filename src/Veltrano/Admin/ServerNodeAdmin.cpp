#include "Veltrano/Admin/ServerNodeAdmin.h"

#include <QVariantMap>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/AdminRules.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt::adminui {

using screens::trimSpacesAndTabs;

namespace {

std::optional<QString> unlessEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

// ---- the form

ServerNodeEditForm::ServerNodeEditForm(AdminOperations& operations, QObject* parent)
    : AdminForm(parent), operations_(operations) {
    clearFields();
}

void ServerNodeEditForm::clearFields() {
    editing_.reset();
    name_.clear();
    serverType_ = 1;
    ipAddr_.clear();
    dnsName_.clear();
    udpPort_ = QStringLiteral("60050");
    note_.clear();
}

void ServerNodeEditForm::openAdd() {
    beginOpening();
    shown();
}

void ServerNodeEditForm::openEdit(const PttServerNode& node) {
    beginOpening();
    editing_ = node;
    name_ = node.name;
    serverType_ = node.serverType;
    ipAddr_ = node.ipAddr.value_or(QString());
    dnsName_ = node.dnsName.value_or(QString());
    udpPort_ = node.udpPort;
    note_ = node.note.value_or(QString());
    shown();
}

QString ServerNodeEditForm::title() const {
    return editing_ ? QStringLiteral("编辑节点") : QStringLiteral("新建节点");
}

int ServerNodeEditForm::serverTypeRow() const {
    return adminui::serverTypeRow(serverType_);
}

void ServerNodeEditForm::setServerTypeRow(int row) {
    const auto& types = serverTypes();
    if (row < 0 || row >= static_cast<int>(types.size())) return;
    const int64_t type = types[static_cast<size_t>(row)].value;
    if (type == serverType_) return;
    serverType_ = type;
    emit changed();
}

QVariantList ServerNodeEditForm::serverTypeOptions() const {
    QVariantList options;
    for (const ServerType& type : serverTypes())
        options.append(QVariantMap{{QStringLiteral("value"), static_cast<qlonglong>(type.value)},
                                   {QStringLiteral("label"), type.label}});
    return options;
}

bool ServerNodeEditForm::isValid() const {
    return !trimSpacesAndTabs(name_).isEmpty() &&
           (!trimSpacesAndTabs(ipAddr_).isEmpty() || !trimSpacesAndTabs(dnsName_).isEmpty());
}

void ServerNodeEditForm::save() {
    if (!isOpen() || !canSave()) return;
    const QString name = trimSpacesAndTabs(name_);
    const QString ipAddr = trimSpacesAndTabs(ipAddr_);
    const QString dnsName = trimSpacesAndTabs(dnsName_);
    const QString udpPort = trimSpacesAndTabs(udpPort_);
    const QString note = trimSpacesAndTabs(note_);
    // A new node takes the port as typed, even empty; an edit keeps every
    // field left empty at the node's stored value.
    if (editing_) {
        submit(operations_.updateServerNode(*editing_, PttServerNodeUpdate{
                                                           .name = name,
                                                           .serverType = serverType_,
                                                           .ipAddr = unlessEmpty(ipAddr),
                                                           .dnsName = unlessEmpty(dnsName),
                                                           .udpPort = unlessEmpty(udpPort),
                                                           .note = unlessEmpty(note),
                                                       }),
               QStringLiteral("保存失败: "));
    } else {
        submit(operations_.createServerNode(name, serverType_, unlessEmpty(ipAddr), unlessEmpty(dnsName), udpPort,
                                            unlessEmpty(note)),
               QStringLiteral("保存失败: "));
    }
}

// ---- the list

ServerNodeListModel::ServerNodeListModel(AdminOperations& operations, QObject* parent)
    : AdminListModel(parent), operations_(operations), form_(new ServerNodeEditForm(operations, this)) {
    connect(form_, &ServerNodeEditForm::completed, this, &ServerNodeListModel::load);
}

QVariant ServerNodeListModel::data(const QModelIndex& index, int role) const {
    if (!isShown(index)) return {};
    const PttServerNode& node = nodes_.at(recordAt(index));
    switch (role) {
        case NodeIdRole:
            return static_cast<qlonglong>(node.id);
        case NameRole:
            return shownPeerName(node.name);
        case StatusTextRole:
            return nodeLook(node.status).text;
        case RunningRole:
            return nodeLook(node.status).running;
        case AddressLineRole:
            return nodeAddressLine(node);
        case OwnerRole:
            return shownPeerName(node.owerCallsign.value_or(QString()));
        default:
            return {};
    }
}

QHash<int, QByteArray> ServerNodeListModel::roleNames() const {
    return {
        {NodeIdRole, "nodeId"},   {NameRole, "name"},               {StatusTextRole, "statusText"},
        {RunningRole, "running"}, {AddressLineRole, "addressLine"}, {OwnerRole, "owner"},
    };
}

std::vector<int> ServerNodeListModel::filteredRows() const {
    return filterNodes(nodes_, searchText());
}

void ServerNodeListModel::show() {
    nodes_.clear();
    showDeleteAlert_ = false;
    nodeToDelete_.reset();
    beginVisit();
    form_->close();
    load();
}

void ServerNodeListModel::load() {
    fetch<QList<PttServerNode>>(
        operations_.getServerNodes(),
        [this](QList<PttServerNode> loaded) {
            nodes_ = std::move(loaded);
            refilter();
        },
        [this](const QString& description) {
            // A list on screen stays without a word; an empty one explains.
            if (nodes_.isEmpty()) setError(QStringLiteral("加载失败: ") + description);
        });
}

void ServerNodeListModel::toggleStatus(qint64 nodeId) {
    if (const PttServerNode* node = find(nodeId))
        act(operations_.toggleServerNode(*node), [this] { load(); }, QStringLiteral("操作失败: "));
}

void ServerNodeListModel::askDelete(qint64 nodeId) {
    const PttServerNode* node = find(nodeId);
    if (!node) return;
    nodeToDelete_ = *node;
    showDeleteAlert_ = true;
    emit stateChanged();
}

void ServerNodeListModel::cancelDelete() {
    showDeleteAlert_ = false;
    emit stateChanged();
}

void ServerNodeListModel::confirmDelete() {
    showDeleteAlert_ = false;
    emit stateChanged();
    if (nodeToDelete_)
        act(operations_.deleteServerNode(nodeToDelete_->id), [this] { load(); }, QStringLiteral("删除失败: "));
}

void ServerNodeListModel::dismissError() {
    setError(std::nullopt);
}

void ServerNodeListModel::openAdd() {
    form_->openAdd();
}

void ServerNodeListModel::openEdit(qint64 nodeId) {
    if (const PttServerNode* node = find(nodeId)) form_->openEdit(*node);
}

QString ServerNodeListModel::body() const {
    return listBodyName(nodeListBody(isLoading(), nodes_.isEmpty()));
}

QString ServerNodeListModel::deleteMessage() const {
    return nodeToDelete_ ? nodeDeleteMessage(nodeToDelete_->name) : QString();
}

const PttServerNode* ServerNodeListModel::find(qint64 nodeId) const {
    for (const PttServerNode& node : nodes_)
        if (node.id == nodeId) return &node;
    return nullptr;
}

}  // namespace ptt::adminui
