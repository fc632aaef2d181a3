#pragma once

// The fixed texts of the help and permission pages, and the one formatting
// rule they have: a bullet line marks its term with two asterisks on each
// side, which shows bold without the asterisks. Every other text is shown
// as it stands.

#include <QObject>
#include <QString>
#include <QVariantList>

namespace ptt::info {

// "• **term**：explanation" as styled text: the term bold, the asterisks
// gone, everything else escaped. A line without a closed pair of markers is
// only escaped.
QString styledBulletLine(const QString& line);

// The pages' contents, read by the help and permission pages.
class InfoTexts : public QObject {
    Q_OBJECT
    // {icon, color, title, description}, in display order
    Q_PROPERTY(QVariantList permissionItems READ permissionItems CONSTANT)
    Q_PROPERTY(QString permissionFooter READ permissionFooter CONSTANT)
    // {number, text}
    Q_PROPERTY(QVariantList quickStartSteps READ quickStartSteps CONSTANT)
    // {title, lines: [styled text]}: the bullet sections "语音对讲" and "群组管理"
    Q_PROPERTY(QVariantList bulletSections READ bulletSections CONSTANT)
    // {question, answer}
    Q_PROPERTY(QVariantList faqItems READ faqItems CONSTANT)
    // the contact lines, styled text
    Q_PROPERTY(QStringList contactLines READ contactLines CONSTANT)

public:
    static constexpr const char* kSupportAddress = "support@morvane.example";

    explicit InfoTexts(QObject* parent = nullptr) : QObject(parent) {}
    static QVariantList permissionItems();
    static QString permissionFooter();
    static QVariantList quickStartSteps();
    static QVariantList bulletSections();
    static QVariantList faqItems();
    static QStringList contactLines();
};

}  // namespace ptt::info
