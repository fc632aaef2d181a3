#include "Veltrano/Admin/ServerNodeAdmin.h"

#include <QVariantMap>

#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/AdminRules.h"
#include "Veltrano/Admin/AdminTask.h"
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
    : QObject(parent), operations_(operations) {
    reset();
}

void ServerNodeEditForm::reset() {
    ++session_;
    editing_.reset();
    name_.clear();
    serverType_ = 1;
    ipAddr_.clear();
    dnsName_.clear();
    udpPort_ = QStringLiteral("60050");
    note_.clear();
    isLoading_ = false;
    error_.reset();
}

void ServerNodeEditForm::openAdd() {
    reset();
    isOpen_ = true;
    emit changed();
}

void ServerNodeEditForm::openEdit(const PttServerNode& node) {
    reset();
    editing_ = node;
    name_ = node.name;
    serverType_ = node.serverType;
    ipAddr_ = node.ipAddr.value_or(QString());
    dnsName_ = node.dnsName.value_or(QString());
    udpPort_ = node.udpPort;
    note_ = node.note.value_or(QString());
    isOpen_ = true;
    emit changed();
}

void ServerNodeEditForm::close() {
    reset();
    isOpen_ = false;
    emit changed();
}

QString ServerNodeEditForm::title() const {
    return editing_ ? QStringLiteral("编辑节点") : QStringLiteral("新建节点");
}

void ServerNodeEditForm::set(QString& field, const QString& value) {
    if (field == value) return;
    field = value;
    emit changed();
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
    if (!isOpen_ || !canSave()) return;
    isLoading_ = true;
    error_.reset();
    emit changed();

    const QString name = trimSpacesAndTabs(name_);
    const QString ipAddr = trimSpacesAndTabs(ipAddr_);
    const QString dnsName = trimSpacesAndTabs(dnsName_);
    const QString udpPort = trimSpacesAndTabs(udpPort_);
    const QString note = trimSpacesAndTabs(note_);
    // A new node takes the port as typed, even empty; an edit keeps every
    // field left empty at the node's stored value.
    QCoro::Task<void> request =
        editing_ ? operations_.updateServerNode(*editing_, PttServerNodeUpdate{
                                                               .name = name,
                                                               .serverType = serverType_,
                                                               .ipAddr = unlessEmpty(ipAddr),
                                                               .dnsName = unlessEmpty(dnsName),
                                                               .udpPort = unlessEmpty(udpPort),
                                                               .note = unlessEmpty(note),
                                                           })
                 : operations_.createServerNode(name, serverType_, unlessEmpty(ipAddr), unlessEmpty(dnsName), udpPort,
                                                unlessEmpty(note));
    const int session = session_;
    startRequest(
        this, std::move(request),
        [this, session] {
            emit saved();
            if (session == session_) close();
        },
        [this, session](const QString& description) {
            if (session != session_) return;
            isLoading_ = false;
            error_ = QStringLiteral("保存失败: ") + description;
            emit changed();
        });
}

// ---- the list

ServerNodeListModel::ServerNodeListModel(AdminOperations& operations, QObject* parent)
    : QAbstractListModel(parent), operations_(operations), form_(new ServerNodeEditForm(operations, this)) {
    connect(form_, &ServerNodeEditForm::saved, this, &ServerNodeListModel::load);
}

int ServerNodeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ServerNodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const PttServerNode& node = nodes_.at(rows_[static_cast<size_t>(index.row())]);
    switch (role) {
        case NodeIdRole:
            return static_cast<qlonglong>(node.id);
        case NameRole:
            return node.name;
        case StatusTextRole:
            return nodeLook(node.status).text;
        case RunningRole:
            return nodeLook(node.status).running;
        case AddressLineRole:
            return nodeAddressLine(node);
        case OwnerRole:
            return node.owerCallsign.value_or(QString());
        default:
            return {};
    }
}

QHash<int, QByteArray> ServerNodeListModel::roleNames() const {
    return {
        {NodeIdRole, "nodeId"},          {NameRole, "name"},   {StatusTextRole, "statusText"},
        {RunningRole, "running"},        {AddressLineRole, "addressLine"}, {OwnerRole, "owner"},
    };
}

void ServerNodeListModel::show() {
    ++visit_;
    beginResetModel();
    nodes_.clear();
    rows_.clear();
    endResetModel();
    searchText_.clear();
    error_.reset();
    showDeleteAlert_ = false;
    nodeToDelete_.reset();
    form_->close();
    emit searchTextChanged();
    load();
}

void ServerNodeListModel::load() {
    isLoading_ = true;
    error_.reset();
    emit stateChanged();
    const int visit = visit_;
    startRequest(
        this, operations_.getServerNodes(),
        [this, visit](QList<PttServerNode> loaded) {
            if (visit != visit_) return;
            nodes_ = std::move(loaded);
            refilter();
            isLoading_ = false;
            emit stateChanged();
        },
        [this, visit](const QString& description) {
            if (visit != visit_) return;
            // A list on screen stays without a word; an empty one explains.
            if (nodes_.isEmpty()) error_ = QStringLiteral("加载失败: ") + description;
            isLoading_ = false;
            emit stateChanged();
        });
}

void ServerNodeListModel::fail(const QString& text) {
    error_ = text;
    emit stateChanged();
}

void ServerNodeListModel::toggleStatus(qint64 nodeId) {
    const PttServerNode* node = find(nodeId);
    if (!node) return;
    const int visit = visit_;
    startRequest(
        this, operations_.toggleServerNode(*node),
        [this, visit] {
            if (visit == visit_) load();
        },
        [this, visit](const QString& description) {
            if (visit == visit_) fail(QStringLiteral("操作失败: ") + description);
        });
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
    if (!nodeToDelete_) return;
    const int visit = visit_;
    startRequest(
        this, operations_.deleteServerNode(nodeToDelete_->id),
        [this, visit] {
            if (visit == visit_) load();
        },
        [this, visit](const QString& description) {
            if (visit == visit_) fail(QStringLiteral("删除失败: ") + description);
        });
}

void ServerNodeListModel::dismissError() {
    if (!error_) return;
    error_.reset();
    emit stateChanged();
}

void ServerNodeListModel::openAdd() {
    form_->openAdd();
}

void ServerNodeListModel::openEdit(qint64 nodeId) {
    if (const PttServerNode* node = find(nodeId)) form_->openEdit(*node);
}

void ServerNodeListModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    refilter();
    emit searchTextChanged();
}

QString ServerNodeListModel::body() const {
    return listBodyName(nodeListBody(isLoading_, nodes_.isEmpty()));
}

QString ServerNodeListModel::deleteMessage() const {
    return nodeToDelete_ ? nodeDeleteMessage(nodeToDelete_->name) : QString();
}

QList<PttServerNode> ServerNodeListModel::shownNodes() const {
    QList<PttServerNode> shown;
    for (int row : rows_) shown.append(nodes_.at(row));
    return shown;
}

const PttServerNode* ServerNodeListModel::find(qint64 nodeId) const {
    for (const PttServerNode& node : nodes_)
        if (node.id == nodeId) return &node;
    return nullptr;
}

void ServerNodeListModel::refilter() {
    beginResetModel();
    rows_ = filterNodes(nodes_, searchText_);
    endResetModel();
}

}  // namespace ptt::adminui
