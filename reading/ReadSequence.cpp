// SPDX-License-Identifier: MIT
#include "ReadSequence.h"

#include "CardText.h"
#include "CardType.h"
#include "Clock.h"
#include "CommandError.h"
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

// Runs one card read: find, select, base read, field labels, then the photo, fingerprint and
// appended address if asked for, and last the elapsed time. Each stage writes its step into
// m_result before it works, so the handlers in read() can tell where an exception struck. A failed
// find, select or base read ends the sequence early. A failure reported by an optional step is
// only recorded, and the steps after it still run.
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

// The command line's words for the optional reads, which log no failure.
const QString &fingerprintFailureMessage()
{
    static const QString text = QStringLiteral("读取指纹数据失败");
    return text;
}

const QString &appendedAddressFailureMessage()
{
    static const QString text = QStringLiteral("读取追加地址信息失败");
    return text;
}

// The 2017 foreigner's card writes the sex as the resident card does; any
// other code is shown as it is.
QString foreignSex(const QString &code)
{
    if (code == u"1")
        return QStringLiteral("男");
    if (code == u"2")
        return QStringLiteral("女");
    return code;
}

// "07" as "7", as the resident card's month and day show; a text that is not
// two digits as it is.
QString withoutLeadingZero(const QString &digits)
{
    // isDigit() also accepts digits of other scripts, so the 0x80 limit keeps this to ASCII. "07"
    // becomes "7" and "00" becomes "0", while "12" stays whole.
    if (digits.size() == 2 && digits[0] == u'0' && digits[1].isDigit() && digits[1].unicode() < 0x80)
        return digits.mid(1);
    return digits;
}

} // namespace

// The four objects are held by reference and must outlive the sequence.
ReadSequence::ReadSequence(BuildVariant variant, ReaderLibrary &reader, WindowOperations &window, Clock &clock,
                           PhotoExporter &photoExporter)
    : m_variant(variant)
    , m_reader(reader)
    , m_window(window)
    , m_clock(clock)
    , m_photoExporter(photoExporter)
{}

// Keeps the first failure of a read, so a later optional step cannot hide an earlier one. It
// returns false in every case, which lets findAndSelect() return its result directly.
bool ReadSequence::readerStepFailed(ReadStep step, std::int32_t port, std::int32_t status, const QString &message)
{
    if (!m_result.failure) {
        m_result.failure = readerFailure(step, status, message);
        // The library explains only its last call on the port, so this has to be asked before
        // another reader call is made there.
        m_result.failure->detail = m_reader.failureReason(port);
    }
    return false;
}

// Fills the labels by card type and returns the number and name that the photo export is given.
ReadSequence::Holder ReadSequence::showFields(CardType type, const std::array<unsigned char, TextBlockBytes> &bytes)
{
    // Returns the text as shown, cut at the first NUL, so the holder's number and name match their
    // labels.
    auto set = [this](FieldLabel label, const QString &value) {
        QString shown = upToNul(value);
        m_window.setFieldLabel(label, shown);
        return shown;
    };
    switch (type) {
    case CardType::Resident: {
        const TextBlock block(bytes);
        Holder holder;
        holder.name = set(FieldLabel::Labelxm, block.name());
        set(FieldLabel::Labelsex, block.sex());
        set(FieldLabel::Labelmz, block.nation());
        set(FieldLabel::Labelyyyy, block.birthYear());
        set(FieldLabel::Labelmm, block.birthMonth());
        set(FieldLabel::Labeldd, block.birthDay());
        set(FieldLabel::Labeladdress, block.address());
        holder.number = set(FieldLabel::Labelgmsfhm, block.idNumber());
        set(FieldLabel::Labelqfjg, block.authority());
        set(FieldLabel::Labelyxqx, block.validity());
        return holder;
    }
    case CardType::ForeignPermanent2017: {
        // The resident card's places: the English name where the address
        // goes, the nationality code where the nation goes.
        const ForeignPermanentFields card = foreignPermanent2017(bytes);
        // The birth date is split by position into year, month and day: 19800705 shows as 1980, 7
        // and 5.
        Holder holder;
        holder.name = set(FieldLabel::Labelxm, card.chineseName);
        set(FieldLabel::Labelsex, foreignSex(card.sex));
        set(FieldLabel::Labelmz, card.nationality);
        set(FieldLabel::Labelyyyy, copyByPositions(card.birthDate, 1, 4));
        set(FieldLabel::Labelmm, withoutLeadingZero(copyByPositions(card.birthDate, 5, 2)));
        set(FieldLabel::Labeldd, withoutLeadingZero(copyByPositions(card.birthDate, 7, 2)));
        set(FieldLabel::Labeladdress, card.englishName);
        holder.number = set(FieldLabel::Labelgmsfhm, card.cardNumber);
        set(FieldLabel::Labelqfjg, card.authorityCode);
        set(FieldLabel::Labelyxqx, card.issueDate + u'-' + card.expiryDate);
        // A card without a Chinese name still needs a name for its photo files. Only the holder
        // takes the English one; the name label stays empty.
        if (holder.name.isEmpty())
            holder.name = upToNul(card.englishName);
        return holder;
    }
    case CardType::HongKongMacauTaiwan:
    case CardType::ForeignPermanent2023: break;
    }
    // A layout not confirmed: the raw text is in the log, and no label keeps
    // an earlier card's text.
    for (const FieldLabel label : AllFieldLabels)
        m_window.setFieldLabel(label, QString());
    // Only the number is passed on for these types; the holder's name is empty.
    return {upToNul(cardNumberField(bytes)), QString()};
}

