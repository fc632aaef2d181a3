// The remembered password's save through the app's own keychain store
// (KeychainSecretStore over KeychainHelper), over a keyring that is locked
// when the login is saved and whose unlock window nobody answers in time:
// whatever order its answers, the time limits, a second save and the app's
// quit then come in, the process lives on, the notice ends as the save
// ended and an older password never lands over a newer one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "Veltrano/App/Adapters/KeychainSecretStore.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/MemoryKeychain.h"

using namespace ptt;
using namespace ptt::test;

namespace {

class ViewModelKeyring : public ViewModelFixture {
protected:
    ~ViewModelKeyring() override {
        // The view model's store refers to the keychain: it goes first.
        vm.reset();
    }

    // A view model whose secrets go through the app's keychain store over a
    // keyring that is locked and whose unlock window stays open past each
    // time limit until the test answers it.
    void startOverLockedKeyring() {
        // A first login: nothing remembered that the start would read.
        QFile::remove(paths.settingsFile);
        keychain = std::make_unique<MemoryKeychain>();
        keychain->items->lock = MemoryKeychainBackend::Items::Lock::unanswered;
        keychain->items->answerAfter = std::chrono::milliseconds(30);
        AppServices s = services();
        s.secrets = std::make_shared<KeychainSecretStore>(keychain->helper);
        vm = std::make_unique<PTTViewModel>(std::move(s));
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    }

    void logInRemembered(const QString& password) {
        vm->setUsername("bg5abc");
        vm->setPassword(password);
        vm->setRememberMe(true);
        vm->saveSettings();
    }

    std::optional<QByteArray> stored() const {
        const auto& items = keychain->items->byAccount;
        const auto it = items.constFind(QStringLiteral("ptt_password"));
        return it == items.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }

    std::unique_ptr<MemoryKeychain> keychain;
};

TEST_F(ViewModelKeyring, ASaveHeldUpPastItsTimeLimitEndsAsTheKeyringAnswers) {
    const QString pending = PTTViewModel::keychainPendingText;
    const QString refused = PTTViewModel::keychainRefusedText;
    const auto items = [&] { return keychain->items.get(); };
    const auto answer = [&](bool unlocked) { items()->closeWindow(unlocked); };
    // The write that follows the answer outlives its own time limit; it
    // ends (stored or not) when the test says.
    const auto writeOutlivesTheLimit = [&] { items()->writesOutliveTheLimit = true; };
    const auto endTheLateWrite = [&](bool storedInTheEnd) {
        ASSERT_TRUE(pumpUntil([&] { return !items()->lateWrites.isEmpty(); }));
        if (vm) {
            EXPECT_EQ(vm->notice(), pending) << "not known until the write ends";
        }
        items()->endLateWrites(storedInTheEnd);
    };
    const auto secondSave = [&](bool pastItsTimeLimit) {
        if (!pastItsTimeLimit) items()->answerAfter = std::chrono::seconds(60);
        vm->setPassword("pw-Second-2");
        vm->saveSettings();
        if (pastItsTimeLimit) {
            ASSERT_TRUE(pumpUntil([&] { return items()->unlocksUnanswered == 2; }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return items()->unlocks == 2; }));
            items()->answerAfter = std::chrono::milliseconds(0);
        }
    };
    const auto quit = [&] { vm.reset(); };

    struct Case {
        const char* name;
        std::function<void()> then;
        // What the notice ends as; nothing when the app has quit.
        std::optional<QString> notice;
        std::optional<QByteArray> stored;
    };
    const Case cases[] = {
        {"unlocked late", [&] { answer(true); }, QString(), QByteArray("pw-First-1")},
        {"cancelled late", [&] { answer(false); }, refused, std::nullopt},
        {"unlocked late, its write outlives the limit and is stored",
         [&] {
             writeOutlivesTheLimit();
             answer(true);
             endTheLateWrite(true);
         },
         QString(), QByteArray("pw-First-1")},
        {"unlocked late, its write outlives the limit and fails",
         [&] {
             writeOutlivesTheLimit();
             answer(true);
             endTheLateWrite(false);
         },
         refused, std::nullopt},
        {"a second save held up too, then unlocked",
         [&] {
             secondSave(true);
             answer(true);
         },
         QString(), QByteArray("pw-Second-2")},
        {"a second save that the unlock answers while it waits",
         [&] {
             secondSave(false);
             answer(true);
         },
         QString(), QByteArray("pw-Second-2")},
        {"a second save held up too, then cancelled",
         [&] {
             secondSave(true);
             answer(false);
         },
         refused, std::nullopt},
        {"the app quits, then unlocked",
         [&] {
             quit();
             answer(true);
         },
         std::nullopt, QByteArray("pw-First-1")},
        {"unlocked late, the app quits before the write ends",
         [&] {
             writeOutlivesTheLimit();
             answer(true);
             ASSERT_TRUE(pumpUntil([&] { return !items()->lateWrites.isEmpty(); }));
             quit();
             items()->endLateWrites(true);
         },
         std::nullopt, QByteArray("pw-First-1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOverLockedKeyring();
        logInRemembered("pw-First-1");
        ASSERT_TRUE(pumpUntil([&] { return items()->unlocksUnanswered == 1 && vm->notice() == pending; }));
        EXPECT_FALSE(stored().has_value());

        c.then();
        ASSERT_FALSE(HasFatalFailure());
        if (c.notice) {
            ASSERT_TRUE(pumpUntil([&] { return vm->notice() == *c.notice; })) << vm->notice().toStdString();
        }
        ASSERT_TRUE(pumpUntil([&] { return stored() == c.stored && !items()->windowOpen; }))
            << stored().value_or("(none)").toStdString();
        // Every held-up save has ended (a superseded one included): nothing
        // older lands afterwards, nor does the notice change.
        // (The keychain's items are held by the test and the backend only.)
        ASSERT_TRUE(pumpUntil([&] { return keychain->items.use_count() == 2; }))
            << "a save still holds the keychain: " << keychain->items.use_count();
        EXPECT_EQ(stored(), c.stored);
        if (c.notice) {
            EXPECT_EQ(vm->notice(), *c.notice);
        }
        vm.reset();
    }
}

}  // namespace
