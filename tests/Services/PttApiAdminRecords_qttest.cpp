// The texts the administration screens show for users, registrations and
// server nodes, and which licence photo addresses may be opened.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "PTTInfra/Services/PttApiAdminModels.h"
#include "support/qt/PlatformAdminScript.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Checks the texts, colours, flags and addresses that user, registration and server node records
// derive from their raw fields. Each test walks a table: it builds a default record, sets just the
// fields under test and compares what the record derives with the expected value. Apart from one
// user read through PttUser::fromJson, the records are filled directly, so JSON parsing plays no
// part in a failure. The expected texts are UTF-8 literals decoded with QString::fromUtf8, so the
// source must stay in that encoding. No state passes from one row to the next, and rows may be
// added in any order.
PttUser userWithRoles(QStringList roles) {
    PttUser user;
    user.roles = std::move(roles);
    return user;
}

TEST(PttUserTexts, Roles) {
    struct Case {
        QStringList roles;
        const char* text;
        bool admin;
    };
    // Role names match exactly, including case and spaces: "Admin" and "Admin " grant nothing, and
    // "HAM" is not "ham". When several roles match, admin outranks ham wherever it stands in the
    // list, so {"ham", "admin"} reads as the administrator. Unknown roles are passed over, which
    // leaves {"Admin", "ham"} a HAM user.
    const Case cases[] = {
        {{"user"}, "普通用户", false},
        {{}, "普通用户", false},
        {{"ham"}, "HAM用户", false},
        {{"ham", "admin"}, "管理员", true},
        {{"user", "admin"}, "管理员", true},
        {{"Admin"}, "普通用户", false},
        {{"HAM", "Admin "}, "普通用户", false},
        {{"Admin", "ham"}, "HAM用户", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roles.join(',').toStdString());
        const PttUser user = userWithRoles(c.roles);
        EXPECT_EQ(user.rolesText(), QString::fromUtf8(c.text));
        EXPECT_EQ(user.isAdmin(), c.admin);
    }
    // A row without roles reads as a plain user.
    EXPECT_EQ(PttUser::fromJson(jsonObject(R"({"id":1})"))->rolesText(), QStringLiteral("普通用户"));
}

TEST(PttUserTexts, DisplayNameAndStatus) {
    // The first text that is not empty wins, in the order callsign, name, phone. With all three
    // empty the result is an empty string, not a placeholder.
    const std::tuple<const char*, const char*, const char*, const char*> names[] = {
        {"BG0AAA", "张三", "138", "BG0AAA"}, {"", "张三", "138", "张三"}, {"", "", "138", "138"}, {"", "", "", ""},
        {"BG0AAA", "", "", "BG0AAA"},
    };
    for (const auto& [callsign, name, phone, shown] : names) {
        PttUser user;
        user.callsign = QString::fromUtf8(callsign);
        user.name = QString::fromUtf8(name);
        user.phone = QString::fromUtf8(phone);
        EXPECT_EQ(user.displayName(), QString::fromUtf8(shown)) << callsign << "/" << name << "/" << phone;
    }

    // Only 1 means enabled. The rows 2 and -1 would fail if the check were changed to "not zero"
    // or "greater than zero".
    const std::tuple<int64_t, const char*, bool> statuses[] = {
        {1, "启用", true},
        {0, "禁用", false},
        {2, "禁用", false},
        {-1, "禁用", false},
    };
    for (const auto& [status, text, enabled] : statuses) {
        PttUser user;
        user.status = status;
        EXPECT_EQ(user.statusText(), QString::fromUtf8(text)) << status;
        EXPECT_EQ(user.isEnabled(), enabled) << status;
    }
}

