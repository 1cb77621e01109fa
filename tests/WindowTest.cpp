// SPDX-License-Identifier: MIT
// The main window, off screen, driven through its widgets' object names.

#include "Application.h"
#include "Clock.h"
#include "CommandError.h"
#include "LogMemo.h"
#include "Unit1.h"
#include "VendorLibraries.h"
#include "support/EncodedImage.h"
#include "support/ReportedErrors.h"
#include "support/TempCardFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

// A shown window over the simulated reader, its photo files in a temporary folder.
struct Window
{
    // TForm1 receives the reader, decoder, clock and folder, so these members must already be
    // built. QTemporaryDir gives its path without a final slash, hence the one added.
    explicit Window(BuildVariant variant = BuildVariant::Strict)
        : form(std::make_unique<TForm1>(variant, reader, decoder, clock, directory.path() + u'/'))
    {
        // The list of errors is shared by all the tests in the program, so it is emptied for each
        // window. Creating a second Window within a test would also drop what the first one
        // reported.
        reportedErrors().clear();
        form->show();
        // Focus checks and key presses need an active window, which an off-screen platform may not
        // choose by itself. The events are then processed so that showing and focus have taken
        // effect before the test goes on.
        QApplication::setActiveWindow(form.get());
        QCoreApplication::processEvents();
    }

    // Finds a widget by object name and type, and gives null if there is none. label() and click()
    // use the result directly, so they need a name that exists.
    template <typename T>
    T *child(const char *name) const
    {
        return form->findChild<T *>(QString::fromLatin1(name));
    }
    QString label(const char *name) const { return child<QLabel>(name)->text(); }
    // An empty log still splits into one empty string, so tests for an empty log look at the
    // memo's text and not at this list's size.
    QStringList log() const { return form->Memo1->toPlainText().split(u'\n'); }

