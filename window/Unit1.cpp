// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include "BenchRun.h"
#include "BenchWindow.h"
#include "CardLabel.h"
#include "CardText.h"
#include "CommandError.h"
#include "LogMemo.h"
#include "PortMapping.h"
#include "ReaderLibrary.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>

using namespace tessvik;

namespace {

// Builds the card reader's main window at fixed coordinates and connects its controls to single
// reads, the bench and the log. The read button hands the port index and the ticked options to
// m_readSequence, which was given this form when it was constructed. The bench objects are made
// when the bench is first opened; their reads come back through showBenchRead() to the same
// labels, picture and log. A command that fails throws CommandError, which leaves the form through
// Qt's event dispatch.
constexpr int ClientWidth = 863;
constexpr int ClientHeight = 530;

QFont windowFont()
{
    QFont font(QStringLiteral("宋体"));
    // Set in pixels because the widgets' rectangles are; a point size would vary with the screen's
    // resolution and could outgrow them.
    font.setPixelSize(16);
    return font;
}

QFont fieldFont(int pixels)
{
    QFont font(QStringLiteral("黑体"));
    font.setPixelSize(pixels);
    return font;
}

// Makes a child widget at fixed coordinates within its parent. The parent owns it and deletes it,
// so the pointers the form keeps need no cleanup.
template <typename Widget>
Widget *place(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel *image(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *label = place<QLabel>(parent, name, left, top, width, height);
    // Stretches the picture to the label's rectangle, whatever its own size.
    label->setScaledContents(true);
    return label;
}

// A transparent field label over a card face; card texts never turn into markup.
QLabel *field(QWidget *parent, const char *name, int left, int top, int width, int height, int pixels,
              Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *label = place<CardLabel>(parent, name, left, top, width, height);
    label->setFont(fieldFont(pixels));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

QPushButton *button(QWidget *parent, const char *name, int left, const QString &caption)
{
    auto *b = place<QPushButton>(parent, name, left, 503, 75, 25);
    b->setText(caption);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, int left, int width, const QString &caption)
{
    auto *box = place<QCheckBox>(parent, name, left, 504, width, 17);
    box->setText(caption);
    return box;
}

// The log lines the window keeps during a bench run.
constexpr int BenchLogLines = 2000;

ReadOptions readOptions(const TForm1 &form)
{
    // Filled by position with three values of the same type: a different order here or in
    // ReadOptions would still compile, but would swap the options.
    return {form.chk_photo->isChecked(), form.chk_finger->isChecked(), form.chk_address->isChecked()};
}

// "端口 USB；照片、指纹": what bench reads run with.
QString benchTarget(const QString &port, ReadOptions options)
{
    QStringList chosen;
    if (options.photo)
        chosen << QStringLiteral("照片");
    if (options.fingerprint)
        chosen << QStringLiteral("指纹");
    if (options.appendedAddress)
        chosen << QStringLiteral("追加地址");
    // With no option ticked the text says so, rather than ending at the separator.
    return QStringLiteral("端口 %1；%2")
        .arg(withVisibleControls(port),
             chosen.isEmpty() ? QStringLiteral("不读照片、指纹、追加地址") : chosen.join(u'、'));
}

// A library without the management calls.
class NoReaderManagement final : public ReaderManagement
{
public:
    bool available() const override { return false; }
    std::int32_t readerInfo(std::int32_t, unsigned char *) const override { return -1; }
    std::int32_t readerStatus(std::int32_t) const override { return -1; }
    std::int32_t resetReader(std::int32_t) const override { return -1; }
};

const ReaderManagement &noReaderManagement()
{
    // The form's m_management starts out pointing here, so it is not null before
    // setReaderManagement() is called. Being static, the object outlives every form that points to
    // it.
    static const NoReaderManagement none;
    return none;
}

void loadFace(QLabel *image, const QString &resource)
{
    QImage face;
    // The format is named because the resource names, such as BKF, have no extension to tell it. A
    // missing resource and one that does not decode as JPEG end in the same error.
    if (!face.load(QStringLiteral(":/") + resource, "JPEG"))
        throw CommandError(QStringLiteral("无法加载资源“%1”：资源不存在或不是JPEG图片").arg(resource));
    image->setPixmap(QPixmap::fromImage(face));
}

} // namespace

// Widgets come first, in paint order, then the tab order, then the signals. The card faces are
// loaded last, since FormCreate() needs ImageF and ImageB to exist.
TForm1::TForm1(BuildVariant variant, ReaderLibrary &reader, PhotoDecoder &decoder, Clock &clock,
               const QString &programDirectory, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_variant(variant)
    , m_reader(reader)
    , m_decoder(decoder)
    , m_management(&noReaderManagement())
    , m_programDirectory(programDirectory)
    , m_photoExport(programDirectory, decoder, *this)
    , m_readSequence(variant, reader, *this, clock, m_photoExport)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(caption(variant));
    setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    setFixedSize(ClientWidth, ClientHeight);
    move(177, 115);
    setFont(windowFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    // Created in paint order: later widgets lie over earlier ones.
    ImageB = image(this, "ImageB", 448, 224, 417, 273);
    ImageF = image(this, "ImageF", 16, 224, 417, 273);
    Labelxm = field(this, "Labelxm", 96, 264, 103, 16, 16);
    Labelsex = field(this, "Labelsex", 96, 296, 49, 16, 16);
    Labelmz = field(this, "Labelmz", 192, 296, 65, 17, 16);
    Labelyyyy = field(this, "Labelyyyy", 95, 330, 47, 16, 19, Qt::AlignHCenter);
    Labeladdress = field(this, "Labeladdress", 96, 368, 185, 73, 16);
    Labeladdress->setWordWrap(true);
    Labelgmsfhm = field(this, "Labelgmsfhm", 152, 448, 257, 23, 19);
    Labelqfjg = field(this, "Labelqfjg", 617, 421, 241, 16, 16);
    Labelyxqx = field(this, "Labelyxqx", 616, 455, 185, 16, 19);
    Label9 = place<QLabel>(this, "Label9", 248, 505, 73, 23);
    Label9->setText(QStringLiteral("通讯端口"));
    Label9->setAutoFillBackground(true);
    Labelmm = field(this, "Labelmm", 160, 330, 25, 16, 19, Qt::AlignHCenter);
    Labeldd = field(this, "Labeldd", 194, 330, 25, 16, 19, Qt::AlignHCenter);
    imgPhoto = image(this, "imgPhoto", 288, 248, 121, 153);
    Button1 = button(this, "Button1", 512, QStringLiteral("读证"));
    Memo1 = place<LogMemo>(this, "Memo1", 8, 8, 849, 209);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Button2 = button(this, "Button2", 688, QStringLiteral("关闭"));
    cmb = place<QComboBox>(this, "cmb", 312, 503, 145, 24);
    cmb->setEditable(true);
    // A port typed by hand does not become an item, so portIndex() can tell it from the listed
    // ones.
    cmb->setInsertPolicy(QComboBox::NoInsert);
    cmb->addItems(portNames());
    cmb->setMaxVisibleItems(10);
    for (int i = 0; i < cmb->count(); ++i)
        cmb->setItemData(i, QSize(0, 16), Qt::SizeHintRole);
    cmb->setCurrentIndex(0);
    Button3 = button(this, "Button3", 600, QStringLiteral("清空"));
    chk_photo = checkBox(this, "chk_photo", 8, 57, QStringLiteral("照片"));
    chk_finger = checkBox(this, "chk_finger", 80, 57, QStringLiteral("指纹"));
    chk_address = checkBox(this, "chk_address", 144, 89, QStringLiteral("追加地址"));
    LabelCardType = field(this, "LabelCardType", 520, 376, 337, 24, 19);
    ButtonBench = button(this, "ButtonBench", 776, QStringLiteral("读卡测试"));
    // button() makes every button 75 wide. This one is widened to 81, which ends it at 857, level
    // with the log's right edge (8 + 849).
    ButtonBench->setGeometry(776, 503, 81, 25);
    ButtonBench->setToolTip(QStringLiteral("连续读卡测试 (Ctrl+T)"));

    // Like the original's multi-line control, the log takes no tab
    // characters: Tab moves on.
    Memo1->setTabChangesFocus(true);
    // Return and Enter press a focused button, as Space does.
    for (QPushButton *b : {Button1, Button2, Button3, ButtonBench})
        b->installEventFilter(this);

    // Each call puts the second widget right after the first, so the pairs have to stay in the
    // order of the chain.
    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Button2);
    setTabOrder(Button2, cmb);
    setTabOrder(cmb, Button3);
    setTabOrder(Button3, chk_photo);
    setTabOrder(chk_photo, chk_finger);
    setTabOrder(chk_finger, chk_address);
    setTabOrder(chk_address, ButtonBench);
    for (QWidget *w :
         {static_cast<QWidget *>(ImageB), static_cast<QWidget *>(ImageF), static_cast<QWidget *>(imgPhoto)})
        w->setFocusPolicy(Qt::NoFocus);
    Button1->setFocus();

    // Commands run from the event queue, so an error they raise reaches the
    // application's event dispatch, where the default error report shows it.
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click, Qt::QueuedConnection);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click, Qt::QueuedConnection);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click, Qt::QueuedConnection);
    connect(ButtonBench, &QPushButton::clicked, this, &TForm1::openBench);
    auto *benchShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(benchShortcut, &QShortcut::activated, this, &TForm1::openBench);

    // A face that does not load is reported once the event loop runs, through
    // the same default error report as the commands' errors.
    try {
        FormCreate();
    } catch (const CommandError &error) {
        // The lambda takes a copy of the message, because the caught error no longer exists when
        // the queued call runs. Letting the error out of the constructor instead would undo the
        // whole window over a missing picture.
        QMetaObject::invokeMethod(
            this, [message = error.message()] { throw CommandError(message); }, Qt::QueuedConnection);
    }
}