TEST(PttRegistrationTexts, StatusTextAndColour) {
    // Approval is 2, not 1: 0 waits, 2 is approved, and any other tested number, such as 7 or -1,
    // reads as refused in red.
    const std::tuple<int64_t, const char*, const char*> cases[] = {
        {0, "待审核", "orange"}, {2, "已通过", "green"}, {1, "已拒绝", "red"},
        {7, "已拒绝", "red"},    {-1, "已拒绝", "red"},
    };
    for (const auto& [status, text, colour] : cases) {
        PttRegistration registration;
        registration.status = status;
        EXPECT_EQ(registration.statusText(), QString::fromUtf8(text)) << status;
        EXPECT_EQ(registration.statusColor(), QString::fromUtf8(colour)) << status;
    }
}

// The photo's address comes from the platform; only a web address may reach
// the system's URL opener.
TEST(PttRegistrationTexts, OnlyWebAddressesOfLicencePhotosOpen) {
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("https://img.example.org/licence/5.jpg"), true},
        {QStringLiteral("http://10.0.0.1:8080/op.png?x=1"), true},
        {QStringLiteral("HTTPS://img.example.org/a.jpg"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("data:image/png;base64,AAAA"), false},
        {QStringLiteral("ftp://img.example.org/a.jpg"), false},
        {QStringLiteral("smb://host/share/a.jpg"), false},
        {QStringLiteral("/uploads/licence/5.jpg"), false},
        {QStringLiteral("uploads/5.jpg"), false},
        {QStringLiteral("https://"), false},
        {QStringLiteral("http:///a.jpg"), false},
        {QStringLiteral("https://bad host/a.jpg"), false},
        {QString(), false},
        {std::nullopt, false},
    };
    for (const auto& [address, opens] : cases) {
        PttRegistration registration;
        registration.imageUrl = address;
        const std::optional<QUrl> url = registration.imageHttpUrl();
        EXPECT_EQ(url.has_value(), opens) << address.value_or(QStringLiteral("(absent)")).toStdString();
        if (url) {
            EXPECT_TRUE(url->scheme() == QLatin1String("http") || url->scheme() == QLatin1String("https"));
        }
    }
}

TEST(PttServerNodeTexts, TypeNames) {
    // Codes outside 1 to 4 share one fallback name, which unlike the device models does not show
    // the code.
    const std::pair<int64_t, const char*> cases[] = {
        {1, "专用服务器"}, {2, "普通PC"}, {3, "小主机"}, {4, "树莓派等开发板"}, {0, "其他"}, {5, "其他"}, {-1, "其他"},
    };
    for (const auto& [type, name] : cases) {
        PttServerNode node;
        node.serverType = type;
        EXPECT_EQ(node.serverTypeName(), QString::fromUtf8(name)) << type;
    }
}

TEST(PttServerNodeTexts, StatusAndAddress) {
    const std::tuple<int64_t, const char*, bool> statuses[] = {
        {1, "运行中", true},
        {2, "已停止", false},
        {0, "已停止", false},
        {3, "已停止", false},
    };
    for (const auto& [status, text, enabled] : statuses) {
        PttServerNode node;
        node.status = status;
        EXPECT_EQ(node.statusText(), QString::fromUtf8(text)) << status;
        EXPECT_EQ(node.isEnabled(), enabled) << status;
    }

    struct Address {
        std::optional<QString> ipAddr;
        std::optional<QString> dnsName;
        const char* shown;
    };
    const Address addresses[] = {
        {QStringLiteral("10.0.0.8"), QStringLiteral("east.example.org"), "east.example.org"},
        {QStringLiteral("10.0.0.8"), QString(), "10.0.0.8"},
        {QStringLiteral("10.0.0.8"), std::nullopt, "10.0.0.8"},
        {std::nullopt, QStringLiteral("east.example.org"), "east.example.org"},
        {QString(), QString(), "未配置"},
        {std::nullopt, std::nullopt, "未配置"},
    };
    for (const Address& a : addresses) {
        PttServerNode node;
        node.ipAddr = a.ipAddr;
        node.dnsName = a.dnsName;
        node.udpPort = QStringLiteral("7000");  // never part of the address shown
        EXPECT_EQ(node.addressDisplay(), QString::fromUtf8(a.shown)) << a.shown;
    }
}

}  // namespace