    // The button's handler runs inside mouseClick, so a modal box opened by it holds this call
    // until the box is closed; see MessageBoxCatcher.
    void click(const char *button) const
    {
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void allOptions() const
    {
        for (const char *name : {"chk_photo", "chk_finger", "chk_address"})
            child<QCheckBox>(name)->setChecked(true);
    }

    // The order of these members matters: form is last, so it is built after all that it is given
    // and destroyed before them. The folder and its photos are deleted last.
    QTemporaryDir directory;
    VendorReaderLibrary reader;
    VendorPhotoDecoder decoder;
    SteadyClock clock;
    std::unique_ptr<TForm1> form;
};

// The rows stand in creation order, because the loop also checks that each widget comes later
// among the form's children than the row before it. A new control has to be entered at its own
// place.
TEST(Window, ControlsTheirKindsPlacesAndCaptions)
{
    Window w;
    const struct
    {
        const char *name;
        // Compared with the exact class name, so a CardLabel does not pass as a QLabel even though
        // it can be cast to one.
        const char *kind;
        QRect geometry;
        QString caption;
    } controls[] = {
        {"ImageB", "QLabel", {448, 224, 417, 273}, {}},
        {"ImageF", "QLabel", {16, 224, 417, 273}, {}},
        {"Labelxm", "CardLabel", {96, 264, 103, 16}, {}},
        {"Labelsex", "CardLabel", {96, 296, 49, 16}, {}},
        {"Labelmz", "CardLabel", {192, 296, 65, 17}, {}},
        {"Labelyyyy", "CardLabel", {95, 330, 47, 16}, {}},
        {"Labeladdress", "CardLabel", {96, 368, 185, 73}, {}},
        {"Labelgmsfhm", "CardLabel", {152, 448, 257, 23}, {}},
        {"Labelqfjg", "CardLabel", {617, 421, 241, 16}, {}},
        {"Labelyxqx", "CardLabel", {616, 455, 185, 16}, {}},
        {"Label9", "QLabel", {248, 505, 73, 23}, u"通讯端口"_qs},
        {"Labelmm", "CardLabel", {160, 330, 25, 16}, {}},
        {"Labeldd", "CardLabel", {194, 330, 25, 16}, {}},
        {"imgPhoto", "QLabel", {288, 248, 121, 153}, {}},
        {"Button1", "QPushButton", {512, 503, 75, 25}, u"读证"_qs},
        {"Memo1", "LogMemo", {8, 8, 849, 209}, {}},
        {"Button2", "QPushButton", {688, 503, 75, 25}, u"关闭"_qs},
        {"cmb", "QComboBox", {312, 503, 145, 24}, u"USB"_qs},
        {"Button3", "QPushButton", {600, 503, 75, 25}, u"清空"_qs},
        {"chk_photo", "QCheckBox", {8, 504, 57, 17}, u"照片"_qs},
        {"chk_finger", "QCheckBox", {80, 504, 57, 17}, u"指纹"_qs},
        {"chk_address", "QCheckBox", {144, 504, 89, 17}, u"追加地址"_qs},
        {"LabelCardType", "CardLabel", {520, 376, 337, 24}, {}},
        {"ButtonBench", "QPushButton", {776, 503, 81, 25}, u"读卡测试"_qs},
    };
    const QObjectList children = w.form->children();
    int order = -1;
    for (const auto &c : controls) {
        QWidget *widget = w.child<QWidget>(c.name);
        // An assertion that ends the test, because the lines below dereference the widget.
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_STREQ(widget->metaObject()->className(), c.kind) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        const int index = static_cast<int>(children.indexOf(widget));
        EXPECT_GT(index, order) << c.name << " is created out of order";
        order = index;
        // Stays empty for a widget with no caption, such as the memo. For the combo box it is the
        // text of the current item.
        QString caption;
        if (auto *label = qobject_cast<QLabel *>(widget))
            caption = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            caption = button->text();
        else if (auto *list = qobject_cast<QComboBox *>(widget))
            caption = list->currentText();
        EXPECT_EQ(caption, c.caption) << c.name;
    }
}

TEST(Window, StartState)
{
    Window w;
    EXPECT_EQ(w.form->windowTitle(), u"Zolvane二代身份证阅读器测试工具(部分设备不支持在场重复读)"_qs);
    EXPECT_EQ(w.form->size(), QSize(863, 530));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(w.form->minimumSize(), w.form->maximumSize());
    EXPECT_EQ(w.form->pos(), QPoint(177, 115));
    const Qt::WindowFlags flags = w.form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(QApplication::focusWidget(), w.form->Button1);

    EXPECT_TRUE(w.form->Memo1->toPlainText().isEmpty());
    for (const char *name : {"Labelxm", "Labelsex", "Labelmz", "Labelyyyy", "Labelmm", "Labeldd", "Labeladdress",
                             "Labelgmsfhm", "Labelqfjg", "Labelyxqx"})
        EXPECT_TRUE(w.label(name).isEmpty()) << name;
    EXPECT_TRUE(w.form->imgPhoto->pixmap().isNull());
    EXPECT_FALSE(w.form->ImageF->pixmap().isNull());
    EXPECT_FALSE(w.form->ImageB->pixmap().isNull());
    EXPECT_EQ(w.form->cmb->count(), 9);
    EXPECT_EQ(w.form->cmb->itemText(8), u"COM8"_qs);
    EXPECT_EQ(w.form->cmb->currentIndex(), 0);
    EXPECT_TRUE(w.form->cmb->isEditable());
    for (QCheckBox *box : {w.form->chk_photo, w.form->chk_finger, w.form->chk_address})
        EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(reportedErrors().empty());

    // Tab order from the read button through the controls.
    const QWidget *expected[] = {w.form->Memo1,     w.form->Button2,    w.form->cmb,         w.form->Button3,
                                 w.form->chk_photo, w.form->chk_finger, w.form->chk_address, w.form->ButtonBench};
    // The focus chain is a ring that also holds inner widgets, such as the line edit of the combo
    // box. The walk passes over anything that takes no focus or is not a direct child of the form,
    // and compares what is left with the expected order.
    const QWidget *at = w.form->Button1;
    for (const QWidget *next : expected) {
        at = at->nextInFocusChain();
        while (at->focusPolicy() == Qt::NoFocus || at->parentWidget() != w.form.get())
            at = at->nextInFocusChain();
        EXPECT_EQ(at, next) << next->objectName().toStdString();
    }
}

TEST(Window, FontsMapToInstalledCjkFonts)
{
    Window w;
    // QFontInfo tells which font is really used, not which was asked for, so either the Windows
    // font or its Noto substitute will do.
    const QString field = QFontInfo(w.form->Labelxm->font()).family();
    EXPECT_TRUE(field == u"SimHei"_qs || field == u"Noto Sans CJK SC"_qs) << field.toStdString();
    const QString window = QFontInfo(w.form->Memo1->font()).family();
    EXPECT_TRUE(window == u"SimSun"_qs || window == u"Noto Serif CJK SC"_qs) << window.toStdString();
    EXPECT_EQ(w.form->Memo1->font().pixelSize(), 16);
    EXPECT_EQ(w.form->Labelyyyy->font().pixelSize(), 19);
    EXPECT_EQ(w.form->Labelqfjg->font().pixelSize(), 16);
}

TEST(Window, CaptionsPerVariant)
{
    // The caption can be had from the variant alone, with no window. The Reread one lacks the
    // bracketed note that StartState expects for Strict.
    EXPECT_EQ(TForm1::caption(BuildVariant::Reread), u"Zolvane二代身份证阅读器测试工具"_qs);
    Window w(BuildVariant::Reread);
    EXPECT_EQ(w.form->windowTitle(), u"Zolvane二代身份证阅读器测试工具"_qs);
}

class FullRead : public ::testing::TestWithParam<BuildVariant>
{};

// Runs once for each variant with the same expectations: on a first read of a good card the two
// must not differ.
TEST_P(FullRead, SampleCardWithAllOptionsFillsTheFacesAndTheLog)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Window w(GetParam());
    w.allOptions();
    w.click("Button1");