QString TForm1::caption(BuildVariant variant)
{
    return variant == BuildVariant::Strict ? QStringLiteral("Zolvane二代身份证阅读器测试工具(部分设备不支持在场重复读)")
                                           : QStringLiteral("Zolvane二代身份证阅读器测试工具");
}

int TForm1::portIndex() const
{
    // Looks up the text in the box instead of asking for currentIndex(), which can still name the
    // item chosen before the user typed something else. The match is exact, case included, and the
    // result is -1 for text that is no item.
    return cmb->findText(cmb->currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

void TForm1::FormCreate()
{
    // The first failure ends the loading: if BKF throws, BKB is not tried and both faces stay
    // empty.
    loadFace(ImageF, QStringLiteral("BKF"));
    loadFace(ImageB, QStringLiteral("BKB"));
}

void TForm1::Button1Click()
{
    // An index of -1, for a typed port that is no item, is passed on as it is; benchPortChosen()
    // guards the bench's commands only.
    m_readSequence.read(portIndex(), readOptions(*this));
}

void TForm1::setReaderManagement(const ReaderManagement &management)
{
    // Only the address is kept, so the object must live as long as the form may use it.
    // openBench() hands it to the bench run when that is created, so a call after the bench was
    // first opened does not reach the existing run.
    m_management = &management;
}

void TForm1::openBench()
{
    // The run, its window and all connections are made once. Later calls only refresh the target
    // and bring the window to the front; connecting again would make every signal act twice.
    if (!m_benchWindow) {
        m_benchRun = new BenchRun(m_variant, m_reader, m_decoder, *m_management, m_programDirectory, this);
        m_benchWindow = new BenchWindow(*m_benchRun, this);
        connect(m_benchWindow, &BenchWindow::startAsked, this, &TForm1::startBench);
        // A plan takes its port from this form, but unlike startBench() it leaves settings.options
        // as runSettings() gave them.
        connect(m_benchWindow, &BenchWindow::planAsked, this, [this](const report::TestPlan &plan) {
            if (!benchPortChosen())
                return;
            BenchRun::Settings settings = m_benchWindow->runSettings();
            settings.portIndex = portIndex();
            settings.portText = cmb->currentText();
            // An empty string means the plan has started; any other is the reason why not, shown
            // over the bench window.
            if (const QString error = m_benchRun->startPlan(plan, settings); !error.isEmpty())
                QMessageBox::warning(m_benchWindow, QStringLiteral("读卡测试"), error);
        });
        connect(m_benchWindow, &BenchWindow::identityAsked, this, [this] {
            if (benchPortChosen())
                m_benchRun->queryIdentity(portIndex());
        });
        connect(m_benchWindow, &BenchWindow::resetAsked, this, [this] {
            if (benchPortChosen())
                m_benchRun->resetReader(portIndex());
        });
        connect(m_benchRun, &BenchRun::busyChanged, this, [this](bool busy) {
            // The read button follows busy, while the port and the options follow a run or a plan.
            // Work that is busy without either locks the button alone, and the port can still be
            // changed.
            Button1->setEnabled(!busy);
            // What a run reads with stays as it started.
            const bool running = m_benchRun->running() || m_benchRun->planRunning();
            for (QWidget *w : std::initializer_list<QWidget *>{cmb, chk_photo, chk_finger, chk_address})
                w->setEnabled(!running);
        });
        connect(m_benchRun, &BenchRun::readShown, this, &TForm1::showBenchRead);
        // The bench window is the context object here, so the connection ends with it and the
        // lambda is not called on a deleted window. What was learned about the reader belongs to
        // the former port, so it is forgotten on a change.
        connect(cmb, &QComboBox::currentTextChanged, m_benchWindow, [this](const QString &port) {
            m_benchWindow->setTarget(benchTarget(port, readOptions(*this)));
            m_benchWindow->forgetIdentity();
        });
        // An option changes what is read but not which reader is asked, so the target is renewed
        // and the identity stays.
        for (QCheckBox *option : {chk_photo, chk_finger, chk_address}) {
            connect(option, &QCheckBox::toggled, m_benchWindow,
                    [this] { m_benchWindow->setTarget(benchTarget(cmb->currentText(), readOptions(*this))); });
        }
        // The port the card window names; none typed in that is no port.
        if (portIndex() >= 0)
            m_benchRun->queryIdentity(portIndex());
    }
    m_benchWindow->setTarget(benchTarget(cmb->currentText(), readOptions(*this)));
    m_benchWindow->show();
    m_benchWindow->raise();
    m_benchWindow->activateWindow();
}

bool TForm1::benchPortChosen()
{
    // The bench's reads log into a recording, not here: the box a click
    // shows for a typed port that is no item comes before any of them.
    if (portIndex() >= 0)
        return true;
    showInformation(QStringLiteral("请选择通讯端口"), QStringLiteral("提示"));
    return false;
}

void TForm1::startBench()
{
    // The port is checked first, so nobody is asked to confirm a run that could not start for want
    // of a port.
    if (!benchPortChosen() || !m_benchWindow->confirmNewRun())
        return;
    // Taken once and used for both the target shown and the run's settings, so the two cannot
    // differ.
    const ReadOptions options = readOptions(*this);
    m_benchWindow->setTarget(benchTarget(cmb->currentText(), options));
    BenchRun::Settings settings = m_benchWindow->runSettings();
    settings.portIndex = portIndex();
    settings.options = options;
    settings.portText = cmb->currentText();
    if (const QString error = m_benchRun->start(settings); !error.isEmpty())
        QMessageBox::warning(m_benchWindow, QStringLiteral("读卡测试"), error);
}

void TForm1::showBenchRead(const BenchRead &read)
{
    for (const QString &line : read.log)
        appendLogLine(line);
    // A run of any length keeps the log to its last lines.
    Memo1->keepLastLines(BenchLogLines);
    // Sets the texts without the immediate repaint of setFieldLabel(); they are drawn when control
    // returns to the event loop. Labels the read does not mention keep their text.
    for (const auto &[label, text] : read.labels)
        fieldLabel(label)->setText(upToNul(text));
    // A read without a card type leaves the title as it was.
    if (read.cardType)
        showCardType(*read.cardType);
    // Three cases: an unchanged photo leaves the picture alone, a changed but null one clears it,
    // and any other replaces it.
    if (read.photoChanged) {
        if (read.photo.isNull()) {
            clearPhoto();
        } else {
            imgPhoto->setPixmap(QPixmap::fromImage(read.photo));
            imgPhoto->setVisible(true);
        }
    }
    // A read that ended at another step does not move the log's text cursor, so the user's place
    // in the log is kept.
    if (read.report.result.step == ReadStep::Done)
        scrollLogToEnd();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // A second close while the run ends is the same close.
    if (m_closing) {
        event->ignore();
        return;
    }
    m_closing = true;
    // The flag stays up while the question is open, so a close event arriving in the meantime is
    // refused above instead of asking again. Without a bench window there is nothing to ask and
    // the window closes.
    const bool mayClose = !m_benchWindow || m_benchWindow->confirmStop(true);
    m_closing = false;
    if (mayClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::Button2Click()
{
    // Goes through closeEvent(), so the button asks the same question about a running bench as the
    // title bar does.
    close();
}

void TForm1::Button3Click()
{
    Memo1->clearLines();
    for (QLabel *label : {Labelxm, Labelgmsfhm, Labelsex, Labelmm, Labeldd, Labeladdress, Labelqfjg, Labelyxqx})
        label->clear();
    LabelCardType->clear();
}

void TForm1::showInformation(const QString &text, const QString &caption)
{
    QMessageBox::information(this, caption, text);
}

void TForm1::appendLogLine(const QString &text)
{
    // One line stays one line: a line break from card data shows as a symbol.
    Memo1->appendLine(withVisibleControls(upToNul(text)));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Only buttons are handled, and only Return and Enter; every other event goes on as usual.
    // Returning true keeps the key from the button itself, so one press gives one click. For the
    // queued commands, the work begins after this filter has returned.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *button = qobject_cast<QPushButton *>(watched);
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QLabel *TForm1::fieldLabel(FieldLabel label) const
{
    switch (label) {
    case FieldLabel::Labelxm: return Labelxm;
    case FieldLabel::Labelsex: return Labelsex;
    case FieldLabel::Labelmz: return Labelmz;
    case FieldLabel::Labelyyyy: return Labelyyyy;
    case FieldLabel::Labelmm: return Labelmm;
    case FieldLabel::Labeldd: return Labeldd;
    case FieldLabel::Labeladdress: return Labeladdress;
    case FieldLabel::Labelgmsfhm: return Labelgmsfhm;
    case FieldLabel::Labelqfjg: return Labelqfjg;
    case FieldLabel::Labelyxqx: return Labelyxqx;
    }
    // A value that matches no case falls back to the first label, so callers can use the result
    // without a null check.
    return Labelxm;
}

void TForm1::setFieldLabel(FieldLabel label, const QString &text)
{
    QLabel *target = fieldLabel(label);
    target->setText(upToNul(text));
    // Draws at once instead of waiting for the event loop, so the text shows even while the caller
    // is still at work.
    target->repaint();
}

void TForm1::showPhoto(const QString &path)
{
    // The kind comes from the extension, never from the content: a PNG
    // named .bmp is no bitmap.
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    // With detection on, the reader could turn to the content when the named format does not fit.
    // With it off, a mismatch gives a null image and so the error below.
    reader.setAutoDetectImageFormat(false);
    const QImage photo = reader.read();
    // Thrown before the label is touched, so a file that does not load leaves the former picture
    // in place.
    if (photo.isNull())
        throw CommandError(QStringLiteral("无法加载图片“%1”").arg(path));
    imgPhoto->setPixmap(QPixmap::fromImage(photo));
    imgPhoto->setVisible(true);
    imgPhoto->repaint();
}

void TForm1::showCardType(CardType type)
{
    // A resident card gets an empty title, which also wipes the one left by a card of another
    // type.
    LabelCardType->setText(type == CardType::Resident ? QString() : cardTypeTitle(type));
}

void TForm1::clearPhoto()
{
    // The empty label stays visible but paints nothing, so the card face underneath shows through.
    imgPhoto->clear();
}

void TForm1::scrollLogToEnd()
{
    // textCursor() returns a copy, so moving it has no effect until it is set again. Setting it
    // also drops any selection in the log.
    QTextCursor cursor = Memo1->textCursor();
    cursor.movePosition(QTextCursor::End);
    Memo1->setTextCursor(cursor);
    Memo1->ensureCursorVisible();
}
