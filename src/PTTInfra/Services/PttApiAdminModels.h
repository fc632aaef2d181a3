#pragma once

// Records of the platform's administration screens: user accounts,
// registration requests and server nodes, as the client builds them from the
// platform's JSON, with the texts the screens show for them.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace ptt {

// A user account. Fields the client does not interpret (sex, birthday,
// avatar, address, ...) are carried from the list reply into the update body
// unchanged, so an edit never wipes what another client set.
struct PttUser {
    int64_t id = 0;
    QString name{};
    QString phone{};
    QString callsign{};
    QStringList roles{QStringLiteral("user")};
    std::optional<QString> createTime{};
    std::optional<QString> updateTime{};
    std::optional<QString> birthday{};
    std::optional<QString> avatar{};
    int64_t sex = 0;
    std::optional<QString> address{};  // "Address"
    std::optional<QString> mail{};     // "Mail"
    std::optional<QString> introduction{};
    std::optional<QString> gird{};
    int64_t status = kEnabledStatus;
    std::optional<QString> nickname{};
    int64_t groupId = 0;
    std::optional<QString> dmrid{};
    std::optional<QString> mdcid{};
    std::optional<QString> pid{};
    bool alarmMsg = false;

    // Any other status value counts as disabled; the client writes 0.
    static constexpr int64_t kEnabledStatus = 1;
    static constexpr int64_t kDisabledStatus = 0;

    // Nothing without an integer "id"; every other key falls back to its
    // default when missing or of another kind.
    static std::optional<PttUser> fromJson(const QJsonObject& json);

    bool isAdmin() const;
    // The callsign, else the name, else the phone number.
    QString displayName() const;
    // "管理员", "HAM用户" or "普通用户".
    QString rolesText() const;
    bool isEnabled() const { return status == kEnabledStatus; }
    // "启用" or "禁用".
    QString statusText() const;

    // The body of "/user/update" that writes this record back as it is: every
    // field but the two time stamps; optional texts only when present.
    QJsonObject toUpdateDict() const;

    friend bool operator==(const PttUser&, const PttUser&) = default;
};

// The changes of one user update; an absent value keeps the account's own.
struct PttUserUpdate {
    std::optional<QString> phone = std::nullopt;
    // Sent only when given and not empty: an empty password field keeps the
    // account's password.
    std::optional<QString> password = std::nullopt;
    std::optional<QString> name = std::nullopt;
    std::optional<QString> callsign = std::nullopt;
    std::optional<QStringList> roles = std::nullopt;
    std::optional<QString> dmrid = std::nullopt;
    std::optional<QString> mdcid = std::nullopt;
};

// A request for an account, filed with a photo of the amateur-radio licence.
struct PttRegistration {
    int64_t id = 0;
    QString name{};
    QString phone{};
    QString callsign{};
    int64_t status = kPending;
    std::optional<QString> note{};
    std::optional<QString> createTime{};
    std::optional<QString> updateTime{};
    // The licence photo's address exactly as the platform gave it.
    std::optional<QString> imageUrl{};

    // Every value but pending and approved counts as rejected.
    static constexpr int64_t kPending = 0;
    static constexpr int64_t kRejected = 1;
    static constexpr int64_t kApproved = 2;

    // Nothing without an integer "id". The photo comes from "license_path",
    // else from "op_cert_path".
    static std::optional<PttRegistration> fromJson(const QJsonObject& json);

    // "待审核", "已通过" or "已拒绝".
    QString statusText() const;
    // "orange", "green" or "red".
    QString statusColor() const;
    // The photo's address when it is an http or https URL with a host, the
    // only kind a screen may open; a file:, data: or custom-scheme address
    // from the platform is never handed to the system's URL opener.
    std::optional<QUrl> imageHttpUrl() const;

    friend bool operator==(const PttRegistration&, const PttRegistration&) = default;
};

// A voice server registered with the platform.
struct PttServerNode {
    int64_t id = 0;
    QString name{};
    int64_t serverType = 1;
    std::optional<QString> ipAddr{};
    std::optional<QString> dnsName{};
    QString udpPort = QStringLiteral("60050");
    int64_t cpuType = 0;
    int64_t memSize = 0;
    int64_t inputRate = 0;
    int64_t outputRate = 0;
    std::optional<QString> netcard{};
    int64_t ipType = 0;
    std::optional<QString> joinKey{};
    std::optional<int64_t> owerId{};  // the platform's own spelling
    std::optional<QString> owerCallsign{};
    int64_t status = kRunning;
    bool isOnline = false;
    std::optional<QString> createTime{};
    std::optional<QString> updateTime{};
    std::optional<QString> note{};

    static constexpr int64_t kRunning = 1;
    static constexpr int64_t kStopped = 2;

    // Nothing without an integer "id" and a string "name". "udp_port" may be
    // a string (kept as is) or a whole number (written in decimal).
    static std::optional<PttServerNode> fromJson(const QJsonObject& json);

    // "专用服务器", "普通PC", "小主机", "树莓派等开发板" or "其他".
    QString serverTypeName() const;
    bool isEnabled() const { return status == kRunning; }
    // "运行中" or "已停止".
    QString statusText() const;
    // The DNS name, else the IP address (empty ones skipped), else "未配置".
    QString addressDisplay() const;

    friend bool operator==(const PttServerNode&, const PttServerNode&) = default;
};

// The changes of one node update; an absent value keeps the node's own, a
// given one is sent even when empty.
struct PttServerNodeUpdate {
    std::optional<QString> name = std::nullopt;
    std::optional<int64_t> serverType = std::nullopt;
    std::optional<QString> ipAddr = std::nullopt;
    std::optional<QString> dnsName = std::nullopt;
    std::optional<QString> udpPort = std::nullopt;
    std::optional<int64_t> status = std::nullopt;
    std::optional<QString> note = std::nullopt;
};

}  // namespace ptt
