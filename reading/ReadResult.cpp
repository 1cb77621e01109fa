// SPDX-License-Identifier: MIT
#include "ReadResult.h"

#include "BuildVariant.h"

namespace tessvik {

// Turns the record of a read into answers: a step's name, whether a card lacks optional data,
// whether a card was there, and a failure's code. Everything is worked out from the arguments or
// the record, without a reader call. A status whose step did not run is empty, and an empty
// optional equals no value, so it never passes for a success.
const char *stepName(ReadStep step)
{
    switch (step) {
    case ReadStep::None: return "none";
    case ReadStep::Find: return "find";
    case ReadStep::Select: return "select";
    case ReadStep::Read: return "read";
    case ReadStep::Fields: return "fields";
    case ReadStep::Photo: return "photo";
    case ReadStep::Fingerprint: return "fingerprint";
    case ReadStep::AppendedAddress: return "appended_address";
    case ReadStep::Done: return "done";
    }
    return "";
}

bool ReadResult::noFingerprintData() const
{
    // Both must hold: a length that was never set is not equal to 0.
    return fingerprintStatus == ReaderStatus::Done && fingerprintLength == 0u;
}

bool ReadResult::noAppendedAddress() const
{
    return appendedStatus == ReaderStatus::Done;
}

CardPresence cardPresence(BuildVariant variant, const ReadResult &result)
{
    if (result.findStatus == ReaderStatus::Found)
        return CardPresence::Card;
    // An empty findStatus ends here too, since it differs from NoCard.
    if (result.findStatus != ReaderStatus::NoCard)
        return CardPresence::Unanswered;
    if (variant == BuildVariant::Strict)
        return CardPresence::NoCard;
    // No select is no answer.
    switch (result.selectStatus.value_or(ReaderStatus::Timeout)) {
    case ReaderStatus::Done:
    case ReaderStatus::SelectedAgain: return CardPresence::Card;
    case ReaderStatus::NoCard: return CardPresence::NoCard;
    default: return CardPresence::Unanswered;
    }
}

StepFailure readerFailure(ReadStep step, std::int32_t status, const QString &message)
{
    QString code;
    // Tested before the step, so a select that timed out gives "timeout", not "select_failed".
    if (status == ReaderStatus::Timeout) {
        code = QStringLiteral("timeout");
    } else {
        switch (step) {
        case ReadStep::Find:
            code = status == ReaderStatus::NoCard ? QStringLiteral("no_card") : QStringLiteral("reader_failure");
            break;
        case ReadStep::Select: code = QStringLiteral("select_failed"); break;
        case ReadStep::Read: code = QStringLiteral("read_failed"); break;
        case ReadStep::Fingerprint: code = QStringLiteral("fingerprint_failed"); break;
        case ReadStep::AppendedAddress: code = QStringLiteral("appended_address_failed"); break;
        default: code = QStringLiteral("reader_failure"); break;
        }
    }
    // The detail stays empty here; ReadSequence::readerStepFailed() fills it in.
    return {step, status, code, message, {}};
}

} // namespace tessvik
