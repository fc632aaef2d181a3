#pragma once

// The client of the management platform's JSON interface over HTTP or HTTPS.
//
// One instance per process (the app core's apiService). Every operation runs
// as a QCoro coroutine on the thread that created the service (its network
// session is a QNetworkAccessManager of that thread) and fails by throwing:
// PttApiError for the platform client's own failures, NetworkTransportError
// for the transport's and JsonReaderError for a body the JSON reader refuses.
// The base URL and the token are guarded by locks of their own, so their
// setters and getters may be called from any thread.
//
// Coroutine parameters are taken by value: a caller may pass temporaries and
// the coroutine outlives the call expression.

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "PTTInfra/Services/PttApiAdminModels.h"
#include "PTTInfra/Services/PttApiError.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "PTTInfra/Services/PttApiGroupWire.h"
#include "PTTInfra/Services/PttApiModels.h"

namespace ptt {

class PttApiService {
public:
    PttApiService();
    ~PttApiService();
    PttApiService(const PttApiService&) = delete;
    PttApiService& operator=(const PttApiService&) = delete;

    // Stores the platform base URL, dropping exactly one final "/". No other
    // check: a text that cannot form an http(s) URL fails each operation with
    // invalidURL.
    void setServerUrl(const QString& url);
    QString getServerUrl() const;

    // --- Session ---------------------------------------------------------
    // POST "/user/login" without token; stores and returns the new token.
    QCoro::Task<LoginResult> login(QString username, QString password);
    // GET "/user/info"; a 401 or 403 forgets the token (tokenExpired).
    QCoro::Task<UserInfo> getUserInfo();
    // POST "/user/password" with {"id", "password"}.
    QCoro::Task<void> changePassword(int64_t userId, QString newPassword);
    // Forgets the token locally; no request is sent.
    void logout();

    // --- Groups, devices and device commands --------------------------------
    // Every operation reads the token first (notAuthenticated, no traffic)
    // and, but for the group list, checks for exact status 200.

    // POST "/group/list/mini"; a 401 or 403 forgets the token (tokenExpired).
    QCoro::Task<QList<PttGroup>> getGroups();
    // POST "/group/create"; the new group's id, or 0 when the reply has none.
    QCoro::Task<int64_t> createGroup(QString name, int64_t type, std::optional<QString> note = std::nullopt);
    // POST "/group/update" with the whole group; an absent argument keeps
    // the group's own value.
    QCoro::Task<void> updateGroup(PttGroup group, std::optional<QString> name = std::nullopt,
                                  std::optional<int64_t> type = std::nullopt,
                                  std::optional<QString> note = std::nullopt,
                                  std::optional<QString> password = std::nullopt,
                                  std::optional<int64_t> status = std::nullopt,
                                  std::optional<QStringList> allowCallsignSsid = std::nullopt);
    // POST "/group/delete".
    QCoro::Task<void> deleteGroup(int64_t id);
    // POST "/device/db/list": the group's devices, online ones first.
    QCoro::Task<GroupDetail> getGroupDetail(int64_t groupId);

    // POST "/device/mydevlist": the logged-in user's devices.
    QCoro::Task<QList<PttDevice>> getMyDevices();
    // POST "/device/query": the device, or nothing when the platform gives
    // none (a refused status or code included).
    QCoro::Task<std::optional<PttDevice>> getDevice(QString callsign, int64_t ssid);
    // POST "/device/update" with the whole record; an absent argument keeps
    // the device's own value. True when the platform accepted the change.
    QCoro::Task<bool> updateDevice(PttDevice device, std::optional<QString> name = std::nullopt,
                                   std::optional<int64_t> groupId = std::nullopt,
                                   std::optional<int64_t> status = std::nullopt,
                                   std::optional<int64_t> devModel = std::nullopt,
                                   std::optional<int64_t> rfType = std::nullopt,
                                   std::optional<int64_t> priority = std::nullopt,
                                   std::optional<QString> dmrid = std::nullopt);

