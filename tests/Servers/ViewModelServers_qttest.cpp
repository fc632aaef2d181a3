// The view model's servers: the public list from a loopback platform, the
// custom servers and the server nodes with their files, and the
// reachability test.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;

namespace {

QJsonObject row(const char* name, const char* host, const char* port) {
    return {{"name", name}, {"host", host}, {"port", port}, {"online", 1}, {"total", 2}};
}

class ViewModelServers : public ViewModelFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        ASSERT_TRUE(PttApiService::setPlatformOrigin(peer.origin()));
    }
    void TearDown() override {
        vm.reset();
        PttApiService::setPlatformOrigin(QString());
    }
    // A view model on the real platform client.
    void startOnPeer() {
        AppServices s = services();
        s.platform = std::make_shared<PttPlatformClient>();
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    }
    void serveList(std::initializer_list<QJsonObject> rows) {
        QJsonArray items;
        for (const auto& r : rows) items.append(r);
        peer.setReply(QStringLiteral("/platform/list"), PeerReply::success(QJsonObject{{"items", items}}));
    }
    QString selectedId() const { return vm->selectedPlatformServer() ? vm->selectedPlatformServer()->id() : QString(); }
    void restart() {
        vm.reset();
        startOnPeer();
    }

    PlatformTestPeer peer;
};

TEST_F(ViewModelServers, TheFetchSelectsTheStoredServerOrClearsTheSelection) {
    auto d = defaults();
    d.set(QStringLiteral("ptt_server_url"), QStringLiteral("https://b.example.org"));
    d.sync();
    startOnPeer();
    serveList({row("A", "a.example.org", "60050"), row("B", "b.example.org", "7000")});
    ASSERT_TRUE(runTask(vm->fetchPlatformServers()).succeeded());
    EXPECT_EQ(vm->platformServers().size(), 2);
    EXPECT_EQ(selectedId(), QStringLiteral("b.example.org:7000"));
    EXPECT_FALSE(vm->isLoadingPlatformServers());

    serveList({row("A", "a.example.org", "60050")});
    ASSERT_TRUE(runTask(vm->fetchPlatformServers()).succeeded());
    EXPECT_EQ(selectedId(), QString());

    // A failed fetch keeps the list and the selection and says so.
    vm->selectPlatformServer(vm->platformServers().front());
    peer.setReply(QStringLiteral("/platform/list"), PeerReply::statusOnly(500));
    ASSERT_TRUE(runTask(vm->fetchPlatformServers()).succeeded());
    EXPECT_EQ(vm->platformServerError(), QStringLiteral("获取服务器列表失败"));
    EXPECT_EQ(vm->platformServers().size(), 1);
    EXPECT_EQ(selectedId(), QStringLiteral("a.example.org:60050"));
    EXPECT_FALSE(vm->isLoadingPlatformServers());
}

TEST_F(ViewModelServers, WithoutAStoredUrlTheSelectionIsLeftAlone) {
    startOnPeer();
    serveList({row("A", "a.example.org", "60050")});
    vm->selectPlatformServer(PlatformServer::custom("C", "c.example.org", "+80"));
    EXPECT_EQ(vm->serverUrl(), QStringLiteral("https://c.example.org"));
    EXPECT_EQ(vm->serverHost(), QStringLiteral("c.example.org"));
    EXPECT_EQ(vm->serverPort(), 80);
    ASSERT_TRUE(runTask(vm->fetchPlatformServers()).succeeded());
    EXPECT_EQ(selectedId(), QStringLiteral("c.example.org:+80"));
}