    EXPECT_TRUE(reportedErrors().empty());
    EXPECT_EQ(w.label("Labelxm"), u"张晓明"_qs);
    EXPECT_EQ(w.label("Labelsex"), u"男"_qs);
    EXPECT_EQ(w.label("Labelmz"), u"汉"_qs);
    EXPECT_EQ(w.label("Labelyyyy"), u"1949"_qs);
    EXPECT_EQ(w.label("Labelmm"), u"12"_qs);
    EXPECT_EQ(w.label("Labeldd"), u"31"_qs);
    // The label shows the address from the card's own text. The additional address read with
    // chk_address is a different one and is expected in the log.
    EXPECT_EQ(w.label("Labeladdress"), u"北京市东城区景山前街四号故宫博物院西三所甲十二号"_qs);
    EXPECT_EQ(w.label("Labelgmsfhm"), u"11010519491231002X"_qs);
    EXPECT_EQ(w.label("Labelqfjg"), u"北京市公安局东城分局"_qs);
    EXPECT_EQ(w.label("Labelyxqx"), u"20150708-长期"_qs);
    // The size of the picture itself, 102 by 126, although the label around it is 121 by 153: the
    // pixmap is not scaled to fit.
    EXPECT_EQ(w.form->imgPhoto->pixmap().size(), QSize(102, 126));
    EXPECT_TRUE(w.form->imgPhoto->isVisible());

    const QStringList log = w.log();
    // One line each for the port, the rule of 29 equals signs, the card's text, the fingerprint
    // length, its hex, the additional address and the time taken. It is an assertion because the
    // lines below index the list.
    ASSERT_EQ(log.size(), 7) << w.form->Memo1->toPlainText().toStdString();
    EXPECT_EQ(log[0], u"port=1001"_qs);
    EXPECT_EQ(log[1], QString(29, u'='));
    EXPECT_TRUE(log[2].startsWith(u"张晓明"_qs));
    EXPECT_EQ(log[3], u"指纹数据长度=512"_qs);
    EXPECT_TRUE(log[4].startsWith(u"指纹数据HEX=43011F06"_qs));
    EXPECT_EQ(log[5], u"读取追加地址信息=北京市朝阳区建国路八十八号院三号楼"_qs);
    // The time differs from run to run, so just the words around the number are compared.
    EXPECT_TRUE(log[6].startsWith(u"执行耗时："_qs) && log[6].endsWith(u"毫秒"_qs));
    // Scrolled to the end, nothing selected.
    const QTextCursor cursor = w.form->Memo1->textCursor();
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_FALSE(cursor.hasSelection());

