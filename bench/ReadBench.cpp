// SPDX-License-Identifier: MIT
// The program's own costs: decoding, the hex text, a whole read against a
// zero-latency reader, and appending a read's lines to the real log.

#include "Application.h"
#include "CommandError.h"
#include "HexText.h"
#include "LogMemo.h"
#include "PhotoExport.h"
#include "ReadSequence.h"
#include "TextBlock.h"
#include "Unit1.h"
#include "VendorLibraries.h"
#include "support/FakeReader.h"
#include "support/TempCardFile.h"

#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

// Fixtures come first: one sample card's data goes into a fake reader, and a window without
// widgets receives what a read produces. Each benchmark builds its reader, window and directory
// before its loop, so the iterations time only the decoding, the read or the appending. The log
// benchmark uses the real form instead and takes its lines out again after each round. main
// creates the application before any benchmark runs, because the form's widgets need one. A sample
// photo that cannot be opened gives an empty block here, not an error.
QByteArray sampleBlock()
{
    QFile file(QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/sample.wlt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Window operations at their cost in the real window, less the widgets:
// the log and labels are kept, the photo is loaded.
class BenchWindow : public WindowOperations
{
public:
    void showInformation(const QString &, const QString &) override {}
    void appendLogLine(const QString &text) override { log << text; }
    // The label's numeric value is the index, so it must stay below 10, the size of labels.
    void setFieldLabel(FieldLabel label, const QString &text) override { labels[static_cast<int>(label)] = text; }
    void showPhoto(const QString &path) override
    {
        photo = QImage(path);
        // QImage reports an unreadable file by being null, not by throwing; the throw keeps a
        // failed photo from passing as a completed load.
        if (photo.isNull())
            throw CommandError(path);
    }
    void clearPhoto() override { photo = QImage(); }
    void scrollLogToEnd() override {}

    QStringList log;
    QString labels[10];
    QImage photo;
};

FakeReader sampleReader()
{
    FakeReader reader;
    reader.text = TextBlockBuilder::sample().bytes;
    const QByteArray block = sampleBlock();
    reader.photo.assign(block.begin(), block.end());
    reader.photoLength = static_cast<std::uint32_t>(block.size());
    reader.fingerprint.assign(512, 0x5A);
    reader.fingerprintLength = 512;
    reader.appended.assign(70, 0);
    // Every even byte is 'A' and every odd byte stays 0, which makes 70 bytes into 35
    // little-endian UTF-16 letters. appendedLength is therefore 35, counting characters, while
    // fingerprintLength counts bytes.
    for (std::size_t i = 0; i < 70; i += 2)
        reader.appended[i] = 'A';
    reader.appendedLength = 35;
    return reader;
}

void BM_DecodeTextBlock(benchmark::State &state)
{
    const auto bytes = TextBlockBuilder::sample().array();
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        CardFields fields = TextBlock(bytes).fields();
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_DecodeTextBlock);

void BM_HexText1024(benchmark::State &state)
{
    std::vector<unsigned char> bytes(1024);
    // The cast keeps the product modulo 256, so i = 37 gives 259 and stores 3. As 7 is odd, each
    // byte value turns up exactly four times in the 1024.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        QString text = hexText(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HexText1024);

void BM_Read(benchmark::State &state)
{
    const bool allOptions = state.range(0) != 0;
    FakeReader reader = sampleReader();
    BenchWindow window;
    ManualClock clock;
    QTemporaryDir directory;
    VendorPhotoDecoder decoder;
    PhotoExport photoExport(directory.path() + u'/', decoder, window);
    ReadSequence sequence(BuildVariant::Strict, reader, window, clock, photoExport);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        sequence.read(0, {allOptions, allOptions, allOptions});
        // The log would otherwise grow with the iteration count. Clearing is inside the timed loop
        // but happens only once it has passed 10,000 lines, so its cost is spread over many reads.
        if (window.log.size() > 10000)
            window.log.clear();
    }
}
BENCHMARK(BM_Read)->ArgName("all_options")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same read, options off, through the simulated reader with no latency:
// what the command line's cost per read is measured against.
void BM_ReadOverSimulator(benchmark::State &state)
{
    TempCardFile card;
    QFile sample(QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/sample-card.ini"));
    // SkipWithError only marks the benchmark as failed; the return is what stops the setup from
    // going on without a card.
    if (!sample.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no sample card");
        return;
    }
    // The photo entry is removed, so the card written names no photo file. The latency setting is
    // appended as text and needs the sample to end with a line break to stand on its own line.
    card.write(sample.readAll().replace("photo = sample.wlt", "") + "latency_ms = 0\n");
    VendorReaderLibrary reader;
    BenchWindow window;
    ManualClock clock;
    QTemporaryDir directory;
    VendorPhotoDecoder decoder;
    PhotoExport photoExport(directory.path() + u'/', decoder, window);
    // The re-read variant reads a card left on the reader every time, which this loop needs
    // because the card never changes.
    ReadSequence sequence(BuildVariant::Reread, reader, window, clock, photoExport);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        sequence.read(0, {});
        if (window.log.size() > 10000)
            window.log.clear();
    }
}
BENCHMARK(BM_ReadOverSimulator)->Unit(benchmark::kMicrosecond);

// Appends one read's lines (all options) to the real log holding
// state.range(0) lines, scrolls to the end and repaints, as a read does.
void BM_AppendReadToLog(benchmark::State &state)
{
    FakeReader reader = sampleReader();
    ManualClock clock;
    QTemporaryDir directory;
    VendorPhotoDecoder decoder;
    TForm1 form(BuildVariant::Strict, reader, decoder, clock, directory.path() + u'/');
    form.show();
    QCoreApplication::processEvents();
    const QString line = u"port=1001 ============================= 张晓明"_qs;
    QStringList lines;
    for (int i = 0; i < state.range(0); ++i)
        lines << line;
    form.Memo1->setPlainText(lines.join(u'\n'));
    form.scrollLogToEnd();
    // Pending layout and paint work for the prefilled log is done here, so that the first
    // iteration is not charged for it.
    QCoreApplication::processEvents();

    const QStringList readLines = {
        u"port=1001"_qs,
        QString(29, u'='),
        QString::fromUtf16(reinterpret_cast<const char16_t *>(reader.text.data()), 128),
        u"指纹数据长度=512"_qs,
        u"指纹数据HEX="_qs + hexText(reader.fingerprint.data(), 512),
        u"读取追加地址信息="_qs + QString(35, u'A'),
        u"执行耗时：0毫秒"_qs,
    };
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop idiom
        for (const QString &text : readLines)
            form.appendLogLine(text);
        form.scrollLogToEnd();
        // repaint() paints at once. update() would only queue the work, and no event loop runs
        // inside the timed loop to carry it out.
        form.Memo1->viewport()->repaint();

        // Untimed, the lines just added are removed, so each iteration starts from the same log
        // length. This counts on one block per entry of readLines: 10,000 lines become 10,007
        // blocks, and block 10,000, counted from 0, is the first new one.
        state.PauseTiming();
        QTextDocument *document = form.Memo1->document();
        const QTextBlock firstNew =
            document->findBlockByNumber(document->blockCount() - static_cast<int>(readLines.size()));
        QTextCursor cursor(document);
        // Starting one position earlier also takes the break before the first new line; without
        // that an empty block would stay behind each time. With an empty starting log the position
        // is 0, and max keeps it from becoming -1.
        cursor.setPosition(std::max(0, firstNew.position() - 1));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        state.ResumeTiming();
    }
    // This is the document's own count after the last removal. An empty document still has one
    // block, so the argument 0 is reported as 1.
    state.counters["log_lines"] = form.Memo1->document()->blockCount();
}
BENCHMARK(BM_AppendReadToLog)->ArgName("log_lines")->Arg(0)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform when the application is constructed, so this must come first. A value
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    // A reported error ends the whole process with status 1, so no figures are printed for a read
    // that failed this way.
    TApplication::setErrorReport([](const QString &, const QString &text) {
        std::fprintf(stderr, "read_bench: %s\n", qPrintable(text));
        std::exit(1);
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
