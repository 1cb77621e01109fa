// SPDX-License-Identifier: MIT
#pragma once

#include "BuildVariant.h"
#include "PhotoExport.h"
#include "ReadSequence.h"
#include "WindowOperations.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class LogMemo;

namespace tessvik {
class BenchRun;
class BenchWindow;
class Clock;
class PhotoDecoder;
class ReaderLibrary;
class ReaderManagement;
struct BenchRead;
} // namespace tessvik

// The main window: the card's two faces under the log, the read controls
// along the bottom. It provides the window operations of a read.
class TForm1 : public QWidget, public tessvik::WindowOperations
{
    Q_OBJECT

public:
    TForm1(tessvik::BuildVariant variant, tessvik::ReaderLibrary &reader, tessvik::PhotoDecoder &decoder,
           tessvik::Clock &clock, const QString &programDirectory, QWidget *parent = nullptr);

    static QString caption(tessvik::BuildVariant variant);

    // The port list's selected item; -1 when its text is not an item's.
    int portIndex() const;

    void showInformation(const QString &text, const QString &caption) override;
    void appendLogLine(const QString &text) override;
    void setFieldLabel(tessvik::FieldLabel label, const QString &text) override;
    void showPhoto(const QString &path) override;
    void clearPhoto() override;
    void scrollLogToEnd() override;
    void showCardType(tessvik::CardType type) override;

    // The reader library's management calls, for the bench; without them
    // the bench says they are not available.
    void setReaderManagement(const tessvik::ReaderManagement &management);
    // Opens the bench, made on first use.
    void openBench();
    // Shows a bench read as a click on Button1 shows a read.
    void showBenchRead(const tessvik::BenchRead &read);

    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();

    QLabel *ImageB;
    QLabel *ImageF;
    QLabel *Labelxm;
    QLabel *Labelsex;
    QLabel *Labelmz;
    QLabel *Labelyyyy;
    QLabel *Labeladdress;
    QLabel *Labelgmsfhm;
    QLabel *Labelqfjg;
    QLabel *Labelyxqx;
    QLabel *Label9;
    QLabel *Labelmm;
    QLabel *Labeldd;
    QLabel *imgPhoto;
    QPushButton *Button1;
    LogMemo *Memo1;
    QPushButton *Button2;
    QComboBox *cmb;
    QPushButton *Button3;
    QCheckBox *chk_photo;
    QCheckBox *chk_finger;
    QCheckBox *chk_address;
    // Over the back face: the kind of card, for any card but the resident card.
    QLabel *LabelCardType;
    // Opens the bench; last in the tab order.
    QPushButton *ButtonBench;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // During a bench run, asks first; the run then ends with its record whole.
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *fieldLabel(tessvik::FieldLabel label) const;
    void startBench();
    // Whether the port list names a port; the information box when not.
    bool benchPortChosen();
    bool m_closing = false;

    tessvik::BuildVariant m_variant;
    tessvik::ReaderLibrary &m_reader;
    tessvik::PhotoDecoder &m_decoder;
    const tessvik::ReaderManagement *m_management;
    QString m_programDirectory;
    tessvik::PhotoExport m_photoExport;
    tessvik::ReadSequence m_readSequence;
    tessvik::BenchRun *m_benchRun = nullptr;
    tessvik::BenchWindow *m_benchWindow = nullptr;
};
