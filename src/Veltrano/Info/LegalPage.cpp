#include "Veltrano/Info/LegalPage.h"

#include "Veltrano/System/MakerSite.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTextDocument>

namespace ptt::info {

LegalPage::LegalPage(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

LegalPage::~LegalPage() {
    if (reply_) reply_->abort();
}

void LegalPage::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    emit kindChanged();
}

QString LegalPage::title() const {
    return kind_ == PrivacyPolicy ? QStringLiteral("隐私政策") : QStringLiteral("用户协议");
}

QUrl LegalPage::url() const {
    return QUrl(maker_site::origin() +
                (kind_ == PrivacyPolicy ? QStringLiteral("/privacy.html") : QStringLiteral("/eula.html")));
}

void LegalPage::load() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    loadError_.clear();
    isLoading_ = true;
    emit stateChanged();

    QNetworkRequest request(url());
    request.setTransferTimeout(static_cast<int>(timeLimit_.count()));
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    reply->setReadBufferSize(0);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxPageBytes && !reply->property("tooLarge").toBool()) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void LegalPage::finish(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != reply_) return;
    reply_.clear();
    // Only a failed transfer counts; a page with an HTTP error status is a page.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const bool tooLarge = reply->property("tooLarge").toBool();
    isLoading_ = false;
    if (tooLarge) {
        loadError_ = QStringLiteral("页面过大");
    } else if (reply->error() != QNetworkReply::NoError && !answered) {
        loadError_ = reply->errorString();
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        loadError_ = reply->errorString();
    } else {
        loadError_.clear();
        pageText_ = textOfPage(reply->readAll());
    }
    emit stateChanged();
}

QString LegalPage::textOfPage(const QByteArray& html) {
    QString source = QString::fromUtf8(html);
    // QTextDocument keeps the text of scripts and styles; they are no part of the page's text.
    static const QRegularExpression hidden(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    source.remove(hidden);
    QTextDocument document;
    document.setHtml(source);
    return document.toPlainText().trimmed();
}

}  // namespace ptt::info