    const QDir dir(w.directory.path());
    // The bitmap and the JPEG are named after the ID number followed by the name, so two reads of
    // one holder use the same files.
    EXPECT_TRUE(dir.exists(u"11010519491231002X张晓明.bmp"_qs));
    EXPECT_TRUE(dir.exists(u"11010519491231002X张晓明.jpg"_qs));
    EXPECT_TRUE(dir.exists(u"picture.wlt"_qs));
}

INSTANTIATE_TEST_SUITE_P(BothVariants, FullRead, ::testing::Values(BuildVariant::Strict, BuildVariant::Reread),
                         [](const auto &info) {
                             return std::string(info.param == BuildVariant::Strict ? "strict" : "reread");
                         });

// Number and name stay the same, so the second read meets its own file names already in use. It
// has to replace the files and the picture on the window, not show what was there before.
TEST(Window, ARenewedCardShowsAndSavesItsOwnPhoto)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Window w;
    w.child<QCheckBox>("chk_photo")->setChecked(true);
    w.click("Button1");
    const QString bitmap = w.directory.filePath(u"11010519491231002X张晓明.bmp"_qs);
    ASSERT_TRUE(QFile::exists(bitmap));
    // Taken before the second read overwrites the file. The point (51, 63) is the middle of the
    // 102 by 126 photo.
    const QColor first = QImage(bitmap).pixelColor(51, 63);

    // The same holder, a new card with a photo of one colour.
    QFile photo(card.dir() + u"/renewed.wlt"_qs);
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(encodedImage({102, 126}, Qt::blue, "JPEG"));
    // Closing flushes the bytes to disk, which must happen before the click makes the reader load
    // the file.
    photo.close();
    card.write(card.sampleCard("photo = renewed.wlt\n"));
    w.click("Button1");

    EXPECT_TRUE(reportedErrors().empty());
    // JPEG is lossy, so pure blue can come back slightly changed; the limits leave room for that.
    const auto isBlue = [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; };
    // Shows that the first photo was not blue already, without which the checks below would prove
    // nothing.
    EXPECT_FALSE(isBlue(first));
    EXPECT_TRUE(isBlue(QImage(bitmap).pixelColor(51, 63)));
    EXPECT_TRUE(isBlue(w.form->imgPhoto->pixmap().toImage().pixelColor(51, 63)));
    EXPECT_TRUE(isBlue(QImage(w.directory.filePath(u"11010519491231002X张晓明.jpg"_qs)).pixelColor(51, 63)));
    EXPECT_FALSE(QFile::exists(w.directory.filePath(u"Picture.bmp"_qs)));
}

// Closes the next modal message box as soon as it shows, noting what it said.
struct MessageBoxCatcher
{
    // The click that opens a box does not return while the box is open, so the box has to be
    // closed from its own event loop, where this timer keeps firing every 5 ms. Create the catcher
    // before the click. The lambda holds this, so the object must stay where it was made.
    MessageBoxCatcher()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Null while no message box is up, in which case the next tick tries again.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                text = box->text();
                title = box->windowTitle();
                icon = box->icon();
                buttons = box->buttons().size();
                box->accept();
                // One box for each catcher: a second box would stay open and block the test.
                timer.stop();
            }
        });
        timer.start(5);
    }
    QTimer timer;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    qsizetype buttons = 0;
};

TEST(Window, TypedPortTextShowsTheInformationBoxAndLogsNothing)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Window w;
    w.form->cmb->setFocus();
    // Selects the present text so that the typing replaces it instead of adding to it.
    w.form->cmb->lineEdit()->selectAll();
    QTest::keyClicks(w.form->cmb->lineEdit(), u"COM9"_qs);
    // COM9 matches no item of the list, which ends at COM8, so there is no index to read from.
    EXPECT_EQ(w.form->portIndex(), -1);

    MessageBoxCatcher catcher;
    w.click("Button1");
    EXPECT_EQ(catcher.text, u"请选择通讯端口"_qs);
    EXPECT_EQ(catcher.title, u"提示"_qs);
    EXPECT_EQ(catcher.icon, QMessageBox::Information);
    EXPECT_EQ(catcher.buttons, 1);
    EXPECT_TRUE(w.form->Memo1->toPlainText().isEmpty());

    // An item's text typed in full chooses that item.
    w.form->cmb->lineEdit()->selectAll();
    QTest::keyClicks(w.form->cmb->lineEdit(), u"COM3"_qs);
    EXPECT_EQ(w.form->portIndex(), 3);
}