TEST_F(ViewModelServers, CustomServersAreCheckedAddedDeletedAndKept) {
    startOnPeer();
    struct Add {
        const char* name;
        const char* host;
        const char* port;
        bool accepted;
    };
    const std::vector<Add> adds = {
        {"", "  h.example.org ", "60050\n", true},
        {"again", "h.example.org", "60050", false},  // same id
        {"", "h.example.org", "060050", true},        // the port text as typed makes another id
        {"plus", "p.example.org", "+80", true},
        {"", "", "1", false},
        {"", "x", "", false},
        {"", "x", "0", false},
        {"", "x", "65536", false},
        {"", "x", "-1", false},
        {"", "x", "+", false},
        {"", "x", "60 050", false},
        {"", "x", "abc", false},
        {"pub", "a.example.org", "60050", true},  // equal to a public server: still accepted
    };
    for (const Add& a : adds) {
        SCOPED_TRACE(std::string(a.host) + " / " + a.port);
        EXPECT_EQ(vm->addCustomServer(QString::fromUtf8(a.name), QString::fromUtf8(a.host), QString::fromUtf8(a.port)),
                  a.accepted);
    }
    ASSERT_EQ(vm->customServers().size(), 4);
    EXPECT_EQ(vm->customServers()[0].name, QStringLiteral("h.example.org"));
    EXPECT_EQ(vm->customServers()[0].id(), QStringLiteral("h.example.org:60050"));
    EXPECT_EQ(vm->customServers()[2].udpPort(), 80);

    restart();
    ASSERT_EQ(vm->customServers().size(), 4);
    EXPECT_TRUE(vm->customServers()[3].isCustom);

    // Deleting the chosen one clears the choice and keeps what it set.
    vm->selectPlatformServer(vm->customServers()[2]);
    vm->deleteCustomServer(vm->customServers()[2]);
    EXPECT_FALSE(vm->selectedPlatformServer());
    EXPECT_EQ(vm->serverHost(), QStringLiteral("p.example.org"));
    EXPECT_EQ(vm->serverPort(), 80);
    restart();
    EXPECT_EQ(vm->customServers().size(), 3);
}

TEST_F(ViewModelServers, CustomServersLoadElementByElement) {
    const QByteArray good = R"({"name":"G","host":"g.example.org","port":"1","online":0,"total":0,"isCustom":true})";
    writeDataFile(QStringLiteral("custom_servers.json"), "[" + good + R"(,{"name":"no host"},7])");
    startOnPeer();
    ASSERT_EQ(vm->customServers().size(), 1);
    EXPECT_EQ(vm->customServers()[0].host, QStringLiteral("g.example.org"));
    // What was left is written back without the bad elements.
    EXPECT_EQ(QJsonDocument::fromJson(readDataFile(QStringLiteral("custom_servers.json"))).array().size(), 1);

    // A file that is no array at all, or an array of which nothing is a
    // server, is moved aside; nothing is lost, and no [] replaces it.
    for (const QByteArray& unreadable : {QByteArray("{not json"), QByteArray(R"([1,[2],{"name":"no host"}])")}) {
        SCOPED_TRACE(unreadable.toStdString());
        vm.reset();
        writeDataFile(QStringLiteral("custom_servers.json"), unreadable);
        startOnPeer();
        EXPECT_TRUE(vm->customServers().isEmpty());
        const QStringList aside = QDir(paths.dataDirectory).entryList({QStringLiteral("custom_servers.json.unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readDataFile(aside.front()), unreadable);
        EXPECT_FALSE(QFile::exists(paths.dataFile(QStringLiteral("custom_servers.json"))));
        QFile::remove(paths.dataFile(aside.front()));
    }
    vm.reset();
    writeDataFile(QStringLiteral("custom_servers.json"), "{not json");
    startOnPeer();
    ASSERT_TRUE(vm->addCustomServer(QString(), QStringLiteral("n.example.org"), QStringLiteral("2")));
    EXPECT_EQ(QJsonDocument::fromJson(readDataFile(QStringLiteral("custom_servers.json"))).array().size(), 1);
}

TEST_F(ViewModelServers, TheServerNodeFileCases) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file;  // none: missing
        int nodes;
        bool defaultNode;
        bool written;
        bool movedAside = false;
    };
    const QByteArray one = R"([{"id":"0F6C7D4E-3A5B-4C2D-9E1F-0A1B2C3D4E5F","name":"N","url":"https://n.example.org","isDefault":false}])";
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 1, true, true},
        {"damaged", QByteArray("[{\"id\":"), 1, true, false, true},
        {"empty file", QByteArray(), 1, true, false, true},
        {"well-formed, of another shape", QByteArray("[1,2,{\"id\":\"x\"}]"), 1, true, false, true},
        {"empty array", QByteArray("[]"), 0, false, false},
        {"one node, none marked default", one, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        QFile::remove(paths.dataFile(QStringLiteral("server_nodes.json")));
        if (c.file) writeDataFile(QStringLiteral("server_nodes.json"), *c.file);
        startOnPeer();
        ASSERT_EQ(vm->serverNodes().size(), c.nodes);
        if (c.nodes == 0) {
            EXPECT_FALSE(vm->currentServerNode());
        } else {
            EXPECT_EQ(vm->currentServerNode(), vm->serverNodes().front());
            EXPECT_EQ(vm->serverNodes().front() == ServerNode::defaultNode(), c.defaultNode);
        }
        const QByteArray onDisk = readDataFile(QStringLiteral("server_nodes.json"));
        const QStringList aside = QDir(paths.dataDirectory).entryList({QStringLiteral("server_nodes.json.unreadable-*")});
        if (c.movedAside) {
            // Kept as it was: the next change of the nodes would replace it.
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(readDataFile(aside.front()), c.file.value_or(QByteArray()));
            EXPECT_FALSE(QFile::exists(paths.dataFile(QStringLiteral("server_nodes.json"))));
            QFile::remove(paths.dataFile(aside.front()));
        } else if (c.written) {
            EXPECT_EQ(ServerNode::decodeList(onDisk), vm->serverNodes());
        } else {
            EXPECT_EQ(onDisk, c.file.value_or(QByteArray()));
        }
    }
}

