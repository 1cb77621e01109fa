// SPDX-License-Identifier: MIT
#include "ConsentWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace tessvik::service {
namespace {

// Asks the user in a dialog whether a web origin may read a card, and hands the choice to a
// callback. Showing or activating the window starts a quiet period: the inputs are disabled while
// a timer counts down, then enabled together with m_listening. Buttons, Escape and closing all end
// in decide(), which does nothing until then. Once it accepts a choice it stores the answer and
// finishes the dialog, and the finished signal delivers that answer unless the question was
// withdrawn first.
constexpr int TickMs = 100;

const QString RefuseText = QStringLiteral("拒绝");
const QString OnceText = QStringLiteral("允许一次");
const QString AlwaysText = QStringLiteral("始终允许");

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ConsentWindow::ConsentWindow(const QString &origin, ConsentClock clock, QWidget *parent)
    : QDialog(parent)
    , m_clock(clock ? std::move(clock) : ConsentClock(monotonicMs))
{
    setWindowTitle(QStringLiteral("tessvik-service：网站请求读卡"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    // The label renders rich text, so the origin is escaped; otherwise markup in it would change
    // what the user reads.
    auto *site =
        new QLabel(QStringLiteral("网站 <b>%1</b> 请求通过本机读卡器读取身份证。").arg(origin.toHtmlEscaped()));
    site->setTextFormat(Qt::RichText);
    site->setWordWrap(true);
    layout->addWidget(site);
    // Ticked and locked, this box only informs: decide() reads just the other two.
    auto *text = new QCheckBox(QStringLiteral("证件文字信息"));
    text->setChecked(true);
    text->setEnabled(false);
    m_photo = new QCheckBox(QStringLiteral("照片"));
    m_fingerprint = new QCheckBox(QStringLiteral("指纹数据"));
    layout->addWidget(text);
    layout->addWidget(m_photo);
    layout->addWidget(m_fingerprint);
    // Plain buttons, not a button box: a box makes its first accepting
    // button the default, which Enter would press.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_refuse = new QPushButton(RefuseText);
    m_once = new QPushButton(OnceText);
    m_always = new QPushButton(AlwaysText);
    for (QPushButton *button : {m_refuse, m_once, m_always}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    // Only 拒绝 is reached with Tab; a grant is given with the pointer.
    for (QWidget *grant : std::initializer_list<QWidget *>{m_photo, m_fingerprint, m_once, m_always})
        grant->setFocusPolicy(Qt::ClickFocus);
    connect(m_refuse, &QPushButton::clicked, this, [this] { decide(ConsentAnswer::Kind::Refuse); });
    connect(m_once, &QPushButton::clicked, this, [this] { decide(ConsentAnswer::Kind::Once); });
    connect(m_always, &QPushButton::clicked, this, [this] { decide(ConsentAnswer::Kind::Always); });
    layout->addLayout(buttons);
    m_tick.setInterval(TickMs);
    connect(&m_tick, &QTimer::timeout, this, &ConsentWindow::tick);
    quieten();
}

// Calling this during a countdown starts the full period again from the current moment.
void ConsentWindow::quieten()
{
    m_listening = false;
    m_quietSince = m_clock();
    for (QWidget *input : std::initializer_list<QWidget *>{m_photo, m_fingerprint, m_refuse, m_once, m_always})
        input->setEnabled(false);
    m_tick.start();
    // Updates the labels at once instead of one timer interval later.
    tick();
}

void ConsentWindow::tick()
{
    // Measured from the clock, not by counting ticks, so delayed timer events do not stretch the
    // period.
    const qint64 left = QuietMs - (m_clock() - m_quietSince);
    if (left > 0) {
        // Rounds up to whole seconds, so the count never shows 0 while input is still blocked: 1
        // ms left gives 1000 / 1000 = 1.
        const QString count = QStringLiteral(" (%1)").arg((left + 999) / 1000);
        m_refuse->setText(RefuseText + count);
        m_once->setText(OnceText + count);
        m_always->setText(AlwaysText + count);
        return;
    }
    m_tick.stop();
    m_refuse->setText(RefuseText);
    m_once->setText(OnceText);
    m_always->setText(AlwaysText);
    for (QWidget *input : std::initializer_list<QWidget *>{m_photo, m_fingerprint, m_refuse, m_once, m_always})
        input->setEnabled(true);
    m_listening = true;
    // Comes after the enabling loop because a disabled button cannot take the focus.
    m_refuse->setFocus(Qt::OtherFocusReason);
}

bool ConsentWindow::event(QEvent *event)
{
    // Shown, or brought to the front again (where keys may have been
    // meant for another window): quiet for a while.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
        quieten();
    return QDialog::event(event);
}

void ConsentWindow::keyPressEvent(QKeyEvent *event)
{
    if (!m_listening) {
        // Swallowed here, so QDialog does not act on the key and it does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog routes Escape and the close event here; during the quiet period decide() returns early
// and the window stays open.
void ConsentWindow::reject()
{
    // Escape and the window's close button refuse, once the window listens.
    decide(ConsentAnswer::Kind::Refuse);
}

void ConsentWindow::decide(ConsentAnswer::Kind kind)
{
    if (!m_listening)
        return;
    // Stored before done(), whose finished signal makes the handler in windowConsent() read
    // answer().
    m_answer.kind = kind;
    m_answer.grants = {m_photo->isChecked(), m_fingerprint->isChecked()};
    // Calls done() directly, since reject() is overridden to call decide() again.
    done(kind == ConsentAnswer::Kind::Refuse ? QDialog::Rejected : QDialog::Accepted);
}

ConsentAsker windowConsent(const ConsentClock &clock)
{
    return [clock](const QString &origin, const std::function<QString(ConsentAnswer)> &answer) {
        auto *window = new ConsentWindow(origin, clock);
        window->setAttribute(Qt::WA_DeleteOnClose);
        const QMetaObject::Connection answered =
            QObject::connect(window, &QDialog::finished, window, [window, answer, origin] {
                // The callback returns why the permission could not be kept, or an empty string
                // when there is nothing to report.
                const QString notKept = answer(window->answer());
                if (notKept.isEmpty())
                    return;
                // The site is allowed for now; the user learns it will be
                // asked again.
                auto *box = new QMessageBox(
                    QMessageBox::Warning, window->windowTitle(),
                    QStringLiteral("未能保存对 %1 的“始终允许”，本次仍然允许，服务重启后将再次询问。\n原因：%2")
                        .arg(origin, notKept));
                box->setObjectName(QStringLiteral("notKept"));
                // The box has no parent, so it outlives the consent window and must delete itself.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->show();
            });
        window->show();
        window->raise();
        window->activateWindow();
        // Withdrawal disconnects first, because done() emits finished and would otherwise report a
        // refusal nobody gave. It bypasses decide(), so it also works during the quiet period, and
        // the QPointer makes it harmless after the window has deleted itself.
        return std::function<void()>([shown = QPointer<ConsentWindow>(window), answered] {
            QObject::disconnect(answered);
            if (shown)
                shown->done(QDialog::Rejected);
        });
    };
}

} // namespace tessvik::service
