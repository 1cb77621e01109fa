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

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