// The year and nation labels are left out of the clearing on purpose of this check: they must keep
// the values of the last read, as must the photo and the card faces.
TEST(Window, ClearEmptiesTheLogAndEightLabelsAndKeepsThePhoto)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Window w;
    w.allOptions();
    w.click("Button1");
    ASSERT_FALSE(w.form->imgPhoto->pixmap().isNull());

    w.click("Button3");
    EXPECT_TRUE(w.form->Memo1->toPlainText().isEmpty());
    for (const char *name :
         {"Labelxm", "Labelgmsfhm", "Labelsex", "Labelmm", "Labeldd", "Labeladdress", "Labelqfjg", "Labelyxqx"})
        EXPECT_TRUE(w.label(name).isEmpty()) << name;
    EXPECT_EQ(w.label("Labelyyyy"), u"1949"_qs);
    EXPECT_EQ(w.label("Labelmz"), u"汉"_qs);
    EXPECT_FALSE(w.form->imgPhoto->pixmap().isNull());
    EXPECT_FALSE(w.form->ImageF->pixmap().isNull());
}

TEST(Window, ConversionErrorReachesTheDefaultErrorReportAndTheWindowGoesOn)
{
    TempCardFile card;
    // The nation field is two characters wide, so the 9 is followed by a space, and that trailing
    // space makes the conversion fail.
    card.write(card.sampleCard("nation = 9\n"));
    Window w;
    // A marker: if it is still there after the read, the nation label was not touched, not even
    // emptied.
    w.form->Labelmz->setText(u"旧"_qs);
    w.click("Button1");

    ASSERT_EQ(reportedErrors().size(), 1u);
    EXPECT_EQ(reportedErrors()[0].first, TApplication::programTitle());
    // The text of the ConversionError with a closing 。 added.
    EXPECT_EQ(reportedErrors()[0].second, u"“9 ”不是有效的整数值。"_qs);
    // Sex was filled in before the nation failed, so a failed read leaves the labels partly new
    // and partly old.
    EXPECT_EQ(w.label("Labelsex"), u"男"_qs);
    EXPECT_EQ(w.label("Labelmz"), u"旧"_qs);
    // Port, rule and card text. The line with the time taken is missing, since the error left the
    // read before it.
    EXPECT_EQ(w.log().size(), 3);
    EXPECT_FALSE(w.form->Button1->isDown());

    // The next read of a good card works.
    card.write(card.sampleCard());
    w.click("Button1");
    // Still the one error from the bad card: the count is not reset between reads of one window.
    EXPECT_EQ(reportedErrors().size(), 1u);
    EXPECT_EQ(w.label("Labelmz"), u"汉"_qs);
    EXPECT_TRUE(w.log().last().startsWith(u"执行耗时："_qs));
}

