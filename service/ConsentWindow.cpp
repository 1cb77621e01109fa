// SPDX-License-Identifier: MIT
#include "ConsentWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessvik::service {

ConsentWindow::ConsentWindow(const QString &origin, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("tessvik-service：网站请求读卡"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    auto *site =
        new QLabel(QStringLiteral("网站 <b>%1</b> 请求通过本机读卡器读取身份证。").arg(origin.toHtmlEscaped()));
    site->setTextFormat(Qt::RichText);
    site->setWordWrap(true);
    layout->addWidget(site);
    auto *text = new QCheckBox(QStringLiteral("证件文字信息"));
    text->setChecked(true);
    text->setEnabled(false);
    m_photo = new QCheckBox(QStringLiteral("照片"));
    m_fingerprint = new QCheckBox(QStringLiteral("指纹数据"));
    layout->addWidget(text);
    layout->addWidget(m_photo);
    layout->addWidget(m_fingerprint);
    auto *buttons = new QDialogButtonBox;
    QPushButton *refuse = buttons->addButton(QStringLiteral("拒绝"), QDialogButtonBox::RejectRole);
    QPushButton *once = buttons->addButton(QStringLiteral("允许一次"), QDialogButtonBox::AcceptRole);
    QPushButton *always = buttons->addButton(QStringLiteral("始终允许"), QDialogButtonBox::AcceptRole);
    refuse->setDefault(true);
    connect(refuse, &QPushButton::clicked, this, [this] { decide(ConsentAnswer::Kind::Refuse); });
    connect(once, &QPushButton::clicked, this, [this] { decide(ConsentAnswer::Kind::Once); });
    connect(always, &QPushButton::clicked, this, [this] { decide(ConsentAnswer::Kind::Always); });
    layout->addWidget(buttons);
}

void ConsentWindow::decide(ConsentAnswer::Kind kind)
{
    m_answer.kind = kind;
    m_answer.grants = {m_photo->isChecked(), m_fingerprint->isChecked()};
    kind == ConsentAnswer::Kind::Refuse ? reject() : accept();
}

ConsentAsker windowConsent()
{
    return [](const QString &origin, const std::function<void(ConsentAnswer)> &answer) {
        auto *window = new ConsentWindow(origin);
        window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(window, &QDialog::finished, window, [window, answer] { answer(window->answer()); });
        window->show();
        window->raise();
        window->activateWindow();
    };
}

} // namespace tessvik::service