    // Read-modify-write commands: the device is read afresh and only then
    // written with the one value changed; when the read gives no device they
    // fail with serverError("获取设备信息失败") and write nothing.
    QCoro::Task<bool> joinGroup(int64_t groupId, QString callsign, int64_t ssid);
    QCoro::Task<bool> changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId);
    QCoro::Task<bool> setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute);
    QCoro::Task<bool> setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute);
    // POST "/device/at": the device's answer.
    QCoro::Task<QString> sendATCommand(QString callsign, int64_t ssid, QString command);
    // POST "/device/delete": true when the platform accepted.
    QCoro::Task<bool> deleteDevice(PttDevice device);

    // --- Public server list and voice host -------------------------------
    // POST "/platform/list" on the platform origin, without token, on a
    // network session of its own; success only with "code" 20000.
    static QCoro::Task<QList<PlatformServer>> fetchPlatformList();
    // The host of the current base URL; the default voice host when the base
    // URL has none.
    QString extractUdpHost() const;

    // --- Administration: users, registrations, server nodes --------------
    // All POST with token, exact-200 status check, success codes 20000 and
    // 60204. The changing operations answer true or fail; never false.

    // "/user/list"; rows from the items object, the items array or the data
    // array, in that order of preference. Rows without an integer "id" are
    // left out; the list is not sorted.
    QCoro::Task<QList<PttUser>> getUserList();
    // The first user of the list with this id; serverError("用户不存在")
    // when there is none, the list's own error when it fails to load.
    QCoro::Task<PttUser> getCurrentUserAsPttUser(int64_t userId);
    // "/user/create"; always created enabled. Empty name and callsign are
    // left out. Every failure after the request is built other than a
    // PttApiError becomes networkError (also for updateUser).
    QCoro::Task<bool> addUser(QString phone, QString password, std::optional<QString> name,
                              std::optional<QString> callsign, QStringList roles);
    // "/user/update": the original record as read, with the given changes
    // laid over it.
    QCoro::Task<bool> updateUser(PttUser originalUser, PttUserUpdate changes);
    // "/user/delete" with {"id"}.
    QCoro::Task<bool> deleteUser(int64_t userId);
    // "/user/update": the record as read with "status" 1 or 0.
    QCoro::Task<bool> toggleUserStatus(PttUser user, bool enabled);

    // "/user/reg/list"; rows as for the user list.
    QCoro::Task<QList<PttRegistration>> getRegistrationList();
    // "/user/reg/update" with {"id", "status"} and "note" when given (an
    // empty note included). Status 2 approves, 1 rejects.
    QCoro::Task<bool> reviewRegistration(int64_t regId, int64_t status, std::optional<QString> note = std::nullopt);
    // "/user/reg/delete" with {"id"}.
    QCoro::Task<bool> deleteRegistration(int64_t regId);

    // "/server/list" with "search" when given and not empty; rows from the
    // data array, the items array or the items object, in that order.
    QCoro::Task<QList<PttServerNode>> getServerNodes(std::optional<QString> search = std::nullopt);
    // "/server/create"; started running. "udp_port" goes out as text, even
    // empty; address, DNS name and note only when given and not empty.
    QCoro::Task<bool> createServerNode(QString name, int64_t serverType, std::optional<QString> ipAddr,
                                       std::optional<QString> dnsName, QString udpPort, std::optional<QString> note);
    // "/server/update": all fifteen keys of the node, changes laid over.
    QCoro::Task<bool> updateServerNode(PttServerNode node, PttServerNodeUpdate changes);
    // "/server/delete" with {"id"}.
    QCoro::Task<bool> deleteServerNode(int64_t id);
    // The update with the status flipped: running (1) to stopped (2), any
    // other status to running.
    QCoro::Task<bool> toggleServerNodeStatus(PttServerNode node);

    // --- Built-in endpoints ----------------------------------------------
    // The build-time platform origin (HTTPS), and the default voice host:
    // the host of that origin.
    static QString builtInPlatformOrigin();
    static QString defaultVoiceHost();
    // The platform origin in force: the initial base URL of every new service
    // and the home of the public server list. In order: an origin set with
    // setPlatformOrigin(), the environment's VELTRANO_PLATFORM_ORIGIN when
    // that is an http(s) URL with a host, the built-in origin.
    static QString platformOrigin();
    // Overrides the platform origin for the process; refused (false,
    // unchanged) unless it is an http or https URL with a host. One final "/"
    // is dropped. The empty text removes the override.
    static bool setPlatformOrigin(const QString& origin);

    // The longest one exchange may take, from sending the request to the last
    // byte of the reply (Qt's own transfer time-out only measures silence).
    static constexpr std::chrono::milliseconds kExchangeTimeLimit{10'000};
    void setExchangeTimeLimit(std::chrono::milliseconds limit);

    // Replies larger than this (after any transfer encoding is undone) are
    // refused as a transport failure; the body is counted while it is read
    // and never kept past this size.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
    // The most of a reply the transport holds unread at a time.
    static constexpr qint64 kReplyReadChunkBytes = 256 * 1024;

protected:
    // The request frame, shared by every platform operation.
    enum class StatusCheck {
        // 2xx passes; 401 and 403 forget the token (tokenExpired); else networkError.
        checkResponse,
        // Only 200 passes; anything else is networkError and the token stays.
        exact200,
    };

    struct Request {
        QByteArray method = "POST";
        QString path;
        bool sendsToken = true;
        // The body of a POST; none for GET.
        std::optional<QByteArray> body = QByteArray("{}");
    };

    struct HttpReply {
        int status = 0;
        QByteArray body;
    };

    // Steps up to the exchange: token (notAuthenticated when absent and
    // required), URL (invalidURL), request and body, one exchange (transport
    // errors unchanged). Answers the HTTP status and the body.
    QCoro::Task<HttpReply> exchange(Request request);
    // The whole frame: exchange, status check, JSON reader (its own error;
    // a top-level array is parseError). Answers the reply object; the
    // envelope is the caller's (see PttApiJson.h).
    QCoro::Task<QJsonObject> send(Request request, StatusCheck check);

    // The JSON reader over a reply body: an object, or parseError for an
    // array, or JsonReaderError for anything else.
    static QJsonObject readObject(const QByteArray& body);
    // The compact JSON text of a request body.
    static QByteArray jsonBody(const QJsonObject& object);

    // The token as held now (read under its lock), and a direct replacement
    // of it: only a login stores a token in the app; tests use this to reach
    // states a login cannot make (an empty token).
    std::optional<QString> currentToken() const;
    void replaceToken(std::optional<QString> token);

private:
    struct State;
    // Shared with the operations under way, which keep it (and the network
    // session) alive if the service goes away while they wait.
    std::shared_ptr<State> state_;

    static QCoro::Task<HttpReply> exchangeOn(std::shared_ptr<State> state, Request request);
    // The whole frame on a given state, for operations that make several
    // exchanges and must not reach the service between them.
    static QCoro::Task<QJsonObject> sendOn(std::shared_ptr<State> state, Request request, StatusCheck check);
    static QCoro::Task<std::optional<PttDevice>> getDeviceOn(std::shared_ptr<State> state, QString callsign,
                                                             int64_t ssid);
    static QCoro::Task<bool> updateDeviceOn(std::shared_ptr<State> state, PttDevice device,
                                            apiwire::DeviceChanges changes);
    // Reads the device, then writes it back with the changes made from it.
    static QCoro::Task<bool> rewriteDevice(std::shared_ptr<State> state, QString callsign, int64_t ssid,
                                           std::function<apiwire::DeviceChanges(const PttDevice&)> change);
    static void checkStatus(State& state, const HttpReply& reply, StatusCheck check);
};

}  // namespace ptt