bool ReadSequence::findAndSelect(std::int32_t port)
{
    m_result.step = ReadStep::Find;
    std::array<unsigned char, 256> findResponse{};
    const std::int32_t found = m_reader.startFindIDCard(port, findResponse.data(), 1);
    // Stored before any check, so cardPresence() can judge a find that failed as well.
    m_result.findStatus = found;
    const bool reread = m_variant == BuildVariant::Reread;
    // In the re-read build this status does not end the read: the card may still lie on the
    // reader, and the select below decides.
    if (found == ReaderStatus::NoCard && !reread) {
        m_window.appendLogLine(noCardMessage());
        readerStepFailed(ReadStep::Find, port, found, noCardMessage());
        m_clock.pause(NoCardPauseMs);
        return false;
    }
    if (found == ReaderStatus::Timeout) {
        m_window.appendLogLine(timeoutMessage());
        return readerStepFailed(ReadStep::Find, port, found, timeoutMessage());
    }
    // NoCard gets past this test only in the re-read build, as the strict build has already
    // returned.
    if (found != ReaderStatus::Found && found != ReaderStatus::NoCard) {
        m_window.appendLogLine(readerFailureMessage());
        return readerStepFailed(ReadStep::Find, port, found, readerFailureMessage());
    }

    m_result.step = ReadStep::Select;
    std::array<unsigned char, 256> selectResponse{};
    const std::int32_t selected = m_reader.selectIDCard(port, selectResponse.data(), 1);
    m_result.selectStatus = selected;
    // SelectedAgain is a success only in the re-read build; in the strict build it is recorded as
    // a failed select.
    if (selected == ReaderStatus::Done || (reread && selected == ReaderStatus::SelectedAgain))
        return true;
    m_window.appendLogLine(readFailureMessage());
    return readerStepFailed(ReadStep::Select, port, selected, readFailureMessage());
}

// The returned reference is to m_result, so the next read() overwrites what it shows. Copy the
// result to keep it longer.
const ReadResult &ReadSequence::read(int portIndex, ReadOptions options)
{
    // Cleared first, so that no status of the previous card survives in a read that stops early.
    m_result = {};
    try {
        readSteps(portIndex, options);
    } catch (const PhotoError &error) {
        // An exception replaces any failure noted before it. After the rethrow the caller finds
        // the record in lastRead().
        m_result.failure = StepFailure{ReadStep::Photo, std::nullopt, error.code(), error.message(), {}};
        throw;
    } catch (const ConversionError &error) {
        // The step is the one under way: an error while the raw text is decoded for the log counts
        // as Read, one from showFields() as Fields.
        m_result.failure = StepFailure{m_result.step, std::nullopt, QStringLiteral("conversion"), error.message(), {}};
        throw;
    } catch (const CommandError &error) {
        // The window could not show the holder's bitmap.
        const bool photo = m_result.step == ReadStep::Photo;
        m_result.failure = StepFailure{m_result.step,
                                       std::nullopt,
                                       photo ? QStringLiteral("photo_decode") : QStringLiteral("error"),
                                       error.message(),
                                       {}};
        throw;
    }
    return m_result;
}

