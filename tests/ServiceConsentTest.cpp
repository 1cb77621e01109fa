// SPDX-License-Identifier: MIT
// The consent window, and the service's answers to what the user decided,
// with the service in this process and the simulated reader.

#include "ConsentWindow.h"
#include "ReadingService.h"
#include "support/ServiceProcess.h"
#include "support/TempCardFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessvik::service;
using namespace tessvik::testing;

namespace {

const QString Site = QStringLiteral("https://counter.example");

QPushButton *button(QWidget &window, const QString &text)
{
    for (QPushButton *b : window.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

TEST(ServiceConsent, TheWindowNamesTheSiteAndStartsWithTextAlone)
{
    ConsentWindow window(Site);
    const QList<QCheckBox *> boxes = window.findChildren<QCheckBox *>();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[0]->isEnabled());
    EXPECT_FALSE(boxes[1]->isChecked());
    EXPECT_FALSE(boxes[2]->isChecked());
    ASSERT_TRUE(button(window, QStringLiteral("拒绝")));
    EXPECT_TRUE(button(window, QStringLiteral("拒绝"))->isDefault());
    // Closed without an answer: refused.
    window.reject();
    EXPECT_EQ(window.answer().kind, ConsentAnswer::Kind::Refuse);

    // TESSVIK_CONSENT_PNG=file.png: the window as the user sees it.
    if (const QString png = qEnvironmentVariable("TESSVIK_CONSENT_PNG"); !png.isEmpty()) {
        ConsentWindow shown(Site);
        shown.adjustSize();
        shown.grab().save(png);
    }

    ConsentWindow photo(Site);
    photo.findChildren<QCheckBox *>()[1]->setChecked(true);
    button(photo, QStringLiteral("允许一次"))->click();
    EXPECT_EQ(photo.answer().kind, ConsentAnswer::Kind::Once);
    EXPECT_EQ(photo.answer().grants, (Grants{true, false}));
}

struct Asked
{
    QStringList origins;
    ConsentAnswer answer;
};

ServiceSettings settingsAsking(Asked &asked, const QString &settingsFile)
{
    ServiceSettings settings;
    settings.settingsFile = settingsFile;
    settings.consent = [&asked](const QString &origin, const std::function<void(ConsentAnswer)> &answer) {
        asked.origins << origin;
        answer(asked.answer);
    };
    return settings;
}

TEST(ServiceConsent, AnswersOnceAlwaysAndRefuse)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir config;
    const QString file = config.filePath(QStringLiteral("tessvik/service.ini"));
    Asked asked;
    ReadingService service(settingsAsking(asked, file));
    ASSERT_EQ(service.listen(), QString());

    // A refusal holds until the service ends: the site cannot ask again and again.
    const QString other = QStringLiteral("https://other.example");
    asked.answer = {ConsentAnswer::Kind::Refuse, {}};
    Client refused(other);
    EXPECT_FALSE(refused.open(service.port()));
    EXPECT_EQ(asked.origins, QStringList{other});
    asked.answer = {ConsentAnswer::Kind::Always, {}};
    Client again(other);
    EXPECT_FALSE(again.open(service.port()));
    EXPECT_EQ(asked.origins, QStringList{other});

    asked.answer = {ConsentAnswer::Kind::Once, {true, false}};
    Client once(Site);
    ASSERT_TRUE(once.open(service.port()));
    EXPECT_EQ(once.messages().first().value(QStringLiteral("grants")).toArray(),
              (QJsonArray{QStringLiteral("text"), QStringLiteral("photo")}));
    EXPECT_FALSE(QFile::exists(file));
    // Once is once: the next connection asks again.
    asked.answer = {ConsentAnswer::Kind::Always, {}};
    Client always(Site);
    ASSERT_TRUE(always.open(service.port()));
    EXPECT_EQ(asked.origins.size(), 3);
    EXPECT_EQ(always.messages().first().value(QStringLiteral("grants")).toArray(), QJsonArray{QStringLiteral("text")});
    QStringList errors;
    EXPECT_EQ(loadSettings(file, &errors).grantsFor(Site), Grants{});
    // Always is kept: no more questions.
    Client later(Site);
    ASSERT_TRUE(later.open(service.port()));
    EXPECT_EQ(asked.origins.size(), 3);
}

TEST(ServiceConsent, AnAnswerAlwaysIsKeptPastALineTheFileCannotReadAndSaysWhenItIsNot)
{
    TempCardFile card;
    card.write(card.sampleCard());
    QTemporaryDir config;
    const QString folder = config.filePath(QStringLiteral("tessvik"));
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
        notKept << answer({ConsentAnswer::Kind::Always, {}});
    };
    ReadingService service(settings);
    ASSERT_EQ(service.listen(), QString());
    const auto content = [&] {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    };

    Client first(Site);
    ASSERT_TRUE(first.open(service.port()));
    EXPECT_EQ(notKept, QStringList{QString()});
    QStringList errors;
    EXPECT_EQ(loadSettings(file, &errors).grantsFor(Site), Grants{});
    EXPECT_TRUE(content().contains(unreadable)) << content().constData();

    // A folder the group may write is not written into: the site is served
    // this time, and the asker learns that the answer is not kept.
    ::chmod(QFile::encodeName(folder).constData(), 0770);
    const QString second = QStringLiteral("https://second.example");
    Client client(second);
    ASSERT_TRUE(client.open(service.port()));
    ASSERT_EQ(notKept.size(), 2);
    EXPECT_TRUE(notKept[1].contains(QLatin1String("not writable by the group or others"))) << notKept[1].toStdString();
    EXPECT_FALSE(content().contains(second.toUtf8())) << content().constData();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
