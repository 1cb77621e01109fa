#include "ReadSequence.h"

#include "CardText.h"
#include "Clock.h"
#include "LogLines.h"
#include "OptionalReads.h"
#include "PhotoExporter.h"
#include "PortMapping.h"
#include "ReaderLibrary.h"
#include "TextBlock.h"
#include "WindowOperations.h"

#include <algorithm>
#include <array>
#include <span>

namespace tessvik {
namespace {

constexpr std::uint32_t NoCardPauseMs = 300;

const QString &noCardMessage()
{
    static const QString text = QStringLiteral("找卡失败！");
    return text;
}

const QString &timeoutMessage()
{
    static const QString text = QStringLiteral("通讯超时,请检查设备！");
    return text;
}

const QString &readerFailureMessage()
{
    static const QString text = QStringLiteral("读证失败，请请检查读卡器是否插好！");
    return text;
}

const QString &readFailureMessage()
{
    static const QString text = QStringLiteral("读证失败，请再次放证重试");
    return text;
}

} // namespace

ReadSequence::ReadSequence(BuildVariant variant, ReaderLibrary &reader, WindowOperations &window, Clock &clock,
                           PhotoExporter &photoExporter)
    : m_variant(variant)
    , m_reader(reader)
    , m_window(window)
    , m_clock(clock)
    , m_photoExporter(photoExporter)
{}

bool ReadSequence::findAndSelect(std::int32_t port)
{
    std::array<unsigned char, 256> findResponse{};
    const std::int32_t found = m_reader.startFindIDCard(port, findResponse.data(), 1);
    const bool reread = m_variant == BuildVariant::Reread;
    if (found == ReaderStatus::NoCard && !reread) {
        m_window.appendLogLine(noCardMessage());
        m_clock.pause(NoCardPauseMs);
        return false;
    }
    if (found == ReaderStatus::Timeout) {
        m_window.appendLogLine(timeoutMessage());
        return false;
    }
    if (found != ReaderStatus::Found && found != ReaderStatus::NoCard) {
        m_window.appendLogLine(readerFailureMessage());
        return false;
    }

    std::array<unsigned char, 256> selectResponse{};
    const std::int32_t selected = m_reader.selectIDCard(port, selectResponse.data(), 1);
    if (selected == ReaderStatus::Done || (reread && selected == ReaderStatus::SelectedAgain))
        return true;
    m_window.appendLogLine(readFailureMessage());
    return false;
}

void ReadSequence::read(int portIndex, ReadOptions options)
{
    if (portIndex < 0) {
        m_window.showInformation(QStringLiteral("请选择通讯端口"), QStringLiteral("提示"));
        return;
    }
    const std::int32_t port = portNumber(portIndex);
    m_window.appendLogLine(QStringLiteral("port=") + QString::number(port));
    m_window.appendLogLine(QStringLiteral("============================="));
    const std::uint32_t startTick = m_clock.tickCount();

    if (!findAndSelect(port))
        return;

    std::array<unsigned char, TextBlockBytes + 1> text{};
    std::array<unsigned char, PhotoCapacity + 1> photo{};
    std::uint32_t textLength = 0;
    std::uint32_t photoLength = 0;
    if (m_reader.readBaseMsg(port, text.data(), &textLength, photo.data(), &photoLength, 1) != ReaderStatus::Done) {
        m_window.appendLogLine(readFailureMessage());
        return;
    }

    m_window.appendLogLine(upToNul(decodeUtf16Le(text.data(), TextBlockBytes, textLength)));

    std::array<unsigned char, TextBlockBytes> blockBytes{};
    std::copy_n(text.begin(), TextBlockBytes, blockBytes.begin());
    const TextBlock block(blockBytes);
    QString idNumber;
    QString name;
    auto set = [this](FieldLabel label, const QString &value) {
        QString shown = upToNul(value);
        m_window.setFieldLabel(label, shown);
        return shown;
    };
    name = set(FieldLabel::Labelxm, block.name());
    set(FieldLabel::Labelsex, block.sex());
    set(FieldLabel::Labelmz, block.nation());
    set(FieldLabel::Labelyyyy, block.birthYear());
    set(FieldLabel::Labelmm, block.birthMonth());
    set(FieldLabel::Labeldd, block.birthDay());
    set(FieldLabel::Labeladdress, block.address());
    idNumber = set(FieldLabel::Labelgmsfhm, block.idNumber());
    set(FieldLabel::Labelqfjg, block.authority());
    set(FieldLabel::Labelyxqx, block.validity());

    if (options.photo) {
        const std::size_t length = std::min(photoLength, PhotoCapacity);
        m_photoExporter.exportPhoto(std::span<const unsigned char>(photo.data(), length), idNumber, name);
    } else {
        m_window.clearPhoto();
    }
    if (options.fingerprint)
        fingerprintRead(m_reader, m_window, port);
    if (options.appendedAddress)
        appendedAddressRead(m_reader, m_window, port);

    const std::uint32_t elapsed = elapsedTicks(startTick, m_clock.tickCount());
    m_window.appendLogLine(ElapsedLine.toString() + QString::number(elapsed) + ElapsedUnit.toString());
    m_window.scrollLogToEnd();
}

} // namespace tessvik