void ReadSequence::readSteps(int portIndex, ReadOptions options)
{
    // No reader call is made without a port. The step stays None and findStatus empty, which
    // cardPresence() reports as Unanswered.
    if (portIndex < 0) {
        m_window.showInformation(QStringLiteral("请选择通讯端口"), QStringLiteral("提示"));
        m_result.failure =
            StepFailure{ReadStep::None, std::nullopt, QStringLiteral("no_port"), QStringLiteral("请选择通讯端口"), {}};
        return;
    }
    const std::int32_t port = portNumber(portIndex);
    m_window.appendLogLine(QStringLiteral("port=") + QString::number(port));
    m_window.appendLogLine(QStringLiteral("============================="));
    // Taken before the find, so the time logged at the end covers the reader calls and the
    // optional steps.
    const std::uint32_t startTick = m_clock.tickCount();

    // The failure is already logged and recorded. No elapsed time is logged, and the step stays at
    // Find or Select, so ok() is false.
    if (!findAndSelect(port))
        return;

    m_result.step = ReadStep::Read;
    // Zero-filled, so whatever the library leaves unwritten reads as zeros when the whole block is
    // copied below.
    std::array<unsigned char, TextBlockBytes + 1> text{};
    std::array<unsigned char, PhotoCapacity + 1> photo{};
    std::uint32_t textLength = 0;
    std::uint32_t photoLength = 0;
    const std::int32_t read = m_reader.readBaseMsg(port, text.data(), &textLength, photo.data(), &photoLength, 1);
    m_result.readStatus = read;
    if (read != ReaderStatus::Done) {
        m_window.appendLogLine(readFailureMessage());
        readerStepFailed(ReadStep::Read, port, read, readFailureMessage());
        return;
    }

    // Logged before the type is known, so the text is on record even for a card whose labels are
    // left blank.
    m_window.appendLogLine(upToNul(decodeUtf16Le(text.data(), TextBlockBytes, textLength)));

    m_result.step = ReadStep::Fields;
    std::array<unsigned char, TextBlockBytes> blockBytes{};
    std::copy_n(text.begin(), TextBlockBytes, blockBytes.begin());
    const CardType type = cardType(blockBytes);
    m_result.cardType = type;
    m_window.showCardType(type);
    if (type != CardType::Resident)
        m_window.appendLogLine(CardTypeLine.toString() + cardTypeTitle(type));
    const Holder holder = showFields(type, blockBytes);

    if (options.photo) {
        m_result.step = ReadStep::Photo;
        // The length comes from the library, so it is capped to keep the span inside the buffer:
        // 1500 gives 1024, 700 stays 700.
        const std::size_t length = std::min(photoLength, PhotoCapacity);
        m_result.photo = m_photoExporter.exportPhoto(std::span<const unsigned char>(photo.data(), length),
                                                     holder.number, holder.name);
        // A failed photo does not end the read; its failure is copied up so that ok() turns false.
        if (m_result.photo->failure && !m_result.failure)
            m_result.failure = m_result.photo->failure;
    } else {
        // Without this an earlier card's picture could stay beside the new card's fields.
        m_window.clearPhoto();
    }
    if (options.fingerprint) {
        m_result.step = ReadStep::Fingerprint;
        const FingerprintOutcome fingerprint = fingerprintRead(m_reader, m_window, port);
        m_result.fingerprintStatus = fingerprint.status;
        m_result.fingerprintLength = fingerprint.length;
        // Done with a length of 0 is no failure; noFingerprintData() reports that case.
        if (fingerprint.status != ReaderStatus::Done)
            readerStepFailed(ReadStep::Fingerprint, port, fingerprint.status, fingerprintFailureMessage());
    }
    if (options.appendedAddress) {
        m_result.step = ReadStep::AppendedAddress;
        const std::int32_t appended = appendedAddressRead(m_reader, m_window, port);
        // Kept even when it is no failure, because noAppendedAddress() later tells Done from Found
        // by it.
        m_result.appendedStatus = appended;
        // 144: the card holds no appended address.
        if (appended != ReaderStatus::Found && appended != ReaderStatus::Done)
            readerStepFailed(ReadStep::AppendedAddress, port, appended, appendedAddressFailureMessage());
    }

    const std::uint32_t elapsed = elapsedTicks(startTick, m_clock.tickCount());
    m_window.appendLogLine(ElapsedLine.toString() + QString::number(elapsed) + ElapsedUnit.toString());
    m_window.scrollLogToEnd();
    // Set last, and also after an optional step has failed, so Done alone is not success: ok()
    // asks for an empty failure too.
    m_result.step = ReadStep::Done;
}

} // namespace tessvik
