// The view model's forwarders over the feature objects it owns: each feature
// object is reachable typed from the view model, and every property it
// publishes that the view model still forwards (for the screens not yet
// moved to the feature object) reads the same value and announces its
// changes there too, so a screen bound to either sees the same thing.
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>

#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::test;

namespace {

class ViewModelFeatureObjects : public ViewModelFixture {};

TEST_F(ViewModelFeatureObjects, EveryPublishedPropertyIsForwardedWithItsSignal) {
    start();
    // Some content, so that the values compared are not all empty.
    voice->raiseCallEnded(CallRecord("BG1AA", 1, 1000.0, 1002.0, false, Bytes(16, 0xD5), 0, AudioCodec::g711));
    voice->raiseText(TextMessage("BG1AA", 1, "73", 1003.0, false, 0));
    settle();
    vm->setSelectedRecordIds({QStringLiteral("x")});
    vm->blockUser(QStringLiteral("BG2BB"));
    ASSERT_TRUE(vm->addCustomServer(QStringLiteral("mine"), QStringLiteral("10.0.0.1"), QStringLiteral("5000")));
    vm->setCurrentGroup(PttGroup::make(3, QStringLiteral("G3"), 0, std::nullopt));
    DMRBridgeConfig bridge;
    bridge.callsign = QStringLiteral("BG5ABC");
    bridge.talkgroup = 3100;
    vm->setDmrBridgeConfig(bridge);

    // Every screen reads the servers, volumes and history from their own
    // objects; some still read groups and the bridge through the view model,
    // so those forwarders must all be there.
    struct Feature {
        const char* name;
        QObject* object;
        bool allForwarded;
    };
    const Feature objects[] = {{"history", vm->history(), false},
                               {"servers", vm->servers(), false},
                               {"volume", vm->volume(), false},
                               {"groupsModel", vm->groupsModel(), true},
                               {"dmrLink", vm->dmrLink(), true}};
    const QMetaObject& vmMeta = *vm->metaObject();
    for (const auto& [name, object, allForwarded] : objects) {
        SCOPED_TRACE(name);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(vm->property(name).value<QObject*>(), object);
        const QMetaObject& meta = *object->metaObject();
        ASSERT_GT(meta.propertyCount(), meta.propertyOffset());
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty own = meta.property(i);
            SCOPED_TRACE(own.name());
            const int index = vmMeta.indexOfProperty(own.name());
            if (!allForwarded && index < 0) continue;  // read from the feature object only
            ASSERT_GE(index, 0) << "the view model has no property of that name";
            const QMetaProperty forwarded = vmMeta.property(index);
            EXPECT_EQ(forwarded.read(vm.get()), own.read(object));
            EXPECT_EQ(forwarded.isWritable(), own.isWritable());

            // The feature object's announcement reaches the view model's.
            ASSERT_TRUE(own.hasNotifySignal());
            ASSERT_TRUE(forwarded.hasNotifySignal());
            QSignalSpy spy(vm.get(), forwarded.notifySignal());
            ASSERT_TRUE(own.notifySignal().invoke(object, Qt::DirectConnection));
            EXPECT_EQ(spy.count(), 1);
        }
    }
}

}  // namespace
