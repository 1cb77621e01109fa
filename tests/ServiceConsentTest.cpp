// SPDX-License-Identifier: MIT
// The consent window, and the service's answers to what the user decided,
// with the service in this process and the simulated reader.

#include "ConsentWindow.h"
#include "ReadingService.h"
#include "support/ServiceProcess.h"
#include "support/TempCardFile.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

using namespace tessvik::service;
using namespace tessvik::testing;

namespace {

// The origin most tests here ask from: scheme and host, without a trailing slash, as a browser
// sends it.
const QString Site = QStringLiteral("https://counter.example");

// Matches the whole text, so a button still counting down, "允许一次 (1)", is not found as "允许一次".
// Tests use this to tell the two states apart. Returns nullptr when no button has the text.
QPushButton *button(QWidget &window, const QString &text)
{
    for (QPushButton *b : window.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A clock the test moves by hand.
struct HandClock
{
    // Stands still until a test adds to it, so a quiet second cannot run out by itself on a slow
    // machine.
    qint64 now = 0;
    // The function returned reads this object through its address, so the HandClock must stay in
    // place and outlive the window that holds the function. The tests declare the clock before the
    // window for that reason.
    ConsentClock clock()
    {
        return [this] { return now; };
    }
};

// Shows WINDOW in front, as the service does, and waits until it is.
void showInFront(ConsentWindow &window)
{
    window.show();
    window.raise();
    window.activateWindow();
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Moves CLOCK past the quiet second and waits until WINDOW takes input.
void waitUntilListening(ConsentWindow &window, HandClock &clock)
{
    // Adds the whole quiet time at once. The window still has to notice that by itself, so its
    // state is polled instead of being read straight away.
    clock.now += ConsentWindow::QuietMs;
    ASSERT_TRUE(waitUntil([&] { return window.isListening(); }));
}

// Three windows take turns: one closed without an answer, an optional one for pictures, and one
// that is clicked too early and then again after its quiet second.
TEST(ServiceConsent, TheWindowNamesTheSiteAndStartsWithTextAlone)
{
    HandClock clock;
    ConsentWindow window(Site, clock.clock());
    // The tests rely on this order: index 0 is the text, which is ticked and cannot be changed,
    // and index 1 is the photo.
    const QList<QCheckBox *> boxes = window.findChildren<QCheckBox *>();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[0]->isEnabled());
    EXPECT_FALSE(boxes[1]->isChecked());
    EXPECT_FALSE(boxes[2]->isChecked());
    // Enter presses no button.
    for (QPushButton *b : window.findChildren<QPushButton *>()) {
        // A QDialog gives Enter to its default button, and an autoDefault button can become the
        // default by taking focus. Both must be off for Enter to do nothing.
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    // Closed without an answer: refused.
    window.reject();
    EXPECT_EQ(window.answer().kind, ConsentAnswer::Kind::Refuse);

    // TESSVIK_CONSENT_PNG=file.png: the window as the user sees it at
    // first, and file-listening.png a second later.
    if (const QString png = qEnvironmentVariable("TESSVIK_CONSENT_PNG"); !png.isEmpty()) {
        ConsentWindow shown(Site, clock.clock());
        shown.adjustSize();
        showInFront(shown);
        shown.grab().save(png);
        waitUntilListening(shown, clock);
        // With TESSVIK_CONSENT_PNG=a.png the second picture goes to a-listening.png.
        shown.grab().save(QString(png).replace(QStringLiteral(".png"), QStringLiteral("-listening.png")));
    }

    ConsentWindow photo(Site, clock.clock());
    bool answered = false;
    // The signal shows whether the window took an answer at all. answer() could not show it, since
    // it reads Refuse for a window that was closed unanswered.
    QObject::connect(&photo, &QDialog::finished, [&answered] { answered = true; });
    // Clicked while the window is still counting; the check further down expects the box to stay
    // empty.
    photo.findChildren<QCheckBox *>()[1]->click();
    QPushButton *counting = button(photo, QStringLiteral("允许一次 (1)"));
    ASSERT_TRUE(counting) << "no count down";
    counting->click();
    EXPECT_FALSE(answered) << "answered in its first second";
    EXPECT_FALSE(photo.findChildren<QCheckBox *>()[1]->isChecked());
    // From here the same two clicks must work, and the button is found under its text without the
    // count.
    waitUntilListening(photo, clock);
    photo.findChildren<QCheckBox *>()[1]->click();
    ASSERT_TRUE(button(photo, QStringLiteral("允许一次")));
    button(photo, QStringLiteral("允许一次"))->click();
    EXPECT_EQ(photo.answer().kind, ConsentAnswer::Kind::Once);
    // The first value is the photo. The second belongs to the box that was left alone.
    EXPECT_EQ(photo.answer().grants, (Grants{true, false}));
}

// A page that has the user pressing keys (a game: "press space") when the
// window appears: the keys go to the window, and must grant nothing.
TEST(ServiceConsent, KeysMeantForThePageGrantNothing)
{
    using Kind = ConsentAnswer::Kind;
    // One run of key presses on a new window, with the answer it must lead to.
    struct Case
    {
        const char *name;
        QList<Qt::Key> keys;
        bool afterQuietSecond;
        std::optional<Kind> answer; // none: the window still asks
    };
    // Five cases type within the first second, where nothing may happen. Four come after it: space
    // may press the refusing button there, but no sequence may tick a box or allow the site.
    const std::vector<Case> cases{
        {"space Tab space Tab space, at once",
         {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space},
         false,
         std::nullopt},
        {"space Tab space Tab Tab space, at once",
         {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space},
         false,
         std::nullopt},
        {"Enter, at once", {Qt::Key_Return}, false, std::nullopt},
        {"Escape, at once", {Qt::Key_Escape}, false, std::nullopt},
        {"Enter, a second later", {Qt::Key_Return, Qt::Key_Enter}, true, std::nullopt},
        {"space Tab space Tab space, a second later",
         {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space},
         true,
         Kind::Refuse},
        {"Tab space Tab Tab space, a second later",
         {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space},
         true,
         Kind::Refuse},
        {"Tab Tab Tab Enter, a second later",
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return},
         true,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HandClock clock;
        ConsentWindow window(Site, clock.clock());
        // Stays empty until the dialog finishes, so comparing it with the expected answer also
        // proves that a window which should still ask has not closed.
        std::optional<Kind> answered;
        QObject::connect(&window, &QDialog::finished, [&] { answered = window.answer().kind; });
        showInFront(window);
        if (c.afterQuietSecond) {
            waitUntilListening(window, clock);
            // Once the window listens, focus is on the refusing button, so a stray space refuses.
            // That is why "space Tab space Tab space" ends at its first key.
            EXPECT_EQ(QApplication::focusWidget(), button(window, QStringLiteral("拒绝")));
        }
        for (const Qt::Key key : c.keys) {
            // An answer hides the window, and the keys left over are then dropped. They go to the
            // window handle, not to a chosen widget, so focus decides who receives them, as with a
            // real keyboard.
            if (window.isVisible())
                QTest::keyClick(window.windowHandle(), key);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(answered, c.answer);
        EXPECT_EQ(window.isVisible(), !c.answer.has_value());
        // mid(1) leaves out the text box, which is ticked from the start.
        for (QCheckBox *grant : window.findChildren<QCheckBox *>().mid(1))
            EXPECT_FALSE(grant->isChecked()) << grant->text().toStdString();
        // Grants{} means the text alone. It must hold whether the window refused or still asks.
        EXPECT_EQ(window.answer().grants, Grants{});
    }
}

// The quiet second belongs to each return to the front, not to the window's first showing: a user
// who comes back to it may be typing for something else.
TEST(ServiceConsent, TheWindowCountsDownItsQuietSecondAgainWhenItComesBackToTheFront)
{
    HandClock clock;
    ConsentWindow window(Site, clock.clock());
    showInFront(window);
    // The buttons that refuse and that always allow carry the count too, and are disabled while it
    // runs.
    for (const QString &text : {QStringLiteral("拒绝 (1)"), QStringLiteral("始终允许 (1)")}) {
        ASSERT_TRUE(button(window, text)) << "no count down";
        EXPECT_FALSE(button(window, text)->isEnabled());
    }
    EXPECT_FALSE(window.findChildren<QCheckBox *>()[1]->isEnabled());
    waitUntilListening(window, clock);
    ASSERT_TRUE(button(window, QStringLiteral("始终允许")));
    EXPECT_TRUE(button(window, QStringLiteral("始终允许"))->isEnabled());
    // Another window in front, then this one again.
    QWidget other;
    other.show();
    other.activateWindow();
    // The other window has to be active first; without that the later activation would be no
    // change, and no new count would be due.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The clock has not moved since the first wait and still reads QuietMs. The window must
    // therefore count from its return: it listens again at twice QuietMs, not now.
    EXPECT_FALSE(window.isListening());
    ASSERT_TRUE(button(window, QStringLiteral("始终允许 (1)")));
    // Space in the new count must press nothing, though the window had already been listening
    // once.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(window.isVisible());
    waitUntilListening(window, clock);
    EXPECT_EQ(QApplication::focusWidget(), button(window, QStringLiteral("拒绝")));
}

// Shared between a test and its asker: the asker adds to the origins and reads the answer at the
// moment it is asked, so a test can change the answer between two connections.
struct Asked
{
    QStringList origins;
    ConsentAnswer answer;
};

// Makes settings whose asker answers at once, inside the call that asks. The asker holds a
// reference to ASKED, which must outlive the service.
ServiceSettings settingsAsking(Asked &asked, const QString &settingsFile)
{
    ServiceSettings settings;
    settings.settingsFile = settingsFile;
    settings.consent = [&asked](const QString &origin, const std::function<void(ConsentAnswer)> &answer) {
        asked.origins << origin;
        answer(asked.answer);
        // What an asker returns is called by the service to withdraw a question. This one has been
        // answered already, so an empty function is returned.
        return std::function<void()>();
    };
    return settings;
}

// The number of questions is the measure throughout: 1 after the first refusal, still 1 when that
// site returns, 3 after Once and Always for the other site, and still 3 at the end.
TEST(ServiceConsent, AnswersOnceAlwaysAndRefuse)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir config;
    // The folder tessvik does not exist yet. The service has to create it when it first has an
    // answer to keep.
    const QString file = config.filePath(QStringLiteral("tessvik/service.ini"));
    Asked asked;
    ReadingService service(settingsAsking(asked, file));
    // listen() returns the error as text; an empty string means that the service is listening.
    ASSERT_EQ(service.listen(), QString());

    // A refusal holds until the service ends: the site cannot ask again and again.
    const QString other = QStringLiteral("https://other.example");
    asked.answer = {ConsentAnswer::Kind::Refuse, {}};
    Client refused(other);
    EXPECT_FALSE(refused.open(service.port()));
    EXPECT_EQ(asked.origins, QStringList{other});
    // Were the service to ask again, this answer would let the site in. The refusal that follows
    // can therefore only come from what the service remembers.
    asked.answer = {ConsentAnswer::Kind::Always, {}};
    Client again(other);
    EXPECT_FALSE(again.open(service.port()));
    EXPECT_EQ(asked.origins, QStringList{other});

    asked.answer = {ConsentAnswer::Kind::Once, {true, false}};
    Client once(Site);
    ASSERT_TRUE(once.open(service.port()));
    // The first message tells the page what it was granted; the text is listed even though Grants
    // has no field set for it.
    EXPECT_EQ(once.messages().first().value(QStringLiteral("grants")).toArray(),
              (QJsonArray{QStringLiteral("text"), QStringLiteral("photo")}));
    // Neither the refusal nor the single permission has been written to disk.
    EXPECT_FALSE(QFile::exists(file));
    // Once is once: the next connection asks again.
    asked.answer = {ConsentAnswer::Kind::Always, {}};
    Client always(Site);
    ASSERT_TRUE(always.open(service.port()));
    // One question about the other site and two about this one.
    EXPECT_EQ(asked.origins.size(), 3);
    EXPECT_EQ(always.messages().first().value(QStringLiteral("grants")).toArray(), QJsonArray{QStringLiteral("text")});
    QStringList errors;
    // Read from the file afresh, which shows that the answer would still be there for a service
    // started later.
    EXPECT_EQ(loadSettings(file, &errors).grantsFor(Site), Grants{});
    // Always is kept: no more questions.
    Client later(Site);
    ASSERT_TRUE(later.open(service.port()));
    // Same count as before: the stored answer was used.
    EXPECT_EQ(asked.origins.size(), 3);
}

// An upgrade from ORIGIN, sent raw: the service holds it while it asks.
std::unique_ptr<QTcpSocket> askFrom(quint16 port, const QString &origin)
{
    // A plain socket instead of Client, because this must return while the upgrade is still
    // unanswered. The request is sent as the event loop runs, so callers follow with waitUntil.
    // Returns nullptr when the connection fails.
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(10000))
        return nullptr;
    socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                  + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
                  + origin.toUtf8() + "\r\n\r\n");
    return socket;
}

// The service makes its window itself and hands it to nobody, but it runs in this process, so the
// window can be found among the application's top-level widgets. Hidden ones are passed over,
// since a closed window may still be waiting for deletion.
ConsentWindow *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<ConsentWindow *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// The page that asked has gone (closed, navigated away): its window goes
// with it, and an answer that comes after grants nothing.
TEST(ServiceConsent, AQuestionEndsWithItsConnection)
{
    TempCardFile card;
    card.write(card.sampleCard());
    struct Case
    {
        const char *name;
        bool window; // the window asks; else an asker that answers late
    };
    for (const Case c : {Case{"the window", true}, Case{"a late answer", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        const QString file = config.filePath(QStringLiteral("tessvik/service.ini"));
        ServiceSettings settings;
        settings.settingsFile = file;
        // The clock, the list and the two variables below are used by reference in the askers, so
        // they are declared before the service and outlive it.
        HandClock clock;
        QStringList asked;
        std::function<void(ConsentAnswer)> lateAnswer;
        bool withdrawn = false;
        if (c.window) {
            const ConsentAsker window = windowConsent(clock.clock());
            // The real asker is captured by copy because it ends with this block. Wrapping it
            // records the origin and leaves the question and its withdrawal to the window.
            settings.consent = [window, &asked](const QString &origin, std::function<QString(ConsentAnswer)> answer) {
                asked << origin;
                return window(origin, std::move(answer));
            };
        } else {
            settings.consent = [&](const QString &origin, std::function<void(ConsentAnswer)> answer) {
                asked << origin;
                // Kept so that the test can answer after the connection has gone.
                lateAnswer = std::move(answer);
                // The service calls this when the question is withdrawn.
                return std::function<void()>([&withdrawn] { withdrawn = true; });
            };
        }
        ReadingService service(settings);
        ASSERT_EQ(service.listen(), QString());

        auto page = askFrom(service.port(), Site);
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
        // Becomes null when the window is deleted, so the wait below proves that it is gone and
        // not merely hidden.
        QPointer<ConsentWindow> window;
        if (c.window) {
            ASSERT_TRUE(waitUntil([&] { return (window = shownWindow()) != nullptr; }));
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            // The user ticks the photo, and has not answered when the page goes.
            waitUntilListening(*window, clock);
            QCheckBox *photo = window->findChildren<QCheckBox *>()[1];
            // On its box: a check box is clicked on its box or its text.
            QTest::mouseClick(photo, Qt::LeftButton, {}, QPoint(8, photo->height() / 2));
            EXPECT_TRUE(photo->isChecked());
        }
        // Drops the connection at once, without a closing handshake, as when a tab disappears.
        page->abort();
        if (c.window) {
            EXPECT_TRUE(waitUntil([&] { return window.isNull(); })) << "the window outlived its page";
        } else {
            ASSERT_TRUE(waitUntil([&] { return withdrawn; }));
            // The widest answer there is, sent after the withdrawal. If it still counted, it would
            // be written to the settings file, and the next page would not be asked about.
            lateAnswer({ConsentAnswer::Kind::Always, {true, true}});
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFile::exists(file));
        // Neither allowed nor refused: the next page of the site is asked.
        auto again = askFrom(service.port(), Site);
        ASSERT_TRUE(again);
        EXPECT_TRUE(waitUntil([&] { return asked.size() == 2; }));
        again->abort();
        if (c.window) {
            // The second window must be gone before the next case looks at the top-level widgets.
            EXPECT_TRUE(waitUntil([] { return shownWindow() == nullptr; }));
        }
    }
}

// One question at a time: a site that asks meanwhile is told to come back,
// and is asked when it does.
TEST(ServiceConsent, ASiteThatAsksWhileAnotherIsAskedAboutIsToldToComeBack)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir config;
    ServiceSettings settings;
    settings.settingsFile = config.filePath(QStringLiteral("tessvik/service.ini"));
    QStringList asked;
    std::function<void(ConsentAnswer)> answer;
    settings.consent = [&](const QString &origin, std::function<void(ConsentAnswer)> callback) {
        asked << origin;
        // The answer is held back, which keeps the first question open while the second site
        // comes.
        answer = std::move(callback);
        return std::function<void()>();
    };
    ReadingService service(settings);
    ASSERT_EQ(service.listen(), QString());
    auto first = askFrom(service.port(), Site);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));

    const QString other = QStringLiteral("https://other.example");
    Client busy(other);
    // The upgrade itself is accepted, since a page can read a message and a close code but not the
    // reason for a refused handshake. What the client gets is an error and then the close.
    EXPECT_FALSE(busy.open(service.port()));
    const QJsonObject told = busy.next();
    EXPECT_EQ(told.value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    EXPECT_EQ(told.value(QStringLiteral("code")).toString(), QStringLiteral("consent_busy"));
    // The close code and reason are complete once the socket is unconnected.
    EXPECT_TRUE(waitUntil([&] { return busy.socket().state() == QAbstractSocket::UnconnectedState; }));
    // As a number: 4503 lies outside the values the enumeration names.
    EXPECT_EQ(static_cast<int>(busy.socket().closeCode()), 4503);
    EXPECT_EQ(busy.socket().closeReason(), QStringLiteral("consent_busy"));
    EXPECT_EQ(asked, QStringList{Site});

    // Ends the first question, which frees the place for the next one.
    answer({ConsentAnswer::Kind::Once, {}});
    QByteArray upgraded;
    EXPECT_TRUE(waitUntil([&] {
        // The reply may arrive in pieces, so it is gathered across the polls.
        upgraded += first->readAll();
        return upgraded.startsWith("HTTP/1.1 101");
    })) << upgraded.constData();
    auto back = askFrom(service.port(), other);
    ASSERT_TRUE(back);
    EXPECT_TRUE(waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked, (QStringList{Site, other}));
}

// Two sites are always allowed in turn. The first answer is written beside a line that the service
// cannot parse; the second meets a folder with loosened permissions. The asker learns the outcome
// from the text that its answer call returns.
TEST(ServiceConsent, AnAnswerAlwaysIsKeptPastALineTheFileCannotReadAndSaysWhenItIsNot)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir config;
    const QString folder = config.filePath(QStringLiteral("tessvik"));
    // Folder and file are made by hand here, so they also need the permissions of a private folder
    // and file before the service will write to them.
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString file = folder + QStringLiteral("/service.ini");
    const QByteArray unreadable = "https://Counter.example = text";
    {
        QFile settings(file);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[origins]\n" + unreadable + '\n');
    }
    ::chmod(QFile::encodeName(file).constData(), 0600);
    QStringList notKept;
    ServiceSettings settings;
    settings.settingsFile = file;
    settings.consent = [&notKept](const QString &, const std::function<QString(ConsentAnswer)> &answer) {
        // An empty string means that the answer was kept; otherwise it says why not.
        notKept << answer({ConsentAnswer::Kind::Always, {}});
        return std::function<void()>();
    };
    ReadingService service(settings);
    ASSERT_EQ(service.listen(), QString());
    // Opens the file anew on each call, so it sees the present content even if the file was
    // replaced by another one.
    const auto content = [&] {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    };

    Client first(Site);
    ASSERT_TRUE(first.open(service.port()));
    EXPECT_EQ(notKept, QStringList{QString()});
    QStringList errors;
    EXPECT_EQ(loadSettings(file, &errors).grantsFor(Site), Grants{});
    // Storing an answer must not drop lines the service did not understand: the user wrote them
    // and may still correct them.
    EXPECT_TRUE(content().contains(unreadable)) << content().constData();

    // A folder the group may write is not written into: the site is served
    // this time, and the asker learns that the answer is not kept.
    ::chmod(QFile::encodeName(folder).constData(), 0770);
    const QString second = QStringLiteral("https://second.example");
    Client client(second);
    // Failing to store does not turn into a refusal.
    ASSERT_TRUE(client.open(service.port()));
    ASSERT_EQ(notKept.size(), 2);
    EXPECT_TRUE(notKept[1].contains(QLatin1String("not writable by the group or others"))) << notKept[1].toStdString();
    EXPECT_FALSE(content().contains(second.toUtf8())) << content().constData();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// A page at the service's own origin without the demo page's secret may be
// one that whoever held the port before left in a tab: it is refused though
// the list names that origin, and the user is never asked about it.
TEST(ServiceConsent, TheOwnOriginWithoutTheSecretIsNeitherAskedAboutNorFoundOnTheList)
{
    TempCardFile card;
    card.write(card.sampleCard());
    quint16 port = 0;
    {
        // The system picks a free port, and the probe gives it back at the end of the block. The
        // number is needed before the service starts, because the allow list below names the
        // origin that contains it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QTemporaryDir config;
    ServiceSettings settings;
    settings.port = port;
    settings.settingsFile = config.filePath(QStringLiteral("tessvik/service.ini"));
    const QString onList = QStringLiteral("http://127.0.0.1:%1").arg(port);
    settings.allowList.allow(onList, Grants{true, true});
    QStringList asked;
    settings.consent = [&asked](const QString &origin, const std::function<QString(ConsentAnswer)> &answer) {
        asked << origin;
        // This asker would grant everything, so a refusal below cannot have come from it.
        answer({ConsentAnswer::Kind::Always, Grants{true, true}});
        return std::function<void()>();
    };
    ReadingService service(settings);
    ASSERT_EQ(service.listen(), QString());
    // Three spellings of the loopback address with the service's port. The first is on the allow
    // list as well.
    for (const QString &own :
         {onList, QStringLiteral("http://localhost:%1").arg(port), QStringLiteral("http://[::1]:%1").arg(port)}) {
        Client stranger(own);
        EXPECT_FALSE(stranger.open(port)) << own.toStdString();
        // Refused before the upgrade: unlike a busy service, this one sends no message to explain
        // itself.
        EXPECT_TRUE(stranger.messages().isEmpty()) << own.toStdString();
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(settings.settingsFile));
}

} // namespace

// The tests click real widgets, hence a QApplication. It reads QT_QPA_PLATFORM when constructed,
// so the variable is set before that; a value given from outside is kept.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
