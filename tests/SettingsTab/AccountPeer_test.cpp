// The profile's forms over the real view model and platform client against
// the loopback platform peer: the DMR ID goes to the user record (only
// "dmrid" changed) and, as a number, to the own device; the MDC ID has no
// device step; the password is checked by a login first, and a wrong one
// sends no change. No password reaches the log.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include "PTTInfra/Runtime/Log.h"
#include "SettingsTab/SettingsTabTestSupport.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "support/qt/PlatformDeviceTable.h"
#include "support/qt/PlatformTestPeer.h"

using namespace ptt;
using namespace ptt::settingstab;
using namespace ptt::test;

namespace {

const QJsonObject kUserRecord{{"id", 5},           {"name", "王"},       {"phone", "13800000000"},
                              {"callsign", "BG5ABC"}, {"roles", QJsonArray{"user"}}, {"sex", 1},
                              {"status", 1},       {"group_id", 12},
                              {"dmrid", "4600001"}, {"mdcid", "1234"}};

class AccountAgainstPeer : public SettingsFixture {
protected:
    PlatformTestPeer peer;
    PlatformDeviceTable devices{peer};
    ScopedLogCapture logs;

    void SetUp() override {
        SettingsFixture::SetUp();
        peer.setResponder("/user/login", [](const RecordedRequest& r) {
            return r.json().toObject().value("password") == "secret"
                       ? PeerReply::success(QJsonObject{{"token", "t0k3n"}})
                       : PeerReply::envelope(40001, QJsonValue::Undefined, "用户名或密码错误");
        });
        peer.setReply("/user/info", PeerReply::success(QJsonObject{
                                        {"id", 5}, {"callsign", "BG5ABC"}, {"ssid", 7}, {"roles", QJsonArray{"user"}}}));
        peer.setReply("/group/list/mini",
                      PeerReply::success(QJsonArray{QJsonObject{{"id", 12}, {"name", "本地"}, {"type", 1}}}));
        devices.put(QJsonObject{{"id", 1}, {"callsign", "BG5ABC"}, {"ssid", 7}, {"group_id", 12}, {"dmrid", 0}});
        peer.setReply("/user/list", PeerReply::success(QJsonArray{kUserRecord}));
        peer.setReply("/user/update", PeerReply::success());
        peer.setReply("/user/password", PeerReply::success());

        AppServices s = services();
        s.platform = std::make_shared<PttPlatformClient>();
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        appearance = std::make_unique<screens::AppSettings>(paths.settingsFile);
        tab = std::make_unique<SettingsTabModel>(*vm, *vm->groupsModel(), *appearance);
        vm->setServerUrl(peer.origin());
        vm->setUsername(QStringLiteral("13800000000"));
        vm->setPassword(QStringLiteral("secret"));
        ASSERT_TRUE(run(vm->login()));
        ASSERT_TRUE(vm->isLoggedIn());
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
        peer.clearRequests();
    }