// A 2017 foreigner's card on the faces, the permit and the 2023 card named
// with no label left from the card before; none is an error.
TEST(Window, EveryCardTypeIsShown)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Window w;
    w.click("Button1");
    ASSERT_EQ(w.label("Labelxm"), u"张晓明"_qs);
    EXPECT_EQ(w.label("LabelCardType"), QString());

    // On this card the nation label takes the country code and the address label the Latin name,
    // while the issuing authority is the bare number 1100.
    card.write(textBlockCard(foreignPermanentTexts()));
    w.click("Button1");
    const std::pair<const char *, QString> shown[] = {
        {"Labelxm", u"张三"_qs},
        {"Labelsex", u"男"_qs},
        {"Labelmz", u"USA"_qs},
        {"Labelyyyy", u"1980"_qs},
        {"Labelmm", u"7"_qs},
        {"Labeldd", u"4"_qs},
        {"Labeladdress", u"ZHANG, SAN"_qs},
        {"Labelgmsfhm", u"USA110079102011"_qs},
        {"Labelqfjg", u"1100"_qs},
        {"Labelyxqx", u"20170101-20270101"_qs},
        {"LabelCardType", u"外国人永久居留身份证"_qs},
    };
    for (const auto &[name, text] : shown)
        EXPECT_EQ(w.label(name), text) << name;
    EXPECT_TRUE(w.log().contains(u"证件类型：外国人永久居留身份证"_qs));

    // For these two types the card is named and its raw text logged, but the ten field labels stay
    // empty. Each text is placed by its offset in the block, and 248 is the type character that
    // CardType tests.
    const struct
    {
        QByteArray file;
        QString type;
    } unconfirmed[] = {
        {textBlockCard({{0, u"陈大文"_qs}, {30, u"1"_qs}, {122, u"810000198001010014"_qs}, {248, u"J"_qs}}),
         u"港澳台居民居住证"_qs},
        {textBlockCard({{0, u"ANNA"_qs}, {122, u"931156199001010022"_qs}, {248, u"Y"_qs}}),
         u"外国人永久居留身份证（2023年版）"_qs},
    };
    for (const auto &c : unconfirmed) {
        card.write(c.file);
        // Clearing first makes the log indexes below start at this read. It does not empty the
        // year and nation labels, so their being empty is the work of the read itself.
        w.click("Button3");
        w.click("Button1");
        EXPECT_EQ(w.label("LabelCardType"), c.type);
        for (const char *name : {"Labelxm", "Labelsex", "Labelmz", "Labelyyyy", "Labelmm", "Labeldd", "Labeladdress",
                                 "Labelgmsfhm", "Labelqfjg", "Labelyxqx"})
            EXPECT_EQ(w.label(name), QString()) << name;
        ASSERT_GE(w.log().size(), 5);
        EXPECT_FALSE(w.log()[2].isEmpty()); // the raw text
        EXPECT_EQ(w.log()[3], u"证件类型："_qs + c.type);
    }
    EXPECT_TRUE(reportedErrors().empty());

    // The resident card again: no type named.
    card.write(card.sampleCard());
    w.click("Button1");
    EXPECT_EQ(w.label("LabelCardType"), QString());
    EXPECT_EQ(w.label("Labelxm"), u"张晓明"_qs);
}

// The name is cut at its first dot, so Tess.Vik.exe gives Tess. Capitals after the first letter
// become small, as in Tessvik, while a small first letter stays small.
TEST(Window, ProgramTitle)
{
    EXPECT_EQ(TApplication::programTitle(u"tessvik"_qs), u"tessvik"_qs);
    EXPECT_EQ(TApplication::programTitle(u"TESSVIK.EXE"_qs), u"Tessvik"_qs);
    EXPECT_EQ(TApplication::programTitle(u"Tess.Vik.exe"_qs), u"Tess"_qs);
    EXPECT_EQ(TApplication::programTitle(u"tessvik-reread"_qs), u"tessvik-reread"_qs);
}