TEST_F(ViewModelServers, NodesAreEditedAndTheLastOneDeletedBringsTheDefaultBack) {
    writeDataFile(QStringLiteral("server_nodes.json"), "[]");
    startOnPeer();
    vm->addServerNode(QStringLiteral("one"), QStringLiteral("https://one.example.org"));
    ASSERT_EQ(vm->serverNodes().size(), 1);
    EXPECT_TRUE(vm->serverNodes()[0].isDefault);
    EXPECT_EQ(vm->currentServerNode(), vm->serverNodes()[0]);
    vm->addServerNode(QStringLiteral("two"), QStringLiteral("two.example.org"));
    EXPECT_FALSE(vm->serverNodes()[1].isDefault);
    EXPECT_EQ(vm->serverNodes()[1].host(), QStringLiteral("two.example.org"));
    vm->setDefaultServerNode(vm->serverNodes()[1]);
    EXPECT_FALSE(vm->serverNodes()[0].isDefault);

    restart();  // the default flag picks the current node
    ASSERT_EQ(vm->serverNodes().size(), 2);
    EXPECT_EQ(vm->currentServerNode()->name, QStringLiteral("two"));

    const auto nodes = vm->serverNodes();
    vm->deleteServerNode(nodes[1]);
    EXPECT_EQ(vm->currentServerNode()->name, QStringLiteral("one"));
    vm->deleteServerNode(nodes[0]);
    ASSERT_EQ(vm->serverNodes().size(), 1);
    EXPECT_EQ(vm->serverNodes()[0], ServerNode::defaultNode());
    EXPECT_EQ(vm->currentServerNode(), ServerNode::defaultNode());
    EXPECT_EQ(ServerNode::decodeList(readDataFile(QStringLiteral("server_nodes.json"))), vm->serverNodes());
}

TEST_F(ViewModelServers, SwitchingANodePointsThePlatformClientAtIt) {
    startOnPeer();
    ServerNode node{QUuid::createUuid(), QStringLiteral("p"), peer.origin() + QStringLiteral("/"), false};
    ASSERT_TRUE(runTask(vm->switchServerNode(node)).succeeded());
    EXPECT_EQ(vm->apiService().serverUrl(), peer.origin());
    EXPECT_EQ(vm->serverUrl(), node.url);
    EXPECT_EQ(vm->serverHost(), QStringLiteral("127.0.0.1"));
}

TEST_F(ViewModelServers, TheReachabilityTest) {
    startOnPeer();
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    struct Case {
        const char* name;
        std::optional<PeerReply> reply;
        QString url;
        bool success;
        QString messageStart;
    };
    const std::vector<Case> cases = {
        {"200", PeerReply::statusOnly(200), peer.origin(), true, QStringLiteral("连接成功")},
        {"204", PeerReply::statusOnly(204), peer.origin(), false, QStringLiteral("服务器响应异常")},
        {"404", PeerReply::statusOnly(404), peer.origin(), false, QStringLiteral("服务器响应异常")},
        {"no http", std::nullopt, QStringLiteral("file:///etc"), false, QStringLiteral("无效的 URL")},
        {"malformed", std::nullopt, QStringLiteral("http://exa mple"), false, QStringLiteral("无效的 URL")},
        {"refused", std::nullopt, closedUrl, false, QStringLiteral("连接失败: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) peer.setReply(QStringLiteral("/platform/info"), *c.reply);
        const auto outcome = runTask(vm->testServerConnection(c.url));
        ASSERT_TRUE(outcome.succeeded());
        EXPECT_EQ(outcome.value->first, c.success);
        EXPECT_TRUE(outcome.value->second.startsWith(c.messageStart)) << outcome.value->second.toStdString();
    }
}

}  // namespace