    QStringList requestPaths() const {
        QStringList list;
        for (const RecordedRequest& r : peer.requests()) list << r.path;
        return list;
    }
    void saveId(bool mdc, const QString& value) {
        std::unique_ptr<EditIdForm> form(tab->newIdForm(mdc, nullptr));
        form->setParent(nullptr);
        form->setValue(value);
        QSignalSpy saved(form.get(), &EditIdForm::saved);
        form->save();
        ASSERT_TRUE(pumpUntil([&] { return saved.count() == 1 || !form->errorMessage().isEmpty(); }));
        ASSERT_EQ(form->errorMessage(), QString());
        // The device step runs after the user's record is saved.
        pumpUntil([&] { return false; }, std::chrono::milliseconds(100));
    }
};

TEST_F(AccountAgainstPeer, DmrIdGoesToTheUserRecordAndTheOwnDeviceAsANumber) {
    struct Case {
        QString typed;
        qint64 onDevice;
    };
    const Case cases[] = {{"4601234", 4601234}, {"46AB", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        peer.clearRequests();
        saveId(false, c.typed);
        EXPECT_EQ(requestPaths(), QStringList({"/user/list", "/user/update", "/user/info", "/device/query", "/device/update"}));
        const QJsonObject sent = peer.requests("/user/update").value(0).json().toObject();
        for (auto it = kUserRecord.begin(); it != kUserRecord.end(); ++it) {
            if (it.key() == "dmrid") continue;
            EXPECT_EQ(sent.value(it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(sent.value("dmrid"), QJsonValue(c.typed));
        const QJsonValue deviceId = peer.requests("/device/update").value(0).json().toObject().value("dmrid");
        EXPECT_TRUE(deviceId.isDouble());
        EXPECT_EQ(deviceId.toInteger(), c.onDevice);
        EXPECT_EQ(devices.get("BG5ABC", 7)->value("dmrid").toInteger(), c.onDevice);
        EXPECT_EQ(vm->dmrid(), c.typed);
    }
}

TEST_F(AccountAgainstPeer, MdcIdHasNoDeviceStep) {
    saveId(true, QStringLiteral("5678"));
    EXPECT_EQ(requestPaths(), QStringList({"/user/list", "/user/update", "/user/info"}));
    const QJsonObject sent = peer.requests("/user/update").value(0).json().toObject();
    EXPECT_EQ(sent.value("mdcid"), QJsonValue("5678"));
    EXPECT_EQ(sent.value("dmrid"), QJsonValue("4600001"));
    EXPECT_EQ(tab->profile()->mdcText(), QStringLiteral("5678"));
}

TEST_F(AccountAgainstPeer, IdentifierSaveFailureShowsThePlatformsText) {
    peer.setReply("/user/update", PeerReply::envelope(50000, QJsonValue::Undefined, "呼号已被占用"));
    std::unique_ptr<EditIdForm> form(tab->newIdForm(false, nullptr));
    form->setParent(nullptr);
    form->setValue(QStringLiteral("4609999"));
    form->save();
    ASSERT_TRUE(pumpUntil([&] { return !form->isLoading(); }));
    EXPECT_EQ(form->errorMessage(), QStringLiteral("保存失败: 呼号已被占用"));
    EXPECT_TRUE(peer.requests("/device/update").isEmpty());
    EXPECT_EQ(vm->dmrid(), QString());
}

TEST_F(AccountAgainstPeer, WrongCurrentPasswordSendsNoChange) {
    std::unique_ptr<PasswordForm> form(tab->newPasswordForm(nullptr));
    form->setParent(nullptr);
    form->setOldPassword(QStringLiteral("wrong-old"));
    form->setNewPassword(QStringLiteral("n3w-pass"));
    form->setConfirmPassword(QStringLiteral("n3w-pass"));
    ASSERT_TRUE(form->canConfirm());
    form->confirm();
    EXPECT_FALSE(form->canConfirm());  // no second change while one runs
    ASSERT_TRUE(pumpUntil([&] { return !form->isLoading(); }));
    EXPECT_EQ(form->errorMessage(), QStringLiteral("修改失败: 用户名或密码错误"));
    EXPECT_FALSE(form->showSuccess());
    EXPECT_EQ(peer.requests("/user/login").size(), 1);
    EXPECT_TRUE(peer.requests("/user/password").isEmpty());
    EXPECT_TRUE(vm->isLoggedIn());

    // The right one: checked, then changed; the login stays.
    form->setOldPassword(QStringLiteral("secret"));
    form->confirm();
    ASSERT_TRUE(pumpUntil([&] { return form->showSuccess(); }));
    EXPECT_EQ(form->errorMessage(), QString());
    ASSERT_EQ(peer.requests("/user/password").size(), 1);
    EXPECT_TRUE(peer.requests("/user/password")[0].body.contains("n3w-pass"));
    EXPECT_TRUE(vm->isLoggedIn());

    for (const char* secret : {"wrong-old", "n3w-pass", "secret"}) {
        EXPECT_FALSE(logs->containsSubstring(secret)) << secret;
    }
}

}  // namespace