TEST(Window, CloseButtonAndCloseBoxEndTheEventLoop)
{
    for (const bool closeBox : {false, true}) {
        Window w;
        // Queued with no delay, so it runs as soon as exec() below starts the event loop; closing
        // the window earlier would leave no loop to end.
        QTimer::singleShot(0, w.form.get(), [&] {
            if (closeBox)
                w.form->close();
            else
                QTest::mouseClick(w.form->Button2, Qt::LeftButton);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // If closing does not end the loop, this does after ten seconds with code 99, so the test
        // fails instead of hanging. The timer belongs to one turn and cannot fire into the next.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        EXPECT_EQ(QApplication::exec(), 0) << (closeBox ? "close box" : "close button");
        EXPECT_FALSE(w.form->isVisible());
    }
}

// Both the log and the labels show text up to the first NUL and drop the rest, whereas trimmed()
// keeps a NUL that has text on both sides.
TEST(Window, LogLinesStopAtNul)
{
    Window w;
    w.form->appendLogLine(u"ab"_qs + QChar(0) + u"cd"_qs);
    w.form->setFieldLabel(FieldLabel::Labelxm, u"张"_qs + QChar(0) + u"三"_qs);
    EXPECT_EQ(w.form->Memo1->toPlainText(), u"ab"_qs);
    EXPECT_EQ(w.label("Labelxm"), u"张"_qs);
}

TEST(Window, PhotoThatDoesNotLoadRaisesAnError)
{
    Window w;
    // Called directly and not through a click, so the exception reaches the test instead of the
    // default error report.
    EXPECT_THROW(w.form->showPhoto(w.directory.filePath(u"missing.bmp"_qs)), CommandError);
}

// Each break character is replaced by one visible symbol: CR by U+240D, LF by U+240A, and the
// Unicode line, paragraph and next-line characters by U+2424. One call therefore adds one line,
// and the log keeps its line numbers.
TEST(Window, ALogLineWithLineBreaksStaysOneLine)
{
    Window w;
    w.form->appendLogLine(u"读取追加地址信息=一\r\n二"_qs);
    w.form->appendLogLine(u"一\u2028二\u2029三\u0085四"_qs);
    w.form->appendLogLine(u"next"_qs);
    EXPECT_EQ(w.log(),
              (QStringList{u"读取追加地址信息=一\u240D\u240A二"_qs, u"一\u2424二\u2424三\u2424四"_qs, u"next"_qs}));
    // Counts the document's own paragraphs, so a break that the plain text might show differently
    // is caught too.
    EXPECT_EQ(w.form->Memo1->document()->blockCount(), 3);
}

// Qt can recognise an image by its content whatever the file is called, so a refusal means that
// the format is checked and not just the ending. The real bitmap at the end shows that the same
// picture is accepted as BMP.
TEST(Window, APictureOfAnotherKindNamedBmpIsRefused)
{
    Window w;
    QImage picture(4, 4, QImage::Format_RGB888);
    picture.fill(Qt::red);
    for (const char *format : {"PNG", "JPEG"}) {
        const QString path = w.directory.filePath(QString::fromLatin1(format) + u".bmp"_qs);
        // The explicit format overrides the .bmp ending and writes PNG or JPEG data under that
        // name.
        ASSERT_TRUE(picture.save(path, format));
        EXPECT_THROW(w.form->showPhoto(path), CommandError) << format;
    }
    const QString bitmap = w.directory.filePath(u"real.bmp"_qs);
    ASSERT_TRUE(picture.save(bitmap, "BMP"));
    w.form->showPhoto(bitmap);
    EXPECT_FALSE(w.form->imgPhoto->pixmap().isNull());
}

TEST(Window, KeyboardReadsAndTabLeavesTheLog)
{
    TempCardFile card;
    card.write(card.sampleCard());
    Window w;
    // Return on the focused read button, the moment the window opens.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.log().value(0), u"port=1001"_qs);
    // With no option ticked, the log has the port, the rule, the card text and the time taken.
    EXPECT_EQ(w.log().size(), 4) << w.log().join(u'\n').toStdString();

    w.form->Memo1->setFocus();
    const QString before = w.form->Memo1->toPlainText();
    // In a text editor Tab would normally insert a character; here it must move the focus to the
    // next control and leave the text alone.
    QTest::keyClick(w.form->Memo1, Qt::Key_Tab);
    EXPECT_EQ(w.form->Memo1->toPlainText(), before);
    EXPECT_EQ(QApplication::focusWidget(), w.form->Button2);

    // Enter on the clear button clears the log.
    w.form->Button3->setFocus();
    // Key_Enter is the key on the number pad, a different code from the Key_Return used above.
    QTest::keyClick(w.form->Button3, Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.form->Memo1->toPlainText().isEmpty());
}

// The box is never shown; its standard buttons get their texts from Qt's translations as soon as
// they are created.
TEST(Window, QtsOwnTextsAreChinese)
{
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), u"确定"_qs);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), u"取消"_qs);
}

// The log as the user edits it: typing, then the program's lines, then undo.
struct EditedLog
{
    // Leaves the log as "port=1001 typed", where the first part came from the program and the
    // second from the user. The cursor is moved to the end so that the typing follows the
    // program's line.
    EditedLog()
    {
        w.form->appendLogLine(u"port=1001"_qs);
        memo()->setFocus();
        memo()->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo(), u" typed"_qs);
    }
    LogMemo *memo() const { return w.form->Memo1; }
    QString text() const { return memo()->toPlainText(); }
    // Sends the platform's own keys for the action, so the shortcut passes through the memo's key
    // handling as it would for a user.
    void key(QKeySequence::StandardKey key) const
    {
        const QKeySequence sequence(key);
        QTest::keyClick(memo(), Qt::Key(sequence[0].key()), sequence[0].keyboardModifiers());
    }

    Window w;
};

