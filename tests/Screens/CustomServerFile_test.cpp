/*
 * Drives one custom server from the add form through LoginController and ViewModelActions into the
 * view model, then checks the JSON file it leaves on disk. The form needs its login controller set
 * before submit, and the dismissed signal tells that the server was accepted.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/LoginController.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;

namespace {
class CustomServerFile : public test::ViewModelFixture {};
}  // namespace

// The add sheet through the login screen into the view model's store.
TEST_F(CustomServerFile, PortPlusEightyIsStoredAsTyped) {
    start();
    ViewModelActions actions(*vm);
    screens::AppSettings settings(paths.settingsFile);
    screens::LoginController login(actions, settings, *vm->servers());
    screens::AddCustomServerForm form;
    form.setLogin(&login);
    int dismissed = 0;
    QObject::connect(&form, &screens::AddCustomServerForm::dismissed, [&] { ++dismissed; });
    form.setServerHost(QStringLiteral(" kzv.example.org "));
    form.setServerPort(QStringLiteral("+80"));
    form.submit();
    EXPECT_EQ(dismissed, 1);

    const QJsonDocument stored = QJsonDocument::fromJson(readDataFile(QStringLiteral("custom_servers.json")));
    ASSERT_TRUE(stored.isArray());
    ASSERT_EQ(stored.array().size(), 1);
    const QJsonObject row = stored.array().first().toObject();
    EXPECT_EQ(row.value("name").toString(), "kzv.example.org");
    EXPECT_EQ(row.value("host").toString(), "kzv.example.org");
    // Compared as a string: a port stored as the number 80 would read back empty here, and one
    // normalised to "80" would have lost its sign.
    EXPECT_EQ(row.value("port").toString(), "+80");
    // The fallbacks differ from the expected values, so a missing key or a wrong JSON type fails.
    EXPECT_EQ(row.value("online").toInt(-1), 0);
    EXPECT_EQ(row.value("total").toInt(-1), 0);
    EXPECT_EQ(row.value("isCustom").toBool(false), true);

    // The same server again is refused with the form's message.
    form.submit();
    EXPECT_EQ(form.errorMessage(), "添加失败，服务器可能已存在");
}