TEST(Window, TheProgramsLinesAreNotEditsToUndo)
{
    EditedLog log;
    for (int read = 0; read < 50; ++read)
        log.w.form->appendLogLine(u"执行耗时：1毫秒"_qs);
    // The memo keeps its own record of the user's edits, which canUndoEdit() reports, so the undo
    // steps of the document must stay at zero.
    EXPECT_EQ(log.memo()->document()->availableUndoSteps(), 0) << "the document keeps no history of its own";
    const QString appended = QStringList(50, u"执行耗时：1毫秒"_qs).join(u'\n');
    ASSERT_EQ(log.text(), u"port=1001 typed\n"_qs + appended);

    // One undo takes the typing back, whatever the program wrote after it.
    log.key(QKeySequence::Undo);
    // The six typed characters go as one step, and the 50 lines written after them stay in place.
    EXPECT_EQ(log.text(), u"port=1001\n"_qs + appended);
    EXPECT_FALSE(log.memo()->canUndoEdit());
    log.key(QKeySequence::Undo);
    EXPECT_EQ(log.text(), u"port=1001\n"_qs + appended) << "the program's lines are not undone";

    log.key(QKeySequence::Redo);
    EXPECT_EQ(log.text(), u"port=1001 typed\n"_qs + appended);
}

// Program lines are added between the edits, so each undo must still find its own place in a text
// that has grown since.
TEST(Window, EditsAcrossLinesUndoInOrderBetweenReads)
{
    EditedLog log;
    log.w.form->appendLogLine(u"second"_qs);
    // Select from inside the first line into the second and delete it.
    QTextCursor cursor = log.memo()->textCursor();
    cursor.setPosition(4);
    // The first line has 15 characters and its break is the 16th, so "second" starts at 16 and 21
    // lies just before its d. Deleting from 4 to 21 joins "port" and "d".
    cursor.setPosition(21, QTextCursor::KeepAnchor);
    log.memo()->setTextCursor(cursor);
    QTest::keyClick(log.memo(), Qt::Key_Delete);
    ASSERT_EQ(log.text(), u"portd"_qs);
    log.w.form->appendLogLine(u"third"_qs);
    // The cursor is still at 4 after the program's line was added at the end, so Return splits
    // "portd" again.
    QTest::keyClick(log.memo(), Qt::Key_Return);
    ASSERT_EQ(log.text(), u"port\nd\nthird"_qs);

    log.key(QKeySequence::Undo);
    EXPECT_EQ(log.text(), u"portd\nthird"_qs);
    log.key(QKeySequence::Undo);
    EXPECT_EQ(log.text(), u"port=1001 typed\nsecond\nthird"_qs);
    log.key(QKeySequence::Undo);
    EXPECT_EQ(log.text(), u"port=1001\nsecond\nthird"_qs);
    log.key(QKeySequence::Redo);
    log.key(QKeySequence::Redo);
    // Two redos bring back the typing and the deletion. The Return, undone first, would need a
    // third.
    EXPECT_EQ(log.text(), u"portd\nthird"_qs);
}

TEST(Window, ClearingTheLogForgetsItsEdits)
{
    EditedLog log;
    // Clearing also drops the edit history; otherwise an undo could put typed text back into an
    // empty log.
    log.w.click("Button3");
    EXPECT_FALSE(log.memo()->canUndoEdit());
    log.key(QKeySequence::Undo);
    EXPECT_TRUE(log.text().isEmpty());
}

TEST(Window, TheLogsMenuUndoesTheUsersEdits)
{
    EditedLog log;
    log.w.form->appendLogLine(u"next"_qs);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), log.memo()->mapToGlobal(QPoint(10, 10)));
    // The event goes to the viewport, the part of the memo that receives mouse input, and the menu
    // must be open without blocking so that the test can look into it.
    QCoreApplication::sendEvent(log.memo()->viewport(), &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    auto *undo = menu->findChild<QAction *>(u"edit-undo"_qs);
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    // Nothing has been undone yet, so there is nothing to redo.
    EXPECT_FALSE(menu->findChild<QAction *>(u"edit-redo"_qs)->isEnabled());
    undo->trigger();
    menu->close();
    // The menu's undo follows the same rule as the shortcut: the typing goes and the line added
    // after it stays.
    EXPECT_EQ(log.text(), u"port=1001\nnext"_qs);
}

} // namespace
